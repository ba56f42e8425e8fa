// The two timer-driven watchers.
#pragma once

#include <cstdint>

namespace vantrel {

struct Vantrel;

// heartbeatAge counts Timer4's ticks since the last "00" up to this; reaching
// it shows the connection-error popup, once a "00" has come since start-up.
inline constexpr std::int16_t kHeartbeatAgeLimit = 4;

// Timer_State: mold and zone states (every 500 ms).
void onTimerStateTick(Vantrel& v);
// Timer4: press panel, resume point, frame three, heartbeat age (every 1000 ms).
void onTimer4Tick(Vantrel& v);

}  // namespace vantrel
