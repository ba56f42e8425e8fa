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
    comm.setCommPort(*port);                                         // 1
    comm.setSettings("9600,n,8,1");                                  // 2
    comm.setRThreshold(1);                                           // 3
    comm.setSThreshold(1);                                           // 4
    platform::PortResult opened = comm.openPort();                   // 5
    if (!opened.ok) {
        v.desktop.messageBox(CannotOpenPortMessage(std::to_string(*port), opened.reason));
        return;
    }
    comm.output(catalogue::kPortOpened);                                                // 6
    comm.input();                                                    // 7: stale bytes dropped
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
