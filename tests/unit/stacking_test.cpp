// The stacking order of Vantrel's windows and the keyboard focus, as a
// Windows desktop keeps them: frmMain, shown last, on top after start-up;
// a shown hidden window at the top of its band; nothing ever activated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace vantrel {
namespace {

using Order = std::vector<std::string>;

// Windows apart, so that every click lands where it is meant to
// (15 twips a pixel).
constexpr const char* kStation =
    "AUTOCONN:1\r\nCP:1\r\n"
    "PL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"                              // frmMain   0..99, 0..99
    "PL2:3000\r\nPT2:0\r\nFW2:1500\r\nFH2:1500\r\n"                       // frmTwo    200..299
    "PL3:6000\r\nPT3:0\r\nFW3:1500\r\nFH3:1500\r\n"                       // frmThree  400..499
    "PRESSCLK1X:0\r\nPRESSCLK1Y:4500\r\n"                                  // frmPress1 0..99, 300..399
    "PRESSCLK2X:3000\r\nPRESSCLK2Y:4500\r\n"                               // frmPress2 200..299
    "PRESSCLK3X:6000\r\nPRESSCLK3Y:4500\r\n"                               // frmPress3 400..499
    "PRESSCLKW:1500\r\nPRESSCLKH:1500\r\n"
    "SSFRAX:0\r\nSSFRAY:9000\r\nSSFRAW:1500\r\nSSFRAH:1500\r\n"          // frmCustom 0..99, 600..699
    "ADDONLOX:3000\r\nADDONLOY:9000\r\nADDONLOW:1500\r\nADDONLOH:1500\r\n"  // frmAddOnLogic
    "POPUPX:9000\r\nPOPUPY:9000\r\n"
    "RETX2:900\r\nRETY2:700\r\n"
    "COLA:FF0000\r\nMOL2X:800\r\nMOL2Y:20\r\n";

const Order kAfterStartUp = {"frmMain",   "frmCustom", "frmPress3", "frmPress2",
                             "frmPress1", "frmThree",  "frmTwo"};

TEST_F(VantrelTest, StartUpLeavesFrmMainOnTopOfEveryOverlay) {
    struct Case {
        const char* settings;
        Order order;
    };
    const Case cases[] = {
        {"FRA:3\r\n", kAfterStartUp},
        {"FRA:3\r\nVERSION:101\r\n", kAfterStartUp},
        {"FRA:2\r\n", {"frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmTwo"}},
        {"FRA:1\r\n", {"frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1"}},
        {"", {"frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1"}},
        {"FRA:2\r\nVERSION:101\r\n",
         {"frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmTwo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        auto p = startFresh(std::string(kStation) + c.settings);
        ASSERT_FALSE(p->desktop.ended());
        EXPECT_EQ(p->desktop.zOrder(), c.order);
        EXPECT_EQ(p->desktop.activeWindow(), nullptr);
        EXPECT_EQ(p->desktop.activations(), 0);
    }
}

// What the controller's codes, an alarm, the popup and a press click leave,
// each from a fresh start with FRA 3.
TEST_F(VantrelTest, ShowsAndHidesLeaveTheOrderWindowsWould) {
    struct Step {
        std::int64_t at;
        const char* code;  // on the line, or "alarm", "press2" (an operator click)
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::int64_t until;
        Order order;
    };
    const Case cases[] = {
        {"40 after 50 raises frmMain, then frmTwo",
         {{1000, "50"}, {1200, "40"}},
         1500,
         {"frmTwo", "frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmThree"}},
        {"41 after 51 raises frmMain again", {{1000, "51"}, {1200, "41"}}, 1500, kAfterStartUp},
        {"41 after 52 leaves frmTwo hidden",
         {{1000, "52"}, {1200, "41"}},
         1500,
         {"frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmThree"}},
        {"50 hides frmMain and frmTwo",
         {{1000, "50"}},
         1500,
         {"frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmThree"}},
        {"53 and 51", {{1000, "53"}, {1200, "51"}}, 1500,
         {"frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmTwo"}},
        {"an alarm brings a hidden frmMain back on top",
         {{700, "51"}, {1100, "alarm"}},
         2000,
         kAfterStartUp},
        {"the popup comes on top",
         {{100, "00"}},
         6000,
         {"frmPopup", "frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmThree",
          "frmTwo"}},
        {"a press click, then 70 shows the hidden press overlay on top",
         {{1000, "press2"}, {1500, "70"}},
         2000,
         {"frmPress2", "frmAddOnLogic", "frmMain", "frmCustom", "frmPress3", "frmPress1",
          "frmThree", "frmTwo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = startFresh(std::string(kStation) + "FRA:3\r\n");
        sim::SimDesktop& d = p->desktop;
        for (const Step& s : c.steps) {
            const std::string code = s.code;
            if (code == "alarm") {
                d.at(s.at, [&d] { d.fillRect(800, 20, 1, 1, platform::rgb(255, 0, 0)); });
            } else if (code == "press2") {
                d.operatorClick(s.at, 250, 350);
            } else {
                d.serialArrive(s.at, code);
            }
        }
        d.runUntil(c.until);
        ASSERT_FALSE(d.ended());
        EXPECT_EQ(d.zOrder(), c.order);
        EXPECT_EQ(d.activeWindow(), nullptr);
        EXPECT_EQ(d.activations(), 0);
    }
}

// The hit test follows the order: with frmMain maximised for calibration and
// shown last, a click over any other overlay is a click on frmMain.
TEST_F(VantrelTest, CalibrationClicksOverOtherOverlaysReachFrmMain) {
    auto p = startFresh(std::string(kStation) + "FRA:3\r\nCONF:101\r\nSTPX:700\r\nSTPY:500\r\n");
    sim::SimDesktop& d = p->desktop;
    d.setMessageBoxDelay(20);
    const std::pair<std::int32_t, std::int32_t> points[] = {
        {250, 50}, {450, 50}, {50, 350}, {250, 350}, {450, 350}, {50, 650}};
    for (auto [x, y] : points) {
        d.operatorClick(d.now() + 10, x, y);
        d.runFor(100);
        ASSERT_FALSE(d.messageBoxes().empty());
        EXPECT_EQ(d.messageBoxes().back().text, std::to_string(x) + " " + std::to_string(y));
    }
    EXPECT_EQ(d.messageBoxes().size(), std::size(points));
    EXPECT_TRUE(d.hostClicks().empty());
    EXPECT_EQ(d.activations(), 0);
}

}  // namespace
}  // namespace vantrel
