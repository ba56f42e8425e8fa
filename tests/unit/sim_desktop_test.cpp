/*
 * Checks a simulated desktop whose clock moves only as the test drives it, so that events can be
 * compared to the exact millisecond. World events such as arriving bytes, operator clicks and
 * pixel changes are scheduled ahead at absolute times, and runUntil or runFor plays them. Program
 * code runs through deliver, as a handler would. While a handler sleeps or shows a message box the
 * world goes on, but ticks, window clicks and serial notifications can't interrupt it: they wait
 * for its return or are dropped. The simulator records what happened, and the tests compare those
 * records and its log with the expected times.
 */
#include "platform/sim/sim_desktop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fixture.h"

namespace vantrel::sim {
namespace {

using platform::kCommEventReceive;
using platform::kCommEventSend;

// gtest builds a new fixture for each test, so each one starts with its own folder, a clock at 0
// and empty records.
class SimDesktopTest : public ::testing::Test {
protected:
    ~SimDesktopTest() override {
        // With an error code remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Runs before the members are destroyed, so the simulator's log can still be printed. Only a
    // failed test prints it.
    void TearDown() override {
        if (HasFailure()) std::cout << sim.logText();
    }

    // A window placed in pixels (converted to twips) and shown.
    std::unique_ptr<platform::Window> shownWindow(const std::string& name, int x, int y, int w,
                                                  int h) {
        platform::WindowDesign design;
        design.name = name;
        // The handler copies the name because it runs long after this call has returned. It also
        // holds the fixture, whose clicked list it fills.
        auto window = sim.createWindow(design, [this, name] { clicked.push_back(name); });
        window->setLeft(x * kTwipsPerPixel);
        window->setTop(y * kTwipsPerPixel);
        window->setWidth(w * kTwipsPerPixel);
        window->setHeight(h * kTwipsPerPixel);
        // Shown only after it is placed. The order of these calls counts, since the window shown
        // later lies in front.
        window->show();
        return window;
    }

    // Opens the port as the serial link does and records every notification.
    void openPortRecordingReads() {
        // Set before the port opens, so the first notification already finds its handler.
        sim.serial().setOnComm([this] {
            if (sim.serial().commEvent() == kCommEventReceive) {
                // input() takes the waiting bytes out of the buffer, so each entry holds just what
                // came since the read before.
                reads.push_back({sim.now(), sim.serial().input()});
            } else {
                sends.push_back(sim.now());
            }
        });
        sim.deliver([this] {
            // A threshold of 1 asks for a notification from the first byte on, in each direction.
            sim.serial().setRThreshold(1);
            sim.serial().setSThreshold(1);
            ASSERT_TRUE(sim.serial().openPort());
        });
        // openPort only starts the opening. Its end is an event due at once, and running for 0 ms
        // lets it happen without moving the clock.
        sim.runFor(0);  // the opening ends
        // An ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(sim.serial().portOpen());
    }

    // Must stay above sim, which is built from it: members are initialised in the order they are
    // declared.
    std::filesystem::path dir = VantrelTest::MakeWorkDir();
    SimDesktop sim{dir};
    std::vector<std::string> clicked;
    std::vector<TimedText> reads;
    // Times of the notifications other than receive ones, which here means bytes sent.
    std::vector<std::int64_t> sends;
};

std::vector<std::int64_t> Times(const std::vector<TimedText>& list) {
    std::vector<std::int64_t> out;
    for (const auto& item : list) out.push_back(item.time);
    return out;
}

// Traced: the first tick comes at 100, as enabling an enabled timer at 50 changes nothing. The
// interval set at 150 starts a new beat, so 250 follows instead of 200. Disabling at 260 cancels
// the tick due at 350, and enabling at 300 starts again with 400 and 500.
TEST_F(SimDesktopTest, TimerRestartsOnEnablingAndOnNewIntervalOnly) {
    std::vector<std::int64_t> ticks;
    auto timer = sim.createTimer(100, true, [&] { ticks.push_back(sim.now()); });

    sim.runUntil(50);
    sim.deliver([&] { timer->setEnabled(true); });  // already enabled: keeps its beat
    sim.runUntil(150);
    sim.deliver([&] { timer->setInterval(100); });  // same value, still a fresh interval
    sim.runUntil(260);
    sim.deliver([&] { timer->setEnabled(false); });
    sim.runUntil(300);
    sim.deliver([&] { timer->setEnabled(true); });
    sim.runUntil(520);

    EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 250, 400, 500}));
    const SimTimer* state = sim.timer(*timer);
    ASSERT_NE(state, nullptr);
    // As created, then one entry per assignment.
    ASSERT_EQ(state->changes.size(), 5u);
    // Entry 0 is the creation, and entries 1 to 4 are the assignments at 50, 150, 260 and 300. The
    // one at 50 is recorded although it had no effect.
    EXPECT_FALSE(state->changes[3].enabled);
    EXPECT_EQ(state->changes[3].time, 260);
    EXPECT_TRUE(state->changes[4].enabled);
}

TEST_F(SimDesktopTest, DisabledTimerRaisesNotEvenATickAlreadyDue) {
    int ticks = 0;
    auto timer = sim.createTimer(100, true, [&] { ++ticks; });
    sim.runUntil(50);
    sim.deliver([&] {
        // The handler sleeps from 50 to 150, so the tick can't be raised before it returns, and by
        // then the timer is disabled.
        sim.sleep(100);  // the tick at 100 falls due meanwhile
        timer->setEnabled(false);
    });
    sim.runUntil(1000);
    EXPECT_EQ(ticks, 0);
}

TEST_F(SimDesktopTest, TicksMissedDuringSleepComeOnceAfterwardsWhileTheWorldMoves) {
    std::vector<std::int64_t> fast, slow;
    auto fastTimer = sim.createTimer(100, true, [&] { fast.push_back(sim.now()); });
    auto slowTimer = sim.createTimer(250, true, [&] { slow.push_back(sim.now()); });
    // Falls into the sleep from 50 to 380. The pixel read right after the sleep must already show
    // the new colour.
    sim.at(200, [&] { sim.setPixel(5, 5, platform::rgb(255, 0, 0)); });
    std::uint32_t seenAfterSleep = 0;
    std::int64_t worldApplied = -1;
    sim.at(210, [&] { worldApplied = sim.now(); });

    sim.runUntil(50);
    sim.deliver([&] {
        sim.sleep(330);
        const auto dc = sim.getWindowDC(0);
        seenAfterSleep = sim.getPixel(dc, 5, 5);
        sim.releaseDC(0, dc);
    });
    // deliver returns when its handler does, so the clock has moved by the length of the sleep.
    EXPECT_EQ(sim.now(), 380);
    sim.runUntil(600);

    EXPECT_EQ(worldApplied, 210);
    EXPECT_EQ(seenAfterSleep, platform::rgb(255, 0, 0));
    // Due at 100, 200, 300 while asleep: one tick at 380, then on its beat.
    EXPECT_EQ(fast, (std::vector<std::int64_t>{380, 400, 500, 600}));
    // Due at 250: raised after the fast one, whose due time was earlier.
    EXPECT_EQ(slow, (std::vector<std::int64_t>{380, 500}));
    // Both ticks carry the time 380, so only their places in the log show which was raised first.
    EXPECT_LT(sim.logFind("tick timer#0"), sim.logFind("tick timer#1"));
    ASSERT_EQ(sim.sleeps().size(), 1u);
    EXPECT_EQ(sim.sleeps()[0].time, 50);
    EXPECT_EQ(sim.sleeps()[0].ms, 330u);
}

TEST_F(SimDesktopTest, EventsDueTogetherGoInSchedulingOrder) {
    std::vector<std::string> order;
    // Creating the timer schedules its tick at 100, ahead of the two world events for that time,
    // so it goes first among equals. "world 0" is scheduled last but is due earlier.
    auto timer = sim.createTimer(100, true, [&] { order.push_back("tick"); });
    sim.at(100, [&] { order.push_back("world 1"); });
    sim.at(100, [&] { order.push_back("world 2"); });
    sim.at(99, [&] { order.push_back("world 0"); });
    sim.runUntil(100);
    EXPECT_EQ(order, (std::vector<std::string>{"world 0", "tick", "world 1", "world 2"}));
    EXPECT_EQ(sim.now(), 100);
}

TEST_F(SimDesktopTest, ClicksDuringASleepWaitAndHostClicksHappenAtOnce) {
    auto window = shownWindow("frmMain", 0, 0, 100, 100);
    std::vector<std::string> order;
    auto timer = sim.createTimer(100, true, [&] { order.push_back("tick"); });
    // Point 10,10 lies inside the window, which covers pixels 0 to 99, so this click needs the
    // program, which is asleep until 250.
    sim.operatorClick(150, 10, 10);    // on frmMain: waits for the sleeping handler
    sim.operatorClick(160, 500, 500);  // on the host: happens at its time
    sim.runUntil(50);
    sim.deliver([&] {
        sim.sleep(200);
        order.push_back("slept");
    });
    sim.runUntil(260);

    // The tick fell due at 100, before the click at 150.
    EXPECT_EQ(order, (std::vector<std::string>{"slept", "tick"}));
    EXPECT_EQ(clicked, (std::vector<std::string>{"frmMain"}));
    // The click at 150 is handled only at 250, when the handler has returned, and after the tick
    // that fell due before it.
    EXPECT_EQ(sim.window("frmMain")->clicks, 1);
    ASSERT_EQ(sim.hostClicks().size(), 1u);
    EXPECT_EQ(sim.hostClicks()[0].time, 160);
    const int tick = sim.logFind("tick timer#0");
    const int handled = sim.logFind("handle click frmMain");
    ASSERT_GE(tick, 0);
    EXPECT_GT(handled, tick);
    EXPECT_EQ(sim.log()[static_cast<std::size_t>(handled)].time, 250);
    EXPECT_TRUE(sim.cursorMoves().empty());  // the operator's moves are not Vantrel's
    // The operator's click does move the cursor; it is only left out of the list of moves made by
    // the program.
    EXPECT_EQ(sim.cursor().x, 500);
}

TEST_F(SimDesktopTest, MessageBoxDropsTicksAndClicksButKeepsSerialBytes) {
    openPortRecordingReads();
    std::vector<std::int64_t> ticks;
    auto timer = sim.createTimer(100, true, [&] { ticks.push_back(sim.now()); });
    auto window = shownWindow("frmMain", 0, 0, 100, 100);
    std::string bufferDuringBox;

    sim.serialArrive(300, "00");
    sim.operatorClick(500, 10, 10);
    // Looks into the buffer while the box is open: the bytes have arrived but no handler has taken
    // them.
    sim.at(600, [&] { bufferDuringBox = sim.serialControl().receiveBuffer(); });
    sim.runUntil(50);
    sim.deliver([&] { sim.messageBox("Port is closed."); });
    // The box opens at 50 and, with the delay the simulator starts with, stays open for 1000 ms.
    EXPECT_EQ(sim.now(), 1050);
    sim.runUntil(1200);

    EXPECT_EQ(bufferDuringBox, "00");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "00");
    EXPECT_EQ(reads[0].time, 1050);
    EXPECT_TRUE(clicked.empty());
    // A click on one of the program's windows is lost during the box; it isn't passed on to the
    // host either.
    EXPECT_TRUE(sim.hostClicks().empty());
    // Due at 100..1000 while the box was open: dropped, not raised afterwards.
    EXPECT_EQ(ticks, (std::vector<std::int64_t>{1100, 1200}));
    // The beats due while the box was open count as one dropped tick, just as beats missed in a
    // sleep come back as one. The beat itself goes on, hence 1100 and not 1050 plus 100.
    EXPECT_EQ(sim.timer(*timer)->dropped, 1);
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "Port is closed.");
    EXPECT_EQ(sim.messageBoxes()[0].time, 50);
}

// Each byte restarts a 2 ms wait. Those at 100, 101 and 103 join and are read at 103 + 2 = 105.
// "21" is read at 202, so the byte at 203 starts a read of its own.
TEST_F(SimDesktopTest, BytesWithinTwoMillisecondsAreOneRead) {
    openPortRecordingReads();
    sim.serialArrive(100, "2");
    sim.serialArrive(101, "1");
    sim.serialArrive(103, "99");
    sim.serialArrive(200, "21");
    sim.serialArrive(203, "0");
    sim.runUntil(300);

    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].text, "2199");
    EXPECT_EQ(reads[0].time, 105);
    EXPECT_EQ(reads[1].text, "21");
    EXPECT_EQ(reads[1].time, 202);
    EXPECT_EQ(reads[2].text, "0");
    // A single byte is held for the lone byte's wait on top of the usual 2 ms: 203 + 2 + wait.
    EXPECT_EQ(reads[2].time, 205 + platform::kLoneByteWaitMs);
}

// A stream handed over in pieces with gaps: a lone byte waits for its partner, up to the
// lone byte's wait after it came; a burst of two or more is read at once.
TEST_F(SimDesktopTest, ALoneByteWaitsForItsPartner) {
    openPortRecordingReads();
    const std::int64_t wait = platform::kLoneByteWaitMs;
    sim.serialArrive(100, "1");
    sim.serialArrive(116, "0");    // 16 ms on: joins
    sim.serialArrive(300, "2");
    sim.serialArrive(300 + wait, "2");  // just within the wait
    sim.serialArrive(500, "3");
    sim.serialArrive(501 + wait, "4");  // just too late
    sim.serialArrive(700, "5");    // alone
    sim.runUntil(1000);

    std::vector<std::string> texts;
    for (const auto& r : reads) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"10", "22", "3", "4", "5"}));
    // A pair is read 2 ms after its second byte: 116 + 2 = 118. "3" would be read at 502 + wait,
    // but "4" comes 1 ms earlier, too late to join, and pushes it out at 501 + wait. "4" then
    // waits its own full time, 501 + wait + 2 + wait.
    EXPECT_EQ(Times(reads), (std::vector<std::int64_t>{118, 302 + wait, 501 + wait, 503 + 2 * wait,
                                                       702 + wait}));
}

// The device goes away: the port closes, OnLineGone follows once, opens fail and bytes are
// lost until it is back; then the port opens again and reads as before.
TEST_F(SimDesktopTest, ADeviceThatGoesAwayAndComesBack) {
    openPortRecordingReads();
    std::vector<std::int64_t> gone;
    std::vector<bool> openWhenGone;
    sim.serial().setOnLineGone([&] {
        gone.push_back(sim.now());
        // Taken inside the handler, to show that the port is already closed when the loss is
        // announced.
        openWhenGone.push_back(sim.serial().portOpen());
    });
    sim.serialArrive(100, "0");
    sim.serialDeviceGone(110);    // the lone byte is handed over as the reader stops
    sim.serialArrive(200, "00");  // lost
    sim.serialDeviceBack(500);
    std::vector<bool> opened;
    // The first attempt falls between the loss at 110 and the return at 500 and must fail; the
    // second comes after the return.
    for (std::int64_t t : {300, 600}) {
        sim.at(t, [&] {});
        sim.runUntil(t);
        sim.deliver([&] { sim.serial().openPort(); });
        sim.runFor(0);
        opened.push_back(sim.serial().portOpen());
    }
    sim.serialArrive(700, "41");
    sim.runUntil(1000);

    EXPECT_EQ(gone, std::vector<std::int64_t>{110});
    EXPECT_EQ(openWhenGone, std::vector<bool>{false});
    EXPECT_EQ(opened, (std::vector<bool>{false, true}));
    std::vector<std::string> texts;
    for (const auto& r : reads) texts.push_back(r.text);
    // "0" waited in the buffer of the closed port; the open after the return reads it first.
    EXPECT_EQ(texts, (std::vector<std::string>{"0", "41"}));
    EXPECT_EQ(sim.serialControl().lineGoneNotifications(), 1);
}

TEST_F(SimDesktopTest, ABoxThatClosesByItselfAsksEverySoOften) {
    // Long enough that the box's own condition, not the operator, ends the first box.
    sim.setMessageBoxDelay(10000);
    int asked = 0;
    bool closed = false;
    sim.deliver([&] {
        closed = sim.messageBoxUntil("Cannot open serial port COM1: gone", 1000,
                                     [&] { return ++asked == 3; });
    });
    EXPECT_TRUE(closed);
    // The condition is asked at 1000, 2000 and 3000, and its third answer closes the box.
    EXPECT_EQ(sim.now(), 3000);
    sim.setMessageBoxDelay(2500);
    asked = 0;
    sim.deliver([&] { closed = sim.messageBoxUntil("again", 1000, [&] { return ++asked == 3; }); });
    EXPECT_FALSE(closed);  // the operator was quicker
    EXPECT_EQ(asked, 2);
    // The second box opens at 3000 and asks at 4000 and 5000. The operator closes it after 2500
    // ms, at 5500, before a third question.
    EXPECT_EQ(sim.now(), 5500);
    // The shorter text is also found in the longer one, so equal positions mean that the first
    // closing in the log was the box closing by itself.
    EXPECT_EQ(sim.logFind("box closed by itself"), sim.logFind("box closed"));
}

TEST_F(SimDesktopTest, BytesWaitForAHandlerAndBeforeOpeningNoneIsNotified) {
    sim.serialArrive(10, "stale");
    sim.runUntil(20);
    // Bytes collect in the buffer even before the port is opened, but raise no notification.
    EXPECT_EQ(sim.serialControl().receiveBuffer(), "stale");
    std::string discarded;
    sim.serial().setOnComm([&] { reads.push_back({sim.now(), sim.serial().input()}); });
    // Emptying the buffer as soon as the opening ends keeps the old bytes out of the first read.
    sim.serial().setOnOpened([&](const platform::Result&) { discarded = sim.serial().input(); });
    sim.deliver([&] {
        sim.serial().setRThreshold(1);
        ASSERT_TRUE(sim.serial().openPort());
    });
    sim.serialArrive(50, "4");
    sim.runUntil(40);
    sim.deliver([&] { sim.sleep(300); });  // 40..340; the byte at 50 waits
    sim.runUntil(400);

    EXPECT_EQ(discarded, "stale");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].text, "4");
    // The handler sleeps until 340, so the byte that came at 50 is announced only then.
    EXPECT_EQ(reads[0].time, 340);
}

TEST_F(SimDesktopTest, WritesGoOnTheLineAndAFailedWriteClosesThePort) {
    openPortRecordingReads();
    sim.deliver([&] {
        EXPECT_TRUE(sim.serial().output("Q"));
        EXPECT_TRUE(sim.serial().output("[M2:ALM]"));
    });
    sim.runUntil(100);
    EXPECT_EQ(sim.line(), "Q[M2:ALM]");
    EXPECT_EQ(Times(sim.writes()), (std::vector<std::int64_t>{0, 0}));
    // One notification once the nine bytes have gone out.
    EXPECT_EQ(sends, (std::vector<std::int64_t>{9}));

    sim.setWriteFails(true);
    sim.deliver([&] { EXPECT_FALSE(sim.serial().output("[000]")); });
    // The failed write closes the port by itself, and none of its bytes reach the line.
    EXPECT_FALSE(sim.serial().portOpen());
    EXPECT_EQ(sim.line(), "Q[M2:ALM]");
}

TEST_F(SimDesktopTest, PortsOpenAsTheTestSays) {
    struct Case {
        std::int16_t port;
        bool available;
        std::string failure;
        bool opens;
    };
    // Ports 0 and 256 fail although they are marked available, as they lie just outside the range
    // 1 to 255. Port 4 is available too but has a failure text set.
    const std::vector<Case> cases = {
        {1, true, "", true},     {255, true, "", true}, {0, true, "", false},
        {256, true, "", false},  {3, false, "", false}, {4, true, "Access is denied.", false},
    };
    for (const Case& c : cases) {
        SimDesktop local{dir};
        local.setPortAvailable(c.port, c.available);
        local.setOpenFailure(c.failure);
        local.serial().setCommPort(c.port);
        // A start value that no case accepts: a successful opening needs an empty reason and a
        // failed one needs ok to be false. A handler that is never called is therefore noticed.
        platform::Result result{true, "no outcome"};
        local.serial().setOnOpened([&](const platform::Result& r) { result = r; });
        // True means only that the opening has begun, so it is expected for the bad ports as well.
        // The real outcome arrives in the handler.
        EXPECT_TRUE(local.serial().openPort());
        EXPECT_FALSE(local.serial().portOpen()) << "open before the opening ended";
        local.runFor(0);
        EXPECT_EQ(result.ok, c.opens) << "port " << c.port;
        EXPECT_EQ(local.serial().portOpen(), c.opens) << "port " << c.port;
        // A failure must give a reason, and a success must not.
        EXPECT_EQ(result.reason.empty(), c.opens) << "port " << c.port;
        if (!c.failure.empty()) {
            EXPECT_EQ(result.reason, c.failure);
        }
    }
}

// What real drivers do, as the core meets it: an opening that takes seconds, a loss found only
// later, an old port kept after its loss.
TEST_F(SimDesktopTest, DriversThatTakeTheirTime) {
    SimSerial& serial = sim.serialControl();
    std::vector<std::pair<std::int64_t, bool>> opened;
    serial.setOnOpened([&](const platform::Result& r) { opened.push_back({sim.now(), r.ok}); });
    std::vector<std::int64_t> gone;
    serial.setOnLineGone([&] { gone.push_back(sim.now()); });

    serial.setOpenTakes(4000);
    sim.deliver([&] { EXPECT_TRUE(serial.openPort()); });
    sim.runFor(1000);
    // Asked at 1000, while the opening begun at 0 runs until 4000. The refused call must not
    // disturb the first one.
    sim.deliver([&] { EXPECT_FALSE(serial.openPort()) << "a second opening while one is under way"; });
    EXPECT_FALSE(serial.portOpen());
    sim.runUntil(4000);
    ASSERT_EQ(opened, (std::vector<std::pair<std::int64_t, bool>>{{4000, true}}));
    // The last recorded opening is still the one requested at 0, so the refused call left no
    // entry.
    EXPECT_EQ(serial.openings().back().requested, 0);

    // The device goes; the backend finds it 1.5 s later. A write meanwhile goes nowhere.
    serial.setLossFoundAfter(1500);
    // Counted from the moment the loss is found, not from the loss itself: 5000 + 1500 + 3000 =
    // 9500.
    serial.setPortHeldAfterLoss(3000);
    sim.serialDeviceGone(5000);
    sim.runUntil(5500);
    EXPECT_TRUE(serial.portOpen());
    // Until the loss is found the port counts as open, so the write reports success although
    // nothing reaches the line.
    sim.deliver([&] { EXPECT_TRUE(serial.output("[000]")); });
    EXPECT_EQ(sim.line(), "");
    sim.runUntil(6500);
    EXPECT_EQ(gone, std::vector<std::int64_t>{6500});
    EXPECT_FALSE(serial.portOpen());

    // The driver keeps the old port until 9500: an opening that ends before fails cleanly.
    serial.setOpenTakes(0);
    sim.serialDeviceBack(7000);
    // The device is back at 7000 but the old port is still held, so that opening fails; at 9500 it
    // has just been released.
    for (std::int64_t t : {7000, 9500}) {
        sim.runUntil(t);
        sim.deliver([&] { serial.openPort(); });
        sim.runFor(0);
    }
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_FALSE(opened[1].second);
    EXPECT_EQ(serial.openings()[1].reason, "Access is denied.");
    EXPECT_TRUE(opened[2].second);

    // A box that may close by itself asks as soon as an opening ends, not only on its beat.
    sim.serialDeviceGone(10000);
    sim.serialDeviceBack(10100);
    // Waits until the loss is found at 11500 and the old port is released at 14500, plus 10 ms, so
    // the next opening can succeed.
    sim.runUntil(10000 + 1500 + 3000 + 10);
    serial.setOpenTakes(300);
    std::vector<std::int64_t> asked;
    sim.setMessageBoxDelay(60000);
    sim.deliver([&] {
        serial.openPort();
        sim.messageBoxUntil("Cannot open serial port COM1: gone", 1000, [&] {
            asked.push_back(sim.now());
            return serial.portOpen();
        });
    });
    // The opening runs from 14510 to 14810. On its beat alone the box would ask first at 15510;
    // the end of the opening makes it ask at once, and the open port then closes it.
    EXPECT_EQ(asked, std::vector<std::int64_t>{14510 + 300});
}

TEST_F(SimDesktopTest, ClickGoesToTheFrontmostWindowUnderTheCursorElseToTheHost) {
    auto back = shownWindow("frmBack", 100, 100, 100, 100);   // 100..199
    auto front = shownWindow("frmFront", 150, 150, 100, 100); // 150..249, shown later
    auto hidden = shownWindow("frmHidden", 0, 0, 1024, 768);
    // It was shown last and covers the whole screen, so it would take each click below if hiding
    // didn't count.
    hidden->hide();

    sim.operatorClick(10, 160, 160);  // both: the later shown is in front
    sim.operatorClick(20, 120, 120);  // only frmBack
    sim.operatorClick(30, 400, 400);  // none
    sim.runUntil(40);
    EXPECT_EQ(clicked, (std::vector<std::string>{"frmFront", "frmBack"}));
    ASSERT_EQ(sim.hostClicks().size(), 1u);
    EXPECT_EQ(sim.hostClicks()[0].x, 400);
    EXPECT_EQ(sim.hostClicks()[0].time, 30);

    clicked.clear();
    sim.deliver([&] {
        // With the flags for no move and no size the four zeros are ignored, and only the order of
        // the windows changes.
        ASSERT_TRUE(sim.setWindowPos(back->hWnd(), platform::kHwndTopmost, 0, 0, 0, 0,
                                     platform::kSwpNoMove | platform::kSwpNoSize));
        sim.setCursorPos(160, 160);
        // The button goes down and up where setCursorPos left the cursor; the zeros are not a
        // position.
        sim.mouseEvent(platform::kMouseEventLeftDown, 0, 0, 0, 0);
        sim.mouseEvent(platform::kMouseEventLeftUp, 0, 0, 0, 0);
        // A posted click waits until this handler has returned.
        EXPECT_TRUE(clicked.empty());
    });
    sim.runFor(0);
    EXPECT_EQ(clicked, (std::vector<std::string>{"frmBack"}));
    // Listed from front to back; the hidden window is left out.
    EXPECT_EQ(sim.zOrder(), (std::vector<std::string>{"frmBack", "frmFront"}));
    EXPECT_EQ(back->left(), 100 * kTwipsPerPixel);  // no move, no size
    EXPECT_EQ(back->width(), 100 * kTwipsPerPixel);
    ASSERT_EQ(sim.buttonEvents().size(), 2u);
    EXPECT_EQ(sim.buttonEvents()[0].flags, platform::kMouseEventLeftDown);
    EXPECT_EQ(sim.buttonEvents()[1].x, 160);
    const int down = sim.logFind("down 160,160");
    ASSERT_GE(down, 0);
    EXPECT_LT(sim.logFind("cursor 160,160"), down);
    const std::vector<std::string> log = sim.logWhat();
    // The log is indexed two places past the button press, so its length is checked first.
    ASSERT_GE(log.size(), static_cast<std::size_t>(down) + 3);
    EXPECT_EQ(log[down + 1], "up 160,160");
    EXPECT_EQ(log[down + 2], "click frmBack");

    // Maximised, a window covers the whole screen.
    clicked.clear();
    hidden->setWindowState(platform::kWindowStateMaximised);
    hidden->show();
    // The point lies outside both other windows, so the topmost frmBack can't take this click.
    sim.operatorClick(sim.now(), 1000, 700);
    sim.runFor(1);
    EXPECT_EQ(clicked, (std::vector<std::string>{"frmHidden"}));
}

TEST_F(SimDesktopTest, LayeredAttributesNeedTheLayeredStyle) {
    auto w = shownWindow("frmMain", 0, 0, 10, 10);
    const auto h = w->hWnd();
    EXPECT_FALSE(sim.setLayeredWindowAttributes(h, 0x00FFFF, 10, platform::kLwaAlpha));
    EXPECT_FALSE(sim.window("frmMain")->layered.set);
    const std::int32_t style = sim.getWindowLongA(h, platform::kGwlExStyle);
    // The call returns the style it replaces. The new one is or-ed onto the old, so the initial
    // bits survive, as the check of exStyle shows.
    EXPECT_EQ(sim.setWindowLongA(h, platform::kGwlExStyle, style | platform::kWsExLayered), style);
    EXPECT_TRUE(sim.setLayeredWindowAttributes(h, 0x00FFFF, 10, platform::kLwaAlpha));
    const SimWindow* record = sim.window("frmMain");
    EXPECT_EQ(record->exStyle, kInitialExStyle | platform::kWsExLayered);
    EXPECT_EQ(record->layered.alpha, 10);
    EXPECT_EQ(record->layered.colourKey, 0x00FFFFu);
    EXPECT_EQ(record->layered.flags, platform::kLwaAlpha);
    EXPECT_EQ(sim.window("frmNone"), nullptr);
}

TEST_F(SimDesktopTest, ProgramEndIsFinal) {
    int ticks = 0;
    bool ranAfterEnd = false;
    auto timer = sim.createTimer(100, true, [&] { ++ticks; });
    sim.serial().setOnComm([&] { ranAfterEnd = true; });
    sim.serial().setRThreshold(1);
    ASSERT_TRUE(sim.serial().openPort());
    sim.serialArrive(1200, "00");

    sim.runUntil(150);
    // The box keeps the program busy from 150 to 1150, so the tick at 100 stays the only one:
    // those due during the box are dropped.
    sim.deliver([&] {
        sim.messageBox("Port is closed.");
        sim.endProgram();
        // Must not be reached: endProgram does not return to the handler that called it.
        ranAfterEnd = true;
    });
    EXPECT_TRUE(sim.ended());
    EXPECT_EQ(sim.endedAt(), 1150);
    sim.runFor(5000);
    // After the end neither running on nor delivering has an effect. The clock stays at 1150, so
    // the bytes due at 1200 are never read.
    sim.deliver([&] { ranAfterEnd = true; });
    EXPECT_EQ(sim.now(), 1150);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(ranAfterEnd);
    EXPECT_EQ(sim.logWhat().back(), "end");
}

TEST_F(SimDesktopTest, ContextsAreCountedAndMisuseIsSeen) {
    sim.setPixel(3, 4, 0x00112233);
    sim.fillRect(10, 10, 2, 2, 0x00445566);
    std::vector<std::uint32_t> seen;
    sim.deliver([&] {
        const auto a = sim.getWindowDC(0);
        const auto b = sim.getWindowDC(0);
        EXPECT_NE(a, 0u);
        EXPECT_NE(a, b);
        seen.push_back(sim.getPixel(a, 3, 4));
        // The filled square covers 10 and 11 in both directions, so 11,11 is its last pixel.
        seen.push_back(sim.getPixel(b, 11, 11));
        // The screen is 1024 pixels wide, so column 1024 is the first one outside it and gives the
        // invalid colour. Pixel 0,0 was never set and reads 0.
        seen.push_back(sim.getPixel(a, 1024, 0));
        seen.push_back(sim.getPixel(a, 0, 0));
        sim.releaseDC(0, a);
        sim.releaseDC(0, b);
        // Reading through a context already released counts as misuse. It still appears among the
        // pixel reads, as the fifth.
        sim.getPixel(a, 3, 4);
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x00112233, 0x00445566,
                                                platform::kInvalidColour, 0}));
    EXPECT_EQ(sim.mostContextsOpen(), 2);
    EXPECT_EQ(sim.openContexts(), 0);
    EXPECT_EQ(sim.contextMisuses(), 1);
    EXPECT_EQ(sim.pixelReads().size(), 5u);
    EXPECT_EQ(sim.contextLeaks(), 0);
}

TEST_F(SimDesktopTest, FilesAreRealAndFailuresSayWhy) {
    std::string text;
    platform::Result missing = sim.readFile("korvane.ini", text);
    EXPECT_FALSE(missing.ok);
    // The expected text is taken from the standard library, because its wording depends on the
    // platform.
    EXPECT_EQ(missing.reason, std::make_error_code(std::errc::no_such_file_or_directory).message());

    ASSERT_TRUE(sim.writeFile("health.tmp", "42\r\n").ok);
    // A folder with the target's name makes both the write and the replacement fail. health.tmp
    // must survive that, since it is used again once the folder is gone.
    std::filesystem::create_directory(dir / "health.txt");
    EXPECT_FALSE(sim.writeFile("health.txt", "1").ok);
    EXPECT_FALSE(sim.replaceFile("health.tmp", "health.txt").ok);
    std::filesystem::remove(dir / "health.txt");
    ASSERT_TRUE(sim.replaceFile("health.tmp", "health.txt").ok);
    ASSERT_TRUE(sim.readFile("health.txt", text).ok);
    EXPECT_EQ(text, "42\r\n");
    // Replacing moves the file, so nothing is left under the old name.
    EXPECT_FALSE(std::filesystem::exists(dir / "health.tmp"));
    sim.removeFile("health.txt");
    EXPECT_FALSE(std::filesystem::exists(dir / "health.txt"));
}

TEST_F(SimDesktopTest, PicturesLoadOnlyFromPictureFiles) {
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before it is loaded.
        std::ofstream(dir / "fra1_bg.jpg", std::ios::binary) << "\xFF\xD8\xFF\xE0 rest";
        std::ofstream(dir / "fra2_bg.jpg", std::ios::binary) << "not a picture";
    }
    platform::WindowDesign design;
    design.name = "frmMain";
    auto w = sim.createWindow(design, nullptr);
    EXPECT_TRUE(w->loadPicture("fra1_bg.jpg"));
    EXPECT_TRUE(sim.window("frmMain")->pictureLoaded);
    // Both files have the same extension, so the content decides.
    EXPECT_FALSE(w->loadPicture("fra2_bg.jpg"));
    EXPECT_FALSE(w->loadPicture("fra3_bg.jpg"));
    // A failed load also clears the picture loaded before it.
    EXPECT_FALSE(sim.window("frmMain")->pictureLoaded);
}

TEST_F(SimDesktopTest, RandomNumbersComeFromTheQueueThenAFixedSequence) {
    // A second simulator without a queued number. Its values match those of the first from the
    // start, which shows that a queued number doesn't use up a place in the fixed sequence.
    SimDesktop other{dir};
    sim.queueRandom(0.25f);
    EXPECT_EQ(sim.rnd(), 0.25f);
    for (int i = 0; i < 100; ++i) {
        const float value = sim.rnd();
        EXPECT_GE(value, 0.0f);
        EXPECT_LT(value, 1.0f);
        EXPECT_EQ(value, other.rnd());
    }
    sim.randomize();
    EXPECT_EQ(sim.randomizeCalls(), 1);
}

}  // namespace
}  // namespace vantrel::sim
