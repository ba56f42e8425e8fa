// frmMain's load step, the whole start-up, and Start(), which wires every
// event to its handler before it creates frmMain.
#include "core/startup/start.h"

#include <span>
#include <string_view>

#include "clicks/restore.h"
#include "core/handlers/click_relay.h"
#include "core/handlers/health.h"
#include "core/handlers/live_reload.h"
#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "serial/catalogue.h"
#include "serial/dispatcher.h"
#include "serial/serial_link.h"
#include "watch/watchers.h"

namespace vantrel {

void RunStartUp(Vantrel& v) {
    Settings& s = v.settings;
    RuntimeState& state = v.state;

    state.frameTwoEnabled = kFalse;  // FRA in the file sets them again
    state.frameThreeEnabled = kFalse;
    ReadFile(v, ReadMode::StartUp);
    PlaceOverlay(v, FormId::frmMain);
    state.frameThreeWanted = kFalse;
    ReleaseFrameThree(v);  // leaves frmThree alone: nothing wants it yet
    SetUpBackgroundPicture(v, FormId::frmMain);
    if (s.AUTOCONN == kAutoconnOpensPort) OpenPort(v);
    if (ShownAfterStartUp(FormId::frmTwo, state)) frmTwo(v).show();
    if (ShownAfterStartUp(FormId::frmThree, state)) frmThree(v).show();
    if (s.CONF == kConfCalibration) frmMain(v).setWindowState(platform::kWindowStateMaximised);
    frmPopup(v).hide();  // created here, hidden, topmost
    const Placement popup = PlacementOf(s, FormId::frmPopup);
    frmPopup(v).setLeft(popup.left);
    frmPopup(v).setTop(popup.top);
    // The state watcher's first tick counts every point as changed.
    for (int slot = kMoldSlot1; slot < kPressPanelSlot; ++slot) state.lastColour[slot].clear();
    v.Timer_State->setInterval(kTimerStateMs);
    frmPress1(v).show();
    frmPress2(v).show();
    frmPress3(v).show();
    frmCustom(v).show();
    // Start() then shows frmMain, the last window of start-up.
}

namespace {

// Every code, text and box kind that can be counted is there from the start,
// at 0, so that the first one is an increase to a collector.
void CountsAtStart(Vantrel& v) {
    Counts& c = v.counts;
    c.startedAtUnixMs = v.desktop.unixTimeMs();
    for (std::string_view code : CommandCodes()) c.codesActed.emplace(code, 0);
    for (std::string_view text : catalogue::AllTexts()) c.textsSent.emplace(text, 0);
    for (const auto& reports : {std::span<const std::string_view>(catalogue::kMoldAlarm),
                                std::span<const std::string_view>(catalogue::kZoneAlarm),
                                std::span<const std::string_view>(catalogue::kZoneIdle),
                                std::span<const std::string_view>(catalogue::kZoneRun)})
        for (std::string_view text : reports) c.textsHeld.emplace(text, 0);
    for (std::string_view kind : {kBoxSettings, kBoxSerialPort, kBoxPortClosed, kBoxCalibration})
        c.messageBoxes.emplace(kind, 0);
}

}  // namespace

void Start(Vantrel& v) {
    platform::Platform& p = v.desktop;
    CountsAtStart(v);
    v.Timer_State = p.createTimer(kTimerStateCreatedMs, true, [&v] { onTimerStateTick(v); });
    v.Timer1 = p.createTimer(kRestoreMs, false, [&v] { onTimer1Tick(v); });
    v.Timer2 = p.createTimer(kRestoreMs, false, [&v] { onTimer2Tick(v); });
    v.Timer3 = p.createTimer(kLiveReloadMs, true, [&v] { onTimer3Tick(v); });
    v.Timer4 = p.createTimer(kConditionWatchMs, true, [&v] { onTimer4Tick(v); });
    v.TimerWatchdog = p.createTimer(kHealthFileMs, true, [&v] { onTimerWatchdogTick(v); });
    v.TimerReopen = p.createTimer(kReopenMs, false, [&v] { onTimerReopenTick(v); });
    v.TimerOnTop =
        p.createTimer(kOnTopMs, true, [&v] { KeepOverlaysOnTop(v, OnTopCause::Backstop); });
    p.setOnOtherWindowRose([&v] { KeepOverlaysOnTop(v, OnTopCause::OtherWindowRose); });
    v.txtIncoming.setOnChange([&v] { onTxtIncomingChange(v); });
    v.MSComm1.setOnComm([&v] { onComm(v); });
    v.MSComm1.setOnLineGone([&v] { onLineGone(v); });
    v.MSComm1.setOnOpened([&v](const platform::Result& opened) { onPortOpened(v, opened); });
    v.formHandlers.startUp = &RunStartUp;
    v.formHandlers.click = &onFormClick;

    // Creating frmMain runs its load step, the start-up sequence.
    frmMain(v).show();
}

}  // namespace vantrel
