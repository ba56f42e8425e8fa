// The watchers' screen contexts and the pixel reads through them. Each tick
// gets one context; its reads are served one GetPixel a point, or from one
// capture of the area that holds the tick's points (BitBlt with SRCCOPY into
// a DIB section), whichever was measured cheaper for that kind of tick and
// read the same. A kind of tick is known by the first point it reads; its
// way is measured on its first tick and again every few minutes: that tick
// reads every point both ways, times both, and compares what they read. A
// point under one of Vantrel's own visible windows is always read with
// GetPixel.
//
// The ticks' screen context is made once and kept, so an idle tick makes
// nothing anew. A point on the screen for which GetPixel gives the invalid
// colour reads kUnreadablePixel (ScreenReading). Whether the screen can be
// read (Vantrel's desktop is the input desktop, its session connected and
// active) is asked of the system only when the core asks, which it does when
// a reading differs from the last, and then once a tick; a tick that measures
// the two ways asks too, and a screen that cannot be read measures nothing.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/win32/pixel_way.h"

namespace vantrel::win32 {

inline constexpr ULONGLONG kPixelWayMeasuredEveryMs = 5 * 60 * 1000;

// One capture of a screen area, read from memory afterwards.
class ScreenCapture {
public:
    ScreenCapture() = default;
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // False when the system could not give the bitmap or the copy.
    bool take(HDC screen, const RECT& area);
    bool holds(int x, int y) const;
    COLORREF at(int x, int y) const;  // 0x00BBGGRR, as GetPixel gives it

private:
    void free();
    HDC memory_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    const std::uint32_t* bits_ = nullptr;
    int width_ = 0, height_ = 0;
    RECT area_{};
    bool valid_ = false;
};

class ScreenReader {
public:
    ScreenReader() = default;
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    HDC open();
    COLORREF read(HDC dc, int x, int y);
    bool readable(HDC dc);
    int close(HDC dc);

    // The displays changed (WM_DISPLAYCHANGE): the virtual screen is read again.
    void screenChanged() { screenKnown_ = false; }

    // Test and benchmark programs only: every tick served one way, or, with
    // nullopt, as measured.
    void force(std::optional<PixelWay> way) { forced_ = way; }
    // The way now chosen for the ticks that begin at this point, and what
    // its last measurement found; nullopt before that kind of tick was seen.
    std::optional<std::pair<PixelWay, PixelWayCosts>> chosenFor(int x, int y) const;

    // chosenFor the measured kind of tick that reads the most points.
    std::optional<std::pair<PixelWay, PixelWayCosts>> chosenForBusiest() const;

    // Reads served from a capture since the start, for the probes.
    int servedFromCapture() const { return servedFromCapture_; }

    // Both ways timed and compared now on these points, through a context of
    // its own.
    static PixelWayCosts Measure(const std::vector<POINT>& points);

private:
    struct Kind {
        RECT area{};  // empty until a tick of this kind read a point on the screen
        PixelWay way = PixelWay::kPointByPoint;
        bool measured = false;
        ULONGLONG measuredAt = 0;
        PixelWayCosts costs;
        std::unique_ptr<ScreenCapture> capture;  // its area's, kept from tick to tick
    };
    struct Sample {
        int x = 0, y = 0;
        COLORREF pixel = 0;
    };
    void beginTick(int x, int y);
    void endTick(HDC dc);
    COLORREF fromCapture(HDC dc, int x, int y);

    std::optional<PixelWay> forced_;
    std::map<std::pair<int, int>, Kind> kinds_;
    int servedFromCapture_ = 0;

    HDC kept_ = nullptr;  // the screen context of every tick
    // The tick whose context is open.
    HDC dc_ = nullptr;
    Kind* kind_ = nullptr;
    bool measuring_ = false;
    bool captureTried_ = false;
    bool captured_ = false;
    bool captureFailed_ = false;
    bool readableKnown_ = false;  // asked in this tick
    bool readable_ = false;
    std::vector<ScreenRect> ownWindows_;  // Vantrel's visible windows, as the capture was taken
    std::vector<Sample> samples_;         // what GetPixel read, on a measuring tick
    int points_ = 0;
    RECT tickArea_{};
    RECT screen_{};  // the virtual screen
    bool screenKnown_ = false;
    double pointByPointMicros_ = 0;
};

}  // namespace vantrel::win32
