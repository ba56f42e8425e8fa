// Clicks on the overlays: relay to the controller, press selection with
// pass-through to the host, and calibration mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/handlers/click_relay.h"
#include "fixture.h"

namespace vantrel {
namespace {

// Screen pixels inside a window placed by the settings below (15 twips a pixel).
constexpr const char* kLayout =
    "AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n"
    "PL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"              // frmMain   0..99
    "PL2:3000\r\nPT2:0\r\nFW2:1500\r\nFH2:1500\r\n"       // frmTwo    200..299
    "PL3:6000\r\nPT3:0\r\nFW3:1500\r\nFH3:1500\r\n"       // frmThree  400..499
    "PRESSCLK1X:0\r\nPRESSCLK1Y:4500\r\n"                  // frmPress1 0..99, 300..399
    "PRESSCLK2X:3000\r\nPRESSCLK2Y:4500\r\n"               // frmPress2 200..299
    "PRESSCLK3X:6000\r\nPRESSCLK3Y:4500\r\n"               // frmPress3 400..499
    "PRESSCLKW:1500\r\nPRESSCLKH:1500\r\n"
    "SSFRAX:0\r\nSSFRAY:9000\r\nSSFRAW:1500\r\nSSFRAH:1500\r\n"        // frmCustom 0..99, 600..699
    "ADDONLOX:3000\r\nADDONLOY:9000\r\nADDONLOW:1500\r\nADDONLOH:1500\r\n"  // frmAddOnLogic 200..299, 600..699
    "STPX:700\r\nSTPY:500\r\n";

class ClickRelayTest : public VantrelTest {
protected:
    void SetUp() override {
        start(kLayout);
        ASSERT_FALSE(sim.ended());
        sim.runFor(5);
    }
    // The operator clicks at a screen point; the click is handled.
    void click(std::int32_t x, std::int32_t y) {
        sim.operatorClick(sim.now() + 1, x, y);
        sim.runFor(3);
    }
    std::string sent() const { return sim.line().substr(1); }  // after "Q"
};

TEST_F(ClickRelayTest, FrameTwoClickSendsOnceAndEmptiesTheBox) {
    click(250, 50);
    EXPECT_EQ(sent(), "[202]");
    EXPECT_EQ(v.txtIncoming.text(), "");
    click(250, 50);
    EXPECT_EQ(sent(), "[202][202]");
    EXPECT_TRUE(sim.hostClicks().empty());
}

TEST_F(ClickRelayTest, OverlayClicksAndWhatTheySend) {
    struct Case {
        std::int32_t x, y;
        const char* message;
    };
    const Case cases[] = {{50, 50, "[101]"}, {250, 50, "[202]"}, {450, 50, "[303]"}};
    std::string want;
    for (const Case& c : cases) {
        click(c.x, c.y);
        want += c.message;
        EXPECT_EQ(sent(), want) << c.x << "," << c.y;
    }
    // The host never sees a click on frmMain, frmTwo or frmThree.
    EXPECT_TRUE(sim.hostClicks().empty());
    EXPECT_TRUE(sim.buttonEvents().empty());
}

TEST_F(ClickRelayTest, CustomBeforeAnyPressSendsAndShowsNothing) {
    click(50, 650);
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(sim.messageBoxes().empty());
    EXPECT_TRUE(sim.hostClicks().empty());
    EXPECT_TRUE(sim.window("frmCustom")->visible);
}

TEST_F(ClickRelayTest, LastPressChosenIsTheOneTheCustomOverlaySends) {
    click(450, 350);  // frmPress3
    click(50, 350);   // frmPress1
    click(50, 650);   // frmCustom
    EXPECT_EQ(sent(), "[M1:SS]");
    EXPECT_EQ(v.state.selectedPress, 1);
}

TEST_F(ClickRelayTest, PressClickHidesItselfShowsTheOthersAndPassesTheClickThrough) {
    std::size_t before = sim.log().size();
    click(250, 350);  // frmPress2
    EXPECT_EQ(v.state.selectedPress, 2);
    const auto& log = sim.log();
    std::vector<std::string> lines;
    for (std::size_t i = before; i < log.size(); ++i) lines.push_back(log[i].what);
    auto at = [&](const std::string& what) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(what) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    int hidden = at("frmPress2 visible 0");
    int one = at("frmPress1 visible 1");
    int three = at("frmPress3 visible 1");
    int addOn = at("frmAddOnLogic visible 1");
    int down = at("down");
    int up = at("up");
    ASSERT_NE(hidden, -1);
    EXPECT_LT(hidden, one);
    EXPECT_LT(one, three);
    EXPECT_LT(three, addOn);
    EXPECT_LT(addOn, down);
    EXPECT_LT(down, up);
    // frmAddOnLogic was created by this first press click, and placed.
    EXPECT_NE(at("frmAddOnLogic created"), -1);
    EXPECT_EQ(sim.window("frmAddOnLogic")->left, 3000);
    ASSERT_EQ(sim.buttonEvents().size(), 2u);
    EXPECT_EQ(sim.buttonEvents()[0].flags, platform::kMouseEventLeftDown);
    EXPECT_EQ(sim.buttonEvents()[1].flags, platform::kMouseEventLeftUp);
    // The click reached the host beneath, at the same place.
    ASSERT_EQ(sim.hostClicks().size(), 1u);
    EXPECT_EQ(sim.hostClicks()[0].x, 250);
    EXPECT_EQ(sim.hostClicks()[0].y, 350);
    EXPECT_EQ(sent(), "");
}

// A click that came while a handler held Vantrel (a report's pause) is handled
// later, when the operator's hand may be elsewhere: it is passed on where it was
// made, and the hand is put back where it went.
TEST_F(ClickRelayTest, PressClickThatWaitedIsPassedOnWhereItWasMade) {
    const std::int64_t t = sim.now();
    sim.operatorClick(t + 10, 250, 350);  // frmPress2
    sim.at(t + 50, [&] { sim.setCursor(700, 650); });
    sim.deliver([&] { v.desktop.sleep(300); });
    sim.runFor(400);
    EXPECT_EQ(v.state.selectedPress, 2);
    ASSERT_EQ(sim.hostClicks().size(), 1u);
    EXPECT_EQ(sim.hostClicks()[0].x, 250);
    EXPECT_EQ(sim.hostClicks()[0].y, 350);
    EXPECT_EQ(sim.cursor().x, 700);
    EXPECT_EQ(sim.cursor().y, 650);

    // Handled at once, with the hand still there, the click is made where the cursor is, unmoved.
    const std::size_t moves = sim.cursorMoves().size();
    click(50, 350);  // frmPress1
    ASSERT_EQ(sim.hostClicks().size(), 2u);
    EXPECT_EQ(sim.hostClicks()[1].x, 50);
    EXPECT_EQ(sim.cursorMoves().size(), moves);
}

TEST_F(ClickRelayTest, AddOnClickHidesItselfAndTheCustomOverlayAndPassesThrough) {
    click(250, 350);  // frmPress2: shows frmAddOnLogic
    click(250, 650);  // frmAddOnLogic
    EXPECT_FALSE(sim.window("frmAddOnLogic")->visible);
    EXPECT_FALSE(sim.window("frmCustom")->visible);
    ASSERT_EQ(sim.hostClicks().size(), 2u);
    EXPECT_EQ(sim.hostClicks()[1].x, 250);
    EXPECT_EQ(sim.hostClicks()[1].y, 650);
    EXPECT_EQ(v.state.selectedPress, 2);
    EXPECT_EQ(sent(), "");
}

// A click passed through a press overlay or the add-on reaches whatever lies
// beneath: the host, or another overlay whose own click then runs. Chains
// end on the host; only one that comes back to where it was is cut.
TEST_F(VantrelTest, PassThroughChainsEndAsTheirClicksSay) {
    struct Point {
        std::int32_t x, y;
    };
    struct Case {
        const char* name;
        const char* layout;            // added to kLayout
        std::vector<Point> before;     // operator clicks that set the scene
        std::vector<Point> clicks;     // then these, one after another, each handled before the next
        std::size_t hostClicks;        // made by each operator click
        std::int16_t selectedPress;
        std::vector<const char*> hidden;
        int times = 1;                 // the operator makes each click this often before one is handled
    };
    const Point press1{50, 350}, press2{250, 350};
    const Case cases[] = {
        // frmPress2 (0..99, 360..459) lies over frmPress1 (300..399).
        {"press 2 over press 1: bounce cut", "PRESSCLK2X:0\r\nPRESSCLK2Y:5400\r\n", {},
         {{50, 380}}, 0, 2, {"frmPress2"}},
        // frmPress1 (360..459) raised over frmPress2 (300..399) by the clicks before.
        {"press 1 over press 2: bounce cut",
         "PRESSCLK1Y:5400\r\nPRESSCLK2X:0\r\nPRESSCLK2Y:4500\r\n", {{50, 420}, {450, 350}},
         {{50, 380}}, 0, 1, {"frmPress1"}},
        // frmAddOnLogic lies over frmPress3: add-on, press 3, add-on again, host.
        {"add-on over press 3", "ADDONLOX:6000\r\nADDONLOY:4500\r\n", {{50, 350}},
         {{450, 350}}, 1, 3, {"frmPress3", "frmAddOnLogic", "frmCustom"}},
        // frmPress1, frmPress2 and frmAddOnLogic on one spot: the chain meets each overlay again
        // in other states (add-on, press 1, add-on, press 2, add-on...) and goes on until it
        // meets frmPress1 with the same windows shown and the same press chosen.
        {"press 1, press 2 and the add-on on one spot",
         "PRESSCLK2X:0\r\nPRESSCLK2Y:4500\r\nADDONLOX:0\r\nADDONLOY:4500\r\n", {}, {{50, 350}}, 0, 2,
         {"frmPress2", "frmAddOnLogic", "frmCustom"}},
        // Clicks faster than they are handled: the passed clicks queue behind the operator's,
        // and each chain still ends on its own.
        {"press 2 over press 1, clicked eight times at once", "PRESSCLK2X:0\r\nPRESSCLK2Y:5400\r\n",
         {}, {{50, 380}}, 0, 2, {"frmPress2"}, 8},
        // frmPress1 lies over frmAddOnLogic: press 1, add-on, host.
        {"press 1 over the add-on", "ADDONLOX:0\r\nADDONLOY:4500\r\n", {}, {press1}, 1, 1,
         {"frmPress1", "frmAddOnLogic", "frmCustom"}},
        // The same, the operator choosing press 1 and press 2 by turns: each click is a chain of
        // its own (from the second press 1 on, the add-on shown over it passes the click to press 1
        // and press 1 back to the add-on), and every one reaches the host.
        {"press 1 over the add-on, press 1 and press 2 by turns", "ADDONLOX:0\r\nADDONLOY:4500\r\n", {},
         {press1, press2, press1, press2, press1, press2, press1, press2}, 1, 2,
         {"frmPress2", "frmCustom"}},
        // More clicks at once than passed clicks are kept: the oldest chains go, and a click
        // whose chain went starts afresh; none is held back from the host.
        {"press 1 over the add-on, clicked more often at once than passed clicks are kept",
         "ADDONLOX:0\r\nADDONLOY:4500\r\n", {}, {press1}, 1, 1, {"frmPress1", "frmAddOnLogic", "frmCustom"},
         static_cast<int>(kPassedClicksKept) + 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = startFresh(std::string(kLayout) + c.layout);
        sim::SimDesktop& d = p->desktop;
        for (const Point& at : c.before) {
            d.operatorClick(d.now() + 10, at.x, at.y);
            d.runFor(20);
        }
        for (std::size_t k = 0; k < c.clicks.size(); ++k) {
            const Point& click = c.clicks[k];
            const std::size_t hostBefore = d.hostClicks().size();
            for (int n = 0; n < c.times; ++n) d.operatorClick(d.now() + 10, click.x, click.y);
            d.runFor(1100);
            ASSERT_FALSE(d.ended());
            EXPECT_EQ(d.hostClicks().size() - hostBefore, c.hostClicks * c.times) << "click " << k + 1;
            for (std::size_t i = hostBefore; i < d.hostClicks().size(); ++i) {
                EXPECT_EQ(d.hostClicks()[i].x, click.x) << "click " << k + 1;
                EXPECT_EQ(d.hostClicks()[i].y, click.y) << "click " << k + 1;
            }
        }
        EXPECT_GE(d.timer(*p->program.Timer4)->ticks, 1);  // the chains ended: time goes on
        EXPECT_EQ(p->program.state.selectedPress, c.selectedPress);
        for (const char* name : c.hidden) EXPECT_FALSE(d.window(name)->visible) << name;
        const int clicked = c.times * static_cast<int>(c.clicks.size());
        for (const char* press : {"frmPress1", "frmPress2", "frmPress3"})
            EXPECT_LE(d.window(press)->clicks, 3 * clicked) << press;
        EXPECT_EQ(d.activeWindow(), nullptr);
    }
}

// A passed click that never arrives where it was aimed (dropped while a box
// was open, or landed elsewhere) leaves its chain behind for good; on a
// station that runs for months they fill the list up. At its limit the oldest
// go: a new chain is still kept, so two press overlays that pass a click back
// and forth are still cut, and the list grows no further.
int clicksBeforeGivingUp = 0;
std::size_t mostKept = 0;  // chains kept when a click came
void HandleClickWithinBudget(Vantrel& v, FormId id) {
    mostKept = std::max(mostKept, v.passThrough.onTheirWay.size());
    if (--clicksBeforeGivingUp >= 0) onFormClick(v, id);
}

TEST_F(VantrelTest, PassedClicksLostForGoodFillTheirListAndChainsStillEnd) {
    // frmPress2 (0..99, 360..459) lies over frmPress1 (300..399).
    start(std::string(kLayout) + "PRESSCLK2X:0\r\nPRESSCLK2Y:5400\r\n");
    sim.runFor(5);
    v.formHandlers.click = &HandleClickWithinBudget;  // a click that goes round for ever stops here
    clicksBeforeGivingUp = 1000;
    mostKept = 0;
    const PassThroughHop lost{FormId::frmAddOnLogic, 0, 1};
    for (std::size_t i = 0; i < kPassedClicksKept; ++i) {
        PassThroughChain chain;
        chain.hops.push_back(lost);
        v.passThrough.onTheirWay.push_back(chain);
    }
    sim.operatorClick(sim.now() + 10, 50, 380);
    sim.runFor(1100);
    EXPECT_GT(clicksBeforeGivingUp, 0) << "the click went round until the test gave up";
    EXPECT_TRUE(sim.hostClicks().empty());
    EXPECT_EQ(v.state.selectedPress, 2);
    EXPECT_LE(mostKept, kPassedClicksKept);
    EXPECT_GE(sim.timer(*v.Timer4)->ticks, 1);
}

TEST_F(VantrelTest, PressClickWithThePortClosedNeedsNoPort) {
    start(std::string(kLayout) + "AUTOCONN:0\r\n");
    sim.operatorClick(5, 50, 350);
    sim.runFor(10);
    EXPECT_FALSE(sim.ended());
    EXPECT_TRUE(sim.messageBoxes().empty());
    EXPECT_EQ(sim.hostClicks().size(), 1u);
}

TEST_F(VantrelTest, CalibrationClicksShowWhereTheyWereMade) {
    start(std::string(kLayout) + "CONF:101\r\n");
    sim.setMessageBoxDelay(50);
    struct Case {
        std::int32_t x, y;
        const char* text;
    };
    // frmMain is maximised and covers the whole screen.
    const Case cases[] = {{1, 0, "1 0"}, {0, 1, "0 1"}, {512, 384, "512 384"}};
    for (const Case& c : cases) {
        sim.operatorClick(sim.now() + 1, c.x, c.y);
        sim.runFor(100);
        ASSERT_FALSE(sim.messageBoxes().empty());
        EXPECT_EQ(sim.messageBoxes().back().text, c.text);
        EXPECT_EQ(sim.cursor().x, 700);
        EXPECT_EQ(sim.cursor().y, 500);
    }
    EXPECT_EQ(sim.line(), "Q");
    EXPECT_FALSE(sim.ended());

    std::size_t boxes = sim.messageBoxes().size();
    sim.operatorClick(sim.now() + 1, 0, 0);
    sim.runFor(100);
    EXPECT_TRUE(sim.ended());
    EXPECT_EQ(sim.messageBoxes().size(), boxes);
}

TEST_F(VantrelTest, CalibrationClickThatWaitedShowsWhereItWasMade) {
    start(std::string(kLayout) + "CONF:101\r\n");
    const std::int64_t t = sim.now();
    sim.operatorClick(t + 10, 512, 384);
    sim.at(t + 50, [&] { sim.setCursor(0, 0); });  // the hand on to the corner that ends
    sim.deliver([&] { v.desktop.sleep(300); });
    sim.runFor(400);
    EXPECT_FALSE(sim.ended());
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    EXPECT_EQ(sim.messageBoxes()[0].text, "512 384");
}

TEST_F(VantrelTest, CalibrationClickWhoseCursorCannotBeReadDoesNotEnd) {
    start(std::string(kLayout) + "CONF:101\r\n");
    sim.setCursorReadFails(true);
    sim.deliver([&] { onFormClick(v, FormId::frmMain); });
    EXPECT_FALSE(sim.ended());
    EXPECT_TRUE(sim.messageBoxes().empty());
    EXPECT_EQ(sim.cursor().x, 700);
}

TEST_F(VantrelTest, MainOverlayClickWithThePortClosedEnds) {
    start(std::string(kLayout) + "AUTOCONN:0\r\n");
    sim.operatorClick(5, 50, 50);
    sim.runFor(2000);
    EXPECT_TRUE(sim.ended());
    EXPECT_EQ(sim.messageBoxes().at(0).text, "Port is closed.");
}

}  // namespace
}  // namespace vantrel
