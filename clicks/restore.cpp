#include "clicks/restore.h"

#include "core/vantrel.h"

namespace vantrel {

void onTimer1Tick(Vantrel& v) { v.Timer1->setEnabled(false); }
void onTimer2Tick(Vantrel& v) { v.Timer2->setEnabled(false); }

}  // namespace vantrel
