// How the Windows backend serves the pixel reads of one screen context: one
// GetPixel a point, or one capture of the area that holds the tick's points,
// read from memory. On a desktop the GPU composes, each GetPixel waits for a
// composed frame, and the capture is far cheaper; elsewhere GetPixel is.
// No <windows.h> here, so the native unit tests run the same rule.
#pragma once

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
};

// The cheaper way; GetPixel, the way that needs nothing but the call itself,
// unless the capture is measurably cheaper.
PixelWay ChoosePixelWay(const PixelWayCosts& costs);

const char* PixelWayName(PixelWay way);

}  // namespace vantrel::win32
