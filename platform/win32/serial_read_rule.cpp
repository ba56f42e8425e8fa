#include "platform/win32/serial_read_rule.h"

#include <cmath>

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

unsigned long BurstGapMs(unsigned long baud, double bitsPerCharacter) {
    const long gap = std::lround(2 * bitsPerCharacter * 1000.0 / static_cast<double>(baud));
    return gap < 2 ? 2 : static_cast<unsigned long>(gap);
}

}  // namespace vantrel::win32
