// Timers of the toolkit: SetTimer/KillTimer on the message window, one
// Win32 timer per toolkit timer.
//  - Enabled true on a stopped timer starts a fresh interval; a new
//    Interval on a running timer starts a fresh interval too.
//  - Each start takes a new timer id, so that a WM_TIMER left in the queue
//    from before a stop is never taken for a tick of the new interval.
//  - Interval 0 raises nothing, as with the toolkit's own timers.
#include "platform/win32/timers.h"

namespace vantrel::win32 {

Win32Timer::Win32Timer(Desktop& desktop, std::int32_t intervalMs, bool enabled,
                       std::function<void()> onTick)
    : desktop_(desktop), interval_(intervalMs), onTick_(std::move(onTick)) {
    setEnabled(enabled);
}

Win32Timer::~Win32Timer() { stop(); }

void Win32Timer::setInterval(std::int32_t milliseconds) {
    interval_ = milliseconds;
    if (enabled_) {
        stop();
        start();
    }
}

void Win32Timer::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    if (enabled) {
        start();
    } else {
        stop();
    }
}

void Win32Timer::start() {
    if (interval_ <= 0) return;
    id_ = desktop_.registerTimer(this);
    ::SetTimer(desktop_.messageWindow(), id_, static_cast<UINT>(interval_), nullptr);
}

void Win32Timer::stop() {
    if (id_ == 0) return;
    ::KillTimer(desktop_.messageWindow(), id_);
    desktop_.unregisterTimer(id_);
    id_ = 0;
}

void Win32Timer::tick() {
    if (!enabled_) return;
    // While another handler runs (a message box is open) the tick is dropped.
    desktop_.deliver(onTick_);
}

}  // namespace vantrel::win32
