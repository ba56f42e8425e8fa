// How the Windows backend serves the pixel reads of one screen context: one
// GetPixel a point, or one capture of the area that holds the tick's points,
// read from memory. On a desktop the GPU composes, each GetPixel waits for a
// composed frame, and the capture is far cheaper; elsewhere GetPixel is.
// A watch point reads what GetPixel reads: the capture serves only where it
// was measured to read the same, and never a point under one of Vantrel's own
// windows, whose translucency GetPixel and a copy may not see alike.
// No <windows.h> here, so the native unit tests run the same rules.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::win32 {

enum class PixelWay {
    kPointByPoint,
    kCapture,
};

// What one tick's reads cost both ways, measured on the same points.
struct PixelWayCosts {
    int points = 0;                    // points the tick read
    double pointByPointMicros = 0;     // their GetPixel calls together
    double captureMicros = 0;          // one capture of their area
    bool captureFailed = false;        // the capture could not be taken
    bool waysDisagree = false;         // a point on the screen read otherwise from the capture
};

// The cheaper way; GetPixel, the way that needs nothing but the call itself,
// unless the capture is measurably cheaper and read every point alike.
PixelWay ChoosePixelWay(const PixelWayCosts& costs);

const char* PixelWayName(PixelWay way);

// A rectangle of screen pixels as Windows gives one: right and bottom are
// the first column and row outside it.
struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// What a read gives for GetPixel's `pixel` at x, y: a point on the screen
// that the desktop gave no colour for (the invalid colour) reads
// kUnreadablePixel, no colour; a point outside the screen keeps the invalid
// colour, which the watchers read as FFFFFF, white, as installations expect.
std::uint32_t ScreenReading(std::uint32_t pixel, const ScreenRect& screen, int x, int y);

// Whether a tick's capture may serve the point at x, y: it lies on the
// screen and under none of Vantrel's own visible windows.
bool CaptureMayServe(const ScreenRect& screen, const std::vector<ScreenRect>& ownWindows, int x,
                     int y);

}  // namespace vantrel::win32
