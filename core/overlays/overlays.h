// The nine windows: their design, placement, translucency and the
// operations that raise and hide them.
#pragma once

#include <cstdint>

#include "core/record/vantrel.h"
#include "platform/platform.h"

namespace vantrel {

// The window, created by this first reference if need be; creation runs the
// window's load step before Form returns.
platform::Window& Form(Vantrel& v, FormId id);
bool FormExists(const Vantrel& v, FormId id);

inline platform::Window& frmMain(Vantrel& v) { return Form(v, FormId::frmMain); }
inline platform::Window& frmTwo(Vantrel& v) { return Form(v, FormId::frmTwo); }
inline platform::Window& frmThree(Vantrel& v) { return Form(v, FormId::frmThree); }
inline platform::Window& frmPopup(Vantrel& v) { return Form(v, FormId::frmPopup); }
inline platform::Window& frmPress1(Vantrel& v) { return Form(v, FormId::frmPress1); }
inline platform::Window& frmPress2(Vantrel& v) { return Form(v, FormId::frmPress2); }
inline platform::Window& frmPress3(Vantrel& v) { return Form(v, FormId::frmPress3); }
inline platform::Window& frmCustom(Vantrel& v) { return Form(v, FormId::frmCustom); }
inline platform::Window& frmAddOnLogic(Vantrel& v) { return Form(v, FormId::frmAddOnLogic); }

platform::WindowDesign DesignOf(FormId id);

// A window's place and size in twips once placed: its four settings, and for
// frmPopup POPUPX, POPUPY and its designed size.
struct Placement {
    std::int16_t left, top, width, height;
};
Placement PlacementOf(const Settings& s, FormId id);
// The translucent windows' alpha: nearly opaque with VERSION 101 (to see
// them while placing them), else barely visible but still catching clicks.
inline constexpr std::int16_t kOpaqueAlpha = 220;
inline constexpr std::int16_t kBarelyVisibleAlpha = 10;
// The alpha PlaceOverlay gives the translucent windows.
std::int16_t OverlayAlpha(const Settings& s);
// Whether the window is shown when start-up is done, given the frame flags
// the settings file left: frmTwo and frmThree as FRA asks, frmPopup hidden,
// frmAddOnLogic not yet created (a press click creates it), the rest shown.
bool ShownAfterStartUp(FormId id, const RuntimeState& state);

// The load step of a window, run once when Form() creates it. frmMain's is
// the start-up sequence, which formHandlers.startUp runs.
void RunLoadStep(Vantrel& v, FormId id);

void PlaceOverlay(Vantrel& v, FormId id);
// Module1's routine; alpha 1..255, nothing for 0 or less.
void MakeTranslucent(Vantrel& v, platform::WindowHandle hWnd, std::int16_t alpha);
void BringMainForward(Vantrel& v);
void SuppressFrameThree(Vantrel& v);
void ReleaseFrameThree(Vantrel& v);
// frmPopup shown at POPUPX, POPUPY and topmost: the controller is not heard.
void ShowConnectionErrorPopup(Vantrel& v);
// Why the overlays are put back above other programs' windows.
enum class OnTopCause {
    OtherWindowRose,  // another program's window was shown, made or brought to the foreground
    Backstop,         // TimerOnTop's tick, for what no event told of
};
// The shown windows back at the top of the topmost band, in the order they
// stand in: at once after another program's window rose, at a backstop tick
// only where such a window stands in front of one of them.
void KeepOverlaysOnTop(Vantrel& v, OnTopCause cause);
// Loads the window's picture into Image1, sizes Image1 to the window, hides it.
void SetUpBackgroundPicture(Vantrel& v, FormId id);

}  // namespace vantrel
