// What the serial reader thread does after one read of the port, after the line check that
// an empty or failed read leads to, and while a read waits; and what a write's end means. No
// <windows.h> here, so the native unit tests run the same rules; serial_port.cpp checks the
// error codes below against the system's.
//
// A read waits for its first byte, so an ordinary driver never completes one without data.
// Some USB-serial drivers do, again and again; the reader then slows down rather than spin a
// core. Some end a read with a timeout or a cancel they were not asked for, and some fail a
// call once on a working port: none of that closes the port. The errors that mean the device
// is gone close it at once; any other closes it only when it comes again soon. Some drivers
// never end a waiting read when their device goes, so a read that waits has its line asked
// once a second; and a write that a gone device never takes counts as the device gone.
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
// The port cannot tell its modem lines (a virtual port, Wine's pseudo-terminal):
inline constexpr unsigned long kErrorInvalidFunction = 1;
inline constexpr unsigned long kErrorNotSupported = 50;

// Empty reads in a row that are issued again at once; after them each waits kReadBackOffMs.
inline constexpr unsigned kEmptyReadsAtOnce = 4;
// How long the reader waits before reading again after those, or after an error.
inline constexpr unsigned long kReadBackOffMs = 20;
// An error that is not one of the gone errors closes the port when another came this soon
// before it with no bytes read in between.
inline constexpr unsigned long kErrorRepeatMs = 1000;
// A read that has waited this long for its first byte has its line asked, and again every
// this long while it waits.
inline constexpr unsigned long kWaitingLineCheckMs = 1000;

// One call's outcome: ReadFile with GetOverlappedResult, WriteFile with it, ClearCommError
// or GetCommModemStatus.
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
    kKeepWaiting,  // the read waits on; ask its line again after waitMs
};

// The call that asks the line of a waiting read.
enum class LineCheckCall {
    kModemStatus,     // GetCommModemStatus, which some virtual ports answer where
                      // ClearCommError misbehaves
    kClearCommError,  // on a port that cannot tell its modem lines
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
    // After the line check of a read that has waited kWaitingLineCheckMs, and then every
    // kWaitingLineCheckMs: kKeepWaiting or kLineGone. Its failures count as a read's do.
    SerialReadNext whileWaiting(const SerialIo& check, std::uint32_t nowMs);
    // The call whileWaiting is to be told about next.
    LineCheckCall waitingCheckCall() const { return waitingCall_; }

private:
    // True when this failure is the repeat that closes the port.
    bool failedAgain(std::uint32_t nowMs);

    unsigned emptyReads_ = 0;    // in a row
    bool failed_ = false;        // a failure since the last bytes
    bool lastFailedRead_ = false;
    std::uint32_t failedAtMs_ = 0;
    LineCheckCall waitingCall_ = LineCheckCall::kModemStatus;
};

// A write the port took and has not finished, or its end.
struct SerialWrite {
    bool done = false;            // the write has completed (its event is set)
    SerialIo io;                  // GetOverlappedResult's outcome, when done
    unsigned long asked = 0;      // bytes handed to WriteFile
    bool pastDeadline = false;    // not done within platform::kWriteDeadlineMs
};

enum class SerialWriteStep {
    kPending,   // keep waiting for it
    kDone,      // every byte left
    kLineGone,  // the device is gone
};

// A write that fails, ends short (the driver's own write time-out) or is still not done at its
// deadline means the device is gone.
SerialWriteStep AfterWrite(const SerialWrite& write);

// The silence on the line that ends a read (its interval timeout): two character times,
// in whole milliseconds, at least 2. Bytes closer together than this are one read.
unsigned long BurstGapMs(unsigned long baud, double bitsPerCharacter);

}  // namespace vantrel::win32
