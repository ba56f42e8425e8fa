#include "clicks/click_actions.h"
#include "core/overlays/overlays.h"

namespace vantrel {

bool InjectLeftClick(platform::Platform& desktop) {
    if (!desktop.mouseEvent(platform::kMouseEventLeftDown, 0, 0, 0, 0)) return false;
    return desktop.mouseEvent(platform::kMouseEventLeftUp, 0, 0, 0, 0);
}

bool ClickPoint(platform::Platform& desktop, std::int32_t x, std::int32_t y) {
    return desktop.setCursorPos(x, y) && InjectLeftClick(desktop);
}

std::optional<platform::Point> CursorNow(platform::Platform& desktop) {
    platform::Point at;
    if (!desktop.getCursorPos(at)) return std::nullopt;
    return at;
}

std::optional<platform::Point> ClickMadeAt(platform::Platform& desktop) {
    platform::Point at;
    if (!desktop.getMessagePos(at)) return std::nullopt;
    return at;
}

void ClickAt(Vantrel& v, FormId overlay, std::int32_t x, std::int32_t y,
             platform::Timer& restoreTimer) {
    platform::Platform& desktop = v.desktop;
    Form(v, overlay).setTop(0);
    const std::optional<platform::Point> saved = CursorNow(desktop);
    if (ClickPoint(desktop, x, y)) ++v.counts.clicks;
    if (saved) desktop.setCursorPos(saved->x, saved->y);
    restoreTimer.setEnabled(true);
}

void ClickStart(Vantrel& v) {
    ClickAt(v, FormId::frmMain, v.settings.STRX, v.settings.STRY, *v.Timer1);
}

void ClickStop(Vantrel& v) {
    ClickAt(v, FormId::frmMain, v.settings.STPX, v.settings.STPY, *v.Timer1);
}

void ClickStartTwo(Vantrel& v) {
    ClickAt(v, FormId::frmTwo, v.settings.STRX2, v.settings.STRY2, *v.Timer2);
}

// Timer2 puts frmThree back as well as frmTwo, after this action only.
void ClickStartThree(Vantrel& v) {
    v.state.frameThreeMoved = true;
    ClickAt(v, FormId::frmThree, v.settings.STRX3, v.settings.STRY3, *v.Timer2);
}

void ClickReturn(Vantrel& v) {
    ClickAt(v, FormId::frmMain, v.settings.RETX2, v.settings.RETY2, *v.Timer1);
    v.Timer_State->setEnabled(true);
    frmPress1(v).show();
    frmPress2(v).show();
    frmPress3(v).show();
}

}  // namespace vantrel
