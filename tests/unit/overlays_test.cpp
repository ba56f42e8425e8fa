// The overlay windows: placement, translucency, the popup, and the
// operations that raise and hide them.
#include <gtest/gtest.h>

#include "core/overlays/overlays.h"
#include "fixture.h"

namespace vantrel {
namespace {

const char* const kTranslucent[] = {"frmMain",   "frmTwo",    "frmThree",  "frmPress1",
                                    "frmPress2", "frmPress3", "frmCustom", "frmAddOnLogic"};

class OverlayTest : public VantrelTest {
protected:
    // The first log line from `from` on about `window` being made topmost.
    int findTopmost(const std::string& window, int from = 0) {
        const auto& log = sim.log();
        for (std::size_t i = static_cast<std::size_t>(from); i < log.size(); ++i) {
            const std::string& what = log[i].what;
            if (what.rfind(window + " ", 0) == 0 && what.find("topmost") != std::string::npos &&
                what.find("not topmost") == std::string::npos)
                return static_cast<int>(i);
        }
        return -1;
    }

    // Every window created, frmAddOnLogic through its first press click.
    void startWithEveryWindow(const std::string& extra) {
        start("FRA:3\r\n" + extra);
        sim.deliver([&] { frmAddOnLogic(v); });
    }
};

TEST_F(OverlayTest, VersionSelectsTheAlphaOfEveryTranslucentWindow) {
    struct Case {
        const char* version;
        int alpha;
    };
    const Case cases[] = {{"VERSION:101\r\n", 220}, {"VERSION:100\r\n", 10},
                          {"VERSION:0\r\n", 10},    {"", 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        auto fresh = startFresh(std::string("FRA:3\r\n") + c.version);
        sim::SimDesktop& desktop = fresh->desktop;
        Vantrel& program = fresh->program;
        desktop.deliver([&] { frmAddOnLogic(program); });
        for (const char* name : kTranslucent) {
            const sim::SimWindow* w = desktop.window(name);
            ASSERT_NE(w, nullptr) << name;
            EXPECT_TRUE(w->topmost) << name;
            // The layered bit is added to the style the window had.
            EXPECT_EQ(w->exStyle, sim::kInitialExStyle | platform::kWsExLayered) << name;
            ASSERT_TRUE(w->layered.set) << name;
            EXPECT_EQ(w->layered.alpha, c.alpha) << name;
            EXPECT_EQ(w->layered.colourKey, 0x00FFFFu) << name;
            EXPECT_EQ(w->layered.flags, platform::kLwaAlpha) << name;
        }
    }
}

TEST_F(OverlayTest, PlacementSetsLeftTopWidthHeightThenTopmostThenTranslucency) {
    start("PRESSCLK2X:300\r\nPRESSCLK2Y:450\r\nPRESSCLKW:600\r\nPRESSCLKH:750\r\n");
    int left = sim.logFind("frmPress2 left 300");
    int top = sim.logFind("frmPress2 top 450");
    int width = sim.logFind("frmPress2 width 600");
    int height = sim.logFind("frmPress2 height 750");
    int topmost = findTopmost("frmPress2");
    int style = sim.logFind("frmPress2 exstyle");
    int layered = sim.logFind("frmPress2 layered");
    EXPECT_LT(0, left);
    EXPECT_LT(left, top);
    EXPECT_LT(top, width);
    EXPECT_LT(width, height);
    EXPECT_LT(height, topmost);
    EXPECT_LT(topmost, style);
    EXPECT_LT(style, layered);
}

TEST_F(OverlayTest, PressOverlaysShareOneSize) {
    start("PRESSCLK1X:100\r\nPRESSCLK2X:5000\r\nPRESSCLK3Y:7000\r\nPRESSCLKW:900\r\nPRESSCLKH:450\r\n");
    for (const char* name : {"frmPress1", "frmPress2", "frmPress3"}) {
        const sim::SimWindow* w = sim.window(name);
        EXPECT_EQ(w->width, 900) << name;
        EXPECT_EQ(w->height, 450) << name;
    }
    EXPECT_EQ(sim.window("frmPress1")->left, 100);
    EXPECT_EQ(sim.window("frmPress2")->left, 5000);
    EXPECT_EQ(sim.window("frmPress3")->top, 7000);
}

TEST_F(OverlayTest, EveryWindowHasItsDesign) {
    startWithEveryWindow("");
    struct Want {
        const char* name;
        const char* caption;
        double width, height;
    };
    const Want wants[] = {
        {"frmMain", "", 5175, 6315},          {"frmTwo", "", 4560, 3015},
        {"frmThree", "", 4560, 3015},         {"frmPopup", "Connection Error", 5445, 1095},
        {"frmPress1", "Press1", 4560, 3015},  {"frmPress2", "Press2", 4560, 3015},
        {"frmPress3", "Press3", 4560, 3015},  {"frmCustom", "Custom", 4560, 3015},
        {"frmAddOnLogic", "Disable Clicked", 4560, 3015},
    };
    for (const Want& want : wants) {
        const sim::SimWindow* w = sim.window(want.name);
        ASSERT_NE(w, nullptr) << want.name;
        EXPECT_EQ(w->design.caption, want.caption) << want.name;
        EXPECT_EQ(w->design.width, want.width) << want.name;
        EXPECT_EQ(w->design.height, want.height) << want.name;
    }
}

TEST_F(OverlayTest, PopupIsOpaqueRedTopmostAndKeepsItsDesignedSize) {
    start("POPUPX:200\r\nPOPUPY:300\r\nFW:100\r\nFH:100\r\nVERSION:101\r\n");
    const sim::SimWindow* popup = sim.window("frmPopup");
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->topmost);
    EXPECT_FALSE(popup->layered.set);
    EXPECT_EQ(popup->exStyle & platform::kWsExLayered, 0);
    EXPECT_EQ(popup->width, 5445);
    EXPECT_EQ(popup->height, 1095);
    EXPECT_TRUE(popup->design.hasBackground);
    EXPECT_EQ(popup->design.background, platform::rgb(255, 0, 0));
    ASSERT_TRUE(popup->design.hasLabel);
    const platform::LabelDesign& label = popup->design.label;
    EXPECT_EQ(label.caption, "Brannic Connection Error..");
    EXPECT_EQ(label.background, platform::rgb(255, 0, 0));
    EXPECT_EQ(label.foreground, platform::rgb(255, 255, 0));
    EXPECT_EQ(label.fontName, "MS Sans Serif");
    EXPECT_EQ(label.fontPoints, 22.5);
    EXPECT_EQ(label.left, 240);
    EXPECT_EQ(label.width, 5055);
}

TEST_F(OverlayTest, AlphaOfZeroOrLessLeavesTheWindowOpaque) {
    start("");
    for (std::int16_t alpha : {std::int16_t(0), std::int16_t(-5)}) {
        const sim::SimWindow* popup = sim.window("frmPopup");
        sim.deliver([&] { MakeTranslucent(v, popup->hWnd, alpha); });
        EXPECT_EQ(popup->exStyle & platform::kWsExLayered, 0) << alpha;
        EXPECT_FALSE(popup->layered.set) << alpha;
    }
}

TEST_F(OverlayTest, PicturesAreLoadedSizedAndHiddenAndMissingOnesIgnored) {
    writeFile("fra1_bg.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg body");
    writeFile("fra2_bg.jpg", "not a picture at all");
    start("FRA:3\r\nFW:4000\r\nFH:3000\r\nFW2:2000\r\nFH2:1000\r\n");
    ASSERT_FALSE(sim.ended());
    const sim::SimWindow* main = sim.window("frmMain");
    EXPECT_TRUE(main->pictureLoaded);
    EXPECT_EQ(main->imageWidth, 4000);
    EXPECT_EQ(main->imageHeight, 3000);
    EXPECT_FALSE(main->imageVisible);
    const sim::SimWindow* two = sim.window("frmTwo");
    EXPECT_FALSE(two->pictureLoaded);
    EXPECT_EQ(two->imageWidth, 2000);
    EXPECT_FALSE(two->imageVisible);
    EXPECT_FALSE(sim.window("frmThree")->pictureLoaded);
    EXPECT_TRUE(sim.messageBoxes().empty());
}

TEST_F(OverlayTest, SuppressBeforeCreationCreatesFrameThreeHiddenAndReleaseShowsItAtItsPlace) {
    start("PL3:2400\r\nPT3:1800\r\n");
    ASSERT_EQ(sim.window("frmThree"), nullptr);
    sim.deliver([&] { SuppressFrameThree(v); });
    const sim::SimWindow* three = sim.window("frmThree");
    ASSERT_NE(three, nullptr);
    EXPECT_FALSE(three->visible);
    EXPECT_EQ(v.state.frameThreeSuppressed, kTrue);

    v.state.frameThreeWanted = kTrue;
    sim.deliver([&] { ReleaseFrameThree(v); });
    EXPECT_TRUE(three->visible);
    EXPECT_EQ(three->left, 2400);
    EXPECT_EQ(three->top, 1800);
    EXPECT_EQ(v.state.frameThreeSuppressed, kFalse);
}

TEST_F(OverlayTest, ReleaseNeverHidesAVisibleFrameThree) {
    start("FRA:3\r\n");
    ASSERT_TRUE(sim.window("frmThree")->visible);
    v.state.frameThreeWanted = kFalse;
    v.state.frameThreeSuppressed = kTrue;
    sim.deliver([&] { ReleaseFrameThree(v); });
    EXPECT_TRUE(sim.window("frmThree")->visible);
    EXPECT_EQ(v.state.frameThreeSuppressed, kFalse);
}

TEST_F(OverlayTest, BringMainForwardOnAVisibleFrmMainOnlyMakesItTopmostAgain) {
    start("PL:100\r\nPT:200\r\n");
    std::size_t before = sim.log().size();
    sim.deliver([&] { BringMainForward(v); });
    std::vector<std::string> after;
    for (std::size_t i = before; i < sim.log().size(); ++i)
        if (sim.log()[i].what.find("frmMain") != std::string::npos) after.push_back(sim.log()[i].what);
    for (const std::string& line : after) {
        EXPECT_EQ(line.find(" left "), std::string::npos) << line;
        EXPECT_EQ(line.find(" top "), std::string::npos) << line;
        EXPECT_EQ(line.find("visible 0"), std::string::npos) << line;
    }
    EXPECT_NE(findTopmost("frmMain", static_cast<int>(before)), -1);
    EXPECT_EQ(sim.window("frmMain")->left, 100);
    EXPECT_EQ(sim.zOrder().front(), "frmMain");
}

TEST_F(OverlayTest, BringMainForwardShowsAHiddenFrmMain) {
    start("");
    sim.deliver([&] { frmMain(v).hide(); });
    sim.deliver([&] { BringMainForward(v); });
    EXPECT_TRUE(sim.window("frmMain")->visible);
    EXPECT_TRUE(sim.window("frmMain")->topmost);
}

}  // namespace
}  // namespace vantrel
