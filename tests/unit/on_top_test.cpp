// The overlays stay above the host: another program's window made or raised
// in front of them (a host restarted, a kiosk that keeps itself topmost) is
// put back behind them, in their own order, without activating, moving or
// resizing any, and without fighting.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixture.h"

namespace vantrel {
namespace {

using Order = std::vector<std::string>;

// frmMain at 0..99 x 0..99, frmTwo and frmThree beside it, the press
// overlays below them and frmCustom under those (15 twips a pixel).
constexpr const char* kStation =
    "AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n"
    "PL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"
    "PL2:3000\r\nPT2:0\r\nFW2:1500\r\nFH2:1500\r\n"
    "PL3:6000\r\nPT3:0\r\nFW3:1500\r\nFH3:1500\r\n"
    "PRESSCLK1X:0\r\nPRESSCLK1Y:4500\r\nPRESSCLK2X:3000\r\nPRESSCLK2Y:4500\r\n"
    "PRESSCLK3X:6000\r\nPRESSCLK3Y:4500\r\nPRESSCLKW:1500\r\nPRESSCLKH:1500\r\n"
    "SSFRAX:0\r\nSSFRAY:9000\r\nSSFRAW:1500\r\nSSFRAH:1500\r\n";

const Order kOverlays = {"frmMain",   "frmCustom", "frmPress3", "frmPress2",
                         "frmPress1", "frmThree",  "frmTwo"};

Order Then(Order front, const Order& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

constexpr std::int64_t kAt = 2000;  // when the other program acts, start-up long done

struct OnTopCase {
    const char* name;
    std::function<void(sim::SimDesktop&, Vantrel&)> meanwhile;  // from kAt on
    std::int64_t until;
    Order order;      // every visible window then, other programs' too, front to back
    int raisings;     // rounds of raising Vantrel's windows after start-up
    bool mainClickRelayed;  // an operator's click on frmMain then sends "[101]"
};

std::ostream& operator<<(std::ostream& os, const OnTopCase& c) { return os << c.name; }

void Kiosk(sim::SimDesktop& d, std::int64_t t, bool topmost) {
    d.otherWindowShown(t, "host", 0, 0, 1024, 768, topmost);
}

void HideEveryOverlay(sim::SimDesktop& d, Vantrel& v) {
    d.deliver([&v] {
        for (auto& form : v.forms)
            if (form) form->hide();
    });
}

class OnTop : public VantrelTest, public ::testing::WithParamInterface<OnTopCase> {
protected:
    // How often frmMain, the front overlay, was raised to the top of the
    // topmost band since `from`: one for each round of raising.
    int raisingsSince(std::size_t from) const {
        int n = 0;
        for (std::size_t i = from; i < sim.log().size(); ++i)
            if (sim.log()[i].what.rfind("frmMain setWindowPos topmost", 0) == 0) ++n;
        return n;
    }
};

TEST_P(OnTop, OverlaysComeBackInFrontInTheirOrderAndNeverFight) {
    const OnTopCase& c = GetParam();
    start(kStation);
    sim.runFor(1500);
    ASSERT_EQ(sim.zOrder(), kOverlays);
    const std::size_t from = sim.log().size();
    c.meanwhile(sim, v);
    sim.runUntil(c.until);
    ASSERT_FALSE(sim.ended());
    EXPECT_EQ(sim.zOrderWithOthers(), c.order);
    EXPECT_EQ(raisingsSince(from), c.raisings);

    // Nothing was activated, moved or resized, and the order among the
    // overlays is the one they had.
    EXPECT_EQ(sim.activations(), 0);
    EXPECT_EQ(sim.activeWindow(), nullptr);
    for (std::size_t i = from; i < sim.log().size(); ++i) {
        const std::string& what = sim.log()[i].what;
        if (what.find("setWindowPos") == std::string::npos) continue;
        EXPECT_EQ(what.find(" move "), std::string::npos) << what;
        EXPECT_EQ(what.find(" size "), std::string::npos) << what;
    }

    const std::size_t writes = sim.writes().size();
    sim.operatorClick(sim.now() + 10, 50, 50);
    sim.runFor(200);
    const bool relayed = sim.writes().size() > writes && sim.writes().back().text == "[101]";
    EXPECT_EQ(relayed, c.mainClickRelayed);
    EXPECT_EQ(sim.hostClicks().empty(), c.mainClickRelayed) << "the host gets the click instead";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OnTop,
    ::testing::Values(
        // A kiosk host restarted topmost stands in front of every overlay until Vantrel
        // raises them again, once, at the event.
        OnTopCase{"ATopmostWindowMadeInFront",
                  [](sim::SimDesktop& d, Vantrel&) { Kiosk(d, kAt, true); }, kAt + 100,
                  Then(kOverlays, {"host"}), 1, true},
        // A normal host window restarted stays behind the topmost band; the event still
        // raises the overlays once (under Wine it would stand in front of them otherwise).
        OnTopCase{"ANormalWindowMade",
                  [](sim::SimDesktop& d, Vantrel&) { Kiosk(d, kAt, false); }, kAt + 100,
                  Then(kOverlays, {"host"}), 1, true},
        // A window of another program elsewhere on the screen: raised once for the
        // event, never again at the backstop ticks that follow.
        OnTopCase{"ATopmostWindowBesideTheOverlays",
                  [](sim::SimDesktop& d, Vantrel&) {
                      d.otherWindowShown(kAt, "clock", 900, 700, 100, 50, true);
                  },
                  kAt + 10000, Then(kOverlays, {"clock"}), 1, true},
        // Shown, gone and shown again before Vantrel's handler runs: one raising.
        OnTopCase{"EventsThatComeTogetherAreOne",
                  [](sim::SimDesktop& d, Vantrel&) {
                      Kiosk(d, kAt, true);
                      d.otherWindowGone(kAt, "host");
                      Kiosk(d, kAt, true);
                  },
                  kAt + 100, Then(kOverlays, {"host"}), 1, true},
        // No overlay shown: nothing is raised, and the host gets the click.
        OnTopCase{"OverlaysHiddenNothingIsRaised",
                  [](sim::SimDesktop& d, Vantrel& v) {
                      HideEveryOverlay(d, v);
                      Kiosk(d, kAt, true);
                  },
                  kAt + 7000, {"host"}, 0, false},
        // A kiosk that raises itself again and again without any event: the backstop
        // puts the overlays back once a tick, no more; in between the kiosk has them.
        OnTopCase{"AKioskThatRaisesItselfIsAnsweredOnceABackstopTick",
                  [](sim::SimDesktop& d, Vantrel&) {
                      Kiosk(d, kAt, true);
                      for (std::int64_t when = kAt + 500; when <= kAt + 7500; when += 500)
                          d.otherWindowRaisesItself(when, "host");
                  },
                  kAt + 7600, Then({"host"}, kOverlays), 1 + 3, false},
        // The same kiosk when it stops: the next backstop tick puts them back for good.
        OnTopCase{"AWindowRaisedWithoutAnEventIsFoundByTheBackstop",
                  [](sim::SimDesktop& d, Vantrel&) {
                      Kiosk(d, kAt, true);
                      d.otherWindowRaisesItself(kAt + 500, "host");
                  },
                  kAt + 10000, Then(kOverlays, {"host"}), 1 + 1, true},
        // Locked, or the session disconnected, while the host restarts: the overlays are
        // in front of it again when the operator is back.
        OnTopCase{"ATopmostWindowMadeWhileLocked",
                  [](sim::SimDesktop& d, Vantrel&) {
                      d.at(kAt - 10, [&d] { d.setLocked(true); });
                      Kiosk(d, kAt, true);
                      d.at(kAt + 3500, [&d] { d.setLocked(false); });
                  },
                  kAt + 3600, Then(kOverlays, {"host"}), 1, true},
        OnTopCase{"ATopmostWindowMadeWhileDisconnected",
                  [](sim::SimDesktop& d, Vantrel&) {
                      d.at(kAt - 10, [&d] { d.setDisconnected(true); });
                      Kiosk(d, kAt, true);
                      d.at(kAt + 3500, [&d] { d.setDisconnected(false); });
                  },
                  kAt + 3600, Then(kOverlays, {"host"}), 1, true}),
    [](const ::testing::TestParamInfo<OnTopCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantrel
