#include "core/handlers/click_relay.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clicks/click_actions.h"
#include "core/overlays/overlays.h"
#include "serial/catalogue.h"
#include "serial/serial_link.h"

namespace vantrel {
namespace {

constexpr RelayRow kRelayTable[] = {
    {FormId::frmTwo, 0, "2 Clicked", catalogue::kFrameTwoClicked, "Port is closed. Bt 2"},
    {FormId::frmThree, 0, "3 Clicked", catalogue::kFrameThreeClicked, "Port is closed. Bt 3"},
    {FormId::frmCustom, 1, "Press 1 Clicked", catalogue::kPressSelected[0], "Port is closed. Ps 1"},
    {FormId::frmCustom, 2, "Press 2 Clicked", catalogue::kPressSelected[1], "Port is closed. Ps 2"},
    {FormId::frmCustom, 3, "Press 3 Clicked", catalogue::kPressSelected[2], "Port is closed. Ps 3"},
};

// The text that a click on `clicked` writes, or nothing (frmCustom before any press).
void WriteRelayText(Vantrel& v, FormId clicked, std::int16_t selectedPress) {
    for (const RelayRow& row : kRelayTable) {
        if (row.clicked == clicked && row.selectedPress == selectedPress) {
            v.txtIncoming.setText(std::string(row.text));
            return;
        }
    }
}

std::uint32_t VisibleForms(const Vantrel& v) {
    std::uint32_t visible = 0;
    for (int i = 0; i < kFormCount; ++i)
        if (v.forms[i] && v.forms[i]->visible()) visible |= 1u << i;
    return visible;
}

// A synthetic left click where the operator's click was made, for what lies
// beneath a hidden overlay: the host, or another of Vantrel's overlays, whose
// own click then runs. Only a chain that has come back to a state it met
// before is cut there (two overlapping press overlays pass the click to each
// other without end); every other chain ends by itself, normally on the host.
void ClickThrough(Vantrel& v) {
    PassThrough& pass = v.passThrough;
    const std::optional<platform::Point> hand = CursorNow(v.desktop);
    const std::optional<platform::Point> made = ClickMadeAt(v.desktop);
    const std::optional<platform::Point> at = made ? made : hand;
    // Without the cursor's place the chain cannot be followed; the click
    // still goes where the cursor is.
    if (platform::WindowHandle beneath = at ? v.desktop.windowFromPoint(at->x, at->y) : 0) {
        for (int i = 0; i < kFormCount; ++i) {
            if (!v.forms[i] || v.forms[i]->hWnd() != beneath) continue;
            PassThroughHop hop{static_cast<FormId>(i), VisibleForms(v), v.state.selectedPress};
            if (std::find(pass.handling.begin(), pass.handling.end(), hop) != pass.handling.end())
                return;
            PassThroughChain next{pass.handling};
            next.hops.push_back(hop);
            if (pass.onTheirWay.size() >= kPassedClicksKept) pass.onTheirWay.pop_front();
            pass.onTheirWay.push_back(std::move(next));
            break;
        }
    }
    // A click that waited while a handler held Vantrel goes where it was made,
    // not where the operator's hand has gone since; the hand is then put back.
    if (made && (!hand || hand->x != made->x || hand->y != made->y)) {
        ClickPoint(v.desktop, made->x, made->y);
        if (hand) v.desktop.setCursorPos(hand->x, hand->y);
    } else {
        InjectLeftClick(v.desktop);
    }
    ++v.counts.overlayClicksPassed;
}

void MainOverlayClick(Vantrel& v) {
    if (v.settings.CONF != kConfCalibration) {
        ++v.counts.overlayClicksRelayed;
        SendToDevice(v, catalogue::kMainOverlayClicked);
        return;
    }
    // Where the click was made, which the cursor may have left while it waited.
    std::optional<platform::Point> at = ClickMadeAt(v.desktop);
    if (!at) at = CursorNow(v.desktop);
    v.desktop.setCursorPos(v.settings.STPX, v.settings.STPY);
    if (!at) return;
    if (at->x == 0 && at->y == 0) v.desktop.endProgram();
    Count(v.counts.messageBoxes, kBoxCalibration);
    v.desktop.messageBox(std::to_string(at->x) + " " + std::to_string(at->y));
}

void PressOverlayClick(Vantrel& v, std::int16_t press) {
    static constexpr FormId kPresses[] = {FormId::frmPress1, FormId::frmPress2, FormId::frmPress3};
    v.state.selectedPress = press;
    Form(v, kPresses[press - 1]).hide();
    for (std::int16_t other = 1; other <= 3; ++other)
        if (other != press) Form(v, kPresses[other - 1]).show();
    frmAddOnLogic(v).show();
    ClickThrough(v);
}

void CustomOverlayClick(Vantrel& v) { WriteRelayText(v, FormId::frmCustom, v.state.selectedPress); }

void AddOnOverlayClick(Vantrel& v) {
    frmAddOnLogic(v).hide();
    frmCustom(v).hide();
    ClickThrough(v);
}

}  // namespace

std::span<const RelayRow> RelayTable() { return kRelayTable; }

void onTxtIncomingChange(Vantrel& v) {
    for (const RelayRow& row : kRelayTable) {
        if (v.txtIncoming.text() != row.text) continue;
        // Emptied before sending, so the same click next time is a change again.
        v.txtIncoming.setText("");
        ++v.counts.overlayClicksRelayed;
        SendToDevice(v, row.message, row.closedPortText);
        return;
    }
}

void onFormClick(Vantrel& v, FormId id) {
    // A click a pass-through sent here goes on with its chain; any other starts afresh.
    PassThrough& pass = v.passThrough;
    pass.handling.clear();
    const auto arrived = std::find_if(pass.onTheirWay.begin(), pass.onTheirWay.end(),
                                      [id](const PassThroughChain& c) { return c.hops.back().target == id; });
    if (arrived != pass.onTheirWay.end()) {
        pass.handling = std::move(arrived->hops);
        pass.onTheirWay.erase(arrived);
    }
    switch (id) {
        case FormId::frmMain: MainOverlayClick(v); break;
        case FormId::frmTwo: WriteRelayText(v, id, 0); break;
        case FormId::frmThree: WriteRelayText(v, id, 0); break;
        case FormId::frmPress1: PressOverlayClick(v, 1); break;
        case FormId::frmPress2: PressOverlayClick(v, 2); break;
        case FormId::frmPress3: PressOverlayClick(v, 3); break;
        case FormId::frmCustom: CustomOverlayClick(v); break;
        case FormId::frmAddOnLogic: AddOnOverlayClick(v); break;
        case FormId::frmPopup: break;  // the popup only informs
    }
}

}  // namespace vantrel
