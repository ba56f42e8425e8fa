/*
 * Decides what a serial reader does next from the outcome of each read or line check, and judges
 * writes; it makes no system calls itself. An empty or failed read leads to a line check, whose
 * result goes to afterLineCheck before the next read. Reads, line checks and waiting checks share
 * one failure record, so a failed read followed within a second by a failed check ends the line.
 */
#include "platform/win32/serial_read_rule.h"

#include <cmath>

namespace vantrel::win32 {
namespace {

// A read that stopped early rather than failed: what it delivered is good.
bool EndedEarly(unsigned long error) {
    return error == kErrorTimeout || error == kErrorSemTimeout || error == kErrorOperationAborted;
}

bool MeansGone(unsigned long error) {
    return error == kErrorAccessDenied || error == kErrorInvalidHandle ||
           error == kErrorBadCommand || error == kErrorDeviceNotConnected;
}

}  // namespace

bool SerialReadRule::failedAgain(std::uint32_t nowMs) {
    // Unsigned subtraction survives the clock's wrap: a failure at 0xFFFFFF00 and one at
    // 0x00000100 are 512 ms apart, a repeat.
    const bool repeat = failed_ && static_cast<std::uint32_t>(nowMs - failedAtMs_) <= kErrorRepeatMs;
    failed_ = true;
    failedAtMs_ = nowMs;
    return repeat;
}

SerialReadNext SerialReadRule::afterRead(const SerialIo& read, std::uint32_t nowMs) {
    lastFailedRead_ = false;
    if (!read.ok && !EndedEarly(read.error)) {
        // Bytes that a failed read reports are not trusted.
        if (MeansGone(read.error) || failedAgain(nowMs)) return {SerialReadStep::kLineGone};
        lastFailedRead_ = true;
        return {SerialReadStep::kCheckLine};
    }
    // Only delivered bytes clear the failure record; an empty read or a good line check leaves it
    // standing.
    if (read.bytes > 0) {
        emptyReads_ = 0;
        failed_ = false;
        return {SerialReadStep::kDeliver};
    }
    ++emptyReads_;
    return {SerialReadStep::kCheckLine};
}

SerialReadNext SerialReadRule::afterLineCheck(const SerialIo& check, std::uint32_t nowMs) {
    if (!check.ok) {
        if (MeansGone(check.error) || failedAgain(nowMs)) return {SerialReadStep::kLineGone};
        return {SerialReadStep::kReadAgain, kReadBackOffMs};
    }
    // Empty reads one to four go again at once; the fifth in a row is the first to pause.
    const bool slowDown = lastFailedRead_ || emptyReads_ > kEmptyReadsAtOnce;
    return {SerialReadStep::kReadAgain, slowDown ? kReadBackOffMs : 0};
}

SerialReadNext SerialReadRule::whileWaiting(const SerialIo& check, std::uint32_t nowMs) {
    if (check.ok) return {SerialReadStep::kKeepWaiting, kWaitingLineCheckMs};
    if (waitingCall_ == LineCheckCall::kModemStatus &&
        (check.error == kErrorNotSupported || check.error == kErrorInvalidFunction)) {
        // No modem lines to tell: the line is asked the other way, at once.
        waitingCall_ = LineCheckCall::kClearCommError;
        // This refusal isn't recorded as a failure, and the switch lasts for the rule's lifetime.
        return {SerialReadStep::kKeepWaiting, 0};
    }
    if (MeansGone(check.error) || failedAgain(nowMs)) return {SerialReadStep::kLineGone};
    return {SerialReadStep::kKeepWaiting, kReadBackOffMs};  // soon, to tell a glitch from a loss
}

SerialWriteStep AfterWrite(const SerialWrite& write) {
    // Completion outranks the deadline: a write that finished late is judged by its result.
    if (!write.done) return write.pastDeadline ? SerialWriteStep::kLineGone : SerialWriteStep::kPending;
    if (!write.io.ok || write.io.bytes < write.asked) return SerialWriteStep::kLineGone;
    return SerialWriteStep::kDone;
}

unsigned long BurstGapMs(unsigned long baud, double bitsPerCharacter) {
    // At 1200 baud and 10 bits this gives 16.67, rounded to 17; at 115200 it rounds to 0 and
    // becomes 2.
    const long gap = std::lround(2 * bitsPerCharacter * 1000.0 / static_cast<double>(baud));
    return gap < 2 ? 2 : static_cast<unsigned long>(gap);
}

}  // namespace vantrel::win32
