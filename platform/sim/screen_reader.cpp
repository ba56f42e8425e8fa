// The screen as a pixel buffer and the device contexts that read it.
#include "platform/sim/sim_desktop.h"

#include <algorithm>

namespace vantrel::sim {

// --- Screen ----------------------------------------------------------------------

void SimDesktop::setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    // Points off the screen are dropped silently, which keeps the index below inside the buffer.
    if (x < 0 || y < 0 || x >= screenWidth_ || y >= screenHeight_) return;
    // Rows lie one after another: on a screen 1920 wide, x 5 and y 2 is index 3845. Widening
    // before the multiplication avoids 32-bit overflow.
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(screenWidth_) +
            static_cast<std::size_t>(x)] = colour;
}

void SimDesktop::fillRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          std::uint32_t colour) {
    // The loop bounds clip the rectangle to the screen; a zero or negative size paints nothing.
    for (std::int32_t row = std::max(0, y); row < std::min(screenHeight_, y + h); ++row) {
        for (std::int32_t col = std::max(0, x); col < std::min(screenWidth_, x + w); ++col) {
            setPixel(col, row, colour);
        }
    }
}

std::uint32_t SimDesktop::pixelAt(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= screenWidth_ || y >= screenHeight_) return platform::kInvalidColour;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(screenWidth_) +
                   static_cast<std::size_t>(x)];
}

platform::DeviceContext SimDesktop::getWindowDC(platform::WindowHandle hWnd) {
    // Handle 0 needs no window and gets a context; any other handle must belong to a live window.
    if (hWnd != 0 && !byHandle(hWnd)) return 0;
    const platform::DeviceContext dc = nextDC_++;
    openDCs_.insert(dc);
    mostDCsOpen_ = std::max(mostDCsOpen_, static_cast<int>(openDCs_.size()));
    return dc;
}

// The window handle is ignored. A second release of the same context counts as a misuse.
int SimDesktop::releaseDC(platform::WindowHandle, platform::DeviceContext dc) {
    if (openDCs_.erase(dc) == 1) return 1;
    ++contextMisuses_;
    record("releaseDC of a context not open");
    return 0;
}

std::uint32_t SimDesktop::getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) {
    // Logged before the context is checked, so refused reads are on record too.
    pixelReads_.push_back({now_, x, y});
    if (openDCs_.count(dc) == 0) {
        ++contextMisuses_;
        record("getPixel on a context not open");
        return platform::kInvalidColour;
    }
    const std::uint32_t pixel = pixelAt(x, y);
    const bool onScreen = x >= 0 && y >= 0 && x < screenWidth_ && y < screenHeight_;
    // The lock applies only to points on the screen; a point outside still yields kInvalidColour
    // while locked.
    if (onScreen && locked_) return platform::rgb(0, 0, 0);
    // A stored kInvalidColour marks a pixel that can't be read, and is translated so that callers
    // can tell it from a point off the screen.
    if (onScreen && pixel == platform::kInvalidColour) return platform::kUnreadablePixel;
    return pixel;
}

bool SimDesktop::screenReadable(platform::DeviceContext dc) {
    ++readableChecks_;
    if (openDCs_.count(dc) == 0) {
        ++contextMisuses_;
        record("screenReadable on a context not open");
        return false;
    }
    return !locked_;
}

void SimDesktop::setLocked(bool locked) {
    if (locked == lockedByOperator_) return;
    lockedByOperator_ = locked;
    // Either cause alone keeps the desktop locked: unlocking during a disconnected session logs
    // "desktop unlocked", yet locked_ stays true until the session is connected again.
    locked_ = lockedByOperator_ || disconnected_;
    record(locked ? "desktop locked" : "desktop unlocked");
}

void SimDesktop::setDisconnected(bool disconnected) {
    if (disconnected == disconnected_) return;
    disconnected_ = disconnected;
    locked_ = lockedByOperator_ || disconnected_;
    record(disconnected ? "session disconnected" : "session connected");
}

}  // namespace vantrel::sim
