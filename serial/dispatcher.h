// The controller's two-character command codes, on MSComm1's OnComm.
#pragma once

#include <string_view>
#include <vector>

namespace vantrel {

struct Vantrel;

void onComm(Vantrel& v);

// The command codes, in the order in which they are tested.
std::vector<std::string_view> CommandCodes();

}  // namespace vantrel
