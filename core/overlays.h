// The nine windows: their design, placement, translucency and the
// operations that raise and hide them.
#pragma once

#include <cstdint>

#include "core/vantrel.h"
#include "platform/platform.h"

namespace vantrel {

platform::WindowDesign DesignOf(FormId id);

// The load step of a window, run once when Form() creates it. frmMain's is
// the start-up sequence itself and is run by Start().
void RunLoadStep(Vantrel& v, FormId id);

void PlaceOverlay(Vantrel& v, FormId id);
// Module1's routine; alpha 1..255, nothing for 0 or less.
void MakeTranslucent(Vantrel& v, platform::WindowHandle hWnd, std::int16_t alpha);
void BringMainForward(Vantrel& v);
void SuppressFrameThree(Vantrel& v);
void ReleaseFrameThree(Vantrel& v);
// Loads the window's picture into Image1, sizes Image1 to the window, hides it.
void SetUpBackgroundPicture(Vantrel& v, FormId id);

}  // namespace vantrel
