// The Windows backend's choice between one GetPixel a point and one capture
// of the tick's area, from what both cost when measured.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/win32/pixel_way.h"

namespace vantrel::win32 {
namespace {

TEST(PixelWay, TheCheaperWayWinsAndGetPixelKeepsTies) {
    struct Case {
        const char* name;
        PixelWayCosts costs;
        PixelWay way;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        // Wine or a desktop without composition: a few microseconds a call.
        {"GetPixel cheap", {13, 455, 4200, false}, PixelWay::kPointByPoint},
        // A composed desktop: each GetPixel waits for a frame.
        {"GetPixel waits for composition", {13, 260000, 900, false}, PixelWay::kCapture},
        {"tie", {13, 500, 500, false}, PixelWay::kPointByPoint},
        {"capture just cheaper", {3, 120, 119.5, false}, PixelWay::kCapture},
        {"capture failed, though timed cheaper", {13, 260000, 15, true}, PixelWay::kPointByPoint},
        {"no point read", {0, 0, 0, false}, PixelWay::kPointByPoint},
        {"no point read, whatever the figures say", {0, 500, 10, false}, PixelWay::kPointByPoint},
        {"a figure that is no number", {13, nan, 10, false}, PixelWay::kPointByPoint},
        {"a negative figure (clock went back)", {13, 500, -3, false}, PixelWay::kPointByPoint},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChoosePixelWay(c.costs), c.way) << c.name;
    }
}

}  // namespace
}  // namespace vantrel::win32
