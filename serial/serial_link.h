// The serial port: opening it once and writing every outgoing message.
#pragma once

#include <string_view>

namespace vantrel {

struct Vantrel;

inline constexpr std::string_view kPortIsClosed = "Port is closed.";

void OpenPort(Vantrel& v);
// Writes `text` when the port is open; otherwise shows `closedPortText` and
// ends the program. A write that fails counts as a closed port.
void SendToDevice(Vantrel& v, std::string_view text,
                  std::string_view closedPortText = kPortIsClosed);
// SendToDevice, then a 300 ms pause when the text was written.
void SendStatus(Vantrel& v, std::string_view text);

}  // namespace vantrel
