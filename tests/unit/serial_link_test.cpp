// Opening the serial port and the outgoing messages under the closed-port rule.
#include <gtest/gtest.h>

#include <fstream>

#include "core/handlers/click_relay.h"
#include "fixture.h"
#include "serial/serial_link.h"

namespace vantrel {
namespace {

using SerialLinkTest = VantrelTest;

// The bytes arrive before the program starts, so they already wait in the receive buffer when the
// port opens.
TEST_F(SerialLinkTest, OpensWithTheSevenStepsAndQComesFirst) {
    sim.serialArrive(0, "stale bytes");
    sim.runFor(5);
    start("AUTOCONN:1\r\nCP:4\r\n");
    ASSERT_FALSE(sim.ended());
    const auto& openings = sim.serialControl().openings();
    ASSERT_EQ(openings.size(), 1u);
    EXPECT_TRUE(openings[0].ok);
    EXPECT_EQ(openings[0].port, 4);
    EXPECT_EQ(openings[0].settings, "9600,n,8,1");
    EXPECT_EQ(v.MSComm1.rThreshold(), 1);
    EXPECT_EQ(v.MSComm1.sThreshold(), 1);
    // The simulator keeps each write with its time and text, and line() gives the sent bytes run
    // together; Q must lead in both.
    ASSERT_FALSE(sim.writes().empty());
    EXPECT_EQ(sim.writes()[0].text, "Q");
    EXPECT_EQ(sim.line().substr(0, 1), "Q");
    // Whatever waited in the receive buffer at the open is thrown away.
    EXPECT_EQ(sim.serialControl().receiveBuffer(), "");
    ASSERT_FALSE(sim.serialControl().reads().empty());
    // The buffer is emptied by an ordinary read, which is why the stale bytes show up among the
    // reads.
    EXPECT_EQ(sim.serialControl().reads()[0].text, "stale bytes");
    int q = sim.logFind("write Q");
    int read = sim.logFind("read stale bytes");
    // The log positions give the order of the steps: port number, settings, the two thresholds,
    // open, Q, and last the read that empties the buffer. The port is fully set up before it
    // opens, and Q goes out before the stale bytes are dropped.
    EXPECT_LT(sim.logFind("CommPort 4"), sim.logFind("Settings 9600,n,8,1"));
    EXPECT_LT(sim.logFind("Settings 9600,n,8,1"), sim.logFind("RThreshold 1"));
    EXPECT_LT(sim.logFind("RThreshold 1"), sim.logFind("SThreshold 1"));
    EXPECT_LT(sim.logFind("SThreshold 1"), sim.logFind("open COM4"));
    EXPECT_LT(sim.logFind("open COM4"), q);
    EXPECT_LT(q, read);
}

TEST_F(SerialLinkTest, PortIsNeverOpenedWithoutAutoconnOne) {
    // A 0, a missing item and a 2 all leave the port closed: the item has to be 1, not merely
    // something other than 0.
    for (const char* ini : {"AUTOCONN:0\r\nCP:1\r\n", "CP:1\r\n", "AUTOCONN:2\r\nCP:1\r\n"}) {
        SCOPED_TRACE(ini);
        auto fresh = startFresh(ini);
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        EXPECT_TRUE(desktop.serialControl().openings().empty());
        EXPECT_FALSE(program.MSComm1.portOpen());
        EXPECT_EQ(desktop.line(), "");
    }
}

struct ClosedPortCase {
    const char* name;
    std::function<void(Vantrel&)> send;
    const char* closedText;
};

// Lets googletest print a case by its name.
std::ostream& operator<<(std::ostream& os, const ClosedPortCase& c) { return os << c.name; }

class ClosedPort : public VantrelTest, public ::testing::WithParamInterface<ClosedPortCase> {};

TEST_P(ClosedPort, ShowsItsOwnTextAndEndsWhenDismissed) {
    start("AUTOCONN:0\r\nFRA:3\r\n");
    ASSERT_FALSE(sim.ended());
    // Stays false only if the send does not come back to its caller: the program's end has to cut
    // off the rest of the running handler too.
    bool ranAfter = false;
    // Keeps the box open for 5000 ms of simulated time, so an end at the moment of showing it can
    // be told from an end at its dismissal.
    sim.setMessageBoxDelay(5000);
    std::int64_t before = sim.now();
    sim.deliver([&] {
        GetParam().send(v);
        ranAfter = true;
    });
    EXPECT_TRUE(sim.ended());
    EXPECT_FALSE(ranAfter);
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, GetParam().closedText);
    // The end comes when the operator dismisses the box, not before.
    EXPECT_EQ(sim.endedAt(), before + 5000);
    EXPECT_EQ(sim.line(), "");
    // Nothing is delivered after the end.
    sim.runFor(20000);
    EXPECT_EQ(sim.timer(*v.TimerWatchdog)->ticks, 0);
}

// The text tells which sender met the closed port; only the main overlay and the state report
// share the plain one. The names become parts of test names, so they may hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Senders, ClosedPort,
    ::testing::Values(
        ClosedPortCase{"MainOverlay", [](Vantrel& p) { onFormClick(p, FormId::frmMain); },
                       "Port is closed."},
        ClosedPortCase{"FrameTwo", [](Vantrel& p) { onFormClick(p, FormId::frmTwo); },
                       "Port is closed. Bt 2"},
        ClosedPortCase{"FrameThree", [](Vantrel& p) { onFormClick(p, FormId::frmThree); },
                       "Port is closed. Bt 3"},
        ClosedPortCase{"CustomAfterPress1",
                       [](Vantrel& p) {
                           // Set directly, without the clicks that would lead here: the custom
                           // overlay's text takes its number from the selected press.
                           p.state.selectedPress = 1;
                           onFormClick(p, FormId::frmCustom);
                       },
                       "Port is closed. Ps 1"},
        ClosedPortCase{"CustomAfterPress2",
                       [](Vantrel& p) {
                           p.state.selectedPress = 2;
                           onFormClick(p, FormId::frmCustom);
                       },
                       "Port is closed. Ps 2"},
        ClosedPortCase{"CustomAfterPress3",
                       [](Vantrel& p) {
                           p.state.selectedPress = 3;
                           onFormClick(p, FormId::frmCustom);
                       },
                       "Port is closed. Ps 3"},
        ClosedPortCase{"StateReport", [](Vantrel& p) { SendStatus(p, "[M1:ALM]"); },
                       "Port is closed."}),
    [](const ::testing::TestParamInfo<ClosedPortCase>& p) { return std::string(p.param.name); });

// With t0 as the time of the reports, the first is written at t0 and the second about t0+300,
// whose pause ends about t0+600. The bytes arriving at t0+50 must wait until then.
TEST_F(SerialLinkTest, StateReportsPauseThreeHundredMillisecondsAndHoldBackTheReceiveEvent) {
    start("AUTOCONN:1\r\nCP:1\r\n");
    std::vector<std::int64_t> onCommAt;
    // Takes the place of the program's own receive handler, to note when the event is delivered.
    // It reads the input as a real handler would, so the bytes do not stay in the buffer.
    v.MSComm1.setOnComm([&] {
        if (v.MSComm1.commEvent() != platform::kCommEventReceive) return;
        onCommAt.push_back(sim.now());
        v.MSComm1.input();
    });
    std::int64_t t0 = sim.now() + 100;
    sim.at(t0, [&] {});
    sim.runUntil(t0);
    sim.serialArrive(t0 + 50, "00");
    sim.deliver([&] {
        SendStatus(v, "[Z1:IDL]");
        SendStatus(v, "[Z2:RUN]");
    });
    sim.runFor(1000);
    const auto& writes = sim.writes();
    ASSERT_GE(writes.size(), 3u);
    // writes[0] is the Q of the opening, so the reports start at index 1.
    EXPECT_EQ(writes[1].text, "[Z1:IDL]");
    EXPECT_EQ(writes[2].text, "[Z2:RUN]");
    EXPECT_GE(writes[2].time - writes[1].time, 300);
    // The controller's bytes came during the first pause; they are handled
    // only after both reports and their pauses.
    ASSERT_FALSE(onCommAt.empty());
    EXPECT_GE(onCommAt.front(), writes[2].time + 300);
}

TEST_F(SerialLinkTest, RelayAndHeartbeatRepliesGoOutWithNoPause) {
    start("AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n");
    // Start-up may have slept already, so only the growth of this count matters.
    std::size_t sleepsBefore = sim.sleeps().size();
    sim.deliver([&] {
        SendToDevice(v, "[000]");
        onFormClick(v, FormId::frmTwo);
    });
    EXPECT_EQ(sim.sleeps().size(), sleepsBefore);
    ASSERT_EQ(sim.writes().size(), 3u);
    // Equal times show that nothing held up the click's message behind the heartbeat reply; index
    // 0 is the opening's Q.
    EXPECT_EQ(sim.writes()[1].time, sim.writes()[2].time);
}

TEST_F(SerialLinkTest, PortThatCannotBeOpenedIsReportedAndStartUpGoesOn) {
    // Has to be set before start, which makes the one attempt to open that this test looks at.
    sim.setOpenFailure("Access is denied.");
    start("AUTOCONN:1\r\nCP:3\r\n");
    EXPECT_FALSE(sim.ended());
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "Cannot open serial port COM3: Access is denied.");
    EXPECT_FALSE(v.MSComm1.portOpen());
    EXPECT_TRUE(sim.window("frmMain")->visible);
    EXPECT_TRUE(sim.window("frmCustom")->visible);
    // The line is being reopened: a click sends nothing, shows no box and ends nothing.
    sim.deliver([&] { onFormClick(v, FormId::frmMain); });
    // Unlike a click with AUTOCONN:0, which shows a box and ends the program, this one still
    // brings up the popup; the only box is the one from start-up.
    EXPECT_FALSE(sim.ended());
    EXPECT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_TRUE(sim.window("frmPopup")->visible);
    EXPECT_EQ(sim.line(), "");
}

TEST_F(SerialLinkTest, PortNumberThatIsNoNumberIsReportedByItsValue) {
    struct Case {
        const char* item;
        const char* message;
    };
    // An empty CP has its own message, as there is no value to quote. 0 and -2 are numbers but
    // name no port, so they are reported like text.
    const Case cases[] = {
        {"CP:COM3", "Cannot open the serial port: CP \"COM3\" in korvane.ini is not a port number"},
        {"CP:", "Cannot open the serial port: CP in korvane.ini gives no port number"},
        {"CP:0", "Cannot open the serial port: CP \"0\" in korvane.ini is not a port number"},
        {"CP:-2", "Cannot open the serial port: CP \"-2\" in korvane.ini is not a port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto fresh = startFresh(std::string("AUTOCONN:1\r\n") + c.item + "\r\n");
        sim::SimDesktop& desktop = fresh->desktop;
        EXPECT_FALSE(desktop.ended());
        ASSERT_EQ(desktop.messageBoxes().size(), 1u);
        EXPECT_EQ(desktop.messageBoxes()[0].text, c.message);
        // A bad CP is caught before the control is asked to open anything.
        EXPECT_TRUE(desktop.serialControl().openings().empty());
    }
}

// A CP that is a number, written loosely, names the port it rounds to.
TEST_F(SerialLinkTest, OpenFailureNamesThePortTheNumberGives) {
    struct Case {
        const char* cp;
        std::int16_t port;
    };
    // Halves round to the even neighbour: 2.5 gives port 2 and 3.5 gives port 4.
    const Case cases[] = {{" 3", 3}, {"3.0", 3}, {"+3", 3}, {"2.5", 2}, {"3.5", 4}, {"12", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        auto caseDir = MakeWorkDir();
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before the program reads it.
        std::ofstream(caseDir / "korvane.ini", std::ios::binary)
            << "AUTOCONN:1\r\nCP:" << c.cp << "\r\n";
        sim::SimDesktop desktop(caseDir);
        // Making the open fail is what brings out the message with the port number. It must be set
        // before Start, so this test builds its desktop by hand.
        desktop.setOpenFailure("Access is denied.");
        Vantrel program(desktop);
        desktop.deliver([&] { Start(program); });
        desktop.runFor(0);
        ASSERT_EQ(desktop.messageBoxes().size(), 1u);
        EXPECT_EQ(desktop.messageBoxes()[0].text,
                  "Cannot open serial port COM" + std::to_string(c.port) + ": Access is denied.");
        // A failed attempt is recorded as an opening too, so the port really asked for can be
        // compared with the one in the message.
        ASSERT_EQ(desktop.serialControl().openings().size(), 1u);
        EXPECT_EQ(desktop.serialControl().openings()[0].port, c.port);
        std::error_code ec;
        // With an error code given, a directory that cannot be removed does not throw and fail the
        // test.
        std::filesystem::remove_all(caseDir, ec);
    }
}

// The device went before the reader noticed: whatever finds it so, a report, a click's message
// or the heartbeat's reply, loses the line without a box, and the reopen makes the report again.
TEST_F(SerialLinkTest, AWriteThatFailsAtOnceIsALostLineForEverySend) {
    // Each sender gets a program of its own below, since the first failed write already puts the
    // program in the lost state.
    const std::vector<std::pair<const char*, std::function<void(Vantrel&)>>> senders = {
        {"state report", [](Vantrel& p) { SendStatus(p, "[M1:ALM]"); }},
        {"click on frmMain", [](Vantrel& p) { onFormClick(p, FormId::frmMain); }},
        {"click on frmTwo", [](Vantrel& p) { onFormClick(p, FormId::frmTwo); }},
        {"heartbeat reply", [](Vantrel& p) { SendToDevice(p, "[000]"); }},
    };
    for (const auto& [what, send] : senders) {
        SCOPED_TRACE(what);
        auto fresh = startFresh("AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n");
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        ASSERT_TRUE(program.MSComm1.portOpen());
        // Set only after start-up, so the opening's Q still gets out; it is then all the line ever
        // holds.
        desktop.setWriteFails(true);
        desktop.deliver([&] { send(program); });
        EXPECT_FALSE(desktop.ended());
        EXPECT_TRUE(desktop.messageBoxes().empty());
        EXPECT_TRUE(program.state.lineLost);
        EXPECT_TRUE(desktop.window("frmPopup")->visible);
        // The running reopen timer is what sets this apart from a closed port: the program means
        // to get the line back, so it neither ends nor asks the operator.
        EXPECT_TRUE(desktop.timer(*program.TimerReopen)->enabled);
        EXPECT_EQ(desktop.line(), "Q");
    }
}

TEST_F(SerialLinkTest, LiveReloadThatChangesThePortLeavesTheOpenPortAlone) {
    start("AUTOCONN:1\r\nCP:1\r\nCONF:102\r\n");
    writeIni("AUTOCONN:0\r\nCP:7\r\nCONF:102\r\n");
    sim.runFor(2500);
    // Shows that the new file has been read by now; without this the checks below would also pass
    // if no reload had happened.
    EXPECT_EQ(v.settings.CP, "7");
    EXPECT_EQ(sim.serialControl().openings().size(), 1u);
    EXPECT_EQ(v.MSComm1.commPort(), 1);
    // The reloaded AUTOCONN:0 does not close the port either: both items count only at start-up.
    EXPECT_TRUE(v.MSComm1.portOpen());
}

}  // namespace
}  // namespace vantrel
