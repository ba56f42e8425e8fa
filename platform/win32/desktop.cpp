// The desktop calls of the seam, passed straight through:
//  - GetWindowDC, ReleaseDC, GetPixel (the screen's through ScreenReader,
//    which may serve a tick's reads from one capture);
//  - GetCursorPos, SetCursorPos, and mouse_event as SendInput: a button
//    event after the handler set the cursor carries that point;
//  - SetWindowPos (never activating), GetWindowLongA, SetWindowLongA,
//    SetLayeredWindowAttributes;
//  - Sleep.
// And the frame around them: the message window that carries the timers and
// the serial notifications, the hidden owner of the overlays, the screen's
// DPI, one handler at a time, and the message loop.
#include <ole2.h>

#include "platform/win32/click_point.h"
#include "platform/win32/forms.h"
#include "platform/win32/serial_port.h"
#include "platform/win32/timers.h"
#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {
namespace {

constexpr char kMessageClass[] = "VantrelMessages";
constexpr char kOwnerClass[] = "VantrelOwner";

HWND AsHwnd(platform::WindowHandle h) { return reinterpret_cast<HWND>(h); }

// A close request (taskkill without /F) would destroy the owner and every overlay with it,
// and leave Vantrel running unseen: like the overlays, it is refused.
LRESULT CALLBACK OwnerWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) return 0;
    return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

Desktop::Desktop(HINSTANCE instance) : Desktop(instance, SystemSerialApi()) {}

Desktop::Desktop(HINSTANCE instance, const SerialApi& serialApi)
    : instance_(instance), random_(::GetTickCount()) {
    // The picture loader is a COM object.
    comInitialised_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

    HDC screen = ::GetDC(nullptr);
    dpiX_ = ::GetDeviceCaps(screen, LOGPIXELSX);
    dpiY_ = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    if (dpiX_ <= 0) dpiX_ = 96;
    if (dpiY_ <= 0) dpiY_ = 96;

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Desktop::MessageWindowProc;
    wc.hInstance = instance_;
    wc.lpszClassName = kMessageClass;
    ::RegisterClassExA(&wc);
    messageWindow_ = ::CreateWindowExA(0, kMessageClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance_, this);

    WNDCLASSEXA owner{};
    owner.cbSize = sizeof owner;
    owner.lpfnWndProc = &OwnerWindowProc;
    owner.hInstance = instance_;
    owner.lpszClassName = kOwnerClass;
    ::RegisterClassExA(&owner);
    ownerWindow_ = ::CreateWindowExA(WS_EX_TOOLWINDOW, kOwnerClass, "", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, instance_, nullptr);

    serial_ = std::make_unique<Win32Serial>(*this, serialApi);
}

Desktop::~Desktop() {
    if (showHook_) ::UnhookWinEvent(showHook_);
    if (foregroundHook_) ::UnhookWinEvent(foregroundHook_);
    serial_.reset();
    if (ownerWindow_) ::DestroyWindow(ownerWindow_);
    if (messageWindow_) ::DestroyWindow(messageWindow_);
    if (comInitialised_) ::CoUninitialize();
}

bool Desktop::deliver(const std::function<void()>& handler) {
    if (handlerDepth_ > 0 || !handler) return false;
    ++handlerDepth_;
    handler();
    --handlerDepth_;
    clickPoint_.reset();
    clickScreen_.reset();
    if (serial_->heldNotifications()) ::PostMessageA(messageWindow_, kMsgSerialRetry, 0, 0);
    if (otherRoseHeld_) onOtherWindowEvent();
    return true;
}

bool Desktop::deliverClick(const std::function<void()>& handler, POINT at) {
    if (handlerDepth_ > 0) return false;
    messagePos_ = at;
    const bool ran = deliver(handler);
    messagePos_.reset();
    return ran;
}

int Desktop::runMessageLoop() {
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

UINT_PTR Desktop::registerTimer(Win32Timer* timer) {
    UINT_PTR id = nextTimerId_++;
    if (nextTimerId_ == 0 || nextTimerId_ == kBoxWatchTimerId) nextTimerId_ = 1;
    timers_[id] = timer;
    return id;
}

void Desktop::unregisterTimer(UINT_PTR id) { timers_.erase(id); }

void Desktop::onTimerMessage(UINT_PTR id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;  // left over from before a stop
    it->second->tick();
}

LRESULT CALLBACK Desktop::MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Desktop*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self) {
        switch (msg) {
            case WM_TIMER:
                if (wParam == kBoxWatchTimerId) {
                    self->onBoxWatch();
                } else {
                    self->onTimerMessage(wParam);
                }
                return 0;
            case kMsgSerialReceived: self->serial_->onReceivedMessage(); return 0;
            case kMsgSerialSent: self->serial_->onSentMessage(wParam); return 0;
            case kMsgSerialRetry: self->serial_->raiseHeldNotifications(); return 0;
            case kMsgSerialLineGone: self->serial_->onLineGone(wParam); return 0;
            case kMsgOtherWindowRose: self->onOtherWindowRoseMessage(); return 0;
            case kMsgSerialOpened: self->serial_->onOpenedMessage(wParam); return 0;
            default: break;
        }
    }
    return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

// --- desktop calls -------------------------------------------------------

platform::DeviceContext Desktop::getWindowDC(platform::WindowHandle hWnd) {
    HDC dc = hWnd ? ::GetWindowDC(AsHwnd(hWnd)) : screen_.open();
    return reinterpret_cast<platform::DeviceContext>(dc);
}

int Desktop::releaseDC(platform::WindowHandle hWnd, platform::DeviceContext dc) {
    if (!hWnd) return screen_.close(reinterpret_cast<HDC>(dc));
    return ::ReleaseDC(AsHwnd(hWnd), reinterpret_cast<HDC>(dc));
}

std::uint32_t Desktop::getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) {
    return screen_.read(reinterpret_cast<HDC>(dc), x, y);
}

bool Desktop::screenReadable(platform::DeviceContext dc) {
    return screen_.readable(reinterpret_cast<HDC>(dc));
}

bool Desktop::getCursorPos(platform::Point& point) {
    POINT p{};
    if (!::GetCursorPos(&p)) return false;
    point.x = p.x;
    point.y = p.y;
    return true;
}

bool Desktop::getMessagePos(platform::Point& point) {
    if (!messagePos_) return false;
    point.x = messagePos_->x;
    point.y = messagePos_->y;
    return true;
}

bool Desktop::setCursorPos(std::int32_t x, std::int32_t y) {
    clickPoint_ = POINT{x, y};
    return ::SetCursorPos(x, y) != FALSE;
}

platform::WindowHandle Desktop::windowFromPoint(std::int32_t x, std::int32_t y) {
    HWND hit = ::WindowFromPoint(POINT{x, y});
    if (!hit) return 0;
    HWND root = ::GetAncestor(hit, GA_ROOT);
    DWORD process = 0;
    ::GetWindowThreadProcessId(root, &process);
    if (process != ::GetCurrentProcessId()) return 0;
    return reinterpret_cast<platform::WindowHandle>(root);
}

// A click carries its point: SetCursorPos and then a press "at the cursor"
// presses wherever anything moved the cursor in between: the operator's hand,
// or under Wine the host's own window, which reports the pointer's old place
// as a move when the overlay above it moves out of the way. So each button
// event after the handler set the cursor goes in as one input with the
// position in it, in physical pixels normalised over every screen.
bool Desktop::mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                         std::uintptr_t extraInfo) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = static_cast<DWORD>(data);
    input.mi.dwFlags = flags;
    input.mi.dwExtraInfo = static_cast<ULONG_PTR>(extraInfo);
    if (clickPoint_ && (flags & (MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP))) {
        // Read once a handler: each read looks the screens up anew.
        if (!clickScreen_) {
            clickScreen_ = VirtualScreen{::GetSystemMetrics(SM_XVIRTUALSCREEN),
                                         ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                                         ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                         ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
        }
        const NormalisedPoint at = NormaliseClickPoint(clickPoint_->x, clickPoint_->y, *clickScreen_);
        input.mi.dx = at.x;
        input.mi.dy = at.y;
        input.mi.dwFlags |= MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    return ::SendInput(1, &input, sizeof input) == 1;
}

bool Desktop::setWindowPos(platform::WindowHandle hWnd, std::intptr_t insertAfter, std::int32_t x,
                           std::int32_t y, std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
    return ::SetWindowPos(AsHwnd(hWnd), reinterpret_cast<HWND>(insertAfter), x, y, cx, cy,
                          platform::EffectiveWindowPosFlags(flags)) != FALSE;
}

std::int32_t Desktop::getWindowLongA(platform::WindowHandle hWnd, std::int32_t index) {
    return ::GetWindowLongA(AsHwnd(hWnd), index);
}

std::int32_t Desktop::setWindowLongA(platform::WindowHandle hWnd, std::int32_t index,
                                     std::int32_t value) {
    return ::SetWindowLongA(AsHwnd(hWnd), index, value);
}

bool Desktop::setLayeredWindowAttributes(platform::WindowHandle hWnd, std::uint32_t colourKey,
                                         std::uint8_t alpha, std::uint32_t flags) {
    return ::SetLayeredWindowAttributes(AsHwnd(hWnd), colourKey, alpha, flags) != FALSE;
}

void Desktop::sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// --- toolkit -------------------------------------------------------------

std::unique_ptr<platform::Window> Desktop::createWindow(const platform::WindowDesign& design,
                                                        std::function<void()> onClick) {
    auto window = std::make_unique<Win32Window>(*this, design, std::move(onClick));
    ownWindows_.push_back(reinterpret_cast<HWND>(window->hWnd()));
    return window;
}

std::unique_ptr<platform::Timer> Desktop::createTimer(std::int32_t intervalMs, bool enabled,
                                                      std::function<void()> onTick) {
    return std::make_unique<Win32Timer>(*this, intervalMs, enabled, std::move(onTick));
}

platform::SerialControl& Desktop::serial() { return *serial_; }

}  // namespace vantrel::win32
