// While one of Vantrel's message boxes is open no handler runs: ticks and
// clicks are dropped, serial bytes wait and are dispatched afterwards.
#include <gtest/gtest.h>

#include "core/handlers/click_relay.h"
#include "fixture.h"

namespace vantrel {
namespace {

TEST_F(VantrelTest, NothingRunsWhileAMessageBoxIsOpenAndSerialBytesWait) {
    start("AUTOCONN:1\r\nCP:1\r\nCONF:101\r\nSTPX:5\r\nSTPY:5\r\n");
    sim.runFor(10);
    sim.setMessageBoxDelay(15000);
    sim.setCursor(40, 30);
    std::int64_t opened = sim.now();
    sim.deliver([&] { onFormClick(v, FormId::frmMain); });  // the "40 30" box
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "40 30");
    EXPECT_EQ(sim.now(), opened + 15000);

    const sim::SimTimer* watchdog = sim.timer(*v.TimerWatchdog);
    const sim::SimTimer* watcher = sim.timer(*v.Timer4);
    EXPECT_EQ(watchdog->ticks, 0);
    EXPECT_GT(watchdog->dropped + watcher->dropped, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "health.txt"));
}

TEST_F(VantrelTest, SerialBytesThatComeDuringABoxAreDispatchedWhenItCloses) {
    start("AUTOCONN:1\r\nCP:1\r\nCONF:101\r\n");
    sim.runFor(10);
    sim.setMessageBoxDelay(3000);
    sim.serialArrive(sim.now() + 100, "00");
    sim.operatorClick(sim.now() + 50, 300, 300);  // opens the "300 300" box
    sim.operatorClick(sim.now() + 500, 310, 310); // comes while it is open: dropped
    sim.runFor(4000);
    EXPECT_EQ(sim.line(), "Q[000]");
    EXPECT_EQ(sim.window("frmMain")->clicks, 1);
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "300 300");
    // The heartbeat waited for the operator to dismiss the box.
    EXPECT_GE(sim.writes().back().time, sim.messageBoxes()[0].time + 3000);
}

}  // namespace
}  // namespace vantrel
