// The serial port: opening it once and writing every outgoing message.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace vantrel {

struct Vantrel;

inline constexpr std::string_view kPortIsClosed = "Port is closed.";
// 9600 baud, no parity, 8 data bits, 1 stop bit.
inline constexpr std::string_view kLineSettings = "9600,n,8,1";
// The pause after each state report; it holds every other handler.
inline constexpr std::uint32_t kStateReportPauseMs = 300;

// Starts opening the port; once it is open the controller is greeted with
// "Q" (onPortOpened). Until then the line counts as lost.
void OpenPort(Vantrel& v);
// Writes `text` when the port is open. A port that start-up never opened
// shows `closedPortText` and ends the program; while a lost line is being
// reopened, or when this write finds the device gone, nothing is sent,
// nothing is shown but frmPopup, and nothing ends.
void SendToDevice(Vantrel& v, std::string_view text,
                  std::string_view closedPortText = kPortIsClosed);
// SendToDevice, then kStateReportPauseMs of pause; except that while the line
// is lost (or when this write finds it gone) the report is not sent and
// nothing is shown: the reopen makes it again.
void SendStatus(Vantrel& v, std::string_view text);

// The backend found the device gone (MSComm1's OnLineGone).
void onLineGone(Vantrel& v);
// An opening ended (MSComm1's OnOpened). Start-up's failed opening is told in
// a box that closes by itself once the port opens; if the operator dismisses
// it first, the line is reopened as a lost one.
void onPortOpened(Vantrel& v, const platform::Result& opened);
// TimerReopen: once a second while the line is lost.
void onTimerReopenTick(Vantrel& v);

}  // namespace vantrel
