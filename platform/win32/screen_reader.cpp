#include "platform/win32/screen_reader.h"

#include <wtsapi32.h>

#include <string>

#include "platform/platform.h"

namespace vantrel::win32 {
namespace {

double Micros(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1e6 / static_cast<double>(frequency);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t;
}

RECT VirtualScreen() {
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{left, top, left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void Extend(RECT& area, int x, int y) {
    if (::IsRectEmpty(&area)) {
        area = RECT{x, y, x + 1, y + 1};
        return;
    }
    if (x < area.left) area.left = x;
    if (y < area.top) area.top = y;
    if (x >= area.right) area.right = x + 1;
    if (y >= area.bottom) area.bottom = y + 1;
}

ScreenRect AsScreenRect(const RECT& r) { return ScreenRect{r.left, r.top, r.right, r.bottom}; }

COLORREF PixelOrNoColour(HDC dc, int x, int y, const RECT& screen) {
    return ScreenReading(::GetPixel(dc, x, y), AsScreenRect(screen), x, y);
}

// Whether the desktop this thread draws on takes the input now; not while
// the station is locked or the secure desktop is shown.
std::wstring DesktopName(HDESK desktop) {
    wchar_t text[256] = {};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(desktop, UOI_NAME, text, sizeof text - sizeof text[0], &needed))
        return std::wstring();
    return std::wstring(text);
}

bool OnTheInputDesktop() {
    // The thread's desktop is the one it was started on, for good.
    static const std::wstring own = DesktopName(::GetThreadDesktop(::GetCurrentThreadId()));
    HDESK input = ::OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!input) return false;
    const std::wstring inputName = DesktopName(input);
    ::CloseDesktop(input);
    return !inputName.empty() && inputName == own;
}

// Whether this process's session is connected and the active one: a
// disconnected session still has its input desktop, and reads black. True
// when it cannot be told. wtsapi32 is loaded at the first need only.
bool SessionActive() {
    using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
    using Free = void(WINAPI*)(PVOID);
    static const HMODULE wts = ::LoadLibraryW(L"wtsapi32.dll");
    static const auto query = wts ? reinterpret_cast<Query>(reinterpret_cast<void*>(
                                        ::GetProcAddress(wts, "WTSQuerySessionInformationW")))
                                  : nullptr;
    static const auto release = wts ? reinterpret_cast<Free>(reinterpret_cast<void*>(
                                          ::GetProcAddress(wts, "WTSFreeMemory")))
                                    : nullptr;
    if (!query || !release) return true;
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (!query(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSConnectState, &buffer, &bytes) ||
        !buffer)
        return true;
    const bool active = bytes < sizeof(INT) || *reinterpret_cast<const INT*>(buffer) == WTSActive;
    release(buffer);
    return active;
}

BOOL CALLBACK AddVisibleWindow(HWND hwnd, LPARAM windows) {
    RECT r{};
    if (::IsWindowVisible(hwnd) && ::GetWindowRect(hwnd, &r) && !::IsRectEmpty(&r))
        reinterpret_cast<std::vector<ScreenRect>*>(windows)->push_back(AsScreenRect(r));
    return TRUE;
}

// The rectangles of this thread's visible top-level windows: Vantrel's own.
std::vector<ScreenRect> OwnVisibleWindows() {
    std::vector<ScreenRect> windows;
    ::EnumThreadWindows(::GetCurrentThreadId(), &AddVisibleWindow,
                        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// A capture taken and timed; false in `ok` when it failed.
double TimedCapture(ScreenCapture& capture, HDC screen, const RECT& area, bool& ok) {
    const LARGE_INTEGER a = Now();
    ok = capture.take(screen, area);
    return Micros(a, Now());
}

}  // namespace

// --- ScreenCapture -----------------------------------------------------------

ScreenCapture::~ScreenCapture() { free(); }

void ScreenCapture::free() {
    if (memory_ && previous_) ::SelectObject(memory_, previous_);
    if (bitmap_) ::DeleteObject(bitmap_);
    if (memory_) ::DeleteDC(memory_);
    memory_ = nullptr;
    bitmap_ = nullptr;
    previous_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
    valid_ = false;
}

bool ScreenCapture::take(HDC screen, const RECT& area) {
    valid_ = false;
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    if (width != width_ || height != height_ || !memory_) {
        free();
        memory_ = ::CreateCompatibleDC(screen);
        if (!memory_) return false;
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_ = ::CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!bitmap_ || !bits) {
            free();
            return false;
        }
        previous_ = ::SelectObject(memory_, bitmap_);
        bits_ = static_cast<const std::uint32_t*>(bits);
        width_ = width;
        height_ = height;
    }
    // SRCCOPY alone: CAPTUREBLT hides and shows the cursor on every copy.
    const bool copied =
        ::BitBlt(memory_, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
    // The bits are the system's to write until the flush, and a batched
    // failure is reported only there.
    if (!::GdiFlush() || !copied) return false;
    area_ = area;
    valid_ = true;
    return true;
}

bool ScreenCapture::holds(int x, int y) const { return valid_ && Inside(area_, x, y); }

COLORREF ScreenCapture::at(int x, int y) const {
    // A 32-bit DIB holds 0x00RRGGBB.
    const std::uint32_t p = bits_[static_cast<std::size_t>(y - area_.top) * width_ + (x - area_.left)];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// --- ScreenReader ------------------------------------------------------------

HDC ScreenReader::open() {
    // The ticks' context is made once and kept: under Wine each new screen
    // context costs X requests and a read of the X resources.
    if (!kept_) kept_ = ::GetWindowDC(nullptr);
    // Only one tick at a time is served from a capture; another context
    // reads point by point.
    HDC dc = dc_ || !kept_ ? ::GetWindowDC(nullptr) : kept_;
    if (dc && dc == kept_) {
        dc_ = dc;
        // Once, and again after a change of the displays: under Wine each
        // GetSystemMetrics of the virtual screen is three trips to the server.
        if (!screenKnown_) screen_ = VirtualScreen();
        screenKnown_ = true;
        readableKnown_ = false;
        kind_ = nullptr;
        points_ = 0;
        tickArea_ = RECT{};
        pointByPointMicros_ = 0;
        samples_.clear();
        captureTried_ = captured_ = captureFailed_ = measuring_ = false;
    }
    return dc;
}

void ScreenReader::beginTick(int x, int y) {
    if (kinds_.size() > 32) kinds_.clear();  // points moved by many reloads
    kind_ = &kinds_[{x, y}];
    // Each kind keeps its own bitmap: kinds of other sizes taking turns would
    // otherwise make a new one at every tick.
    if (!kind_->capture) kind_->capture = std::make_unique<ScreenCapture>();
    measuring_ = !forced_ &&
                 (!kind_->measured ||
                  ::GetTickCount64() - kind_->measuredAt >= kPixelWayMeasuredEveryMs);
}

COLORREF ScreenReader::read(HDC dc, int x, int y) {
    if (!dc || dc != dc_) return PixelOrNoColour(dc, x, y, VirtualScreen());
    if (points_++ == 0) beginTick(x, y);
    const bool onScreen = Inside(screen_, x, y);
    if (onScreen) Extend(tickArea_, x, y);

    if (measuring_) {
        const LARGE_INTEGER a = Now();
        const COLORREF c = ::GetPixel(dc, x, y);
        pointByPointMicros_ += Micros(a, Now());
        if (onScreen) samples_.push_back({x, y, c});
        return ScreenReading(c, AsScreenRect(screen_), x, y);
    }
    const PixelWay way = forced_ ? *forced_ : kind_->way;
    if (way == PixelWay::kCapture && onScreen) return fromCapture(dc, x, y);
    return PixelOrNoColour(dc, x, y, screen_);
}

COLORREF ScreenReader::fromCapture(HDC dc, int x, int y) {
    if (!captureTried_) {
        captureTried_ = true;
        ownWindows_ = OwnVisibleWindows();
        captured_ = !::IsRectEmpty(&kind_->area) && kind_->capture->take(dc, kind_->area);
        captureFailed_ = !captured_ && !::IsRectEmpty(&kind_->area);
    }
    if (captured_ && kind_->capture->holds(x, y) &&
        CaptureMayServe(AsScreenRect(screen_), ownWindows_, x, y)) {
        ++servedFromCapture_;
        return kind_->capture->at(x, y);
    }
    return PixelOrNoColour(dc, x, y, screen_);
}

bool ScreenReader::readable(HDC dc) {
    if (!dc || dc != dc_) return OnTheInputDesktop() && SessionActive();
    if (!readableKnown_) readable_ = OnTheInputDesktop() && SessionActive();
    readableKnown_ = true;
    return readable_;
}

void ScreenReader::endTick(HDC dc) {
    if (!kind_) return;
    if (measuring_) {
        // A screen that cannot be read measures nothing; the next tick that can will.
        if (!readable(dc)) return;
        // The area starts afresh, so points moved by a reload do not keep it wide.
        kind_->area = tickArea_;
        PixelWayCosts costs;
        costs.points = points_;
        costs.pointByPointMicros = pointByPointMicros_;
        bool ok = false;
        costs.captureMicros = TimedCapture(*kind_->capture, dc, kind_->area, ok);
        costs.captureFailed = !ok;
        for (const Sample& p : samples_) {
            if (!ok || !kind_->capture->holds(p.x, p.y) || kind_->capture->at(p.x, p.y) == p.pixel)
                continue;
            // Read again: the host may have drawn there between the two reads.
            if (::GetPixel(dc, p.x, p.y) != kind_->capture->at(p.x, p.y)) costs.waysDisagree = true;
        }
        kind_->way = ChoosePixelWay(costs);
        kind_->costs = costs;
        kind_->measured = true;
        kind_->measuredAt = ::GetTickCount64();
        return;
    }
    ::UnionRect(&kind_->area, &kind_->area, &tickArea_);
    if (captureFailed_ && !forced_) kind_->way = PixelWay::kPointByPoint;
}

int ScreenReader::close(HDC dc) {
    if (dc && dc == kept_) {
        if (dc == dc_) endTick(dc);
        dc_ = nullptr;
        kind_ = nullptr;
        return 1;  // kept for the next tick
    }
    return ::ReleaseDC(nullptr, dc);
}

ScreenReader::~ScreenReader() {
    if (kept_) ::ReleaseDC(nullptr, kept_);
}

std::optional<std::pair<PixelWay, PixelWayCosts>> ScreenReader::chosenFor(int x, int y) const {
    auto it = kinds_.find({x, y});
    if (it == kinds_.end() || !it->second.measured) return std::nullopt;
    return std::make_pair(it->second.way, it->second.costs);
}

std::optional<std::pair<PixelWay, PixelWayCosts>> ScreenReader::chosenForBusiest() const {
    std::optional<std::pair<PixelWay, PixelWayCosts>> busiest;
    for (const auto& [at, kind] : kinds_)
        if (kind.measured && (!busiest || kind.costs.points > busiest->second.points))
            busiest = std::make_pair(kind.way, kind.costs);
    return busiest;
}

PixelWayCosts ScreenReader::Measure(const std::vector<POINT>& points) {
    PixelWayCosts costs;
    HDC dc = ::GetWindowDC(nullptr);
    if (!dc) {
        costs.captureFailed = true;
        return costs;
    }
    const RECT screen = VirtualScreen();
    RECT area{};
    std::vector<COLORREF> read(points.size());
    const LARGE_INTEGER a = Now();
    for (std::size_t i = 0; i < points.size(); ++i) read[i] = ::GetPixel(dc, points[i].x, points[i].y);
    costs.pointByPointMicros = Micros(a, Now());
    for (const POINT& p : points)
        if (Inside(screen, p.x, p.y)) Extend(area, p.x, p.y);
    costs.points = static_cast<int>(points.size());
    ScreenCapture capture;
    bool ok = false;
    costs.captureMicros = TimedCapture(capture, dc, area, ok);
    costs.captureFailed = !ok;
    for (std::size_t i = 0; ok && i < points.size(); ++i) {
        const POINT& p = points[i];
        if (capture.holds(p.x, p.y) && capture.at(p.x, p.y) != read[i] &&
            ::GetPixel(dc, p.x, p.y) != capture.at(p.x, p.y))
            costs.waysDisagree = true;
    }
    ::ReleaseDC(nullptr, dc);
    return costs;
}

}  // namespace vantrel::win32
