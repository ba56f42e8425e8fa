// Toolkit timers as Win32 timers on the message window.
#pragma once

#include <functional>

#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {

class Win32Timer final : public platform::Timer {
public:
    Win32Timer(Desktop& desktop, std::int32_t intervalMs, bool enabled,
               std::function<void()> onTick);
    ~Win32Timer() override;

    std::int32_t interval() const override { return interval_; }
    void setInterval(std::int32_t milliseconds) override;
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;

    // A WM_TIMER for this timer's current id.
    void tick();

private:
    void start();
    void stop();

    Desktop& desktop_;
    std::int32_t interval_;
    bool enabled_ = false;
    UINT_PTR id_ = 0;  // 0 while no Win32 timer runs
    std::function<void()> onTick_;
};

}  // namespace vantrel::win32
