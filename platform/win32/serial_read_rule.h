// What the serial reader thread does after one read of the port, and after the line check
// that an empty or failed read leads to. No <windows.h> here, so the native unit tests run the
// same rule; serial_port.cpp checks the error codes below against the system's.
//
// A read waits for its first byte, so an ordinary driver never completes one without data.
// Some USB-serial drivers do, again and again; the reader then slows down rather than spin a
// core. Some end a read with a timeout or a cancel they were not asked for, and some fail a
// call once on a working port: none of that closes the port. The errors that mean the device
// is gone close it at once; any other closes it only when it comes again soon.
#pragma once

#include <cstdint>

namespace vantrel::win32 {

// Win32 error codes (winerror.h).
// A read that stopped early rather than failed:
inline constexpr unsigned long kErrorSemTimeout = 121;         // timeout as an I/O status
inline constexpr unsigned long kErrorOperationAborted = 995;   // the read was cancelled
inline constexpr unsigned long kErrorTimeout = 1460;
// The device is gone:
inline constexpr unsigned long kErrorAccessDenied = 5;
inline constexpr unsigned long kErrorInvalidHandle = 6;
inline constexpr unsigned long kErrorBadCommand = 22;
inline constexpr unsigned long kErrorDeviceNotConnected = 1167;

// Empty reads in a row that are issued again at once; after them each waits kReadBackOffMs.
inline constexpr unsigned kEmptyReadsAtOnce = 4;
// How long the reader waits before reading again after those, or after an error.
inline constexpr unsigned long kReadBackOffMs = 20;
// An error that is not one of the gone errors closes the port when another came this soon
// before it with no bytes read in between.
inline constexpr unsigned long kErrorRepeatMs = 1000;

// One call's outcome: ReadFile with GetOverlappedResult, or ClearCommError.
struct SerialIo {
    bool ok = false;           // the call returned TRUE
    unsigned long bytes = 0;   // bytes the read delivered
    unsigned long error = 0;   // GetLastError() when it returned FALSE
};

enum class SerialReadStep {
    kDeliver,    // hand the bytes over, then read on
    kCheckLine,  // nothing came: ask the device (ClearCommError) before reading on
    kReadAgain,  // after waitMs
    kLineGone,   // the port counts as closed from now on
};

struct SerialReadNext {
    SerialReadStep step = SerialReadStep::kReadAgain;
    unsigned long waitMs = 0;  // for kReadAgain: the pause before the next read
};

// The rule with what it remembers of the reads before: one per reader thread. `nowMs` is a
// monotonic clock in milliseconds that wraps at 32 bits, as GetTickCount's does.
class SerialReadRule {
public:
    // After a read. The reader's own cancel, when the port is being closed, never gets here.
    SerialReadNext afterRead(const SerialIo& read, std::uint32_t nowMs);
    // After the ClearCommError that kCheckLine asks for; it also clears a line error that made
    // the driver abort the read.
    SerialReadNext afterLineCheck(const SerialIo& check, std::uint32_t nowMs);

private:
    // True when this failure is the repeat that closes the port.
    bool failedAgain(std::uint32_t nowMs);

    unsigned emptyReads_ = 0;    // in a row
    bool failed_ = false;        // a failure since the last bytes
    bool lastFailedRead_ = false;
    std::uint32_t failedAtMs_ = 0;
};

// The silence on the line that ends a read (its interval timeout): two character times,
// in whole milliseconds, at least 2. Bytes closer together than this are one read.
unsigned long BurstGapMs(unsigned long baud, double bitsPerCharacter);

}  // namespace vantrel::win32
