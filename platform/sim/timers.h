// Toolkit timers on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::sim {

struct TimerChange {
    std::int64_t time = 0;
    bool enabled = false;
    std::int32_t interval = 0;
};

struct SimTimer {
    int creationIndex = 0;
    std::string name;  // "timer#N" until nameTimer
    bool alive = true;
    std::int32_t interval = 0;
    bool enabled = false;
    std::int64_t due = 0;  // next tick while enabled
    std::uint64_t dueSeq = 0;
    int ticks = 0;  // ticks delivered
    int dropped = 0;  // ticks dropped while a message box was open
    std::vector<TimerChange> changes;  // the state as created is the first entry
    std::function<void()> onTick;
};

}  // namespace vantrel::sim
