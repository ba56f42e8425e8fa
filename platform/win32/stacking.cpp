// Vantrel's windows among other programs' windows:
//  - ownWindowsFrontToBack: one EnumWindows, which lists the top-level
//    windows from the front of the z-order to the back; another program's
//    window counts as in front of one of Vantrel's when it is visible, not
//    click-through (WS_EX_TRANSPARENT) and overlaps it;
//  - OnOtherWindowRose: out-of-context WinEvent hooks (EVENT_OBJECT_CREATE,
//    EVENT_OBJECT_SHOW, EVENT_SYSTEM_FOREGROUND) that skip Vantrel's own
//    process and keep only top-level windows; each event posts at most one
//    message, so the events of one window's start are one call, and one that
//    comes while a handler runs is raised after it.
#include <algorithm>

#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {
namespace {

Desktop* g_hooked = nullptr;  // the one Desktop whose hooks are set

struct Listing {
    std::vector<HWND> windows;
};

BOOL CALLBACK AddTopLevel(HWND hwnd, LPARAM listing) {
    reinterpret_cast<Listing*>(listing)->windows.push_back(hwnd);
    return TRUE;
}

bool Overlap(const RECT& a, const RECT& b) {
    RECT both;
    return ::IntersectRect(&both, &a, &b) != FALSE;
}

}  // namespace

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD,
                         DWORD) {
    if (!g_hooked || !hwnd || object != OBJID_WINDOW || child != CHILDID_SELF) return;
    if (event != EVENT_OBJECT_CREATE && event != EVENT_OBJECT_SHOW &&
        event != EVENT_SYSTEM_FOREGROUND)
        return;
    if (::GetAncestor(hwnd, GA_ROOT) != hwnd) return;  // a control, not a top-level window
    g_hooked->onOtherWindowEvent();
}

void Desktop::setOnOtherWindowRose(std::function<void()> handler) {
    onOtherWindowRose_ = std::move(handler);
    if (showHook_ || !onOtherWindowRose_) return;
    g_hooked = this;
    constexpr DWORD kFlags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    showHook_ = ::SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, &OnWinEvent, 0,
                                  0, kFlags);
    foregroundHook_ = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr,
                                        &OnWinEvent, 0, 0, kFlags);
}

void Desktop::onOtherWindowEvent() {
    if (otherRosePosted_) return;
    otherRosePosted_ = true;
    otherRoseHeld_ = false;
    ::PostMessageA(messageWindow_, kMsgOtherWindowRose, 0, 0);
}

void Desktop::onOtherWindowRoseMessage() {
    otherRosePosted_ = false;
    // A message box's loop delivers this too: the rise waits for the handler's end.
    if (!deliver(onOtherWindowRose_)) otherRoseHeld_ = true;
}

std::vector<platform::StackedWindow> Desktop::ownWindowsFrontToBack() {
    Listing listing;
    ::EnumWindows(&AddTopLevel, reinterpret_cast<LPARAM>(&listing));
    auto own = [this](HWND hwnd) {
        return std::find(ownWindows_.begin(), ownWindows_.end(), hwnd) != ownWindows_.end();
    };
    // Only what stands in front of Vantrel's last visible window matters.
    std::size_t end = 0;
    for (std::size_t i = 0; i < listing.windows.size(); ++i)
        if (own(listing.windows[i]) && ::IsWindowVisible(listing.windows[i])) end = i + 1;
    std::vector<platform::StackedWindow> stack;
    std::vector<RECT> inFront;  // other programs' windows met so far
    for (std::size_t i = 0; i < end; ++i) {
        HWND hwnd = listing.windows[i];
        if (!::IsWindowVisible(hwnd)) continue;
        RECT r{};
        if (!::GetWindowRect(hwnd, &r) || ::IsRectEmpty(&r)) continue;
        if (!own(hwnd)) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(hwnd, &process);
            // Vantrel's message boxes are no other program's.
            if (process != ::GetCurrentProcessId() &&
                !(::GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT))
                inFront.push_back(r);
            continue;
        }
        const bool covered =
            std::any_of(inFront.begin(), inFront.end(), [&](const RECT& o) { return Overlap(o, r); });
        stack.push_back({reinterpret_cast<platform::WindowHandle>(hwnd), covered});
    }
    return stack;
}

}  // namespace vantrel::win32
