/*
 * Times a lone byte from its first arrival; the hold lasts until the caller reports handedOver().
 */
#include "platform/win32/lone_byte_rule.h"

#include "platform/platform.h"

namespace vantrel::win32 {

bool LoneByteHold::handOverAfterRead(std::size_t burstBytes, std::uint64_t nowUs) {
    if (burstBytes != 1) return true;
    if (!holding_) {
        holding_ = true;
        sinceUs_ = nowUs;
    }
    return waitMs(nowUs) == 0;
}

unsigned long LoneByteHold::waitMs(std::uint64_t nowUs) const {
    if (!holding_) return kNothingHeld;
    const std::uint64_t waitUs = std::uint64_t{platform::kLoneByteWaitMs} * 1000;
    const std::uint64_t heldUs = nowUs - sinceUs_;
    if (heldUs >= waitUs) return 0;
    // Rounded up so the reader does not wake early: 1 us left gives 1000 / 1000 = 1 ms.
    return static_cast<unsigned long>((waitUs - heldUs + 999) / 1000);
}

}  // namespace vantrel::win32
