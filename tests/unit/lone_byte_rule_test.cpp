// The Windows serial reader's decision when a burst goes: at once for two bytes or more, a lone
// byte after platform::kLoneByteWaitMs unless its partner comes, timed in microseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/lone_byte_rule.h"

namespace vantrel::win32 {
namespace {

// Microseconds of the reader's clock; QueryPerformanceCounter's is far from 0.
constexpr std::uint64_t kT0 = 0x0000123456789000ull;
constexpr std::uint64_t Ms(double ms) { return kT0 + static_cast<std::uint64_t>(ms * 1000); }

struct Event {
    enum Kind { kRead, kWait } kind;
    std::uint64_t atUs;
    std::size_t burstBytes = 0;  // kRead: the burst's size after the read
    bool handOver = false;       // kRead: handed over now
    unsigned long waitMs = 0;    // kWait: the reader may wait this long
};

Event Read(std::uint64_t at, std::size_t bytes, bool handOver) {
    return {Event::kRead, at, bytes, handOver};
}
Event Wait(std::uint64_t at, unsigned long ms) { return {Event::kWait, at, 0, false, ms}; }

struct HoldCase {
    const char* name;
    std::vector<Event> events;
};

TEST(LoneByteRule, Table) {
    static_assert(platform::kLoneByteWaitMs == 32);
    const HoldCase cases[] = {
        {"NothingHeldWaitsForever", {Wait(Ms(0), kNothingHeld)}},
        {"TwoBytesGoAtOnce", {Read(Ms(0), 2, true), Wait(Ms(0), kNothingHeld)}},
        {"AFullBufferGoesAtOnce", {Read(Ms(0), 1024, true)}},
        // The wait is counted from the lone byte, rounded up: never a millisecond early.
        {"ALoneByteWaitsItsWholeTime",
         {Read(Ms(0), 1, false), Wait(Ms(0), 32), Wait(Ms(0.4), 32), Wait(Ms(16.4), 16),
          Wait(Ms(31.001), 1), Wait(Ms(31.999), 1), Wait(Ms(32), 0), Wait(Ms(45), kNothingHeld)}},
        {"ItsPartnerJoinsIt",
         {Read(Ms(0), 1, false), Wait(Ms(20), 12), Read(Ms(20.5), 2, true),
          Wait(Ms(21), kNothingHeld)}},
        {"AnotherLoneByteAfterAHandOverWaitsAfresh",
         {Read(Ms(0), 1, false), Wait(Ms(32), 0), Read(Ms(100), 1, false), Wait(Ms(116), 16)}},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoneByteHold hold;
        int n = 0;
        for (const Event& e : c.events) {
            SCOPED_TRACE("event " + std::to_string(++n));
            if (e.kind == Event::kRead) {
                const bool go = hold.handOverAfterRead(e.burstBytes, e.atUs);
                EXPECT_EQ(go, e.handOver);
                if (go) hold.handedOver();
            } else {
                const unsigned long ms = hold.waitMs(e.atUs);
                EXPECT_EQ(ms, e.waitMs);
                if (ms == 0) hold.handedOver();  // as the reader does when it is due
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::win32
