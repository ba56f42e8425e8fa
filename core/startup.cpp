// frmMain's load step: the whole start-up, in its fifteen steps.
#include "core/overlays.h"
#include "core/vantrel.h"
#include "serial/serial_link.h"
#include "settings/live_reload.h"

namespace vantrel {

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
    if (state.frameTwoEnabled == kTrue) frmTwo(v).show();         // 8
    if (state.frameThreeEnabled == kTrue) frmThree(v).show();     // 9
    if (s.CONF == 101) frmMain(v).setWindowState(platform::kWindowStateMaximised);  // 10
    frmPopup(v).hide();                                           // 11
    frmPopup(v).setLeft(s.POPUPX);
    frmPopup(v).setTop(s.POPUPY);
    for (int slot = 1; slot <= 10; ++slot) state.lastColour[slot].clear();  // 12
    v.Timer_State->setInterval(500);                              // 13
    frmPress1(v).show();                                          // 14
    frmPress2(v).show();
    frmPress3(v).show();
    frmCustom(v).show();
}                                                                 // 15: Start() shows frmMain

}  // namespace vantrel
