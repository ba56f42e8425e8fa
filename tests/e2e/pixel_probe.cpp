// Reads screen points both ways the Windows backend can serve a watcher's
// tick: one GetPixel a point, and from one capture of the tick's area. Each
// way runs through the backend's own screen contexts with that way forced;
// the capture serves a tick once an earlier tick has shown it the points.
//
//   pixel_probe [window=X,Y,W,H] X,Y [X,Y...]
//
// With window=, the probe first shows a window of its own there (pixels), as
// Vantrel shows its overlays: the capture then serves no point under it.
// Prints "point X Y point-by-point RRGGBB capture RRGGBB" per point
// ("invalid" for GetPixel's invalid colour), then "served-from-capture N".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_desktop.h"

namespace {

std::string Text(COLORREF c) {
    if (c == CLR_INVALID) return "invalid";
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<POINT> points;
    RECT own{};
    bool ownWindow = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "window=", 7) == 0) {
            long w = 0, h = 0;
            if (std::sscanf(argv[i] + 7, "%ld,%ld,%ld,%ld", &own.left, &own.top, &w, &h) != 4) {
                std::fprintf(stderr, "not a window: %s\n", argv[i]);
                return 2;
            }
            own.right = own.left + w;
            own.bottom = own.top + h;
            ownWindow = true;
            continue;
        }
        POINT p{};
        if (std::sscanf(argv[i], "%ld,%ld", &p.x, &p.y) != 2) {
            std::fprintf(stderr, "not a point: %s\n", argv[i]);
            return 2;
        }
        points.push_back(p);
    }
    if (points.empty()) {
        std::fprintf(stderr, "usage: pixel_probe X,Y [X,Y...]\n");
        return 2;
    }
    vantrel::win32::Desktop desktop(::GetModuleHandleA(nullptr));
    vantrel::platform::Platform& platform = desktop;
    vantrel::win32::ScreenReader& reader = desktop.screenReader();
    std::unique_ptr<vantrel::platform::Window> window;
    if (ownWindow) {
        vantrel::platform::WindowDesign design;
        design.name = "probe";
        window = platform.createWindow(design, [] {});
        const double twipsX = 1440.0 / desktop.dpiX(), twipsY = 1440.0 / desktop.dpiY();
        window->setLeft(own.left * twipsX);
        window->setTop(own.top * twipsY);
        window->setWidth((own.right - own.left) * twipsX);
        window->setHeight((own.bottom - own.top) * twipsY);
        window->setVisible(true);
    }

    auto tick = [&](std::vector<std::uint32_t>& out) {
        out.clear();
        auto dc = platform.getWindowDC(0);
        for (const POINT& p : points) out.push_back(platform.getPixel(dc, p.x, p.y));
        platform.releaseDC(0, dc);
    };
    std::vector<std::uint32_t> direct, captured;
    reader.force(vantrel::win32::PixelWay::kPointByPoint);
    tick(direct);
    reader.force(vantrel::win32::PixelWay::kCapture);
    tick(captured);  // shows the reader the area
    const int before = reader.servedFromCapture();
    tick(captured);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::printf("point %ld %ld point-by-point %s capture %s\n", points[i].x, points[i].y,
                    Text(direct[i]).c_str(), Text(captured[i]).c_str());
    }
    std::printf("served-from-capture %d\n", reader.servedFromCapture() - before);
    return 0;
}
