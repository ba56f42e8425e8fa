// Click actions and click sequences on the simulated desktop, driven by the
// controller's command codes: the overlay out of the way, the click, the
// cursor back, and the restore timer that puts the windows back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "clicks/click_sequence.h"
#include "fixture.h"
#include "platform/win32/click_point.h"

namespace vantrel {
namespace {

using Points = std::vector<std::pair<int, int>>;

constexpr int kCursorX = 1000, kCursorY = 740;

class ClickTest : public VantrelTest {
public:
    // Overlays, in twips, each lying over its own click points (pixels):
    // frmMain 100..400 x 300..500 over STR, STP and RET2; frmTwo 500..700 x
    // 300..500 over STR2; frmThree 750..950 x 300..500 over STR3; frmCustom
    // and the presses lower down.
    static std::string Ini(const std::string& extra = "FRA:3\r\n") {
        return "AUTOCONN:1\r\nCP:1\r\n"
               "PL:1500\r\nPT:4500\r\nFW:4500\r\nFH:3000\r\n"
               "PL2:7500\r\nPT2:4500\r\nFW2:3000\r\nFH2:3000\r\n"
               "PL3:11250\r\nPT3:4500\r\nFW3:3000\r\nFH3:3000\r\n"
               "SSFRAX:1500\r\nSSFRAY:9000\r\nSSFRAW:1500\r\nSSFRAH:1500\r\n"
               "PRESSCLK1X:4500\r\nPRESSCLK1Y:9000\r\nPRESSCLK2X:6000\r\nPRESSCLK2Y:9300\r\n"
               "PRESSCLK3X:7500\r\nPRESSCLK3Y:9600\r\nPRESSCLKW:1200\r\nPRESSCLKH:1200\r\n"
               "STRX:150\r\nSTRY:350\r\nSTPX:200\r\nSTPY:400\r\nRETX2:250\r\nRETY2:450\r\n"
               "STRX2:550\r\nSTRY2:350\r\nSTRX3:800\r\nSTRY3:350\r\n" +
               extra;
    }

protected:
    void startAt(const std::string& ini) {
        start(ini);
        sim.setCursor(kCursorX, kCursorY);
    }

    // The code arrives at `t`; returns when its event has been handled.
    void send(std::int64_t t, const std::string& code) {
        const std::size_t reads = sim.serialControl().reads().size();
        sim.serialArrive(t, code);
        while (sim.serialControl().reads().size() == reads && !sim.ended()) sim.runFor(1);
    }

    Points clicksFrom(std::size_t from) const {
        Points points;
        const auto& events = sim.buttonEvents();
        for (std::size_t i = from; i + 1 < events.size(); i += 2) {
            EXPECT_EQ(events[i].flags, platform::kMouseEventLeftDown);
            EXPECT_EQ(events[i + 1].flags, platform::kMouseEventLeftUp);
            EXPECT_EQ(events[i].x, events[i + 1].x);
            EXPECT_EQ(events[i].y, events[i + 1].y);
            EXPECT_EQ(events[i].dx | events[i].dy | events[i].data, 0);
            EXPECT_EQ(events[i].extraInfo, 0u);
            points.emplace_back(events[i].x, events[i].y);
        }
        EXPECT_EQ((events.size() - from) % 2, 0u) << "a press without its release";
        return points;
    }

    std::vector<std::string> logLinesFrom(int from, std::string_view part) const {
        std::vector<std::string> lines;
        for (std::size_t i = static_cast<std::size_t>(from); i < sim.log().size(); ++i)
            if (sim.log()[i].what.find(part) != std::string::npos) lines.push_back(sim.log()[i].what);
        return lines;
    }

    const sim::SimWindow& window(const char* name) const {
        const sim::SimWindow* w = sim.window(name);
        EXPECT_NE(w, nullptr) << name;
        return *w;
    }
};

// --- Single-point actions --------------------------------------------------------------

struct ActionCase {
    const char* code;
    const char* overlay;
    int x, y;
    const char* restoreTimer;
    // Windows the restore puts back, with the places the settings give.
    std::vector<std::tuple<const char*, double, double>> restored;
};

std::ostream& operator<<(std::ostream& os, const ActionCase& c) { return os << c.code; }

const std::vector<std::tuple<const char*, double, double>> kTimer1Windows = {
    {"frmMain", 1500, 4500},   {"frmCustom", 1500, 9000}, {"frmPress1", 4500, 9000},
    {"frmPress2", 6000, 9300}, {"frmPress3", 7500, 9600},
};
const std::vector<std::tuple<const char*, double, double>> kFrameTwoWindows = {
    {"frmTwo", 7500, 4500},
};
const std::vector<std::tuple<const char*, double, double>> kFrameThreeWindows = {
    {"frmTwo", 7500, 4500}, {"frmThree", 11250, 4500},
};

class ClickAction : public ClickTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(ClickAction, MovesTheOverlayClicksPutsTheCursorBackAndRestoresLater) {
    const ActionCase& c = GetParam();
    startAt(Ini());
    sim.runFor(50);
    // Before the action the overlay lies over the point.
    ASSERT_NE(sim.windowAt(c.x, c.y), nullptr);
    EXPECT_EQ(sim.windowAt(c.x, c.y)->name(), c.overlay);
    const double leftBefore = window(c.overlay).left;
    sim.deliver([&] { v.Timer_State->setEnabled(false); });

    const std::size_t events = sim.buttonEvents().size();
    const std::size_t moves = sim.cursorMoves().size();
    const int begin = static_cast<int>(sim.log().size());
    send(100, c.code);
    const std::int64_t clickTime = sim.buttonEvents().at(events).time;

    // Top 0 first, then down and up at the point, reaching the host.
    const int moved = sim.logFind(std::string(c.overlay) + " top 0", begin);
    const int down = sim.logFind("down", begin);
    ASSERT_GE(moved, 0);
    EXPECT_LT(moved, down);
    EXPECT_EQ(window(c.overlay).left, leftBefore);
    EXPECT_EQ(clicksFrom(events), (Points{{c.x, c.y}}));
    ASSERT_FALSE(sim.hostClicks().empty());
    EXPECT_EQ(sim.hostClicks().back().x, c.x);
    EXPECT_EQ(sim.hostClicks().back().y, c.y);

    // The cursor went to the point and came back in the same event.
    ASSERT_EQ(sim.cursorMoves().size(), moves + 2);
    EXPECT_EQ(sim.cursorMoves()[moves].x, c.x);
    EXPECT_EQ(sim.cursorMoves()[moves + 1].x, kCursorX);
    EXPECT_EQ(sim.cursorMoves()[moves + 1].y, kCursorY);
    EXPECT_EQ(sim.cursorMoves()[moves + 1].time, clickTime);
    EXPECT_EQ(sim.cursor().x, kCursorX);

    // Out of the way until the restore, about 10 ms later.
    sim.runUntil(clickTime + 9);
    EXPECT_EQ(window(c.overlay).top, 0);
    sim.runUntil(clickTime + 10);
    const int tick = sim.logFind(std::string("tick ") + c.restoreTimer, begin);
    ASSERT_GE(tick, 0);
    EXPECT_EQ(sim.log()[static_cast<std::size_t>(tick)].time, clickTime + 10);
    for (const auto& [name, left, top] : c.restored) {
        SCOPED_TRACE(name);
        EXPECT_EQ(window(name).left, left);
        EXPECT_EQ(window(name).top, top);
        EXPECT_GE(sim.logFind(std::string(name) + " top", tick), 0) << "put back by the restore";
    }
    const platform::Timer& restore = std::string(c.restoreTimer) == "Timer1" ? *v.Timer1 : *v.Timer2;
    EXPECT_FALSE(restore.enabled());
    sim.runFor(100);
    EXPECT_EQ(sim.timer(restore)->ticks, 1);

    const bool returnCode = std::string(c.code) == "70";
    EXPECT_EQ(v.Timer_State->enabled(), returnCode);
    if (returnCode) {
        const int p1 = sim.logFind("frmPress1 visible 1", down);
        const int p2 = sim.logFind("frmPress2 visible 1", down);
        const int p3 = sim.logFind("frmPress3 visible 1", down);
        EXPECT_LT(sim.logFind("Timer_State enabled 1", down), p1);
        EXPECT_LT(p1, p2);
        EXPECT_LT(p2, p3);
    } else {
        EXPECT_EQ(sim.logFind("frmPress1 visible", begin), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ClickAction,
    ::testing::Values(ActionCase{"10", "frmMain", 150, 350, "Timer1", kTimer1Windows},
                      ActionCase{"20", "frmMain", 200, 400, "Timer1", kTimer1Windows},
                      ActionCase{"30", "frmTwo", 550, 350, "Timer2", kFrameTwoWindows},
                      ActionCase{"33", "frmThree", 800, 350, "Timer2", kFrameThreeWindows},
                      ActionCase{"70", "frmMain", 250, 450, "Timer1", kTimer1Windows}),
    [](const ::testing::TestParamInfo<ActionCase>& p) { return std::string("Code") + p.param.code; });

// Timer2 puts frmThree back only after "33" moved it: after "30" a place
// that live reload changed in the meantime does not move frmThree.
TEST_F(ClickTest, Timer2PutsFrmThreeBackOnlyAfterCode33) {
    struct Case {
        const char* code;
        double frmThreeLeft;  // after the restore
    };
    const Case cases[] = {{"30", 11250}, {"33", 12000}, {"31", 11250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto p = startFresh(Ini("FRA:3\r\nCONF:102\r\n"));
        sim::SimDesktop& d = p->desktop;
        std::string moved = Ini("FRA:3\r\nCONF:102\r\n");
        moved.replace(moved.find("PL3:11250"), 9, "PL3:12000");
        std::ofstream(p->dir / "korvane.ini", std::ios::binary | std::ios::trunc) << moved;
        d.runFor(1100);  // the live reload reads the new PL3
        ASSERT_EQ(p->program.settings.PL3, 12000);
        ASSERT_EQ(d.window("frmThree")->left, 11250);
        d.serialArrive(d.now() + 10, c.code);
        d.runFor(100);
        EXPECT_EQ(d.window("frmThree")->left, c.frmThreeLeft);
        EXPECT_EQ(d.window("frmThree")->top, 4500);
        EXPECT_EQ(d.window("frmTwo")->left, 7500);
    }
}

// A cursor that cannot be read is not put back to 0,0: the clicks go in, the
// cursor stays where the last one went, and the windows come back as ever.
TEST_F(ClickTest, ACursorThatCannotBeReadIsNotPutBackToTheOrigin) {
    struct Case {
        const char* code;
        Points clicks;
    };
    const Case cases[] = {{"10", {{150, 350}}}, {"21", {{600, 700}, {620, 720}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto p = startFresh(Ini("FRA:3\r\nMOL1D:600-700|620-720|\r\n"));
        sim::SimDesktop& d = p->desktop;
        d.setCursor(kCursorX, kCursorY);
        d.setCursorReadFails(true);
        d.serialArrive(d.now() + 10, c.code);
        d.runFor(1000);
        Points clicked;
        for (const sim::HostClick& h : d.hostClicks()) clicked.emplace_back(h.x, h.y);
        EXPECT_EQ(clicked, c.clicks);
        for (const sim::CursorMove& m : d.cursorMoves()) EXPECT_FALSE(m.x == 0 && m.y == 0);
        EXPECT_EQ(d.cursor().x, c.clicks.back().first);
        EXPECT_EQ(d.cursor().y, c.clicks.back().second);
        EXPECT_EQ(d.window("frmMain")->top, 4500);  // put back by Timer1
    }
}

// Locked: the codes run as ever, the cursor calls fail and no click is made
// anywhere; the windows are put back and the cursor stays where it was.
TEST_F(ClickTest, OnALockedDesktopTheCodesRunClickNothingAndPutTheWindowsBack) {
    for (const char* code : {"10", "21"}) {
        SCOPED_TRACE(code);
        auto p = startFresh(Ini("FRA:3\r\nMOL1D:600-700|620-720|\r\n"));
        sim::SimDesktop& d = p->desktop;
        d.setCursor(kCursorX, kCursorY);
        d.setLocked(true);
        d.serialArrive(d.now() + 10, code);
        d.runFor(1000);
        EXPECT_FALSE(d.ended());
        EXPECT_FALSE(d.cursorMoves().empty()) << "the cursor was asked to move";
        EXPECT_TRUE(d.buttonEvents().empty()) << "a click made where the cursor happened to be";
        EXPECT_TRUE(d.hostClicks().empty());
        EXPECT_EQ(d.cursor().x, kCursorX);
        EXPECT_EQ(d.cursor().y, kCursorY);
        EXPECT_EQ(d.window("frmMain")->left, 1500);  // put back by Timer1
        EXPECT_EQ(d.window("frmMain")->top, 4500);
    }
}

// --- A click carries its point -----------------------------------------------------------

constexpr int kHandX = 650, kHandY = 600;  // where the operator's hand keeps pulling the cursor

std::string HandIni() {
    return ClickTest::Ini("FRA:3\r\nMOL1D:600-700|620-720|640-740|\r\nALL:610-10|620-20|\r\n"
                          "ALMMUL:630-30|640-40|\r\n");
}

struct HandCase {
    const char* code;
    Points clicks;
};

std::ostream& operator<<(std::ostream& os, const HandCase& c) { return os << c.code; }

class OperatorHand : public ClickTest, public ::testing::WithParamInterface<HandCase> {};

// The operator's hand moves the cursor after each of Vantrel's cursor and
// button calls: every click still lands where the action meant it, and the
// cursor is sent back to where the operator left it.
TEST_P(OperatorHand, EveryClickLandsAtItsPointWhateverMovesTheCursor) {
    const HandCase& c = GetParam();
    startAt(HandIni());
    sim.runFor(50);
    sim.deliver([&] { v.Timer_State->setEnabled(false); });
    const std::size_t events = sim.buttonEvents().size();
    const std::size_t moves = sim.cursorMoves().size();
    const int begin = static_cast<int>(sim.log().size());
    sim.setOperatorHand([&] { sim.setCursor(kHandX, kHandY); });
    send(100, c.code);
    sim.runFor(1000);
    sim.setOperatorHand({});

    Points hosts;
    for (const sim::HostClick& h : sim.hostClicks()) hosts.emplace_back(h.x, h.y);
    EXPECT_EQ(hosts, c.clicks);
    EXPECT_EQ(clicksFrom(events), c.clicks);
    // The hand really had the cursor elsewhere when the buttons went in.
    EXPECT_EQ(logLinesFrom(begin, "(cursor 650,600)").size(), 2 * c.clicks.size());
    ASSERT_GT(sim.cursorMoves().size(), moves);
    EXPECT_EQ(sim.cursorMoves().back().x, kCursorX);
    EXPECT_EQ(sim.cursorMoves().back().y, kCursorY);
    EXPECT_EQ(window("frmMain").top, 4500);  // put back by Timer1
}

INSTANTIATE_TEST_SUITE_P(
    Codes, OperatorHand,
    ::testing::Values(HandCase{"10", {{150, 350}}}, HandCase{"20", {{200, 400}}},
                      HandCase{"30", {{550, 350}}}, HandCase{"33", {{800, 350}}},
                      HandCase{"70", {{250, 450}}}, HandCase{"21", {{600, 700}, {620, 720}, {640, 740}}},
                      HandCase{"60", {{610, 10}, {620, 20}}},
                      HandCase{"31", {{630, 30}, {640, 40}}}),
    [](const ::testing::TestParamInfo<HandCase>& p) { return std::string("Code") + p.param.code; });

// The point belongs to the handler that set it: an operator's click passed
// through a press overlay afterwards goes where the operator clicked.
TEST_F(ClickTest, APassedThroughClickActsAtTheCursorNotAtAnEarlierActionsPoint) {
    startAt(Ini());
    send(100, "10");
    sim.runFor(50);
    sim.operatorClick(sim.now() + 10, 310, 620);  // frmPress1 at 300..380 x 600..680
    sim.runFor(50);
    ASSERT_EQ(sim.hostClicks().size(), 2u);
    EXPECT_EQ(sim.hostClicks()[0].x, 150);
    EXPECT_EQ(sim.hostClicks()[1].x, 310);
    EXPECT_EQ(sim.hostClicks()[1].y, 620);
    EXPECT_EQ(v.state.selectedPress, 1);
}

// When the desktop stops taking input during an action (the station locked,
// the secure desktop), no click is made elsewhere: the clicks from there on
// are dropped, and the action ends as ever.
TEST_F(ClickTest, ClicksTheDesktopRefusesAreDroppedAndTheActionEndsAsEver) {
    struct Case {
        const char* code;
        int lockAtCall;  // the hand locks after this many of Vantrel's cursor and button calls
        Points clicks;
        std::size_t pauses;
        std::size_t buttonEvents;  // made, the refused one included
    };
    const Case cases[] = {
        {"10", 1, {}, 0, 1},            // after the cursor went to the point: no release
        {"10", 2, {}, 0, 2},            // between the press and the release
        {"21", 3, {{600, 700}}, 1, 2},  // after the first click: no second point
        {"21", 4, {{600, 700}}, 1, 3},  // after the cursor went to the second point
        {"21", 5, {{600, 700}}, 1, 4},  // the second press taken, its release not
        {"60", 3, {{610, 10}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " locked after call " + std::to_string(c.lockAtCall));
        auto p = startFresh(HandIni());
        sim::SimDesktop& d = p->desktop;
        d.setCursor(kCursorX, kCursorY);
        int calls = 0;
        d.setOperatorHand([&] {
            if (++calls == c.lockAtCall) d.setLocked(true);
        });
        const std::size_t sleeps = d.sleeps().size();
        d.serialArrive(d.now() + 10, c.code);
        d.runFor(1500);
        Points hosts;
        for (const sim::HostClick& h : d.hostClicks()) hosts.emplace_back(h.x, h.y);
        EXPECT_EQ(hosts, c.clicks);
        EXPECT_EQ(d.sleeps().size(), sleeps + c.pauses);
        // Nothing after the refused event, and the cursor was sent back.
        EXPECT_EQ(d.buttonEvents().size(), c.buttonEvents);
        ASSERT_FALSE(d.cursorMoves().empty());
        EXPECT_EQ(d.cursorMoves().back().x, kCursorX);
        EXPECT_EQ(d.cursorMoves().back().y, kCursorY);
        EXPECT_EQ(d.window("frmMain")->left, 1500);  // put back by Timer1
        EXPECT_EQ(d.window("frmMain")->top, 4500);
        EXPECT_FALSE(d.timer(*p->program.Timer1)->enabled);
    }
}

// The Windows backend's button events carry their point as normalised
// coordinates over the virtual screen; the system takes n back to the pixel
// left + floor(n * width / 65536). Every pixel of each screen must come back
// as itself, and a point beyond the screens as the nearest edge.
TEST(ClickPointTest, EveryPixelOfTheVirtualScreenComesBackAsItself) {
    const win32::VirtualScreen screens[] = {
        {0, 0, 1024, 768},    {0, 0, 1920, 1080},      {0, 0, 3840, 2160},  {0, 0, 1366, 768},
        {-1920, 0, 3840, 1080},  // a second screen left of the first
        {0, -1440, 2560, 2520},  // one above it
        {-1280, -300, 4480, 1740}, {0, 0, 1, 1},
    };
    auto back = [](std::int32_t n, std::int32_t origin, std::int32_t extent) {
        return origin + static_cast<std::int32_t>((std::int64_t(n) * extent) >> 16);
    };
    for (const win32::VirtualScreen& s : screens) {
        SCOPED_TRACE(std::to_string(s.left) + "," + std::to_string(s.top) + " " +
                     std::to_string(s.width) + "x" + std::to_string(s.height));
        int wrong = 0;
        for (std::int32_t x = s.left; x < s.left + s.width; ++x) {
            const auto n = win32::NormaliseClickPoint(x, s.top, s).x;
            if (n < 1 || n > 65535 || back(n, s.left, s.width) != x) ++wrong;
        }
        for (std::int32_t y = s.top; y < s.top + s.height; ++y) {
            const auto n = win32::NormaliseClickPoint(s.left, y, s).y;
            if (n < 1 || n > 65535 || back(n, s.top, s.height) != y) ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        const auto far = win32::NormaliseClickPoint(s.left + s.width + 50, s.top - 7, s);
        EXPECT_EQ(back(far.x, s.left, s.width), s.left + s.width - 1);
        EXPECT_EQ(back(far.y, s.top, s.height), s.top);
    }
}

TEST_F(ClickTest, HiddenFrmMainIsMovedAndPutBackButStaysHidden) {
    startAt(Ini());
    send(50, "51");
    ASSERT_FALSE(window("frmMain").visible);
    const int begin = static_cast<int>(sim.log().size());
    send(100, "10");
    sim.runFor(50);
    EXPECT_GE(sim.logFind("frmMain top 0", begin), 0);
    EXPECT_EQ(window("frmMain").top, 4500);
    EXPECT_FALSE(window("frmMain").visible);
    EXPECT_EQ(sim.logFind("frmMain visible", begin), -1);
    EXPECT_EQ(sim.hostClicks().back().x, 150);
}

TEST_F(ClickTest, FrameTwoNotEnabledIsCreatedMovedAndPutBackAndTheClickHappens) {
    startAt(Ini("FRA:1\r\n"));
    ASSERT_EQ(sim.window("frmTwo"), nullptr);
    const std::size_t events = sim.buttonEvents().size();
    send(100, "30");
    EXPECT_EQ(window("frmTwo").top, 0);
    EXPECT_FALSE(window("frmTwo").visible);
    EXPECT_EQ(clicksFrom(events), (Points{{550, 350}}));
    sim.runFor(50);
    EXPECT_EQ(window("frmTwo").left, 7500);
    EXPECT_EQ(window("frmTwo").top, 4500);
    EXPECT_FALSE(window("frmTwo").visible);
    // Nothing moved frmThree, so the restore does not create it.
    EXPECT_EQ(sim.window("frmThree"), nullptr);
}

TEST_F(ClickTest, APointWithoutSettingsClicksAtTheScreenOrigin) {
    startAt("AUTOCONN:1\r\nCP:1\r\nPL:1500\r\nPT:4500\r\nFW:300\r\nFH:300\r\n");
    const std::size_t events = sim.buttonEvents().size();
    send(100, "20");
    EXPECT_EQ(clicksFrom(events), (Points{{0, 0}}));
    EXPECT_EQ(sim.hostClicks().back().x, 0);
    EXPECT_EQ(sim.hostClicks().back().y, 0);
    EXPECT_EQ(sim.cursor().x, kCursorX);
}

TEST_F(ClickTest, AReloadBetweenClickAndRestoreSendsFrmMainToTheNewPlace) {
    startAt(Ini("CONF:102\r\n"));
    // Timer3 reloads at 1000; the click comes just before it, the restore just after.
    send(995, "10");
    const std::int64_t clickTime = sim.buttonEvents().back().time;
    ASSERT_LT(clickTime, 1000);
    sim.at(998, [&] { writeIni(Ini("CONF:102\r\n") + "PL:3000\r\nSSFRAX:600\r\n"); });
    sim.runUntil(clickTime + 10);
    const int tick = sim.logFind("tick Timer1");
    ASSERT_GT(tick, sim.logFind("tick Timer3"));
    EXPECT_EQ(logLinesFrom(tick, "frmMain left"), (std::vector<std::string>{"frmMain left 3000"}));
    EXPECT_EQ(logLinesFrom(tick, "frmCustom left"), (std::vector<std::string>{"frmCustom left 600"}));
    EXPECT_EQ(window("frmMain").left, 3000);
    EXPECT_EQ(window("frmMain").top, 4500);
}

TEST_F(ClickTest, ASecondActionBeforeTheRestoreGetsOneRestore) {
    startAt(Ini());
    send(100, "10");
    send(104, "20");
    sim.runFor(100);
    EXPECT_EQ(sim.timer(*v.Timer1)->ticks, 1);
    EXPECT_EQ(window("frmMain").top, 4500);
    EXPECT_EQ(sim.hostClicks().size(), 2u);
}

// --- Sequences ---------------------------------------------------------------------------

// Small windows, so that the corner they are moved to is clear of the points.
std::string SequenceIni(const std::string& extra) {
    return "AUTOCONN:1\r\nCP:1\r\n"
           "PL:1500\r\nPT:4500\r\nFW:300\r\nFH:300\r\n"
           "SSFRAX:3000\r\nSSFRAY:9000\r\nSSFRAW:150\r\nSSFRAH:150\r\n"
           "PRESSCLK1X:4500\r\nPRESSCLK1Y:9000\r\nPRESSCLK2X:6000\r\nPRESSCLK2Y:9000\r\n"
           "PRESSCLK3X:7500\r\nPRESSCLK3Y:9000\r\nPRESSCLKW:150\r\nPRESSCLKH:150\r\n"
           "STRX3:800\r\nSTRY3:350\r\n" +
           extra;
}

struct SequenceCase {
    const char* name;
    std::string setting;  // the MOL1D line, or none
    Points clicks;
};

std::ostream& operator<<(std::ostream& os, const SequenceCase& c) { return os << c.name; }

class MoldSequence : public ClickTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(MoldSequence, ClicksAllButTheLastItemBetweenMovingAndRestoringTheOverlays) {
    const SequenceCase& c = GetParam();
    startAt(SequenceIni(c.setting));
    const std::size_t events = sim.buttonEvents().size();
    const std::size_t sleeps = sim.sleeps().size();
    const int begin = static_cast<int>(sim.log().size());
    send(100, "21");
    const int handled = sim.logFind("comm receive", begin);
    const int end = static_cast<int>(sim.log().size());

    EXPECT_EQ(clicksFrom(events), c.clicks);
    // Every overlay of Timer1 in the corner, in order, before any click.
    std::vector<std::string> moves;
    const int firstClick = c.clicks.empty() ? end : sim.logFind("down", begin);
    for (int i = handled; i < firstClick; ++i) {
        const std::string& what = sim.log()[static_cast<std::size_t>(i)].what;
        if (what.ends_with(" left 0") || what.ends_with(" top 0")) moves.push_back(what);
    }
    EXPECT_EQ(moves, (std::vector<std::string>{
                         "frmMain top 0", "frmMain left 0", "frmCustom left 0", "frmCustom top 0",
                         "frmPress1 left 0", "frmPress1 top 0", "frmPress2 left 0", "frmPress2 top 0",
                         "frmPress3 left 0", "frmPress3 top 0"}));
    // A pause of 200 ms after each click, before the next cursor move.
    std::vector<std::string> paced = logLinesFrom(handled, "");
    std::vector<std::string> rhythm;
    for (const std::string& what : paced) {
        if (what.starts_with("tick ")) break;
        if (what.starts_with("up ")) rhythm.push_back("click");
        if (what.starts_with("sleep ")) rhythm.push_back(what);
        if (what.starts_with("cursor ")) rhythm.push_back("cursor");
    }
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < c.clicks.size(); ++i) {
        wanted.insert(wanted.end(), {"cursor", "click", "sleep 200"});
    }
    wanted.push_back("cursor");
    EXPECT_EQ(rhythm, wanted);
    EXPECT_EQ(sim.sleeps().size(), sleeps + c.clicks.size());
    EXPECT_EQ(sim.cursor().x, kCursorX);
    EXPECT_EQ(sim.cursor().y, kCursorY);
    EXPECT_TRUE(v.Timer1->enabled());

    sim.runFor(20);
    EXPECT_EQ(sim.timer(*v.Timer1)->ticks, 1);
    EXPECT_EQ(window("frmMain").left, 1500);
    EXPECT_EQ(window("frmMain").top, 4500);
    EXPECT_EQ(window("frmCustom").left, 3000);
    EXPECT_EQ(window("frmPress3").top, 9000);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, MoldSequence,
    ::testing::Values(
        SequenceCase{"ClosingBarClicksEveryPoint", "MOL1D:100-200|300-400|\r\n", {{100, 200}, {300, 400}}},
        SequenceCase{"WithoutClosingBarTheLastIsNotClicked", "MOL1D:100-200|300-400\r\n", {{100, 200}}},
        SequenceCase{"SingleItem", "MOL1D:100-200\r\n", {}},
        SequenceCase{"EmptyValue", "MOL1D:\r\n", {}},
        SequenceCase{"NoSetting", "", {}},
        SequenceCase{"PartsAfterTheSecondAreIgnored", "MOL1D:10-20-30|\r\n", {{10, 20}}},
        SequenceCase{"ItemsThatCannotBeReadAreSkipped",
                     "MOL1D:abc|10-20|5|70000-1|3-x|-4|32768-1|1-|40-50|\r\n", {{10, 20}, {40, 50}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& p) { return std::string(p.param.name); });

TEST(ClickItemTest, ReadsXAndYWithTheSettingsIntegerConversion) {
    struct Case {
        const char* item;
        bool ok;
        int x, y;
    };
    const Case cases[] = {
        {"512-384", true, 512, 384}, {"10-20-30", true, 10, 20}, {" 7 - 8 ", true, 7, 8},
        {"2.5-3.5", true, 2, 4},     {"32767-0", true, 32767, 0}, {"32768-0", false, 0, 0},
        {"", false, 0, 0},           {"12", false, 0, 0},        {"-5", false, 0, 0},
        {"a-1", false, 0, 0},        {"1-", false, 0, 0},        {"0x10-1", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const auto point = ParseClickItem(c.item);
        ASSERT_EQ(point.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(point->x, c.x);
        EXPECT_EQ(point->y, c.y);
    }
}

TEST_F(ClickTest, AlarmCodesClickTheSameListAndThirtyThreeIsASingleClick) {
    startAt(SequenceIni("ALMMUL:610-10|620-20|\r\n"));
    std::int64_t t = 100;
    for (const char* code : {"31", "32", "33", "34", "35", "36", "37", "38", "39"}) {
        SCOPED_TRACE(code);
        sim.runUntil(t - 1);  // the restore of the code before is over
        const std::size_t events = sim.buttonEvents().size();
        const std::size_t sleeps = sim.sleeps().size();
        const int begin = static_cast<int>(sim.log().size());
        send(t, code);
        if (std::string(code) == "33") {
            EXPECT_EQ(clicksFrom(events), (Points{{800, 350}}));
            EXPECT_EQ(sim.sleeps().size(), sleeps);
        } else {
            EXPECT_EQ(clicksFrom(events), (Points{{610, 10}, {620, 20}}));
            EXPECT_EQ(sim.sleeps().size(), sleeps + 2);
            // Nothing is moved out of the way.
            EXPECT_EQ(logLinesFrom(begin, " top 0"), std::vector<std::string>{});
            EXPECT_EQ(logLinesFrom(begin, " left 0"), std::vector<std::string>{});
            EXPECT_TRUE(v.Timer1->enabled());
        }
        EXPECT_EQ(sim.cursor().x, kCursorX);
        t = sim.now() + 1000;
    }
}

TEST_F(ClickTest, SixtyClicksBackToBackUnderFrmMainAlone) {
    startAt(SequenceIni("ALL:600-10|610-20|620-30|\r\n"));
    const std::size_t events = sim.buttonEvents().size();
    const std::size_t sleeps = sim.sleeps().size();
    const int begin = static_cast<int>(sim.log().size());
    send(100, "60");
    EXPECT_EQ(clicksFrom(events), (Points{{600, 10}, {610, 20}, {620, 30}}));
    EXPECT_EQ(sim.sleeps().size(), sleeps);
    EXPECT_EQ(sim.buttonEvents().back().time, sim.buttonEvents()[events].time);
    EXPECT_EQ(logLinesFrom(begin, " top 0"), (std::vector<std::string>{"frmMain top 0"}));
    EXPECT_EQ(logLinesFrom(begin, " left 0"), std::vector<std::string>{});
    EXPECT_EQ(sim.cursor().x, kCursorX);
    sim.runFor(20);
    EXPECT_EQ(window("frmMain").left, 1500);
    EXPECT_EQ(window("frmMain").top, 4500);
}

TEST_F(ClickTest, APacedSequenceHoldsTheThreadAndCodesSentMeanwhileAreReadTogether) {
    startAt(SequenceIni("MOL2D:600-10|610-10|620-10|630-10|640-10|\r\n"));
    send(20, "51");
    ASSERT_FALSE(window("frmMain").visible);
    const std::size_t events = sim.buttonEvents().size();
    sim.serialArrive(100, "22");
    sim.serialArrive(300, "41");
    sim.serialArrive(600, "51");
    sim.runUntil(1500);

    const auto& buttons = sim.buttonEvents();
    ASSERT_EQ(buttons.size(), events + 10);
    for (std::size_t i = events + 2; i < buttons.size(); i += 2) {
        EXPECT_GE(buttons[i].time - buttons[i - 2].time, 200);
    }
    const std::int64_t started = buttons[events].time;
    const std::int64_t ended = sim.cursorMoves().back().time;
    EXPECT_GE(ended - started, 1000);
    // The Timer4 tick due at 1000 waited for the sequence.
    const int tick4 = sim.logFind("tick Timer4");
    ASSERT_GE(tick4, 0);
    EXPECT_GE(sim.log()[static_cast<std::size_t>(tick4)].time, ended);

    // One read of both codes afterwards: "41" acts, "51" is dropped.
    const auto& reads = sim.serialControl().reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[reads.size() - 2].text, "22");
    EXPECT_EQ(reads.back().text, "4151");
    EXPECT_GE(reads.back().time, ended);
    EXPECT_TRUE(window("frmMain").visible);
}

}  // namespace
}  // namespace vantrel
