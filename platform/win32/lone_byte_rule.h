// When the serial reader hands a burst over. A burst of two or more bytes goes at once; a
// burst of one byte waits up to platform::kLoneByteWaitMs for its partner, since a USB adapter
// whose latency timer ran out between the two characters of a code hands them over apart.
// The wait is timed in microseconds (QueryPerformanceCounter): GetTickCount's steps of 10 to
// 16 ms would let a lone byte go after half its wait. No <windows.h> here, so the native unit
// tests run the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel::win32 {

// waitMs() when no byte is held: wait for the next read as long as it takes.
inline constexpr unsigned long kNothingHeld = 0xFFFFFFFFul;  // INFINITE

class LoneByteHold {
public:
    // A read ended the burst, which now holds `burstBytes`: true when it is to be handed over
    // now. A lone byte is held from its first arrival; its partner hands both over.
    bool handOverAfterRead(std::size_t burstBytes, std::uint64_t nowUs);
    // How long, in whole milliseconds rounded up, the reader may wait before the held byte is
    // due to go alone; 0: hand it over now.
    unsigned long waitMs(std::uint64_t nowUs) const;
    // The burst has been handed over.
    void handedOver() { holding_ = false; }
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
    std::uint64_t sinceUs_ = 0;
};

}  // namespace vantrel::win32
