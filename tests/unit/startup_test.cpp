// Program start on the simulated desktop: the start-up sequence, the timers
// as created, and the reaction to a settings file Vantrel cannot use.
#include <gtest/gtest.h>

#include "fixture.h"

namespace vantrel {
namespace {

using StartUpTest = VantrelTest;

TEST_F(StartUpTest, FrameSettingDecidesWhichFramesAreShown) {
    struct Case {
        const char* ini;
        bool two, three;
    };
    const Case cases[] = {
        {"FRA:3\r\n", true, true}, {"FRA:2\r\n", true, false},  {"FRA:1\r\n", false, false},
        {"FRA:7\r\n", false, false}, {"PL:10\r\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        auto fresh = startFresh(c.ini);
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        EXPECT_EQ(program.state.frameTwoEnabled, c.two ? kTrue : kFalse);
        EXPECT_EQ(program.state.frameThreeEnabled, c.three ? kTrue : kFalse);
        const sim::SimWindow* two = desktop.window("frmTwo");
        const sim::SimWindow* three = desktop.window("frmThree");
        EXPECT_EQ(two != nullptr && two->visible, c.two);
        EXPECT_EQ(three != nullptr && three->visible, c.three);
        // Not wanted means not created at start-up either.
        EXPECT_EQ(two != nullptr, c.two);
        EXPECT_EQ(three != nullptr, c.three);
    }
}

TEST_F(StartUpTest, StepsRunInOrderAndFrmMainIsShownLast) {
    start("PL:1200,PT:800\r\nFW:4000\r\nFH:3000\r\nFRA:3\r\nAUTOCONN:1\r\nCP:2\r\n"
          "POPUPX:3000\r\nPOPUPY:1500\r\n");
    ASSERT_FALSE(sim.ended());
    // Placement of frmMain, then the port, then the frames, the popup, the
    // presses and the custom overlay; frmMain is the last window shown.
    int placed = sim.logFind("frmMain height 3000");
    int opened = sim.logFind("open COM2");
    int twoShown = sim.logFind("frmTwo visible 1");
    int threeShown = sim.logFind("frmThree visible 1");
    int popup = sim.logFind("frmPopup created");
    int presses = sim.logFind("frmPress1 visible 1");
    int custom = sim.logFind("frmCustom visible 1");
    int mainShown = sim.logFind("frmMain visible 1");
    EXPECT_LT(0, placed);
    EXPECT_LT(placed, opened);
    EXPECT_LT(opened, twoShown);
    EXPECT_LT(twoShown, threeShown);
    EXPECT_LT(threeShown, popup);
    EXPECT_LT(popup, presses);
    EXPECT_LT(presses, custom);
    EXPECT_LT(custom, mainShown);
    std::vector<std::string> shown = sim.logWhat(" visible 1");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "frmMain visible 1");
    EXPECT_EQ(sim.creationOrder(),
              (std::vector<std::string>{"frmMain", "frmTwo", "frmThree", "frmPopup", "frmPress1",
                                        "frmPress2", "frmPress3", "frmCustom"}));

    const sim::SimWindow* main = sim.window("frmMain");
    EXPECT_EQ(main->left, 1200);
    EXPECT_EQ(main->top, 800);
    EXPECT_EQ(main->width, 4000);
    EXPECT_EQ(main->height, 3000);
    EXPECT_EQ(main->windowState, platform::kWindowStateNormal);
    EXPECT_TRUE(main->topmost);
}

TEST_F(StartUpTest, PopupIsCreatedHiddenAtItsSettingsAndAddOnIsNotCreated) {
    start("POPUPX:3000\r\nPOPUPY:1500\r\n");
    const sim::SimWindow* popup = sim.window("frmPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_FALSE(popup->visible);
    EXPECT_EQ(popup->left, 3000);
    EXPECT_EQ(popup->top, 1500);
    EXPECT_EQ(sim.window("frmAddOnLogic"), nullptr);
}

TEST_F(StartUpTest, CalibrationModeMaximisesFrmMain) {
    start("CONF:101\r\nPL:100\r\n");
    const sim::SimWindow* main = sim.window("frmMain");
    EXPECT_EQ(main->windowState, platform::kWindowStateMaximised);
    EXPECT_TRUE(main->visible);
}

TEST_F(StartUpTest, TimersAsCreatedAndStateWatcherAtHalfASecond) {
    start("PL:1\r\n");
    struct Want {
        platform::Timer* timer;
        std::int32_t createdInterval;
        bool createdEnabled;
        std::int32_t interval;
        bool enabled;
    };
    const Want wants[] = {
        {v.Timer_State.get(), 1000, true, 500, true}, {v.Timer1.get(), 10, false, 10, false},
        {v.Timer2.get(), 10, false, 10, false},       {v.Timer3.get(), 1000, true, 1000, true},
        {v.Timer4.get(), 1000, true, 1000, true},     {v.TimerWatchdog.get(), 10000, true, 10000, true},
    };
    for (const Want& want : wants) {
        const sim::SimTimer* t = sim.timer(*want.timer);
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(t->name);
        ASSERT_FALSE(t->changes.empty());
        EXPECT_EQ(t->changes.front().interval, want.createdInterval);
        EXPECT_EQ(t->changes.front().enabled, want.createdEnabled);
        EXPECT_EQ(t->interval, want.interval);
        EXPECT_EQ(t->enabled, want.enabled);
    }
    // Already 500 ms before any tick could be handled.
    sim.runFor(499);
    EXPECT_EQ(sim.timer(*v.Timer_State)->ticks, 0);
    sim.runFor(1);
    EXPECT_EQ(sim.timer(*v.Timer_State)->ticks, 1);
    sim.runFor(500);
    EXPECT_EQ(sim.timer(*v.Timer_State)->ticks, 2);
}

TEST_F(StartUpTest, EmptiesTheStateWatcherSlots) {
    v.state.lastColour[3] = "R:00 G:00 B:00";
    v.state.lastColour[10] = "R:00 G:00 B:00";
    start("PL:1\r\n");
    for (int slot = 1; slot <= 13; ++slot) EXPECT_EQ(v.state.lastColour[slot], "") << slot;
}

struct BadFile {
    const char* name;
    std::string ini;  // empty name below: no file at all
    std::vector<std::string> messageParts;
};

std::ostream& operator<<(std::ostream& os, const BadFile& c) { return os << c.name; }

class BadSettingsAtStartUp : public VantrelTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsAtStartUp, OneClearMessageThenTheProgramEnds) {
    const BadFile& c = GetParam();
    if (std::string(c.name) == "MissingFile") {
        sim.deliver([&] { Start(v); });
    } else {
        start(c.ini);
    }
    ASSERT_TRUE(sim.ended());
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    const std::string& text = sim.messageBoxes()[0].text;
    for (const std::string& part : c.messageParts) EXPECT_NE(text.find(part), std::string::npos) << text;
    // Nothing after the read ran: frmMain was never placed or shown.
    EXPECT_EQ(sim.logFind("frmMain visible 1"), -1);
    EXPECT_EQ(sim.logFind("frmPress1"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsAtStartUp,
    ::testing::Values(
        BadFile{"MissingFile", "", {"Cannot open korvane.ini: "}},
        BadFile{"NotANumber", "PL:1\r\nPT:12a\r\n", {"line 2", "PT:12a", "not a whole number"}},
        BadFile{"OutOfRangeAfterRounding", "FW:32767.5\r\n", {"line 1", "outside -32768 to 32767"}},
        BadFile{"EmptyInteger", "\r\n\r\nMOL1X:\r\n", {"line 3", "MOL1X has no value"}},
        BadFile{"ThousandsSeparator", "PL:1\r\nPT:1 200\r\n", {"line 2", "PT:1 200"}},
        BadFile{"Exponent", "PL:1E3\r\n", {"line 1", "PL:1E3"}},
        BadFile{"UnterminatedQuote", "PL:1\r\n\"ALL:1-2|3-4\r\n", {"line 2", "no closing"}},
        BadFile{"NulInANumber", std::string("PL:1\0" "2\r\n", 7), {"line 1", "not a whole number"}},
        BadFile{"SeveralFaults", "PL:a\r\nPT:b\r\n", {"line 1", "line 2"}},
        // What a power cut during a save leaves.
        BadFile{"OnlyNulBytes", std::string(4096, '\0'),
                {"korvane.ini is damaged: it holds only NUL bytes, as after a power cut; restore it "
                 "from a copy"}},
        BadFile{"Utf16LittleEndian", std::string("\xFF\xFEP\0L\0:\0" "1\0\r\0\n\0", 14),
                {"Cannot open korvane.ini: the file is saved as UTF-16 little-endian",
                 "save it again as ANSI or UTF-8"}},
        BadFile{"Utf16BigEndian", std::string("\xFE\xFF\0P\0L\0:\0" "1\0\r\0\n", 14),
                {"Cannot open korvane.ini: the file is saved as UTF-16 big-endian"}},
        BadFile{"Utf16WithoutMark", std::string("P\0L\0:\0" "1\0\r\0\n\0", 12),
                {"Cannot open korvane.ini: the file is saved as UTF-16 little-endian without"}}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

TEST_F(StartUpTest, OddButSoundFilesStartNormally) {
    struct Case {
        const char* name;
        std::string ini;
    };
    std::string random(64 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& c : random) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    const Case cases[] = {
        {"CrOnly", "PL:10\rPT:20\r"},
        {"LfOnly", "PL:10\nPT:20\n"},
        {"MegabyteLine", "PL:10\r\nCOLA:" + std::string(1 << 20, 'x') + "\r\nPT:20\r\n"},
        {"NulInAText", std::string("PL:10\r\nCOLA:\0\0\r\nPT:20\r\n", 23)},
        {"NulBytesAroundTheItems",
         std::string(512, '\0') + "\r\nPL:10\r\n" + std::string(3, '\0') + "\r\nPT:20\r\n"},
        {"Utf8WithItsMark", "\xEF\xBB\xBFPL:10\r\nPT:20\r\n"},
        {"RandomBytesAfterTheSettings", "PL:10\r\nPT:20\r\n" + random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = startFresh(c.ini);
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        if (std::string(c.name) == "RandomBytesAfterTheSettings") {
            // Random bytes may or may not hold a faulty key; either way a
            // clear message or a normal start, never a crash.
            EXPECT_TRUE(!desktop.ended() || desktop.messageBoxes().size() == 1);
            continue;
        }
        EXPECT_FALSE(desktop.ended());
        EXPECT_EQ(program.settings.PL, 10);
        EXPECT_EQ(program.settings.PT, 20);
    }
}

}  // namespace
}  // namespace vantrel
