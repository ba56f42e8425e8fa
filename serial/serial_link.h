// The serial port: opening it once and writing every outgoing message.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel {

struct Vantrel;

inline constexpr std::string_view kPortIsClosed = "Port is closed.";
// 9600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr std::string_view kLineSettings = "9600,n,8,1";
// The pause after each state report; it holds every other handler.
inline constexpr std::uint32_t kStateReportPauseMs = 300;

void OpenPort(Vantrel& v);
// Writes `text` when the port is open; otherwise shows `closedPortText` and
// ends the program. A write that fails counts as a closed port.
void SendToDevice(Vantrel& v, std::string_view text,
                  std::string_view closedPortText = kPortIsClosed);
// SendToDevice, then kStateReportPauseMs of pause.
void SendStatus(Vantrel& v, std::string_view text);

}  // namespace vantrel
