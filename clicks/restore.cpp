// The one-shot restores: each enabling of Timer1 or Timer2 gives one tick,
// which puts the moved windows back at the places the settings give now.
#include "clicks/restore.h"

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"

namespace vantrel {

namespace {

void PutBack(platform::Window& window, std::int16_t left, std::int16_t top) {
    window.setLeft(left);
    window.setTop(top);
}

}  // namespace

void onTimer1Tick(Vantrel& v) {
    const Settings& s = v.settings;
    PutBack(frmMain(v), s.PL, s.PT);
    PutBack(frmCustom(v), s.SSFRAX, s.SSFRAY);
    PutBack(frmPress1(v), s.PRESSCLK1X, s.PRESSCLK1Y);
    PutBack(frmPress2(v), s.PRESSCLK2X, s.PRESSCLK2Y);
    PutBack(frmPress3(v), s.PRESSCLK3X, s.PRESSCLK3Y);
    v.Timer1->setEnabled(false);
}

// frmThree only when code "33" moved it: after "30" a place that live reload
// changed meanwhile would move a frmThree that nothing had moved.
void onTimer2Tick(Vantrel& v) {
    const Settings& s = v.settings;
    PutBack(frmTwo(v), s.PL2, s.PT2);
    if (v.state.frameThreeMoved) PutBack(frmThree(v), s.PL3, s.PT3);
    v.state.frameThreeMoved = false;
    v.Timer2->setEnabled(false);
}

}  // namespace vantrel
