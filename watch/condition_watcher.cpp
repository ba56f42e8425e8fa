// Timer4: the press panel, the resume point and the frame-three point make
// Vantrel's windows and its state watcher follow the host screen; the
// heartbeat ages here and a silent controller raises the popup.
#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "platform/platform.h"
#include "watch/colour.h"
#include "watch/watchers.h"

namespace vantrel {

namespace {

void FollowPressPanel(Vantrel& v, const std::string& key) {
    if (key == v.settings.COLAPPLY) {
        frmCustom(v).setVisible(true);
        frmPress1(v).setVisible(false);
        frmPress2(v).setVisible(false);
        frmPress3(v).setVisible(false);
    } else {
        frmCustom(v).setVisible(false);
        frmPress1(v).setVisible(true);
        frmPress2(v).setVisible(true);
        frmPress3(v).setVisible(true);
    }
}

void FollowResumePoint(Vantrel& v, const std::string& key) {
    if (key != v.settings.COLM) return;
    if (!v.Timer_State->enabled()) v.Timer_State->setEnabled(true);
}

void FollowFrameThree(Vantrel& v, const std::string& key) {
    RuntimeState& state = v.state;
    if (key == v.settings.COLFRA3C) {
        if (state.frameThreeEnabled == kTrue && state.frameThreeSuppressed == kFalse) {
            frmThree(v).setVisible(true);
            state.frameThreeWanted = kTrue;
        }
    } else if (state.frameThreeEnabled == kTrue) {
        frmThree(v).setVisible(false);
        state.frameThreeWanted = kFalse;
    }
}

}  // namespace

void onTimer4Tick(Vantrel& v) {
    const Settings& s = v.settings;
    RuntimeState& state = v.state;
    ScreenContext screen(v.desktop, &v.counts);

    if (const auto key = PollWatchPoint(screen, {s.COLAPPLYX, s.COLAPPLYY},
                                        state.lastColour[kPressPanelSlot]))
        FollowPressPanel(v, *key);

    if (const auto key = PollWatchPoint(screen, {s.COLMX, s.COLMY}, state.lastColour[kResumeSlot]))
        FollowResumePoint(v, *key);

    if (const auto key = PollWatchPoint(screen, {s.FRA3VX, s.FRA3VY},
                                        state.lastColour[kFrameThreeSlot]))
        FollowFrameThree(v, *key);

    if (state.heartbeatAge < kHeartbeatAgeLimit) {
        ++state.heartbeatAge;
        // Only a controller that has sent a heartbeat can be missed; one that
        // never does leaves the popup hidden.
        if (state.heartbeatAge == kHeartbeatAgeLimit && state.heartbeatSeen) ShowConnectionErrorPopup(v);
    }
}

}  // namespace vantrel
