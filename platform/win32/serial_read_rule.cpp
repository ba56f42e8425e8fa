#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {
namespace {

// A read that stopped early rather than failed: what it delivered is good.
bool EndedEarly(unsigned long error) {
    return error == kErrorTimeout || error == kErrorSemTimeout || error == kErrorOperationAborted;
}

}  // namespace

SerialReadStep AfterRead(const SerialIo& read) {
    if (!read.ok && !EndedEarly(read.error)) return SerialReadStep::kLineGone;
    return read.bytes > 0 ? SerialReadStep::kDeliver : SerialReadStep::kCheckLine;
}

SerialReadStep AfterLineCheck(const SerialIo& check) {
    return check.ok ? SerialReadStep::kReadAgain : SerialReadStep::kLineGone;
}

}  // namespace vantrel::win32
