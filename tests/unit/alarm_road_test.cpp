// One alarm from the host screen to the controller and back, on the
// simulated desktop: report, raise, the controller's click sequence, the
// restore, and the resume colour that restarts reporting.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixture.h"

namespace vantrel {
namespace {

using platform::rgb;

class AlarmRoadTest : public VantrelTest {
protected:
    std::vector<std::string> writesBetween(std::int64_t from, std::int64_t to) const {
        std::vector<std::string> texts;
        for (const sim::TimedText& w : sim.writes())
            if (w.time >= from && w.time <= to) texts.push_back(w.text);
        return texts;
    }
    const sim::SimWindow& window(const char* name) const { return *sim.window(name); }
};

TEST_F(AlarmRoadTest, MoldTwoAlarmEndToEnd) {
    // frmMain over 100..400 x 300..500, frmCustom and the presses higher up;
    // each point of MOL2D lies under one of them where they normally stand.
    start("AUTOCONN:1\r\nCP:1\r\n"
          "PL:1500\r\nPT:4500\r\nFW:4500\r\nFH:3000\r\n"
          "SSFRAX:6000\r\nSSFRAY:1500\r\nSSFRAW:1500\r\nSSFRAH:1500\r\n"
          "PRESSCLK1X:9000\r\nPRESSCLK1Y:1500\r\nPRESSCLK2X:10500\r\nPRESSCLK2Y:1500\r\n"
          "PRESSCLK3X:12000\r\nPRESSCLK3Y:1500\r\nPRESSCLKW:1200\r\nPRESSCLKH:1200\r\n"
          "COLA:FF0000\r\nCOLI:FFFF00\r\nCOLM:0000FF\r\n"
          "MOL2X:300\r\nMOL2Y:600\r\nZON1X:340\r\nZON1Y:600\r\nCOLMX:320\r\nCOLMY:600\r\n"
          "MOL2D:150-350|430-130|620-120|\r\n");
    sim.setCursor(1000, 740);
    const std::vector<std::pair<int, int>> points = {{150, 350}, {430, 130}, {620, 120}};
    for (const auto& [x, y] : points) ASSERT_NE(sim.windowAt(x, y), nullptr) << x << "," << y;
    sim.setPixel(300, 600, rgb(0, 255, 0));
    sim.setPixel(320, 600, rgb(128, 128, 128));
    sim.setPixel(340, 600, rgb(128, 128, 128));
    sim.serialArrive(100, "51");
    sim.runUntil(1199);
    ASSERT_FALSE(window("frmMain").visible);
    EXPECT_EQ(writesBetween(1, 1199), std::vector<std::string>{});

    // 1-2. Mold 2 turns to the alarm colour: raised, reported, watcher stopped.
    sim.note("alarm");
    sim.at(1200, [&] { sim.setPixel(300, 600, rgb(255, 0, 0)); });
    sim.runUntil(1999);
    EXPECT_EQ(writesBetween(1200, 1999), (std::vector<std::string>{"[M2:ALM]"}));
    EXPECT_TRUE(window("frmMain").visible);
    EXPECT_TRUE(window("frmMain").topmost);
    const int tick = sim.logFind("tick Timer_State", sim.logFind("note alarm") + 1);
    const int raised = sim.logFind("frmMain visible 1", sim.logFind("arrive 51"));
    const int sent = sim.logFind("write [M2:ALM]");
    const int stopped = sim.logFind("Timer_State enabled 0");
    EXPECT_LT(tick, raised);
    EXPECT_LT(raised, sent);
    EXPECT_LT(sent, stopped);
    EXPECT_FALSE(v.Timer_State->enabled());

    // 3. The controller answers with "22": windows to the corner, the three
    // points 200 ms apart, the cursor back, Timer1 on.
    const std::size_t hostClicks = sim.hostClicks().size();
    const int before = static_cast<int>(sim.log().size());
    sim.serialArrive(2000, "22");
    sim.runUntil(2602);
    ASSERT_EQ(sim.hostClicks().size(), hostClicks + 3);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sim.hostClicks()[hostClicks + i].x, points[i].first);
        EXPECT_EQ(sim.hostClicks()[hostClicks + i].y, points[i].second);
        if (i > 0) {
            EXPECT_GE(sim.hostClicks()[hostClicks + i].time - sim.hostClicks()[hostClicks + i - 1].time,
                      200);
        }
    }
    const int firstClick = sim.logFind("down", before);
    for (const char* name : {"frmMain", "frmCustom", "frmPress1", "frmPress2", "frmPress3"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(sim.logFind(std::string(name) + " top 0", before), firstClick);
        EXPECT_LT(sim.logFind(std::string(name) + " left 0", before), firstClick);
        EXPECT_EQ(window(name).left, 0);
        EXPECT_EQ(window(name).top, 0);
    }
    EXPECT_EQ(sim.cursor().x, 1000);
    EXPECT_EQ(sim.cursor().y, 740);
    EXPECT_TRUE(v.Timer1->enabled());
    const std::int64_t sequenceEnd = sim.cursorMoves().back().time;

    // 4. Timer1, 10 ms later, puts the windows back.
    sim.runUntil(sequenceEnd + 10);
    EXPECT_FALSE(v.Timer1->enabled());
    EXPECT_EQ(window("frmMain").left, 1500);
    EXPECT_EQ(window("frmMain").top, 4500);
    EXPECT_EQ(window("frmCustom").left, 6000);
    EXPECT_EQ(window("frmCustom").top, 1500);
    EXPECT_EQ(window("frmPress1").left, 9000);
    EXPECT_EQ(window("frmPress2").left, 10500);
    EXPECT_EQ(window("frmPress3").left, 12000);
    EXPECT_EQ(window("frmPress3").top, 1500);
    for (const auto& [x, y] : points) EXPECT_NE(sim.windowAt(x, y), nullptr);

    // Stopped: zone 1 goes idle unseen.
    const int stateTicks = sim.timer(*v.Timer_State)->ticks;
    sim.at(3500, [&] { sim.setPixel(340, 600, rgb(255, 255, 0)); });
    sim.runUntil(4999);
    EXPECT_EQ(sim.timer(*v.Timer_State)->ticks, stateTicks);
    EXPECT_EQ(writesBetween(2000, 4999), std::vector<std::string>{});

    // 5. The resume colour appears; Timer4's next tick restarts the state
    // watcher, whose next tick reports zone 1 (mold 2, still red, is quiet).
    sim.at(4200, [&] { sim.setPixel(320, 600, rgb(0, 0, 255)); });
    sim.runUntil(5000);
    EXPECT_TRUE(v.Timer_State->enabled());
    sim.runUntil(6000);
    EXPECT_EQ(writesBetween(5000, 6000), (std::vector<std::string>{"[Z1:IDL]"}));
    EXPECT_EQ(sim.line(), "Q[M2:ALM][Z1:IDL]");
    EXPECT_EQ(sim.openContexts(), 0);
    EXPECT_EQ(sim.contextLeaks(), 0);
}

}  // namespace
}  // namespace vantrel
