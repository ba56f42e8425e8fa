#include "platform/win32/pixel_way.h"

namespace vantrel::win32 {

PixelWay ChoosePixelWay(const PixelWayCosts& costs) {
    if (costs.captureFailed || costs.points <= 0) return PixelWay::kPointByPoint;
    if (!(costs.captureMicros >= 0) || !(costs.pointByPointMicros >= 0)) return PixelWay::kPointByPoint;
    return costs.captureMicros < costs.pointByPointMicros ? PixelWay::kCapture
                                                          : PixelWay::kPointByPoint;
}

const char* PixelWayName(PixelWay way) {
    return way == PixelWay::kCapture ? "capture" : "point by point";
}

}  // namespace vantrel::win32
