// Where a synthetic button event says it acts: a screen pixel as the
// normalised absolute coordinates of one mouse input over the virtual screen
// (MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK). The system takes a
// normalised n back to the pixel left + floor(n * width / 65536), so n is the
// smallest value that lands in the pixel. No <windows.h> here, so the native
// unit tests run the same rule.
#pragma once

#include <cstdint>

namespace vantrel::win32 {

// The bounding box of every screen, in physical pixels: SM_XVIRTUALSCREEN,
// SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN. A second screen
// left of or above the first makes left or top negative.
struct VirtualScreen {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
};

struct NormalisedPoint {
    std::int32_t x = 0, y = 0;  // 0..65535 each
};

// The pixel x, y (kept inside the virtual screen, as the cursor is) in the
// normalised coordinates that the system takes back to exactly that pixel.
NormalisedPoint NormaliseClickPoint(std::int32_t x, std::int32_t y, const VirtualScreen& screen);

}  // namespace vantrel::win32
