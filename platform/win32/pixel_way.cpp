/*
 * Stateless decisions behind the pixel reads: which way is cheaper, what a point without a colour
 * returns, and which points a capture may serve. Both coordinate rules share one bounds test that
 * leaves out right and bottom.
 */
#include "platform/win32/pixel_way.h"

#include "platform/platform.h"

namespace vantrel::win32 {
namespace {

bool Inside(const ScreenRect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

PixelWay ChoosePixelWay(const PixelWayCosts& costs) {
    if (costs.captureFailed || costs.waysDisagree || costs.points <= 0) return PixelWay::kPointByPoint;
    // Written as !(x >= 0) so that NaN, which fails the comparison, falls back to GetPixel as
    // negative times do.
    if (!(costs.captureMicros >= 0) || !(costs.pointByPointMicros >= 0)) return PixelWay::kPointByPoint;
    // A tie stays with GetPixel: 50 against 50 us is not less.
    return costs.captureMicros < costs.pointByPointMicros ? PixelWay::kCapture
                                                          : PixelWay::kPointByPoint;
}

const char* PixelWayName(PixelWay way) {
    return way == PixelWay::kCapture ? "capture" : "point by point";
}

std::uint32_t ScreenReading(std::uint32_t pixel, const ScreenRect& screen, int x, int y) {
    return pixel == platform::kInvalidColour && Inside(screen, x, y) ? platform::kUnreadablePixel
                                                                     : pixel;
}

bool CaptureMayServe(const ScreenRect& screen, const std::vector<ScreenRect>& ownWindows, int x,
                     int y) {
    if (!Inside(screen, x, y)) return false;
    for (const ScreenRect& w : ownWindows)
        if (Inside(w, x, y)) return false;
    return true;
}

}  // namespace vantrel::win32
