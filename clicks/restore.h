// The one-shot restore timers that put moved overlays back.
#pragma once

namespace vantrel {

struct Vantrel;

void onTimer1Tick(Vantrel& v);
void onTimer2Tick(Vantrel& v);

}  // namespace vantrel
