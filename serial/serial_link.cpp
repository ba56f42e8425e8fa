#include "serial/serial_link.h"

#include <string>

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "serial/catalogue.h"
#include "serial/port_messages.h"

namespace vantrel {

namespace {

// "Q", then whatever came before Vantrel was ready is dropped. False when
// the write found the device gone.
bool GreetController(platform::SerialControl& comm) {
    if (!comm.output(catalogue::kPortOpened)) return false;
    comm.input();
    return true;
}

// A lost line is reopened rather than left for the watchdog: the controller
// cannot bring a station back, and a station that looks healthy to the
// watchdog would stay deaf for good. Until then frmPopup says so.
void LoseLine(Vantrel& v, bool showPopup) {
    if (!v.state.lineLost) {
        v.state.lineLost = true;
        v.TimerReopen->setEnabled(true);
    }
    if (showPopup) ShowConnectionErrorPopup(v);
}

}  // namespace

void OpenPort(Vantrel& v) {
    platform::SerialControl& comm = v.MSComm1;
    std::optional<std::int16_t> port = ReadPortNumber(v.settings.CP);
    if (!port) {
        v.desktop.messageBox(NoPortNumberMessage(v.settings.CP));
        return;
    }
    comm.setCommPort(*port);
    comm.setSettings(std::string(kLineSettings));
    comm.setRThreshold(1);  // a notification for every byte received
    comm.setSThreshold(1);  // and when the transmit buffer has emptied
    platform::Result opened = comm.openPort();
    if (!opened.ok) {
        // The adapter may be plugged in while the box waits: start-up then
        // goes on with the port open, as if it had been there.
        const bool cameBack = v.desktop.messageBoxUntil(
            CannotOpenPortMessage(std::to_string(*port), opened.reason), kReopenMs,
            [&comm] { return comm.openPort().ok && GreetController(comm); });
        // frmPopup is made later in start-up, which shows it then.
        if (!cameBack) LoseLine(v, false);
        return;
    }
    if (!GreetController(comm)) LoseLine(v, false);
}

void SendToDevice(Vantrel& v, std::string_view text, std::string_view closedPortText) {
    if (v.MSComm1.portOpen() && v.MSComm1.output(text)) return;
    v.desktop.messageBox(std::string(closedPortText));
    v.desktop.endProgram();
}

void SendStatus(Vantrel& v, std::string_view text) {
    // A report is not worth a box and a program end while the line is away:
    // the first readings after the reopen make it again.
    if (v.state.lineLost) return;
    if (!v.MSComm1.portOpen()) SendToDevice(v, text);  // the closed-port rule: it ends here
    if (!v.MSComm1.output(text)) {
        LoseLine(v, true);  // the device went before the reader noticed
        return;
    }
    v.desktop.sleep(kStateReportPauseMs);
}

void onLineGone(Vantrel& v) { LoseLine(v, true); }

void onTimerReopenTick(Vantrel& v) {
    RuntimeState& state = v.state;
    if (!state.lineLost) {
        v.TimerReopen->setEnabled(false);
        return;
    }
    // Opening fails at once while the device is away, so the tick never holds the thread.
    if (!v.MSComm1.openPort().ok || !GreetController(v.MSComm1)) return;
    state.lineLost = false;
    v.TimerReopen->setEnabled(false);
    frmPopup(v).setVisible(false);
    // Everything counts as first seen, as after start-up, so the controller
    // learns the states it missed, the reports held meanwhile among them.
    for (int slot = 1; slot <= kLastColourSlots; ++slot) state.lastColour[slot].clear();
    state.heartbeatAge = 0;
    v.Timer_State->setEnabled(true);
}

}  // namespace vantrel
