// A screen that cannot be read is no colour: while the desktop is locked, or
// a point on the screen gives no colour, the watchers report nothing and
// change no overlay, and afterwards only real changes count. The simulated
// desktop's lock, and the real watchers on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace vantrel {
namespace {

using platform::rgb;

constexpr std::uint32_t kRed = rgb(255, 0, 0);
constexpr std::uint32_t kGreen = rgb(0, 255, 0);
constexpr std::uint32_t kCyan = rgb(0, 255, 255);
constexpr std::uint32_t kMagenta = rgb(255, 0, 255);
constexpr std::uint32_t kGrey = rgb(128, 128, 128);
constexpr std::uint32_t kNoColour = platform::kInvalidColour;

// --- The simulated desktop's lock ----------------------------------------------------

TEST_F(VantrelTest, ALockedDesktopOrADisconnectedSessionIsUnreadableAndTakesNoInput) {
    sim.setPixel(3, 4, kRed);
    sim.setPixel(5, 6, kNoColour);
    platform::WindowDesign design;
    design.name = "frmMain";
    design.width = design.height = 300;
    auto window = sim.createWindow(design, [] {});
    window->setVisible(true);  // at 80,60, 20 pixels square
    bool readable = false;
    auto read = [&](std::int32_t x, std::int32_t y) {
        std::uint32_t pixel = 0;
        sim.deliver([&] {
            const auto dc = sim.getWindowDC(0);
            pixel = sim.getPixel(dc, x, y);
            readable = sim.screenReadable(dc);
            sim.releaseDC(0, dc);
        });
        return pixel;
    };
    enum Screen { kShown, kLocked, kDisconnected };
    struct Case {
        Screen screen;
        std::int32_t x, y;
        std::uint32_t reads;
    };
    constexpr std::uint32_t kBlack = rgb(0, 0, 0);
    const Case cases[] = {
        {kShown, 3, 4, kRed},
        {kShown, 5, 6, platform::kUnreadablePixel},  // the desktop gave no colour
        {kShown, 1024, 0, kNoColour},
        {kLocked, 3, 4, kBlack},
        {kLocked, 5, 6, kBlack},
        {kLocked, 1024, 0, kNoColour},
        {kLocked, -1, 5, kNoColour},
        {kDisconnected, 3, 4, kBlack},
        {kDisconnected, 1023, 767, kBlack},
        {kDisconnected, 0, 768, kNoColour},
    };
    for (const Case& c : cases) {
        sim.setLocked(c.screen == kLocked);
        sim.setDisconnected(c.screen == kDisconnected);
        EXPECT_EQ(read(c.x, c.y), c.reads) << c.screen << " " << c.x << "," << c.y;
        EXPECT_EQ(readable, c.screen == kShown) << c.screen << " " << c.x << "," << c.y;
    }
    EXPECT_EQ(sim.contextMisuses(), 0);

    // Locked or disconnected: the cursor calls fail and a click reaches nothing.
    int clicks = 0;
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnected" : "locked");
        sim.setLocked(!disconnect);
        sim.setDisconnected(disconnect);
        sim.setCursor(85, 65);
        platform::Point at{-7, -7};
        EXPECT_FALSE(sim.getCursorPos(at));
        EXPECT_EQ(at.x, -7);
        EXPECT_FALSE(sim.setCursorPos(5, 5));
        EXPECT_EQ(sim.cursor().x, 85);
        sim.mouseEvent(platform::kMouseEventLeftDown, 0, 0, 0, 0);
        sim.mouseEvent(platform::kMouseEventLeftUp, 0, 0, 0, 0);
        sim.operatorClick(sim.now(), 900, 700);
        sim.runFor(10);
        EXPECT_EQ(sim.window("frmMain")->clicks, clicks);
        EXPECT_TRUE(sim.hostClicks().empty());

        // Back: all of it works again.
        sim.setLocked(false);
        sim.setDisconnected(false);
        EXPECT_TRUE(sim.getCursorPos(at));
        EXPECT_EQ(at.x, 85);
        sim.mouseEvent(platform::kMouseEventLeftDown, 0, 0, 0, 0);
        sim.mouseEvent(platform::kMouseEventLeftUp, 0, 0, 0, 0);
        sim.runFor(10);
        EXPECT_EQ(sim.window("frmMain")->clicks, ++clicks);
        EXPECT_EQ(read(3, 4), kRed);
        EXPECT_TRUE(readable);
    }
}

// --- The watchers while the screen cannot be read ------------------------------------

// The points of the table. Zone 2 lies outside the screen.
constexpr std::int32_t kZ1X = 400, kZ1Y = 300;
constexpr std::int32_t kPanelX = 500, kPanelY = 100;
constexpr std::int32_t kFrameX = 520, kFrameY = 100;

const char* const kIni =
    "AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n"
    "COLA:FF0000\r\nCOLI:FFFFFF\r\nCOLR:00FF00\r\n"
    "ZON1X:400,ZON1Y:300\r\nZON2X:30000,ZON2Y:30000\r\n"
    "COLAPPLYX:500,COLAPPLYY:100\r\nCOLAPPLY:00FFFF\r\n"
    "FRA3VX:520,FRA3VY:100\r\nCOLFRA3C:FF00FF\r\n";

struct Draw {
    std::int32_t x, y;
    std::uint32_t colour;
};

struct UnreadableCase {
    const char* name;
    bool lockedAtStart;
    std::vector<Draw> before;     // the screen at the start
    bool lock;                    // the screen cannot be read for a while because it locks
    std::vector<Draw> meanwhile;  // drawn while it cannot be read
    std::vector<Draw> after;      // drawn once it can be read again
    std::vector<std::string> reportedMeanwhile;
    std::vector<std::string> reportedAfter;
    std::vector<std::string> shownAfter;  // the visible windows, by name
    bool disconnect = false;              // a disconnected session, not a lock
};

std::ostream& operator<<(std::ostream& os, const UnreadableCase& c) { return os << c.name; }

const std::vector<Draw> kQuiet = {{kZ1X, kZ1Y, kGreen}, {kPanelX, kPanelY, kCyan},
                                  {kFrameX, kFrameY, kMagenta}};

std::vector<Draw> With(std::vector<Draw> draws, Draw more) {
    draws.push_back(more);
    return draws;
}

// The windows shown while the press panel shows COLAPPLY and frame three its colour.
const std::vector<std::string> kCustomShown = {"frmCustom", "frmMain", "frmThree", "frmTwo"};

class UnreadableScreen : public VantrelTest, public ::testing::WithParamInterface<UnreadableCase> {
protected:
    std::vector<std::string> writesFrom(std::size_t from) const {
        std::vector<std::string> texts;
        for (std::size_t i = from; i < sim.writes().size(); ++i) texts.push_back(sim.writes()[i].text);
        return texts;
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> names = sim.zOrder();
        std::sort(names.begin(), names.end());
        return names;
    }
    void draw(const std::vector<Draw>& draws) {
        for (const Draw& d : draws) sim.setPixel(d.x, d.y, d.colour);
    }
};

TEST_P(UnreadableScreen, NothingIsReportedOrShownAndAfterwardsOnlyRealChangesCount) {
    const UnreadableCase& c = GetParam();
    auto away = [&](bool on) {
        if (c.disconnect) sim.setDisconnected(on);
        else sim.setLocked(on);
    };
    draw(c.before);
    away(c.lockedAtStart);
    start(kIni);
    sim.runFor(2000);
    const std::size_t meanwhileFrom = c.lockedAtStart ? 1 : sim.writes().size();  // after the Q
    const std::vector<std::string> shownBefore = sim.zOrder();
    const std::vector<std::string> lastColours(v.state.lastColour.begin(), v.state.lastColour.end());

    if (c.lock) away(true);
    draw(c.meanwhile);
    sim.runFor(3000);
    EXPECT_EQ(writesFrom(meanwhileFrom), c.reportedMeanwhile);
    if (!c.lockedAtStart) {
        EXPECT_EQ(sim.zOrder(), shownBefore) << "no overlay changes while the screen cannot be read";
        EXPECT_EQ(std::vector<std::string>(v.state.lastColour.begin(), v.state.lastColour.end()),
                  lastColours)
            << "every point keeps its last reading";
    }

    const std::size_t afterFrom = sim.writes().size();
    away(false);
    draw(c.after);
    sim.runFor(3000);
    EXPECT_EQ(writesFrom(afterFrom), c.reportedAfter);
    EXPECT_EQ(shown(), c.shownAfter);
    EXPECT_TRUE(v.Timer_State->enabled());
    EXPECT_EQ(sim.openContexts(), 0);
    EXPECT_EQ(sim.contextMisuses(), 0);
}

using W = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableScreen,
    ::testing::Values(
        // Zone 1 running, idle being white as it often is: locking used to report it idle,
        // and running again after the unlock.
        UnreadableCase{"LockedNothingChanged", false, kQuiet, true, {}, {},
                       W{}, W{}, kCustomShown},
        UnreadableCase{"ZoneAlarmIsNotReportedASecondTime", false,
                       With(kQuiet, {kZ1X, kZ1Y, kRed}), true, {}, {}, W{}, W{},
                       kCustomShown},
        UnreadableCase{"ZoneChangedMeanwhileIsReportedOnceAfter", false, kQuiet, true,
                       {{kZ1X, kZ1Y, kRed}}, {}, W{}, W{"[Z1:ALM]"},
                       kCustomShown},
        UnreadableCase{"PressPanelChangedMeanwhileSwapsTheOverlaysAfter", false, kQuiet, true,
                       {{kPanelX, kPanelY, kGrey}}, {}, W{}, W{},
                       {"frmMain", "frmPress1", "frmPress2", "frmPress3", "frmThree", "frmTwo"}},
        UnreadableCase{"FrameThreeChangedMeanwhileHidesAfter", false, kQuiet, true,
                       {{kFrameX, kFrameY, kGrey}}, {}, W{}, W{}, {"frmCustom", "frmMain", "frmTwo"}},
        // Started locked: only the point outside the screen reads (white, idle), the others
        // wait for their first reading.
        UnreadableCase{"StartedLockedOnlyThePointOffTheScreenReads", true, kQuiet, true, {}, {},
                       W{"[Z2:IDL]"}, W{"[Z1:RUN]"}, kCustomShown},
        // A disconnected session reads black, which is not the host's colour: black as
        // COLI would report zone 1 idle, and the reconnection would report everything again.
        UnreadableCase{"DisconnectedNothingChanged", false, kQuiet, true, {}, {}, W{}, W{},
                       kCustomShown, true},
        UnreadableCase{"DisconnectedZoneChangedMeanwhileIsReportedOnceAfter", false, kQuiet, true,
                       {{kZ1X, kZ1Y, kRed}}, {}, W{}, W{"[Z1:ALM]"}, kCustomShown, true},
        UnreadableCase{"StartedDisconnectedOnlyThePointOffTheScreenReads", true, kQuiet, true, {},
                       {}, W{"[Z2:IDL]"}, W{"[Z1:RUN]"}, kCustomShown, true},
        // Unlocked, but the desktop gives no colour at zone 1 for a while.
        UnreadableCase{"APointThatGivesNoColourKeepsItsReading", false, kQuiet, false,
                       {{kZ1X, kZ1Y, kNoColour}}, {{kZ1X, kZ1Y, kGreen}}, W{}, W{}, kCustomShown},
        UnreadableCase{"APointThatGivesNoColourThenAnotherIsReportedOnce", false, kQuiet, false,
                       {{kZ1X, kZ1Y, kNoColour}}, {{kZ1X, kZ1Y, kRed}}, W{}, W{"[Z1:ALM]"},
                       kCustomShown}),
    [](const ::testing::TestParamInfo<UnreadableCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Whether the screen can be read is asked only of a reading that differs from
// the last one, once a tick: an unchanged screen costs its pixel reads alone.
TEST_F(VantrelTest, TheScreenStateIsAskedOnlyWhenAReadingChanges) {
    auto draw = [this](const std::vector<Draw>& draws) {
        for (const Draw& d : draws) sim.setPixel(d.x, d.y, d.colour);
    };
    draw(kQuiet);
    start(kIni);
    sim.runFor(2000);
    const int afterFirstReadings = sim.readableChecks();
    EXPECT_GT(afterFirstReadings, 0) << "the first readings are changes";
    sim.runFor(10000);
    EXPECT_EQ(sim.readableChecks(), afterFirstReadings) << "nothing changed on the screen";

    // Two points change at once: one question at the next Timer_State tick,
    // one at Timer4's.
    draw({{kZ1X, kZ1Y, kRed}, {kPanelX, kPanelY, kGrey}});
    sim.runFor(1000);
    EXPECT_EQ(sim.readableChecks(), afterFirstReadings + 2);
    sim.runFor(5000);
    EXPECT_EQ(sim.readableChecks(), afterFirstReadings + 2);
    EXPECT_EQ(sim.writes().back().text, "[Z1:ALM]");
}

}  // namespace
}  // namespace vantrel
