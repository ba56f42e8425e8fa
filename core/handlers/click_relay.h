// Clicks on the overlays: the relay to the controller through txtIncoming,
// press selection with pass-through, and calibration mode.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/record/vantrel.h"

namespace vantrel {

// What a click on frmTwo, frmThree or frmCustom writes into txtIncoming, and
// what the relay then sends, or shows when the port is closed. A frmMain
// click sends "[101]" itself, with the default closed-port text.
struct RelayRow {
    FormId clicked;
    std::int16_t selectedPress;  // frmCustom: the press chosen last; 0 for the frames
    std::string_view text;
    std::string_view message;
    std::string_view closedPortText;
};
std::span<const RelayRow> RelayTable();

void onFormClick(Vantrel& v, FormId id);
void onTxtIncomingChange(Vantrel& v);

}  // namespace vantrel
