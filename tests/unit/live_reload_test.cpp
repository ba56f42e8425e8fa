// The live reload: korvane.ini read again every second while CONF is 102.
#include <gtest/gtest.h>

#include "fixture.h"

namespace vantrel {
namespace {

class LiveReloadTest : public VantrelTest {
protected:
    const sim::SimWindow& main() { return *sim.window("frmMain"); }
    // Counts log entries since the program began, start-up's own read included, so the count is
    // already 1 when start() returns.
    int reads() { return static_cast<int>(sim.logWhat("read file korvane.ini").size()); }
};

TEST_F(LiveReloadTest, ReadsEverySecondAndMovesFrmMain) {
    start("CONF:102\r\nPL:100\r\nPT:200\r\nFW:3000\r\nFH:2000\r\nPL2:50\r\n");
    EXPECT_EQ(reads(), 1);
    writeIni("CONF:102\r\nPL:1500\r\nPT:900\r\nFW:4500\r\nFH:2400\r\nPL2:77\r\n");
    // Stopping 1 ms short of the second, then running that last millisecond, pins the interval to
    // exactly 1000 ms after start-up.
    sim.runFor(999);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(main().left, 100);
    sim.runFor(1);
    EXPECT_EQ(reads(), 2);
    EXPECT_EQ(main().left, 1500);
    EXPECT_EQ(main().top, 900);
    EXPECT_EQ(main().width, 4500);
    EXPECT_EQ(main().height, 2400);
    // Other windows are not placed again; their settings wait for next use.
    EXPECT_EQ(v.settings.PL2, 77);
    // Three more ticks on top of the two reads so far make five.
    sim.runFor(3000);
    EXPECT_EQ(reads(), 5);
}

// The tick that reads CONF:0 still places frmMain at 600, then stops Timer3. Since nothing reads
// the file after that, writing CONF:102 again cannot restart the reload: the count stays at 2, one
// read at start-up and one on that tick.
TEST_F(LiveReloadTest, AnotherConfStillAppliesOnThatTickThenReloadingStopsForGood) {
    start("CONF:102\r\nPL:100\r\n");
    writeIni("CONF:0\r\nPL:600\r\n");
    sim.runFor(1000);
    EXPECT_EQ(main().left, 600);
    EXPECT_FALSE(v.Timer3->enabled());
    writeIni("CONF:102\r\nPL:900\r\n");
    sim.runFor(5000);
    EXPECT_EQ(main().left, 600);
    EXPECT_EQ(reads(), 2);
}

// Timer3 being enabled does not mean that the file is read: after three ticks the count is still
// start-up's 1.
TEST_F(LiveReloadTest, WithoutConfTheTimerTicksAndDoesNothing) {
    start("PL:100\r\n");
    EXPECT_TRUE(v.Timer3->enabled());
    writeIni("PL:600\r\n");
    sim.runFor(3000);
    EXPECT_EQ(reads(), 1);
    EXPECT_EQ(main().left, 100);
}

// A reload starts from the settings in force, so a key missing from the file keeps its last value.
// CONF stays 102 after the first reload, which is what lets the second one bring PL to 400.
TEST_F(LiveReloadTest, ConfTakenOutOfTheFileKeepsReloading) {
    start("CONF:102\r\nPL:100\r\n");
    writeIni("PL:300\r\n");
    sim.runFor(1000);
    writeIni("PL:400\r\n");
    sim.runFor(1000);
    EXPECT_EQ(v.settings.CONF, 102);
    EXPECT_EQ(main().left, 400);
}

TEST_F(LiveReloadTest, FrameFlagsFollowTheReloadAsTheFileSays) {
    struct Case {
        const char* reloaded;
        std::int16_t two, three;
    };
    const Case cases[] = {{"FRA:1", kFalse, kTrue}, {"FRA:2", kTrue, kTrue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reloaded);
        // A fresh program for each case, so that the flags left by FRA:1 cannot carry over into
        // the FRA:2 case.
        auto fresh = startFresh("CONF:102\r\nFRA:3\r\n");
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        // The stream is a temporary, destroyed at the end of the statement, so the file is written
        // and closed before the clock runs.
        std::ofstream(fresh->dir / "korvane.ini", std::ios::binary | std::ios::trunc)
            << "CONF:102\r\n" << c.reloaded << "\r\n";
        desktop.runFor(1000);
        EXPECT_EQ(program.state.frameTwoEnabled, c.two);
        EXPECT_EQ(program.state.frameThreeEnabled, c.three);
        // The reload only changes the flags; it shows or hides nothing.
        EXPECT_TRUE(desktop.window("frmTwo")->visible);
        EXPECT_TRUE(desktop.window("frmThree")->visible);
    }
}

// A reload is all or nothing. Several of these files hold valid lines ahead of the faulty one,
// such as PL:700 before PT:x, and none of them may take effect.
TEST_F(LiveReloadTest, MissingOrFaultyFileChangesNothingAndTheNextTickTriesAgain) {
    start("CONF:102\r\nPL:100\r\nCOLA:FF0000\r\nFRA:2\r\n");
    struct Step {
        const char* name;
        std::function<void()> make;
    };
    const Step steps[] = {
        {"deleted", [&] { std::filesystem::remove(dir / "korvane.ini"); }},
        {"not a number", [&] { writeIni("CONF:102\r\nPL:700\r\nCOLA:00FF00\r\nPT:x\r\nFRA:1\r\n"); }},
        {"unterminated quote", [&] { writeIni("CONF:0\r\nPL:700\r\n\"ALL:1-2\r\n"); }},
        {"a directory", [&] { std::filesystem::create_directory(dir / "korvane.ini"); }},
        {"only NUL bytes", [&] { writeIni(std::string(2048, '\0')); }},
        {"saved as UTF-16", [&] {
             // A byte order mark, then each character followed by a zero byte: UTF-16, low byte
             // first.
             std::string utf16 = "\xFF\xFE";
             for (char c : std::string("CONF:0\r\nPL:700\r\n")) utf16 += std::string{c, '\0'};
             writeIni(utf16);
         }},
    };
    // The same program runs through all the steps, so each one also shows that the failure before
    // it did not stop the reloading.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::error_code ec;
        // The step before may have left a file, a directory or nothing. remove_all copes with
        // each, and the directory has to go before writeIni can create a file of that name.
        std::filesystem::remove_all(dir / "korvane.ini", ec);
        step.make();
        int before = reads();
        // Counted before the tick, because comparing frmMain's position alone would miss a
        // placement at the same spot.
        const std::size_t placed = sim.logWhat("frmMain left").size();
        sim.runFor(1000);
        EXPECT_EQ(reads(), before + 1);  // it tried
        EXPECT_EQ(sim.logWhat("frmMain left").size(), placed);  // and placed nothing
        EXPECT_EQ(v.settings.PL, 100);
        EXPECT_EQ(v.settings.COLA, "FF0000");
        EXPECT_EQ(v.state.frameTwoEnabled, kTrue);
        EXPECT_EQ(main().left, 100);
        EXPECT_TRUE(v.Timer3->enabled());
        EXPECT_FALSE(sim.ended());
        EXPECT_TRUE(sim.messageBoxes().empty());
    }
    std::filesystem::remove_all(dir / "korvane.ini");
    writeIni("CONF:102\r\nPL:800\r\n");
    sim.runFor(1000);
    EXPECT_EQ(main().left, 800);
}

// Calibration read by a reload: the next click on frmMain shows where it was made, at
// frmMain's place of the moment; only the maximising waits for the next start.
TEST_F(LiveReloadTest, CalibrationReadByAReloadActsAtTheNextClick) {
    // frmMain sits at 0,0, so the click at 40,30 has the same numbers on the screen and within the
    // window.
    start("AUTOCONN:1\r\nCP:1\r\nCONF:102\r\nPL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"
          "STPX:700\r\nSTPY:500\r\n");
    // The box closes after 50 ms, within the 100 ms run after the click, so the handler has
    // finished before the checks.
    sim.setMessageBoxDelay(50);
    writeIni("AUTOCONN:1\r\nCP:1\r\nCONF:101\r\nPL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"
             "STPX:700\r\nSTPY:500\r\n");
    sim.runFor(1000);
    EXPECT_FALSE(v.Timer3->enabled());
    EXPECT_EQ(main().windowState, platform::kWindowStateNormal);
    sim.operatorClick(sim.now() + 1, 40, 30);
    sim.runFor(100);
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "40 30");
    // This is start-up's "Q"; the calibration click adds nothing to the line.
    EXPECT_EQ(sim.line(), "Q");
    EXPECT_EQ(sim.cursor().x, 700);
}

}  // namespace
}  // namespace vantrel
