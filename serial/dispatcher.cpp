#include "serial/dispatcher.h"

#include "core/vantrel.h"

namespace vantrel {

void onComm(Vantrel& v) { (void)v; }

}  // namespace vantrel
