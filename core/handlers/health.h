// The health file, rewritten on every tick of TimerWatchdog.
#pragma once

namespace vantrel {

struct Vantrel;

inline constexpr const char* kHealthFileName = "health.txt";
inline constexpr const char* kHealthTempFileName = "health.txt.tmp";

void onTimerWatchdogTick(Vantrel& v);

}  // namespace vantrel
