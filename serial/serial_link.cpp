#include "serial/serial_link.h"

#include <string>

#include "core/record/vantrel.h"
#include "serial/catalogue.h"
#include "serial/port_messages.h"

namespace vantrel {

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
        v.desktop.messageBox(CannotOpenPortMessage(std::to_string(*port), opened.reason));
        return;
    }
    comm.output(catalogue::kPortOpened);
    comm.input();  // bytes that came before Vantrel was ready are dropped
}

void SendToDevice(Vantrel& v, std::string_view text, std::string_view closedPortText) {
    if (v.MSComm1.portOpen() && v.MSComm1.output(text)) return;
    v.desktop.messageBox(std::string(closedPortText));
    v.desktop.endProgram();
}

void SendStatus(Vantrel& v, std::string_view text) {
    SendToDevice(v, text);
    v.desktop.sleep(kStateReportPauseMs);
}

}  // namespace vantrel
