// Reading the host screen: watch points, the colour text and key of a pixel,
// and the change rule that hands a watcher a key only when the colour moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record/counts.h"
#include "platform/platform.h"

namespace vantrel {

struct WatchPoint {
    std::int16_t x = 0;
    std::int16_t y = 0;

    // 0,0 and the like mean "not set up"; the sum is taken wide enough that
    // two large coordinates cannot wrap round to a small one.
    bool configured() const { return std::int32_t{x} + std::int32_t{y} > 1; }
};

// "R:rr G:gg B:bb" of a 0x00BBGGRR pixel, upper-case hex.
std::string ColourText(std::uint32_t pixel);
// "RRGGBB": the colour text without its labels.
std::string ColourKey(std::uint32_t pixel);

// One screen context for one tick, released whichever way the tick ends.
// With `counts`, a tick that read points tells them whether the screen could
// be read.
class ScreenContext {
public:
    explicit ScreenContext(platform::Platform& desktop, Counts* counts = nullptr)
        : desktop_(desktop), counts_(counts), dc_(desktop.getWindowDC(0)) {}
    ~ScreenContext() {
        desktop_.releaseDC(0, dc_);
        if (counts_ && read_) counts_->screenRead(!unreadable_, desktop_.tickCountMs());
    }
    ScreenContext(const ScreenContext&) = delete;
    ScreenContext& operator=(const ScreenContext&) = delete;

    std::uint32_t pixel(std::int32_t x, std::int32_t y) {
        const std::uint32_t p = desktop_.getPixel(dc_, x, y);
        read_ = true;
        if (p == platform::kUnreadablePixel) unreadable_ = true;
        return p;
    }
    // Asked of the desktop at the first need in the tick, then remembered.
    bool readable() {
        if (!readableKnown_) readable_ = desktop_.screenReadable(dc_);
        readableKnown_ = true;
        if (!readable_) unreadable_ = true;
        return readable_;
    }

private:
    platform::Platform& desktop_;
    Counts* counts_;
    platform::DeviceContext dc_;
    bool readableKnown_ = false;
    bool readable_ = false;
    bool read_ = false;
    bool unreadable_ = false;
};

// The key of the point's colour when it differs from `slot`, which then
// holds the new colour text; nothing when the point is not configured (no
// pixel read, slot untouched), when its colour is the one in the slot, or
// when the screen cannot be read there (slot untouched, so only a real change
// counts once it can). Whether the screen can be read is asked only of a
// reading that differs, so an unchanged screen costs its pixel reads alone.
std::optional<std::string> PollWatchPoint(ScreenContext& screen, WatchPoint point,
                                          std::string& slot);

}  // namespace vantrel
