// Toolkit windows (forms):
//  - one top-level WS_POPUP window per form: no border, no caption bar,
//    WS_EX_TOOLWINDOW with a hidden owner so it never shows in the task bar;
//    created hidden at the system's default place and its designed size;
//  - Left/Top/Width/Height in twips, converted at the screen's DPI;
//  - Visible: a hidden window is shown with SW_SHOWNA and raised to the top
//    of its band, never activated (SW_SHOWNOACTIVATE alone would leave it
//    where it was in the z-order); hidden with SW_HIDE; topmost and layered
//    state are the core's own SetWindowPos/SetWindowLongA calls;
//  - WindowState 2 covers the whole screen;
//  - Click: a left press and release on the window (Image1 is drawn on the
//    window itself, so a click on it is a click on the window);
//  - Image1 through the system picture loader (OleLoadPicture), Label1 and
//    the background colour drawn in WM_PAINT.
#include "platform/win32/forms.h"

#include <ole2.h>
#include <olectl.h>
#include <windowsx.h>

#include <cmath>

namespace vantrel::win32 {
namespace {

constexpr char kFormClass[] = "VantrelForm";
constexpr double kTwipsPerInch = 1440.0;

void RegisterFormClass(HINSTANCE instance, WNDPROC proc) {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kFormClass;
    ::RegisterClassExA(&wc);
    registered = true;
}

// The picture's own size, in HIMETRIC.
bool PictureExtent(IPicture* picture, OLE_XSIZE_HIMETRIC& w, OLE_YSIZE_HIMETRIC& h) {
    return picture && SUCCEEDED(picture->get_Width(&w)) && SUCCEEDED(picture->get_Height(&h));
}

}  // namespace

Win32Window::Win32Window(Desktop& desktop, const platform::WindowDesign& design,
                         std::function<void()> onClick)
    : desktop_(desktop), design_(design), onClick_(std::move(onClick)) {
    RegisterFormClass(desktop_.instance(), &Win32Window::WindowProc);
    if (design_.hasBackground) background_ = ::CreateSolidBrush(design_.background);
    if (design_.hasLabel) {
        int height = -static_cast<int>(std::lround(design_.label.fontPoints * desktop_.dpiY() / 72.0));
        labelFont_ = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                   design_.label.fontName.c_str());
    }
    width_ = design_.width;
    height_ = design_.height;
    imageWidth_ = design_.imageWidth;
    imageHeight_ = design_.imageHeight;
    hwnd_ = ::CreateWindowExA(WS_EX_TOOLWINDOW, kFormClass, design_.caption.c_str(), WS_POPUP,
                              CW_USEDEFAULT, CW_USEDEFAULT, toPixelsX(width_), toPixelsY(height_),
                              desktop_.ownerWindow(), nullptr, desktop_.instance(), this);
    if (!hwnd_) {
        // The seam promises a window; without one there is no Vantrel to run.
        const std::string text = "Vantrel cannot create its window " + design_.name + ": " +
                                 SystemErrorText(::GetLastError());
        ::MessageBoxA(nullptr, text.c_str(), "Vantrel", MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND);
        ::TerminateProcess(::GetCurrentProcess(), 1);
    }
    RECT r{};
    ::GetWindowRect(hwnd_, &r);
    left_ = r.left * kTwipsPerInch / desktop_.dpiX();
    top_ = r.top * kTwipsPerInch / desktop_.dpiY();
}

Win32Window::~Win32Window() {
    if (hwnd_) ::DestroyWindow(hwnd_);
    if (picture_) picture_->Release();
    if (background_) ::DeleteObject(background_);
    if (labelFont_) ::DeleteObject(labelFont_);
}

int Win32Window::toPixelsX(double twips) const {
    return platform::TwipsToPixels(twips, desktop_.dpiX());
}

int Win32Window::toPixelsY(double twips) const {
    return platform::TwipsToPixels(twips, desktop_.dpiY());
}

void Win32Window::setLeft(double twips) {
    left_ = twips;
    applyGeometry();
}

void Win32Window::setTop(double twips) {
    top_ = twips;
    applyGeometry();
}

void Win32Window::setWidth(double twips) {
    width_ = twips;
    applyGeometry();
}

void Win32Window::setHeight(double twips) {
    height_ = twips;
    applyGeometry();
}

void Win32Window::applyGeometry() {
    int x = toPixelsX(left_), y = toPixelsY(top_);
    int w = toPixelsX(width_), h = toPixelsY(height_);
    if (state_ == platform::kWindowStateMaximised) {
        // The place and size are kept for when the window is normal again.
        x = 0;
        y = 0;
        w = ::GetSystemMetrics(SM_CXSCREEN);
        h = ::GetSystemMetrics(SM_CYSCREEN);
    }
    ::SetWindowPos(hwnd_, nullptr, x, y, w < 0 ? 0 : w, h < 0 ? 0 : h,
                   SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

bool Win32Window::visible() const { return ::IsWindowVisible(hwnd_) != FALSE; }

void Win32Window::setVisible(bool visible) {
    if (!visible) {
        ::ShowWindow(hwnd_, SW_HIDE);
        return;
    }
    // Raising a window that is already visible would reorder overlays that
    // the core only meant to keep shown.
    if (::IsWindowVisible(hwnd_)) return;
    ::ShowWindow(hwnd_, SW_SHOWNA);
    // Wine leaves an owned topmost window where it is for HWND_TOP; naming
    // the band raises it on both.
    const bool topmost = (::GetWindowLongA(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    ::SetWindowPos(hwnd_, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void Win32Window::setWindowState(std::int16_t state) {
    state_ = state == platform::kWindowStateMaximised ? platform::kWindowStateMaximised
                                                      : platform::kWindowStateNormal;
    applyGeometry();
}

bool Win32Window::loadPicture(const std::string& relativeFile) {
    HANDLE file = ::CreateFileA(relativeFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    IPicture* loaded = nullptr;
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (64LL << 20)) {
        DWORD bytes = static_cast<DWORD>(size.QuadPart);
        HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
        void* data = memory ? ::GlobalLock(memory) : nullptr;
        DWORD read = 0;
        bool ok = data && ::ReadFile(file, data, bytes, &read, nullptr) && read == bytes;
        if (data) ::GlobalUnlock(memory);
        IStream* stream = nullptr;
        // The stream frees the memory when it is released.
        if (ok && SUCCEEDED(::CreateStreamOnHGlobal(memory, TRUE, &stream))) {
            memory = nullptr;
            if (FAILED(::OleLoadPicture(stream, static_cast<LONG>(bytes), FALSE, IID_IPicture,
                                        reinterpret_cast<void**>(&loaded)))) {
                loaded = nullptr;
            }
            stream->Release();
        }
        if (memory) ::GlobalFree(memory);
    }
    ::CloseHandle(file);
    if (!loaded) return false;
    if (picture_) picture_->Release();
    picture_ = loaded;
    ::InvalidateRect(hwnd_, nullptr, TRUE);
    return true;
}

void Win32Window::setImageSize(double widthTwips, double heightTwips) {
    imageWidth_ = widthTwips;
    imageHeight_ = heightTwips;
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32Window::setImageVisible(bool visible) {
    imageVisible_ = visible;
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32Window::paint(HDC dc) {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    ::FillRect(dc, &client, background_ ? background_ : ::GetSysColorBrush(COLOR_BTNFACE));

    OLE_XSIZE_HIMETRIC pw = 0;
    OLE_YSIZE_HIMETRIC ph = 0;
    if (design_.hasImage && imageVisible_ && PictureExtent(picture_, pw, ph)) {
        picture_->Render(dc, 0, 0, toPixelsX(imageWidth_), toPixelsY(imageHeight_), 0, ph, pw,
                         -ph, nullptr);
    }

    if (design_.hasLabel) {
        const platform::LabelDesign& label = design_.label;
        RECT r{toPixelsX(label.left), toPixelsY(label.top),
               toPixelsX(label.left + label.width), toPixelsY(label.top + label.height)};
        HBRUSH brush = ::CreateSolidBrush(label.background);
        ::FillRect(dc, &r, brush);
        ::DeleteObject(brush);
        HGDIOBJ oldFont = labelFont_ ? ::SelectObject(dc, labelFont_) : nullptr;
        ::SetTextColor(dc, label.foreground);
        ::SetBkMode(dc, TRANSPARENT);
        ::DrawTextA(dc, label.caption.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_NOPREFIX);
        if (oldFont) ::SelectObject(dc, oldFont);
    }
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    if (!self->hwnd_) self->hwnd_ = hwnd;  // messages sent while CreateWindowEx runs
    return self->handle(msg, wParam, lParam);
}

LRESULT Win32Window::handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_MOUSEACTIVATE:
            // An overlay never takes the focus from the host application.
            return MA_NOACTIVATE;
        case WM_LBUTTONDOWN:
            buttonDown_ = true;
            downGeneration_ = desktop_.modalGeneration();
            return 0;
        case WM_LBUTTONUP:
            if (buttonDown_ && downGeneration_ == desktop_.modalGeneration() &&
                !desktop_.handlerRunning()) {
                buttonDown_ = false;
                // Where the release was made, not where the cursor is once the click is handled.
                const DWORD pos = ::GetMessagePos();
                desktop_.deliverClick(onClick_, POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)});
            }
            buttonDown_ = false;
            return 0;
        case WM_ERASEBKGND:
            return 1;  // all drawn in WM_PAINT
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = ::BeginPaint(hwnd_, &ps);
            paint(dc);
            ::EndPaint(hwnd_, &ps);
            return 0;
        }
        case WM_CLOSE:
            return 0;  // no way to close an overlay but the program's end
        case WM_DISPLAYCHANGE:
            desktop_.screenReader().screenChanged();
            return ::DefWindowProcA(hwnd_, msg, wParam, lParam);
        default:
            return ::DefWindowProcA(hwnd_, msg, wParam, lParam);
    }
}

}  // namespace vantrel::win32
