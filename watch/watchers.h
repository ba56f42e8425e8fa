// The two timer-driven watchers.
#pragma once

namespace vantrel {

struct Vantrel;

// Timer_State: mold and zone states (every 500 ms).
void onTimerStateTick(Vantrel& v);
// Timer4: press panel, resume point, frame three, heartbeat age (every 1000 ms).
void onTimer4Tick(Vantrel& v);

}  // namespace vantrel
