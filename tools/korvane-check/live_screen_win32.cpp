// The live screen through the Windows backend Vantrel itself runs on: the
// watch points are read with a ScreenContext (GetWindowDC(0), GetPixel,
// ReleaseDC), exactly as a watcher tick reads them. The picture under the
// map is one BitBlt of that same screen context.
#include "tools/korvane-check/live_screen.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/win32/win32_desktop.h"
#include "watch/colour.h"

namespace korvane_check {
namespace {

constexpr int kOneReadRuns = 200;
constexpr int kTickRuns = 50;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Run>
double MillisecondsOf(Run run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

bool Capture(vantrel::win32::Desktop& desktop, Image& image, std::string& error) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) {
        error = "the screen reports a size of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, which cannot be captured";
        return false;
    }
    const vantrel::platform::DeviceContext context = desktop.getWindowDC(0);
    HDC screen = reinterpret_cast<HDC>(context);
    if (!screen) {
        error = "GetWindowDC(0) gave no screen context: " + vantrel::win32::SystemErrorText(::GetLastError());
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool copied = false;
    if (memory && bitmap && bits) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        // SRCCOPY alone, as Vantrel copies: CAPTUREBLT blinks the cursor. A failed
        // GdiFlush means the batched copy did not finish.
        copied = ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
        copied = ::GdiFlush() != FALSE && copied;
        if (copied) {
            image.width = width;
            image.height = height;
            image.rgb.resize(static_cast<std::size_t>(width) * height * 3);
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
                image.rgb[i * 3] = bgra[i * 4 + 2];
                image.rgb[i * 3 + 1] = bgra[i * 4 + 1];
                image.rgb[i * 3 + 2] = bgra[i * 4];
            }
        }
        ::SelectObject(memory, old);
    }
    if (!copied) error = "the screen could not be copied: " + vantrel::win32::SystemErrorText(::GetLastError());
    if (bitmap) ::DeleteObject(bitmap);
    if (memory) ::DeleteDC(memory);
    desktop.releaseDC(0, context);
    return copied;
}

PixelCost Measure(vantrel::win32::Desktop& desktop, std::vector<Pixel> points, const Image& image) {
    if (points.empty()) points.push_back({image.width / 2, image.height / 2});
    PixelCost cost;
    std::vector<double> times;
    {
        vantrel::ScreenContext screen(desktop);
        volatile std::uint32_t sink = screen.pixel(points[0].x, points[0].y);
        for (int i = 0; i < kOneReadRuns; ++i)
            times.push_back(MillisecondsOf([&] { sink = screen.pixel(points[0].x, points[0].y); }));
        (void)sink;
    }
    cost.oneReadMs = Median(times);
    cost.oneReadRuns = kOneReadRuns;
    times.clear();
    for (int i = 0; i < kTickRuns; ++i) {
        times.push_back(MillisecondsOf([&] {
            vantrel::ScreenContext screen(desktop);
            volatile std::uint32_t sink = 0;
            for (int k = 0; k < kTickReads; ++k) {
                const Pixel& p = points[static_cast<std::size_t>(k) % points.size()];
                sink = screen.pixel(p.x, p.y);
            }
            (void)sink;
        }));
    }
    cost.tickMs = Median(times);
    cost.tickRuns = kTickRuns;

    // The measurement Vantrel makes to choose how to read, on the same points.
    std::vector<POINT> at;
    for (const Pixel& p : points) at.push_back(POINT{p.x, p.y});
    std::vector<double> direct, captured;
    bool failed = false, disagree = false;
    for (int i = 0; i < kTickRuns; ++i) {
        const vantrel::win32::PixelWayCosts c = vantrel::win32::ScreenReader::Measure(at);
        direct.push_back(c.pointByPointMicros / 1000.0);
        captured.push_back(c.captureMicros / 1000.0);
        failed = failed || c.captureFailed;
        disagree = disagree || c.waysDisagree;
    }
    vantrel::win32::PixelWayCosts median;
    median.points = static_cast<int>(at.size());
    median.pointByPointMicros = Median(direct) * 1000.0;
    median.captureMicros = Median(captured) * 1000.0;
    median.captureFailed = failed;
    median.waysDisagree = disagree;
    cost.pointByPointMs = Median(direct);
    cost.captureMs = Median(captured);
    cost.captureFailed = failed;
    cost.captureChosen = vantrel::win32::ChoosePixelWay(median) == vantrel::win32::PixelWay::kCapture;
    cost.wayRuns = kTickRuns;
    return cost;
}

}  // namespace

bool CaptureLiveScreen(const std::vector<Pixel>& points, ScreenSource& screen, int& dpi,
                       std::string& error) {
    auto desktop = std::make_shared<vantrel::win32::Desktop>(::GetModuleHandleA(nullptr));
    screen.name = "the live screen";
    screen.live = true;
    if (!Capture(*desktop, screen.image, error)) return false;
    dpi = desktop->dpiX();
    screen.cost = Measure(*desktop, points, screen.image);
    screen.read = [desktop](Pixel p) {
        vantrel::ScreenContext context(*desktop);
        return context.pixel(p.x, p.y);
    };
    return true;
}

}  // namespace korvane_check
