// What the serial reader thread does after one read of the port, from that read's outcome
// alone. No <windows.h> here, so the native unit tests run the same rule; serial_port.cpp
// checks the error codes below against the system's.
//
// A read waits for its first byte, so an ordinary driver never completes one without data.
// Some USB-serial drivers do, and some end a read with a timeout or a cancel they were not
// asked for; none of that closes the port. Only a read that fails otherwise, or a device that
// no longer answers, does.
#pragma once

namespace vantrel::win32 {

// Win32 error codes (winerror.h) of a read that stopped early rather than failed. Every other
// failure (ERROR_GEN_FAILURE, ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND, ERROR_DEVICE_REMOVED,
// ERROR_BROKEN_PIPE...) means the device is gone or unusable.
inline constexpr unsigned long kErrorSemTimeout = 121;         // timeout as an I/O status
inline constexpr unsigned long kErrorOperationAborted = 995;   // the read was cancelled
inline constexpr unsigned long kErrorTimeout = 1460;

// One call's outcome: ReadFile with GetOverlappedResult, or ClearCommError.
struct SerialIo {
    bool ok = false;           // the call returned TRUE
    unsigned long bytes = 0;   // bytes the read delivered
    unsigned long error = 0;   // GetLastError() when it returned FALSE
};

enum class SerialReadStep {
    kDeliver,    // hand the bytes over, then read on
    kCheckLine,  // nothing came: ask the device (ClearCommError) before reading on
    kReadAgain,
    kLineGone,   // the port counts as closed from now on
};

// After a read. The reader's own cancel, when the port is being closed, never gets here.
SerialReadStep AfterRead(const SerialIo& read);

// After the ClearCommError that kCheckLine asks for; it also clears a line error that made
// the driver abort the read.
SerialReadStep AfterLineCheck(const SerialIo& check);

// The silence on the line that ends a read (its interval timeout): two character times,
// in whole milliseconds, at least 2. Bytes closer together than this are one read.
unsigned long BurstGapMs(unsigned long baud, double bitsPerCharacter);

}  // namespace vantrel::win32
