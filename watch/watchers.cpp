#include "watch/watchers.h"

#include "core/vantrel.h"

namespace vantrel {

void onTimerStateTick(Vantrel& v) { (void)v; }
void onTimer4Tick(Vantrel& v) { (void)v; }

}  // namespace vantrel
