#include "core/vantrel.h"

#include "clicks/restore.h"
#include "core/click_relay.h"
#include "core/health.h"
#include "core/overlays.h"
#include "serial/dispatcher.h"
#include "settings/live_reload.h"
#include "watch/watchers.h"

namespace vantrel {

const char* FormName(FormId id) {
    switch (id) {
        case FormId::frmMain: return "frmMain";
        case FormId::frmTwo: return "frmTwo";
        case FormId::frmThree: return "frmThree";
        case FormId::frmPopup: return "frmPopup";
        case FormId::frmPress1: return "frmPress1";
        case FormId::frmPress2: return "frmPress2";
        case FormId::frmPress3: return "frmPress3";
        case FormId::frmCustom: return "frmCustom";
        case FormId::frmAddOnLogic: return "frmAddOnLogic";
    }
    return "?";
}

bool FormExists(const Vantrel& v, FormId id) { return v.forms[static_cast<int>(id)] != nullptr; }

platform::Window& Form(Vantrel& v, FormId id) {
    auto& slot = v.forms[static_cast<int>(id)];
    if (!slot) {
        slot = v.desktop.createWindow(DesignOf(id), [&v, id] { onFormClick(v, id); });
        // Registered before the load step, so that the step can refer to it.
        RunLoadStep(v, id);
    }
    return *slot;
}

void Start(Vantrel& v) {
    platform::Platform& p = v.desktop;
    v.Timer_State = p.createTimer(kTimerStateCreatedMs, true, [&v] { onTimerStateTick(v); });
    v.Timer1 = p.createTimer(kRestoreMs, false, [&v] { onTimer1Tick(v); });
    v.Timer2 = p.createTimer(kRestoreMs, false, [&v] { onTimer2Tick(v); });
    v.Timer3 = p.createTimer(kLiveReloadMs, true, [&v] { onTimer3Tick(v); });
    v.Timer4 = p.createTimer(kConditionWatchMs, true, [&v] { onTimer4Tick(v); });
    v.TimerWatchdog = p.createTimer(kHealthFileMs, true, [&v] { onTimerWatchdogTick(v); });
    v.txtIncoming.setOnChange([&v] { onTxtIncomingChange(v); });
    v.MSComm1.setOnComm([&v] { onComm(v); });

    // Creating frmMain runs its load step, the start-up sequence.
    frmMain(v).show();
}

}  // namespace vantrel
