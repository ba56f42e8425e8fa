// The Windows backend's choice between one GetPixel a point and one capture
// of the tick's area, from what both cost and read when measured, and the
// points a capture may serve.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/platform.h"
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
        // Windows 7 without composition: the copy misses a layered overlay GetPixel sees.
        {"ways disagree at a point, capture far cheaper", {13, 260000, 900, false, true},
         PixelWay::kPointByPoint},
        {"ways disagree and GetPixel cheaper", {13, 455, 4200, false, true}, PixelWay::kPointByPoint},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChoosePixelWay(c.costs), c.way) << c.name;
    }
}

TEST(PixelWay, TheCaptureServesOnlyPointsOnTheScreenUnderNoneOfVantrelsWindows) {
    // A screen of 1024 x 768 with a second one to its left; an overlay at
    // 100,200 of 40 x 30 and another over its lower right corner.
    const ScreenRect screen{-1280, 0, 1024, 768};
    const std::vector<ScreenRect> overlays = {{100, 200, 140, 230}, {130, 220, 150, 240}};
    struct Case {
        const char* name;
        int x, y;
        bool served;
    };
    const Case cases[] = {
        {"under an overlay", 120, 215, false},
        {"under the second overlay only", 145, 235, false},
        {"on its left edge", 100, 215, false},
        {"on its top edge", 120, 200, false},
        {"on its last column", 139, 205, false},
        {"on its last row", 105, 229, false},
        {"beside it, right", 140, 205, true},
        {"beside it, below", 105, 230, true},
        {"beside it, left", 99, 215, true},
        {"beside it, above", 120, 199, true},
        {"diagonally off its corner", 99, 199, true},
        {"on the screen to the left", -640, 100, true},
        {"off the screen, right", 1024, 100, false},
        {"off the screen, below", 10, 768, false},
        {"off the screen, left", -1281, 100, false},
        {"off the screen, above", 10, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureMayServe(screen, overlays, c.x, c.y), c.served) << c.name;
    }
    EXPECT_TRUE(CaptureMayServe(screen, {}, 120, 215)) << "no window of Vantrel shown";
}

}  // namespace
}  // namespace vantrel::win32

namespace vantrel::win32 {
namespace {

// GetPixel's invalid colour is no colour on the screen, where the desktop gave
// none, but stays the invalid colour (FFFFFF to the watchers) outside it, as
// installations calibrated with points off the screen expect.
TEST(PixelWay, TheInvalidColourIsNoColourOnlyOnTheScreen) {
    // Two monitors, the second left of the primary one.
    const ScreenRect screen{-1280, 0, 1024, 768};
    constexpr std::uint32_t kInvalid = platform::kInvalidColour;
    constexpr std::uint32_t kWhite = 0x00FFFFFF;
    struct Case {
        int x, y;
        std::uint32_t pixel, reads;
    };
    const Case cases[] = {
        {0, 0, kInvalid, platform::kUnreadablePixel},
        {-1280, 767, kInvalid, platform::kUnreadablePixel},  // the first pixel of both edges
        {1023, 767, kInvalid, platform::kUnreadablePixel},   // the last
        {1024, 10, kInvalid, kInvalid},                       // right and bottom lie outside
        {10, 768, kInvalid, kInvalid},
        {-1281, 10, kInvalid, kInvalid},
        {10, -1, kInvalid, kInvalid},
        {30000, 30000, kInvalid, kInvalid},
        {5, 5, kWhite, kWhite},  // white on the screen is a colour
        {5, 5, 0, 0},
        {2000, 5, kWhite, kWhite},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenReading(c.pixel, screen, c.x, c.y), c.reads) << c.x << "," << c.y;
}

}  // namespace
}  // namespace vantrel::win32
