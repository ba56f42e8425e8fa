// Clicks on the overlays: the relay to the controller through txtIncoming,
// press selection with pass-through, and calibration mode.
#pragma once

#include "core/record/vantrel.h"

namespace vantrel {

void onFormClick(Vantrel& v, FormId id);
void onTxtIncomingChange(Vantrel& v);

}  // namespace vantrel
