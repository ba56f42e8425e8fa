#include "core/overlays/overlays.h"

#include <vector>

#include "core/record/vantrel.h"

namespace vantrel {

namespace {

using platform::rgb;

constexpr std::uint32_t kColourKeyYellow = rgb(255, 255, 0);

const char* PictureOf(FormId id) {
    switch (id) {
        case FormId::frmMain: return "fra1_bg.jpg";
        case FormId::frmTwo: return "fra2_bg.jpg";
        case FormId::frmThree: return "fra3_bg.jpg";
        default: return nullptr;
    }
}

void MakeTopmost(Vantrel& v, platform::Window& w) {
    v.desktop.setWindowPos(w.hWnd(), platform::kHwndTopmost, 0, 0, 0, 0,
                           platform::kSwpNoMove | platform::kSwpNoSize);
}

}  // namespace

Placement PlacementOf(const Settings& s, FormId id) {
    switch (id) {
        case FormId::frmMain: return {s.PL, s.PT, s.FW, s.FH};
        case FormId::frmTwo: return {s.PL2, s.PT2, s.FW2, s.FH2};
        case FormId::frmThree: return {s.PL3, s.PT3, s.FW3, s.FH3};
        case FormId::frmPress1: return {s.PRESSCLK1X, s.PRESSCLK1Y, s.PRESSCLKW, s.PRESSCLKH};
        case FormId::frmPress2: return {s.PRESSCLK2X, s.PRESSCLK2Y, s.PRESSCLKW, s.PRESSCLKH};
        case FormId::frmPress3: return {s.PRESSCLK3X, s.PRESSCLK3Y, s.PRESSCLKW, s.PRESSCLKH};
        case FormId::frmCustom: return {s.SSFRAX, s.SSFRAY, s.SSFRAW, s.SSFRAH};
        case FormId::frmAddOnLogic: return {s.ADDONLOX, s.ADDONLOY, s.ADDONLOW, s.ADDONLOH};
        case FormId::frmPopup: {
            // Never placed by PlaceOverlay: start-up sets its place, its size stays as designed.
            const platform::WindowDesign design = DesignOf(id);
            return {s.POPUPX, s.POPUPY, static_cast<std::int16_t>(design.width),
                    static_cast<std::int16_t>(design.height)};
        }
    }
    return {0, 0, 0, 0};
}

std::int16_t OverlayAlpha(const Settings& s) {
    return s.VERSION == kVersionOpaque ? kOpaqueAlpha : kBarelyVisibleAlpha;
}

platform::WindowDesign DesignOf(FormId id) {
    platform::WindowDesign d;
    d.name = FormName(id);
    d.width = 4560;
    d.height = 3015;
    switch (id) {
        case FormId::frmMain:
            d.width = 5175;
            d.height = 6315;
            break;
        case FormId::frmPopup:
            d.caption = "Connection Error";
            d.width = 5445;
            d.height = 1095;
            d.hasBackground = true;
            d.background = rgb(255, 0, 0);
            d.hasLabel = true;
            d.label = {"Brannic Connection Error..", 240, 240, 5055, 615,
                       rgb(255, 0, 0), rgb(255, 255, 0), "MS Sans Serif", 22.5};
            break;
        case FormId::frmPress1: d.caption = "Press1"; break;
        case FormId::frmPress2: d.caption = "Press2"; break;
        case FormId::frmPress3: d.caption = "Press3"; break;
        case FormId::frmCustom: d.caption = "Custom"; break;
        case FormId::frmAddOnLogic: d.caption = "Disable Clicked"; break;
        case FormId::frmTwo:
        case FormId::frmThree: break;
    }
    if (PictureOf(id)) {
        d.hasImage = true;
        d.imageWidth = 1455;
        d.imageHeight = 1095;
    }
    return d;
}

bool FormExists(const Vantrel& v, FormId id) { return v.forms[static_cast<int>(id)] != nullptr; }

platform::Window& Form(Vantrel& v, FormId id) {
    auto& slot = v.forms[static_cast<int>(id)];
    if (!slot) {
        slot = v.desktop.createWindow(DesignOf(id), [&v, id] {
            if (v.formHandlers.click) v.formHandlers.click(v, id);
        });
        // Registered before the load step, so that the step can refer to it.
        RunLoadStep(v, id);
    }
    return *slot;
}

bool ShownAfterStartUp(FormId id, const RuntimeState& state) {
    switch (id) {
        case FormId::frmTwo: return state.frameTwoEnabled == kTrue;
        case FormId::frmThree: return state.frameThreeEnabled == kTrue;
        case FormId::frmPopup:
        case FormId::frmAddOnLogic: return false;
        default: return true;
    }
}

void RunLoadStep(Vantrel& v, FormId id) {
    switch (id) {
        case FormId::frmMain:
            if (v.formHandlers.startUp) v.formHandlers.startUp(v);
            break;
        case FormId::frmTwo:
        case FormId::frmThree:
            PlaceOverlay(v, id);
            SetUpBackgroundPicture(v, id);
            break;
        case FormId::frmPopup:
            MakeTopmost(v, frmPopup(v));
            break;
        case FormId::frmPress1:
        case FormId::frmPress2:
        case FormId::frmPress3:
        case FormId::frmCustom:
        case FormId::frmAddOnLogic:
            PlaceOverlay(v, id);
            break;
    }
}

void PlaceOverlay(Vantrel& v, FormId id) {
    platform::Window& w = Form(v, id);
    Placement place = PlacementOf(v.settings, id);
    w.setLeft(place.left);
    w.setTop(place.top);
    w.setWidth(place.width);
    w.setHeight(place.height);
    MakeTopmost(v, w);
    MakeTranslucent(v, w.hWnd(), OverlayAlpha(v.settings));
}

void MakeTranslucent(Vantrel& v, platform::WindowHandle hWnd, std::int16_t alpha) {
    if (alpha <= 0) return;
    platform::Platform& desktop = v.desktop;
    std::int32_t style = desktop.getWindowLongA(hWnd, platform::kGwlExStyle);
    desktop.setWindowLongA(hWnd, platform::kGwlExStyle, style | platform::kWsExLayered);
    desktop.setLayeredWindowAttributes(hWnd, kColourKeyYellow, static_cast<std::uint8_t>(alpha),
                                       platform::kLwaAlpha);
}

void BringMainForward(Vantrel& v) {
    platform::Window& main = frmMain(v);
    main.setVisible(true);
    MakeTopmost(v, main);
}

void SuppressFrameThree(Vantrel& v) {
    v.state.frameThreeSuppressed = kTrue;
    frmThree(v).hide();
}

void ReleaseFrameThree(Vantrel& v) {
    v.state.frameThreeSuppressed = kFalse;
    if (v.state.frameThreeWanted == kTrue) frmThree(v).show();
}

// The overlays stay above the host. A host that restarts, or one that keeps
// itself topmost, may stand in front of them, and then its buttons, not
// Vantrel, get the operator's clicks. So Vantrel raises its shown windows
// again, the back one first, so that they keep their order; never activating,
// moving or resizing them. It never fights: an event raises them once (events
// that come together are one), its own raising is no event, and a backstop
// tick raises them only where another program's window stands in front. The
// event alone raises them even with nothing in front by the desktop's list:
// under Wine without a window manager a window mapped later stands in front
// on the screen while the list says otherwise. The overlays are layered
// windows, whose contents the system keeps, so raising them repaints nothing.
void KeepOverlaysOnTop(Vantrel& v, OnTopCause cause) {
    std::vector<platform::StackedWindow> shown;
    bool covered = false;
    for (const platform::StackedWindow& w : v.desktop.ownWindowsFrontToBack()) {
        bool ours = false;
        for (const auto& form : v.forms) ours = ours || (form && form->hWnd() == w.hWnd);
        if (!ours) continue;
        shown.push_back(w);
        covered = covered || w.coveredByOtherProgram;
    }
    if (shown.empty() || (cause == OnTopCause::Backstop && !covered)) return;
    for (auto w = shown.rbegin(); w != shown.rend(); ++w) {
        v.desktop.setWindowPos(w->hWnd, platform::kHwndTopmost, 0, 0, 0, 0,
                               platform::kSwpNoMove | platform::kSwpNoSize);
    }
}

void SetUpBackgroundPicture(Vantrel& v, FormId id) {
    const char* picture = PictureOf(id);
    if (!picture) return;
    platform::Window& w = Form(v, id);
    // A missing or broken picture is no fault: the picture is never displayed.
    w.loadPicture(picture);
    w.setImageSize(w.width(), w.height());
    w.setImageVisible(false);
}

void ShowConnectionErrorPopup(Vantrel& v) {
    platform::Window& popup = frmPopup(v);
    popup.setLeft(v.settings.POPUPX);
    popup.setTop(v.settings.POPUPY);
    popup.setVisible(true);
    v.desktop.setWindowPos(popup.hWnd(), platform::kHwndTopmost, 0, 0, 0, 0,
                           platform::kSwpNoMove | platform::kSwpNoSize);
}

}  // namespace vantrel
