// frmMain's load step: the whole start-up, in its fifteen steps.
#include "core/overlays.h"
#include "core/vantrel.h"
#include "serial/serial_link.h"
#include "settings/live_reload.h"

namespace vantrel {

bool ShownAfterStartUp(FormId id, const RuntimeState& state) {
    switch (id) {
        case FormId::frmTwo: return state.frameTwoEnabled == kTrue;
        case FormId::frmThree: return state.frameThreeEnabled == kTrue;
        case FormId::frmPopup:
        case FormId::frmAddOnLogic: return false;
        default: return true;
    }
}

void RunStartUp(Vantrel& v) {
    Settings& s = v.settings;
    RuntimeState& state = v.state;

    state.frameTwoEnabled = kFalse;                               // 1
    state.frameThreeEnabled = kFalse;
    ReadFile(v, ReadMode::StartUp);                               // 2
    PlaceOverlay(v, FormId::frmMain);                             // 3
    state.frameThreeWanted = kFalse;                              // 4
    ReleaseFrameThree(v);                                         // 5
    SetUpBackgroundPicture(v, FormId::frmMain);                   // 6
    if (s.AUTOCONN == 1) OpenPort(v);                             // 7
    if (ShownAfterStartUp(FormId::frmTwo, state)) frmTwo(v).show();      // 8
    if (ShownAfterStartUp(FormId::frmThree, state)) frmThree(v).show();  // 9
    if (s.CONF == kConfCalibration) frmMain(v).setWindowState(platform::kWindowStateMaximised);  // 10
    frmPopup(v).hide();                                           // 11
    const Placement popup = PlacementOf(s, FormId::frmPopup);
    frmPopup(v).setLeft(popup.left);
    frmPopup(v).setTop(popup.top);
    for (int slot = 1; slot <= 10; ++slot) state.lastColour[slot].clear();  // 12
    v.Timer_State->setInterval(kTimerStateMs);                              // 13
    frmPress1(v).show();                                          // 14
    frmPress2(v).show();
    frmPress3(v).show();
    frmCustom(v).show();
}                                                                 // 15: Start() shows frmMain

}  // namespace vantrel
