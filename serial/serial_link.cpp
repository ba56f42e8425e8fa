#include "serial/serial_link.h"

#include <string>

#include "core/overlays/overlays.h"
#include "core/record/metrics.h"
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
    v.state.lineLost = true;
    v.TimerReopen->setEnabled(true);
    if (v.counts.lineLost(v.desktop.tickCountMs())) WriteMetricsFile(v);
    if (showPopup) ShowConnectionErrorPopup(v);
}

// The port has opened: "Q", and everything counts as first seen, as after
// start-up, so the controller learns the states it missed, the reports held
// meanwhile among them. A "Q" that cannot be written leaves the line lost.
bool GreetAndStartOver(Vantrel& v) {
    RuntimeState& state = v.state;
    if (!state.lineLost) return true;  // greeted already
    if (!GreetController(v.MSComm1)) {
        LoseLine(v, true);
        return false;
    }
    Count(v.counts.textsSent, catalogue::kPortOpened);
    state.lineLost = false;
    v.TimerReopen->setEnabled(false);
    frmPopup(v).setVisible(false);
    for (int slot = 1; slot <= kLastColourSlots; ++slot) state.lastColour[slot].clear();
    state.heartbeatAge = 0;
    if (!v.Timer_State->enabled()) v.Timer_State->setEnabled(true);
    if (v.counts.lineFound(v.desktop.tickCountMs())) WriteMetricsFile(v);
    return true;
}

}  // namespace

void OpenPort(Vantrel& v) {
    platform::SerialControl& comm = v.MSComm1;
    std::optional<std::int16_t> port = ReadPortNumber(v.settings.CP);
    if (!port) {
        // No reopen can mend the settings: the closed-port rule holds.
        Count(v.counts.messageBoxes, kBoxSerialPort);
        v.desktop.messageBox(NoPortNumberMessage(v.settings.CP));
        return;
    }
    comm.setCommPort(*port);
    comm.setSettings(std::string(kLineSettings));
    comm.setRThreshold(1);  // a notification for every byte received
    comm.setSThreshold(1);  // and when the transmit buffer has emptied
    // The opening runs on the serial side; start-up goes on meanwhile, and
    // nothing is sent until the port is open and "Q" has gone first.
    v.state.lineLost = true;
    v.state.firstOpening = true;
    v.TimerReopen->setEnabled(true);  // for a driver that takes its time
    comm.openPort();
}

void onPortOpened(Vantrel& v, const platform::Result& opened) {
    platform::SerialControl& comm = v.MSComm1;
    RuntimeState& state = v.state;
    if (comm.portOpen()) {
        state.firstOpening = false;
        GreetAndStartOver(v);
        return;
    }
    if (!state.firstOpening) {
        LoseLine(v, true);
        return;
    }
    // The adapter may be plugged in while the box waits: the box then goes
    // by itself and Vantrel runs on with the port open.
    Count(v.counts.messageBoxes, kBoxSerialPort);
    const bool cameBack = v.desktop.messageBoxUntil(
        CannotOpenPortMessage(std::to_string(comm.commPort()), opened.reason), kReopenMs,
        [&v, &comm] {
            if (!comm.portOpen()) {
                comm.openPort();
                return false;
            }
            v.state.firstOpening = false;
            return GreetAndStartOver(v);
        });
    state.firstOpening = false;
    if (!cameBack) LoseLine(v, true);
}

void SendToDevice(Vantrel& v, std::string_view text, std::string_view closedPortText) {
    const bool open = v.MSComm1.portOpen();
    if (open && v.MSComm1.output(text)) {
        Count(v.counts.textsSent, text);
        return;
    }
    // With the port opened by start-up, a send never ends the station: a click
    // or a heartbeat reply that finds the line lost is dropped, as a report is,
    // and the line is reopened. A port start-up never opened keeps the
    // closed-port rule: the box, then the end.
    if (open || v.state.lineLost) {
        LoseLine(v, true);
        return;
    }
    Count(v.counts.messageBoxes, kBoxPortClosed);
    WriteMetricsFile(v);  // the port is closed for good: the plant learns of it before the box waits
    v.desktop.messageBox(std::string(closedPortText));
    v.desktop.endProgram();
}

void SendStatus(Vantrel& v, std::string_view text) {
    // A report is not worth a box and a program end while the line is away:
    // the first readings after the reopen make it again.
    if (v.state.lineLost) {
        Count(v.counts.textsHeld, text);
        return;
    }
    if (!v.MSComm1.portOpen()) SendToDevice(v, text);  // the closed-port rule: it ends here
    if (!v.MSComm1.output(text)) {
        Count(v.counts.textsHeld, text);
        LoseLine(v, true);  // the device went before the reader noticed
        return;
    }
    Count(v.counts.textsSent, text);
    v.desktop.sleep(kStateReportPauseMs);
}

void onLineGone(Vantrel& v) { LoseLine(v, true); }

void onTimerReopenTick(Vantrel& v) {
    if (!v.state.lineLost) {
        v.TimerReopen->setEnabled(false);
        return;
    }
    // Start-up's opening has not ended within a second: its driver may take
    // seconds, or never answer; meanwhile frmPopup says the line is not up.
    if (v.state.firstOpening) {
        ShowConnectionErrorPopup(v);
        return;
    }
    // The opening runs on the serial side; an opening still under way is
    // left to end, however long its driver takes. Its outcome is onPortOpened.
    v.MSComm1.openPort();
}

}  // namespace vantrel
