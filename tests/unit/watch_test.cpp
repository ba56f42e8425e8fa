// Screen watching on the simulated desktop: colour text and key of a pixel,
// watch points and the change rule, the state watcher on Timer_State and the
// screen-condition watcher on Timer4.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "core/overlays/overlays.h"
#include "fixture.h"
#include "watch/colour.h"
#include "watch/watchers.h"

namespace vantrel {
namespace {

using platform::rgb;

constexpr std::uint32_t kRed = rgb(255, 0, 0);
constexpr std::uint32_t kGreen = rgb(0, 255, 0);
constexpr std::uint32_t kBlue = rgb(0, 0, 255);
constexpr std::uint32_t kYellow = rgb(255, 255, 0);
constexpr std::uint32_t kGrey = rgb(128, 128, 128);

// --- Colour text and key ----------------------------------------------------------

struct ColourCase {
    const char* pixel;
    std::uint32_t value;
    const char* text;
    const char* key;
};

TEST(ColourTest, WorkedValues) {
    const ColourCase cases[] = {
        {"pure red", 0x000000FF, "R:FF G:00 B:00", "FF0000"},
        {"pure green", 0x0000FF00, "R:00 G:FF B:00", "00FF00"},
        {"pure blue", 0x00FF0000, "R:00 G:00 B:FF", "0000FF"},
        {"white", 0x00FFFFFF, "R:FF G:FF B:FF", "FFFFFF"},
        {"black", 0x00000000, "R:00 G:00 B:00", "000000"},
        {"red 64, green 128, blue 192", 0x00C08040, "R:40 G:80 B:C0", "4080C0"},
        {"red 10 only", 0x0000000A, "R:0A G:00 B:00", "0A0000"},
        {"orange", 0x000080FF, "R:FF G:80 B:00", "FF8000"},
        {"invalid colour", 0xFFFFFFFF, "R:FF G:FF B:FF", "FFFFFF"},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.pixel);
        EXPECT_EQ(ColourText(c.value), c.text);
        EXPECT_EQ(ColourKey(c.value), c.key);
    }
}

// --- Watch points and the change rule ---------------------------------------------

class WatchPointTest : public VantrelTest {
protected:
    // One poll through a context of its own, as a tick would make it.
    std::optional<std::string> poll(WatchPoint point, std::string& slot) {
        ScreenContext screen(sim);
        return PollWatchPoint(screen, point, slot);
    }
};

TEST_F(WatchPointTest, ConfiguredWhenTheSumIsGreaterThanOne) {
    struct Case {
        std::int16_t x, y;
        bool configured;
        const char* key;  // what the first reading gives
    };
    sim.setPixel(1, 1, kBlue);
    sim.setPixel(2, 0, kGreen);
    const Case cases[] = {
        {1, 0, false, nullptr}, {0, 0, false, nullptr},   {1, 1, true, "0000FF"},
        {2, 0, true, "00FF00"}, {-5, 3, false, nullptr}, {30000, 30000, true, "FFFFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        const WatchPoint point{c.x, c.y};
        EXPECT_EQ(point.configured(), c.configured);
        std::string slot = "untouched";
        const std::size_t readsBefore = sim.pixelReads().size();
        const auto key = poll(point, slot);
        if (!c.configured) {
            EXPECT_FALSE(key.has_value());
            EXPECT_EQ(slot, "untouched");
            EXPECT_EQ(sim.pixelReads().size(), readsBefore);
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(*key, c.key);
        ASSERT_EQ(sim.pixelReads().size(), readsBefore + 1);
        EXPECT_EQ(sim.pixelReads().back().x, c.x);
        EXPECT_EQ(sim.pixelReads().back().y, c.y);
    }
    EXPECT_EQ(sim.openContexts(), 0);
    EXPECT_EQ(sim.contextMisuses(), 0);
}

TEST_F(WatchPointTest, GivesAKeyOnlyWhenTheColourDiffersFromTheSlot) {
    const WatchPoint point{10, 20};
    std::string slot;
    // Each reading: the colour on the screen, the key expected or "" for none.
    const std::pair<std::uint32_t, const char*> readings[] = {
        {kRed, "FF0000"}, {kRed, ""}, {kGreen, "00FF00"}, {kRed, "FF0000"}, {kRed, ""},
    };
    for (const auto& [colour, want] : readings) {
        sim.setPixel(10, 20, colour);
        const auto key = poll(point, slot);
        EXPECT_EQ(key.value_or(""), want);
        // The slot holds the text of the reading, whether or not it gave a key.
        EXPECT_EQ(slot, ColourText(colour));
    }
}

TEST_F(WatchPointTest, AnEmptiedSlotCountsAsAChange) {
    sim.setPixel(10, 20, kRed);
    std::string slot;
    ASSERT_TRUE(poll({10, 20}, slot).has_value());
    ASSERT_FALSE(poll({10, 20}, slot).has_value());
    slot.clear();
    EXPECT_EQ(poll({10, 20}, slot).value_or(""), "FF0000");
}

// --- Shared set-up of the watcher tests ----------------------------------------------

class WatcherTest : public VantrelTest {
protected:
    static constexpr const char* kPort = "AUTOCONN:1\r\nCP:1\r\n";

    std::size_t writesSoFar() const { return sim.writes().size(); }
    std::vector<std::string> writesFrom(std::size_t from) const {
        std::vector<std::string> texts;
        for (std::size_t i = from; i < sim.writes().size(); ++i) texts.push_back(sim.writes()[i].text);
        return texts;
    }
    // Runs the clock to the next tick of Timer_State and through it.
    std::vector<std::string> stateTick() {
        const std::size_t from = writesSoFar();
        const sim::SimTimer* t = sim.timer(*v.Timer_State);
        EXPECT_TRUE(t->enabled) << "Timer_State is stopped";
        sim.runUntil(t->due);
        return writesFrom(from);
    }
    void timer4Tick() { sim.runUntil(sim.timer(*v.Timer4)->due); }
    bool stateTimerRunning() const { return v.Timer_State->enabled(); }
    bool visible(const char* name) const {
        const sim::SimWindow* w = sim.window(name);
        return w != nullptr && w->visible;
    }
    int readsAt(std::int32_t x, std::int32_t y, std::int64_t from, std::int64_t to) const {
        int n = 0;
        for (const sim::PixelRead& r : sim.pixelReads())
            if (r.x == x && r.y == y && r.time >= from && r.time <= to) ++n;
        return n;
    }
    // The first log line at or after `from` that holds every one of `parts`.
    int logFindAll(std::initializer_list<std::string_view> parts, int from = 0) const {
        const auto& log = sim.log();
        for (int i = std::max(from, 0); i < static_cast<int>(log.size()); ++i) {
            bool all = true;
            for (std::string_view part : parts) all = all && log[i].what.find(part) != std::string::npos;
            if (all) return i;
        }
        return -1;
    }
    void expectContextsBalanced() const {
        EXPECT_EQ(sim.openContexts(), 0);
        EXPECT_EQ(sim.contextLeaks(), 0);
        EXPECT_EQ(sim.contextMisuses(), 0);
        EXPECT_LE(sim.mostContextsOpen(), 1);
    }
};

// --- Reads per tick ------------------------------------------------------------------

TEST_F(WatcherTest, EveryConfiguredPointIsReadOncePerTickInSlotOrder) {
    start(std::string(kPort) +
          "COLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\n"
          "MOL1X:11,MOL1Y:1\r\nMOL2X:12,MOL2Y:1\r\nMOL3X:13,MOL3Y:1\r\nMOL4X:14,MOL4Y:1\r\n"
          "MOL5X:15,MOL5Y:1\r\nZON1X:21,ZON1Y:2\r\nZON2X:22,ZON2Y:2\r\nZON3X:23,ZON3Y:2\r\n"
          "ZON4X:24,ZON4Y:2\r\nZON5X:25,ZON5Y:2\r\n"
          "COLAPPLYX:31,COLAPPLYY:3\r\nCOLMX:32,COLMY:3\r\nFRA3VX:33,FRA3VY:3\r\n");
    using Reads = std::vector<std::pair<int, int>>;
    auto readsOf = [&](auto handler) {
        const std::size_t from = sim.pixelReads().size();
        sim.deliver([&] { handler(v); });
        Reads reads;
        for (std::size_t i = from; i < sim.pixelReads().size(); ++i)
            reads.emplace_back(sim.pixelReads()[i].x, sim.pixelReads()[i].y);
        return reads;
    };
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(readsOf(onTimerStateTick), (Reads{{11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1},
                                                    {21, 2}, {22, 2}, {23, 2}, {24, 2}, {25, 2}}));
        EXPECT_EQ(readsOf(onTimer4Tick), (Reads{{31, 3}, {32, 3}, {33, 3}}));
    }
    EXPECT_EQ(sim.writes().size(), 1u) << "only the Q of the open";
    expectContextsBalanced();
}

TEST_F(WatcherTest, NoPointIsReadWhileNotConfiguredAndATickStillTakesAndReleasesItsContext) {
    // Sums of 1 or less: never read.
    start(std::string(kPort) + "COLA:000000\r\nMOL1X:1\r\nMOL2Y:1\r\nZON1X:-5,ZON1Y:3\r\n"
                               "ZON3X:0,ZON3Y:0\r\nCOLMX:1\r\nCOLAPPLYX:2,COLAPPLYY:-1\r\n"
                               "MOL4X:3,MOL4Y:4\r\nCOLM:000000\r\n");
    sim.runFor(3000);
    for (const sim::PixelRead& r : sim.pixelReads()) EXPECT_EQ(std::make_pair(r.x, r.y), std::make_pair(3, 4));
    // MOL4 is the one configured point: black is COLA, so its first reading is an alarm.
    EXPECT_EQ(writesFrom(1), (std::vector<std::string>{"[M4:ALM]"}));
    EXPECT_EQ(sim.pixelReads().size(), 1u);
    // Every tick took one context and gave it back.
    int contextsTaken = 0;
    for (const sim::SimTimer* t : {sim.timer(*v.Timer_State), sim.timer(*v.Timer4)}) contextsTaken += t->ticks;
    EXPECT_GE(contextsTaken, 4);
    expectContextsBalanced();
}

// --- State watcher ---------------------------------------------------------------------

class StateWatcherTest : public WatcherTest {
protected:
    static std::string WorkedExampleIni() {
        return std::string(kPort) +
               "MOL1X:100\r\nMOL1Y:200\r\nZON1X:400\r\nZON1Y:300\r\n"
               "COLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\n"
               "COLMX:600\r\nCOLMY:500\r\nCOLM:0000FF\r\n";
    }
    // Suppressing frame three before a tick shows afterwards whether the
    // tick released it.
    void suppressFrameThree() { sim.deliver([&] { SuppressFrameThree(v); }); }
    bool frameThreeReleased() const { return v.state.frameThreeSuppressed == kFalse; }
};

TEST_F(StateWatcherTest, WorkedExampleTickByTick) {
    start(WorkedExampleIni());
    using W = std::vector<std::string>;

    // Tick 1: mold 1 green is no alarm; zone 1 yellow is idle.
    sim.setPixel(100, 200, kGreen);
    sim.setPixel(400, 300, kYellow);
    suppressFrameThree();
    EXPECT_EQ(stateTick(), (W{"[Z1:IDL]"}));
    EXPECT_EQ(v.state.lastColour[1], "R:00 G:FF B:00");
    EXPECT_EQ(v.state.lastColour[6], "R:FF G:FF B:00");
    EXPECT_EQ(sim.window("frmTwo"), nullptr) << "frmTwo keeps its visibility";
    EXPECT_EQ(v.state.alarmZoneLabel, "");
    EXPECT_TRUE(stateTimerRunning());
    EXPECT_FALSE(frameThreeReleased());
    EXPECT_EQ(sim.sleeps().back().ms, 300u);

    // Tick 2, same screen: nothing.
    EXPECT_EQ(stateTick(), W{});

    // Tick 3: zone 1 in alarm; the watcher keeps running.
    sim.setPixel(400, 300, kRed);
    EXPECT_EQ(stateTick(), (W{"[Z1:ALM]"}));
    EXPECT_TRUE(visible("frmMain"));
    EXPECT_TRUE(visible("frmTwo"));
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 1");
    EXPECT_TRUE(stateTimerRunning());
    EXPECT_TRUE(frameThreeReleased());

    // Tick 4: mold 1 in alarm; the tick ends there, zone 1 is not read.
    sim.setPixel(100, 200, kRed);
    suppressFrameThree();
    const std::int64_t tick4 = sim.timer(*v.Timer_State)->due;
    EXPECT_EQ(stateTick(), (W{"[M1:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
    EXPECT_TRUE(frameThreeReleased());
    EXPECT_EQ(readsAt(400, 300, tick4, sim.now()), 0);
    EXPECT_EQ(readsAt(100, 200, tick4, sim.now()), 1);

    // Stopped: nothing is read or sent until the resume colour appears.
    sim.setPixel(400, 300, kYellow);
    sim.runFor(2000);
    EXPECT_EQ(writesFrom(0).back(), "[M1:ALM]");
    EXPECT_EQ(readsAt(400, 300, tick4, sim.now()), 0);
    sim.setPixel(600, 500, kBlue);
    timer4Tick();
    ASSERT_TRUE(stateTimerRunning());
    EXPECT_EQ(stateTick(), (W{"[Z1:IDL]"})) << "mold 1, still red, gives nothing";
    EXPECT_FALSE(visible("frmTwo")) << "the label names zone 1";
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 1");
    expectContextsBalanced();
}

TEST_F(StateWatcherTest, MoldTwoAlreadyInAlarmAtTheFirstTickStopsTheWatcher) {
    sim.setPixel(50, 60, kRed);
    start(std::string(kPort) + "COLA:FF0000\r\nMOL2X:50\r\nMOL2Y:60\r\n");
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[M2:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
    sim.runFor(3000);
    EXPECT_EQ(sim.timer(*v.Timer_State)->ticks, 1);
}

TEST_F(StateWatcherTest, TwoMoldAlarmsTogetherAreReportedOneTickApartAfterTheRestart) {
    start(std::string(kPort) + "COLA:FF0000\r\nMOL1X:10,MOL1Y:10\r\nMOL3X:30,MOL3Y:30\r\n");
    sim.setPixel(10, 10, kGreen);
    sim.setPixel(30, 30, kGreen);
    EXPECT_EQ(stateTick(), std::vector<std::string>{});
    sim.setPixel(10, 10, kRed);
    sim.setPixel(30, 30, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[M1:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
    EXPECT_EQ(v.state.lastColour[3], "R:00 G:FF B:00") << "mold 3 was not read";
    v.Timer_State->setEnabled(true);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[M3:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
}

TEST_F(StateWatcherTest, ZonesOneAndTwoTogetherAlarmOnSuccessiveTicks) {
    start(std::string(kPort) + "COLA:FF0000\r\nZON1X:10,ZON1Y:10\r\nZON2X:20,ZON2Y:20\r\n");
    sim.setPixel(10, 10, kRed);
    sim.setPixel(20, 20, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z1:ALM]"}));
    EXPECT_TRUE(stateTimerRunning());
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 1");
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z2:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 2");
}

TEST_F(StateWatcherTest, AlarmWinsWhenAlarmAndIdleColoursAreTheSame) {
    start(std::string(kPort) + "COLA:FFFF00\r\nCOLI:FFFF00\r\nCOLR:FFFF00\r\nZON1X:10,ZON1Y:10\r\n");
    sim.setPixel(10, 10, kYellow);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z1:ALM]"}));
    EXPECT_EQ(stateTick(), std::vector<std::string>{});
}

TEST_F(StateWatcherTest, IdleAndRunHideFrameTwoOnlyWhenTheLabelNamesTheZone) {
    start(std::string(kPort) +
          "COLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\nZON1X:10,ZON1Y:10\r\nZON2X:20,ZON2Y:20\r\n");
    sim.setPixel(10, 10, kGrey);
    sim.setPixel(20, 20, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z2:ALM]"}));
    ASSERT_EQ(v.state.alarmZoneLabel, "Zone 2");
    ASSERT_TRUE(visible("frmTwo"));
    v.Timer_State->setEnabled(true);
    // Zone 1 idle while the label names zone 2: frmTwo stays.
    sim.setPixel(10, 10, kYellow);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z1:IDL]"}));
    EXPECT_TRUE(visible("frmTwo"));
    // Zone 2 running: its own label, so frmTwo goes.
    sim.setPixel(20, 20, kGreen);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z2:RUN]"}));
    EXPECT_FALSE(visible("frmTwo"));
    // Both in one tick: two reports, each followed by its pause.
    sim.setPixel(10, 10, kGreen);
    sim.setPixel(20, 20, kYellow);
    const std::size_t sleepsBefore = sim.sleeps().size();
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z1:RUN]", "[Z2:IDL]"}));
    ASSERT_EQ(sim.sleeps().size(), sleepsBefore + 2);
    const auto& writes = sim.writes();
    EXPECT_GE(writes[writes.size() - 1].time - writes[writes.size() - 2].time, 300);
}

TEST_F(StateWatcherTest, ZoneThreeReturningFromAlarmSendsNothingAndLeavesFrameTwo) {
    start(std::string(kPort) + "COLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\nZON3X:30,ZON3Y:30\r\n");
    sim.setPixel(30, 30, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z3:ALM]"}));
    EXPECT_FALSE(stateTimerRunning());
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 3");
    v.Timer_State->setEnabled(true);
    for (std::uint32_t colour : {kYellow, kGreen, kGrey}) {
        sim.setPixel(30, 30, colour);
        EXPECT_EQ(stateTick(), std::vector<std::string>{});
        EXPECT_TRUE(visible("frmTwo"));
    }
    // Back to the alarm colour: reported again.
    sim.setPixel(30, 30, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z3:ALM]"}));
}

TEST_F(StateWatcherTest, AnAlarmReleasesASuppressedFrameThreeAndAQuietTickDoesNot) {
    start(std::string(kPort) + "COLA:FF0000\r\nMOL5X:50,MOL5Y:50\r\nZON5X:60,ZON5Y:60\r\n");
    v.state.frameThreeWanted = kTrue;
    suppressFrameThree();
    ASSERT_FALSE(visible("frmThree"));
    // No alarm: the tick ends after zone 5 without releasing.
    sim.setPixel(50, 50, kGreen);
    sim.setPixel(60, 60, kGreen);
    EXPECT_EQ(stateTick(), std::vector<std::string>{});
    EXPECT_FALSE(frameThreeReleased());
    EXPECT_FALSE(visible("frmThree"));
    // Zone 5 in alarm: the last step of the alarm brings frmThree back.
    sim.setPixel(60, 60, kRed);
    EXPECT_EQ(stateTick(), (std::vector<std::string>{"[Z5:ALM]"}));
    EXPECT_TRUE(frameThreeReleased());
    EXPECT_TRUE(visible("frmThree"));
}

TEST_F(StateWatcherTest, TheStepsOfAnAlarmComeInTheirOrder) {
    start(std::string(kPort) + "COLA:FF0000\r\nZON2X:20,ZON2Y:20\r\n");
    sim.deliver([&] { frmMain(v).hide(); });
    v.state.frameThreeWanted = kTrue;
    suppressFrameThree();
    sim.setPixel(20, 20, kRed);
    const std::int64_t tick = sim.timer(*v.Timer_State)->due;
    // The label is set only after the report and its pause.
    std::string labelDuringPause = "not looked at";
    sim.at(tick + 150, [&] { labelDuringPause = v.state.alarmZoneLabel; });
    ASSERT_EQ(sim.logFind("tick Timer_State"), -1);
    stateTick();
    const int begin = sim.logFind("tick Timer_State");
    ASSERT_GE(begin, 0);
    const int raise = sim.logFind("frmMain visible 1", begin);
    const int topmost = logFindAll({"frmMain", "topmost"}, begin);
    const int send = sim.logFind("write [Z2:ALM]", begin);
    const int pause = sim.logFind("sleep 300", begin);
    const int frameTwo = sim.logFind("frmTwo visible 1", begin);
    const int stop = sim.logFind("Timer_State enabled 0", begin);
    const int release = sim.logFind("frmThree visible 1", begin);
    EXPECT_LT(begin, raise);
    EXPECT_LT(raise, topmost);
    EXPECT_LT(topmost, send);
    EXPECT_LT(send, pause);
    EXPECT_LT(pause, frameTwo);
    EXPECT_LT(frameTwo, stop);
    EXPECT_LT(stop, release);
    EXPECT_EQ(labelDuringPause, "");
    EXPECT_EQ(v.state.alarmZoneLabel, "Zone 2");
    expectContextsBalanced();
}

TEST_F(StateWatcherTest, AReportOnAClosedPortEndsTheProgramAndTheContextIsReleased) {
    start("COLA:FF0000\r\nMOL1X:10,MOL1Y:10\r\n");
    sim.setPixel(10, 10, kRed);
    sim.runFor(1000);
    ASSERT_TRUE(sim.ended());
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "Port is closed.");
    EXPECT_EQ(sim.openContexts(), 0);
    EXPECT_EQ(sim.contextMisuses(), 0);
    EXPECT_TRUE(stateTimerRunning()) << "nothing of the tick ran after the send";
}

// --- Screen-condition watcher -----------------------------------------------------------

class ConditionWatcherTest : public WatcherTest {};

TEST_F(ConditionWatcherTest, PressPanelDecidesBetweenCustomAndPressOverlays) {
    start(std::string(kPort) + "COLAPPLYX:70,COLAPPLYY:80\r\nCOLAPPLY:00FF00\r\n");
    ASSERT_TRUE(visible("frmCustom"));
    ASSERT_TRUE(visible("frmPress1"));
    auto expectPanel = [&](bool custom) {
        EXPECT_EQ(visible("frmCustom"), custom);
        for (const char* press : {"frmPress1", "frmPress2", "frmPress3"}) EXPECT_EQ(visible(press), !custom) << press;
    };
    // The first tick acts although nothing changed on the screen.
    timer4Tick();
    expectPanel(false);
    sim.setPixel(70, 80, kGreen);
    timer4Tick();
    expectPanel(true);
    const int hides = static_cast<int>(sim.logWhat("frmCustom visible").size());
    timer4Tick();
    EXPECT_EQ(static_cast<int>(sim.logWhat("frmCustom visible").size()), hides) << "no change, no action";
    // Custom shown, then the presses hidden in order.
    const int at = sim.logFind("frmCustom visible 1");
    EXPECT_LT(at, sim.logFind("frmPress1 visible 0", at));
    EXPECT_LT(sim.logFind("frmPress1 visible 0", at), sim.logFind("frmPress2 visible 0", at));
    EXPECT_LT(sim.logFind("frmPress2 visible 0", at), sim.logFind("frmPress3 visible 0", at));
}

TEST_F(ConditionWatcherTest, PressOverlaysShownByCodeSeventyStayUntilThePanelChanges) {
    start(std::string(kPort) + "COLAPPLYX:70,COLAPPLYY:80\r\nCOLAPPLY:00FF00\r\nRETX2:900,RETY2:700\r\n");
    sim.setPixel(70, 80, kGreen);
    timer4Tick();
    ASSERT_FALSE(visible("frmPress1"));
    sim.serialArrive(sim.now() + 10, "70");
    sim.runFor(100);
    ASSERT_TRUE(visible("frmPress1"));
    for (int i = 0; i < 3; ++i) timer4Tick();
    EXPECT_TRUE(visible("frmPress1"));
    EXPECT_TRUE(visible("frmPress2"));
    EXPECT_TRUE(visible("frmPress3"));
    sim.setPixel(70, 80, kGrey);
    timer4Tick();
    EXPECT_TRUE(visible("frmPress1"));
    sim.setPixel(70, 80, kGreen);
    timer4Tick();
    EXPECT_FALSE(visible("frmPress1"));
    EXPECT_TRUE(visible("frmCustom"));
}

TEST_F(ConditionWatcherTest, PressPanelNotConfiguredLeavesTheOverlaysAlone) {
    start(std::string(kPort) + "COLAPPLY:000000\r\n");
    sim.runFor(5000);
    EXPECT_TRUE(visible("frmCustom"));
    EXPECT_TRUE(visible("frmPress1"));
    EXPECT_EQ(sim.logFind("frmCustom visible 0"), -1);
}

TEST_F(ConditionWatcherTest, ResumePointRestartsAStoppedStateWatcherOnlyOnAChangeToItsColour) {
    start(std::string(kPort) + "COLMX:90,COLMY:90\r\nCOLM:0000FF\r\n");
    auto enablings = [&] { return sim.logWhat("Timer_State enabled 1").size(); };

    // Running: the resume colour changes nothing.
    sim.setPixel(90, 90, kBlue);
    timer4Tick();
    EXPECT_EQ(enablings(), 0u);
    EXPECT_TRUE(stateTimerRunning());

    // Stopped while the colour is already there: it stays stopped.
    v.Timer_State->setEnabled(false);
    timer4Tick();
    timer4Tick();
    EXPECT_FALSE(stateTimerRunning());

    // Another colour: still stopped. Then the resume colour anew: started.
    sim.setPixel(90, 90, kGrey);
    timer4Tick();
    EXPECT_FALSE(stateTimerRunning());
    sim.setPixel(90, 90, kBlue);
    timer4Tick();
    EXPECT_TRUE(stateTimerRunning());
    EXPECT_EQ(enablings(), 1u);
}

struct FrameThreeCase {
    const char* name;
    bool frameColour;  // the point turns to COLFRA3C, else to another colour
    std::int16_t enabled, suppressed;
    bool visibleBefore;
    std::int16_t wantedBefore;
    bool visibleAfter;
    std::int16_t wantedAfter;
};

std::ostream& operator<<(std::ostream& os, const FrameThreeCase& c) { return os << c.name; }

class FrameThreePoint : public WatcherTest, public ::testing::WithParamInterface<FrameThreeCase> {};

TEST_P(FrameThreePoint, FollowsItsColourWhileEnabled) {
    const FrameThreeCase& c = GetParam();
    start(std::string(kPort) + "FRA3VX:40,FRA3VY:40\r\nCOLFRA3C:FF0000\r\n");
    // The slot holds grey; the point then shows the colour of the case.
    sim.setPixel(40, 40, kGrey);
    timer4Tick();
    sim.deliver([&] { frmThree(v).setVisible(c.visibleBefore); });
    v.state.frameThreeEnabled = c.enabled;
    v.state.frameThreeSuppressed = c.suppressed;
    v.state.frameThreeWanted = c.wantedBefore;
    sim.setPixel(40, 40, c.frameColour ? kRed : kBlue);
    timer4Tick();
    EXPECT_EQ(visible("frmThree"), c.visibleAfter);
    EXPECT_EQ(v.state.frameThreeWanted, c.wantedAfter);
    EXPECT_EQ(v.state.frameThreeSuppressed, c.suppressed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameThreePoint,
    ::testing::Values(
        FrameThreeCase{"ColourEnabledNotSuppressed", true, kTrue, kFalse, false, kFalse, true, kTrue},
        FrameThreeCase{"ColourEnabledSuppressed", true, kTrue, kTrue, false, kFalse, false, kFalse},
        FrameThreeCase{"ColourNotEnabled", true, kFalse, kFalse, false, kFalse, false, kFalse},
        FrameThreeCase{"OtherEnabledSuppressed", false, kTrue, kTrue, true, kTrue, false, kFalse},
        FrameThreeCase{"OtherEnabledNotSuppressed", false, kTrue, kFalse, true, kTrue, false, kFalse},
        FrameThreeCase{"OtherNotEnabled", false, kFalse, kFalse, true, kTrue, true, kTrue}),
    [](const ::testing::TestParamInfo<FrameThreeCase>& p) { return std::string(p.param.name); });

TEST_F(ConditionWatcherTest, FrameThreeColourSeenWhileDisabledIsNotActedOnAfterAReload) {
    start(std::string(kPort) + "FRA3VX:40,FRA3VY:40\r\nCOLFRA3C:FF0000\r\nCONF:102\r\n");
    sim.setPixel(40, 40, kRed);
    timer4Tick();
    writeIni(std::string(kPort) + "FRA3VX:40,FRA3VY:40\r\nCOLFRA3C:FF0000\r\nCONF:102\r\nFRA:3\r\n");
    timer4Tick();
    ASSERT_EQ(v.state.frameThreeEnabled, kTrue);
    timer4Tick();
    EXPECT_FALSE(visible("frmThree"));
    sim.setPixel(40, 40, kGrey);
    timer4Tick();
    sim.setPixel(40, 40, kRed);
    timer4Tick();
    EXPECT_TRUE(visible("frmThree"));
    EXPECT_EQ(v.state.frameThreeWanted, kTrue);
}

TEST_F(ConditionWatcherTest, HeartbeatAgeCountsToFourAndStartsAgainAfterAHeartbeat) {
    start(kPort);
    std::vector<int> ages;
    for (int i = 0; i < 10; ++i) {
        timer4Tick();
        ages.push_back(v.state.heartbeatAge);
    }
    EXPECT_EQ(ages, (std::vector<int>{1, 2, 3, 4, 4, 4, 4, 4, 4, 4}));
    sim.serialArrive(sim.now() + 10, "00");
    sim.runFor(100);
    EXPECT_EQ(v.state.heartbeatAge, 0);
    timer4Tick();
    EXPECT_EQ(v.state.heartbeatAge, 1);
}

TEST_F(ConditionWatcherTest, ASilentControllerNeverRaisesThePopupUntilItHasSentAHeartbeat) {
    start(std::string(kPort) + "POPUPX:3000\r\nPOPUPY:1500\r\n");
    for (int i = 0; i < 10; ++i) timer4Tick();
    ASSERT_EQ(v.state.heartbeatAge, 4);
    EXPECT_FALSE(visible("frmPopup"));
    EXPECT_EQ(sim.logFind("frmPopup visible 1"), -1);

    sim.serialArrive(sim.now() + 10, "00");
    sim.runFor(100);
    for (int i = 0; i < 3; ++i) timer4Tick();
    EXPECT_FALSE(visible("frmPopup")) << "age 3";
    timer4Tick();
    ASSERT_EQ(v.state.heartbeatAge, 4);
    const sim::SimWindow* popup = sim.window("frmPopup");
    EXPECT_TRUE(popup->visible);
    EXPECT_TRUE(popup->topmost);
    EXPECT_EQ(popup->left, 3000);
    EXPECT_EQ(popup->top, 1500);
    EXPECT_EQ(sim.zOrder().front(), "frmPopup");

    sim.serialArrive(sim.now() + 10, "00");
    sim.runFor(100);
    EXPECT_FALSE(visible("frmPopup"));
    EXPECT_EQ(v.state.heartbeatAge, 0);
}

}  // namespace
}  // namespace vantrel
