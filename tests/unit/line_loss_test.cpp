// A serial line that goes away and comes back, on the simulated desktop: the popup while it is
// lost, the reopen once a second, "Q" again, reports held and made again as first readings,
// and the start-up box that closes by itself when the device appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/sim/sim_desktop.h"
#include "serial/serial_link.h"

namespace vantrel {
namespace {

constexpr std::uint32_t kRed = platform::rgb(0xFF, 0, 0);

// frmMain at 0..99, 0..99; mold 2's point at 500,500.
const std::string kIni =
    "AUTOCONN:1\r\nCP:1\r\nPL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"
    "POPUPX:7500\r\nPOPUPY:7500\r\nMOL2X:500\r\nMOL2Y:500\r\nCOLA:FF0000\r\n";

struct Step {
    std::int64_t at;
    std::function<void(sim::SimDesktop&)> change;
};

struct LossCase {
    std::string name;
    // What the driver does (sim::SimSerial's models of real drivers), from the end of start-up.
    std::function<void(sim::SimSerial&)> driver = {};
    // Every write fails from the program's start.
    bool writesFailAtStart = false;
    // Every opening takes this long from the program's start, and the device is away until
    // the first has ended.
    std::int64_t openTakesFromStart = 0;
    // The device appears at this time from the program's start; 0: it is there from the start.
    std::int64_t deviceAppearsAt = 0;
    std::int64_t boxDelayMs = 1000;
    std::vector<Step> steps = {};  // times from the end of start-up
    std::int64_t runMs;       // from the end of start-up
    // The controller's heartbeat at this time (from the end of start-up), 0 for none.
    std::int64_t heartbeatAt = 0;
    std::string line;  // every byte written, in order
    std::vector<std::string> boxes = {};
    bool ends = false;
    // Times (from the end of start-up) at which frmPopup is to be shown, and hidden.
    std::vector<std::int64_t> popupShownAt = {};
    std::vector<std::int64_t> popupHiddenAt = {};
    // Every opening after start-up's that ends before this time fails with this reason.
    std::int64_t openingsFailUntil = 0;
    std::string openingsFailWith = {};
};

std::ostream& operator<<(std::ostream& os, const LossCase& c) { return os << c.name; }

Step Gone(std::int64_t t) {
    return {t, [t](sim::SimDesktop& d) { d.serialDeviceGone(d.now() + t); }};
}
Step Back(std::int64_t t) {
    return {t, [t](sim::SimDesktop& d) { d.serialDeviceBack(d.now() + t); }};
}
Step Alarm(std::int64_t t) {
    return {t, [t](sim::SimDesktop& d) { d.at(d.now() + t, [&d] { d.setPixel(500, 500, kRed); }); }};
}
Step ClickMain(std::int64_t t) {
    return {t, [t](sim::SimDesktop& d) { d.operatorClick(d.now() + t, 50, 50); }};
}
// From t on every write fails at once (and closes the port), or works again.
Step WritesFail(std::int64_t t, bool fail = true) {
    return {t, [t, fail](sim::SimDesktop& d) { d.at(d.now() + t, [&d, fail] { d.setWriteFails(fail); }); }};
}

const std::string kNoDevice =
    "Cannot open serial port COM1: The system cannot find the file specified.";

std::vector<LossCase> Cases() {
    return {
        {.name = "QuietLossOfFiveSeconds",
         .steps = {Gone(1000), Back(6000)},
         .runMs = 12000,
         .heartbeatAt = 9000,
         .line = "QQ[000]",
         .popupShownAt = {1500, 5500},
         .popupHiddenAt = {500, 7500, 11000}},
        {.name = "AlarmWhileLostIsReportedAfterTheQ",
         .steps = {Gone(1000), Alarm(2000), Back(4000)},
         .runMs = 8000,
         .heartbeatAt = 7000,
         .line = "QQ[M2:ALM][000]",
         .popupShownAt = {2500},
         .popupHiddenAt = {6000}},
        {.name = "LostTwice",
         .steps = {Gone(1000), Back(2500), Gone(5000), Back(5200)},
         .runMs = 9000,
         .heartbeatAt = 8000,
         .line = "QQQ[000]",
         .popupShownAt = {1500, 5100},
         .popupHiddenAt = {4000, 7000}},
        {.name = "StartUpBeforeTheDeviceTheBoxClosesByItself",
         .deviceAppearsAt = 3500,  // while the box waits
         .boxDelayMs = 60000,
         .runMs = 3000,
         .heartbeatAt = 2000,
         .line = "Q[000]",
         .boxes = {kNoDevice},
         .popupHiddenAt = {0, 2500}},
        {.name = "StartUpBeforeTheDeviceTheOperatorDismissesTheBox",
         .deviceAppearsAt = 4000,  // 3 s after start-up went on without it
         .runMs = 6000,
         .heartbeatAt = 5000,
         .line = "Q[000]",
         .boxes = {kNoDevice},
         .popupShownAt = {0, 2500},
         .popupHiddenAt = {3500}},
        // A click that finds the line lost sends nothing, shows no box and ends nothing.
        {.name = "OperatorClickDuringAThreeSecondLoss",
         .steps = {Gone(1000), ClickMain(2000), Back(4000)},
         .runMs = 8000,
         .heartbeatAt = 7000,
         .line = "QQ[000]",
         .popupShownAt = {1500, 2500, 3500},
         .popupHiddenAt = {5500}},
        // A reopen whose "Q" cannot be written is no healed line: the popup stays, the
        // reopen goes on, and the first "Q" that goes out heals it.
        {.name = "ReopenWhoseQCannotBeWritten",
         .steps = {Gone(1000), WritesFail(1500), Back(2500), WritesFail(4500, false)},
         .runMs = 8000,
         .heartbeatAt = 7000,
         .line = "QQ[000]",
         .popupShownAt = {1500, 3500, 4400},
         .popupHiddenAt = {5500}},
        // Start-up's "Q" cannot be written: the line is lost from the start, no box.
        {.name = "StartUpWhoseQCannotBeWritten",
         .writesFailAtStart = true,
         .steps = {WritesFail(2500, false)},
         .runMs = 6000,
         .heartbeatAt = 5000,
         .line = "Q[000]",
         .popupShownAt = {500, 2400},
         .popupHiddenAt = {3500}},
        // Start-up's opening takes 4 s: start-up goes on, the popup shows after a second, and
        // the opening's failure is told in its box.
        {.name = "StartUpOpeningThatTakesFourSeconds",
         .openTakesFromStart = 4000,
         .boxDelayMs = 1000,
         .steps = {},
         .runMs = 13000,
         .heartbeatAt = 12000,
         .line = "Q[000]",
         .boxes = {"Cannot open serial port COM1: The system cannot find the file specified."},
         .popupShownAt = {1500, 3500, 6500, 9500},
         .popupHiddenAt = {500, 11000}},
        // A Bluetooth port whose device is off takes seconds for each opening: nothing waits
        // for it, and one opening at a time is made.
        {.name = "OpeningsThatTakeFourSeconds",
         .driver = [](sim::SimSerial& s) { s.setOpenTakes(4000); },
         .steps = {Gone(1000), Back(8000)},
         .runMs = 14000,
         .heartbeatAt = 13000,
         .line = "QQ[000]",
         .popupShownAt = {1500, 6500, 9500},
         .popupHiddenAt = {11500}},
        // A driver that never ends its read when the device goes: the line check finds it.
        {.name = "LossFoundBySecondLineCheck",
         .driver = [](sim::SimSerial& s) { s.setLossFoundAfter(1020); },
         .steps = {Gone(1000), Back(4000)},
         .runMs = 8000,
         .heartbeatAt = 7000,
         .line = "QQ[000]",
         .popupShownAt = {2100, 3500},
         .popupHiddenAt = {1500, 5500}},
        // A driver that keeps its cancelled read, and the old port with it, for 10 s: the
        // reopens fail cleanly until it lets go.
        {.name = "DriverKeepsTheOldPortTenSeconds",
         .driver = [](sim::SimSerial& s) { s.setPortHeldAfterLoss(10000); },
         .steps = {Gone(1000), Back(2000)},
         .runMs = 15000,
         .heartbeatAt = 14000,
         .line = "QQ[000]",
         .popupShownAt = {1500, 10500},
         .popupHiddenAt = {12500},
         .openingsFailUntil = 11000,
         .openingsFailWith = "Access is denied."},
    };
}

using LineLossTest = VantrelTest;

class LineLoss : public VantrelTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LineLoss, HealsByItself) {
    const LossCase& c = GetParam();
    sim.setMessageBoxDelay(c.boxDelayMs);
    sim.setWriteFails(c.writesFailAtStart);
    if (c.openTakesFromStart > 0) {
        sim.serialControl().setOpenTakes(c.openTakesFromStart);
        sim.serialDeviceGone(0);
        sim.serialDeviceBack(c.openTakesFromStart + 100);
        sim.runFor(1);
    }
    if (c.deviceAppearsAt > 0) {
        sim.serialDeviceGone(0);
        sim.serialDeviceBack(c.deviceAppearsAt);
        sim.runFor(1);
    }
    start(kIni);
    // Steps and checks count from here: start-up may have waited for its box.
    const std::int64_t startUpEnd = sim.now();
    if (c.driver) c.driver(sim.serialControl());
    for (const Step& step : c.steps) step.change(sim);
    if (c.heartbeatAt > 0) sim.serialArrive(startUpEnd + c.heartbeatAt, "00");

    std::vector<std::int64_t> checks = c.popupShownAt;
    checks.insert(checks.end(), c.popupHiddenAt.begin(), c.popupHiddenAt.end());
    std::sort(checks.begin(), checks.end());
    for (std::int64_t t : checks) {
        sim.runUntil(startUpEnd + t);
        if (sim.ended()) break;
        const bool shown = std::find(c.popupShownAt.begin(), c.popupShownAt.end(), t) !=
                           c.popupShownAt.end();
        EXPECT_EQ(sim.window("frmPopup")->visible, shown) << "frmPopup at " << t << " ms";
    }
    sim.runUntil(startUpEnd + c.runMs);

    EXPECT_EQ(sim.line(), c.line);
    std::vector<std::string> boxes = {};
    for (const auto& box : sim.messageBoxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(sim.ended(), c.ends);
    // After start-up's, every attempt to open again starts at the first beat of TimerReopen
    // after the one before ended: one at a time, a second apart.
    const auto& openings = sim.serialControl().openings();
    for (std::size_t i = 2; i < openings.size(); ++i) {
        if (openings[i - 1].ok) continue;
        const std::int64_t after = openings[i].requested - openings[i - 1].time;
        EXPECT_TRUE(after >= 0 && after <= kReopenMs)
            << "opening " << i << " started " << after << " ms after the one before ended";
    }
    for (std::size_t i = 1; i < openings.size() && c.openingsFailUntil > 0; ++i) {
        if (openings[i].time >= startUpEnd + c.openingsFailUntil) continue;
        EXPECT_FALSE(openings[i].ok) << "opening " << i << " at " << openings[i].time;
        EXPECT_EQ(openings[i].reason, c.openingsFailWith) << "opening " << i;
    }
    if (!c.ends) {
        EXPECT_TRUE(v.MSComm1.portOpen());
        EXPECT_FALSE(v.state.lineLost);
        EXPECT_FALSE(sim.timer(*v.TimerReopen)->enabled);
        // The health file kept being written: no box held the handlers.
        EXPECT_EQ(sim.timer(*v.TimerWatchdog)->dropped, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Serial, LineLoss, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LossCase>& p) { return p.param.name; });

// What the reopen does besides "Q": the bytes that waited are dropped, every watch point's next
// reading counts as a first reading, Timer_State runs and the heartbeat's age starts afresh.
TEST_F(LineLossTest, ReopenStartsOverAsStartUpDoes) {
    start(kIni);
    sim.runFor(1200);
    v.Timer_State->setEnabled(false);  // as an alarm leaves it
    for (int slot = 1; slot <= kLastColourSlots; ++slot) v.state.lastColour[slot] = "R:01 G:02 B:03";
    v.state.heartbeatAge = 4;
    sim.serialDeviceGone(sim.now() + 10);
    sim.runFor(100);
    ASSERT_TRUE(v.state.lineLost);
    sim.serialDeviceBack(sim.now() + 10);
    sim.serialArrive(sim.now() + 20, "10");  // the device is back, the port not yet open
    for (int i = 0; i < 200 && v.state.lineLost; ++i) sim.runFor(10);
    ASSERT_FALSE(v.state.lineLost);
    EXPECT_EQ(sim.line(), "QQ");
    EXPECT_TRUE(sim.hostClicks().empty()) << "the bytes from before the reopen were acted on";
    for (int slot = 1; slot <= kLastColourSlots; ++slot) EXPECT_EQ(v.state.lastColour[slot], "");
    EXPECT_TRUE(v.Timer_State->enabled());
    EXPECT_EQ(v.state.heartbeatAge, 0);
}

}  // namespace
}  // namespace vantrel
