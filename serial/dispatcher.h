// The controller's two-character command codes, on MSComm1's OnComm.
#pragma once

namespace vantrel {

struct Vantrel;

void onComm(Vantrel& v);

}  // namespace vantrel
