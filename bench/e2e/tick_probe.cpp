// Measures, under the real Windows backend, the cost of one Timer_State tick
// and one Timer4 tick with all 13 watch points configured, against 13 bare
// GetPixel calls on the same screen in the same run, and a Timer_State tick
// with each way of serving its reads forced, side by side. Prints key=value lines
// in microseconds for bench/e2e/bench.py.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/win32/win32_desktop.h"
#include "watch/watchers.h"

namespace {

double Microseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f;
    }();
    return (to.QuadPart - from.QuadPart) * 1e6 / frequency.QuadPart;
}

void Report(const char* name, int reps, const std::function<void()>& run) {
    run();  // the first pass reads every point as changed
    std::vector<double> times;
    for (int i = 0; i < reps; ++i) {
        LARGE_INTEGER a, b;
        ::QueryPerformanceCounter(&a);
        run();
        ::QueryPerformanceCounter(&b);
        times.push_back(Microseconds(a, b));
    }
    std::sort(times.begin(), times.end());
    std::printf("%s_median_us=%.1f\n%s_p95_us=%.1f\n", name, times[times.size() / 2], name,
                times[times.size() * 95 / 100]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 200;
    if (reps < 20) reps = 20;
    vantrel::win32::Desktop desktop(::GetModuleHandleA(nullptr));
    vantrel::Vantrel v{desktop};
    vantrel::Settings& s = v.settings;

    // Thirteen points in a row across the screen; colours that never match,
    // so a tick reads and compares but never reports.
    std::int16_t* xs[13] = {&s.MOL1X, &s.MOL2X, &s.MOL3X, &s.MOL4X, &s.MOL5X,
                            &s.ZON1X, &s.ZON2X, &s.ZON3X, &s.ZON4X, &s.ZON5X,
                            &s.COLAPPLYX, &s.COLMX, &s.FRA3VX};
    std::int16_t* ys[13] = {&s.MOL1Y, &s.MOL2Y, &s.MOL3Y, &s.MOL4Y, &s.MOL5Y,
                            &s.ZON1Y, &s.ZON2Y, &s.ZON3Y, &s.ZON4Y, &s.ZON5Y,
                            &s.COLAPPLYY, &s.COLMY, &s.FRA3VY};
    for (int i = 0; i < 13; ++i) {
        *xs[i] = static_cast<std::int16_t>(40 + 30 * i);
        *ys[i] = 400;
    }
    s.COLA = s.COLI = s.COLR = s.COLM = s.COLAPPLY = s.COLFRA3C = "never";
    v.Timer_State = desktop.createTimer(500, false, [] {});

    using vantrel::win32::PixelWay;
    vantrel::win32::ScreenReader& reader = desktop.screenReader();
    Report("timer_state_tick", reps, [&v] { vantrel::onTimerStateTick(v); });
    Report("timer4_tick", reps, [&v] { vantrel::onTimer4Tick(v); });
    // The way measured for Timer_State's ticks, as Vantrel would choose it here.
    if (auto chosen = reader.chosenFor(*xs[0], *ys[0])) {
        std::printf("chosen_way=%s\nmeasured_point_by_point_us=%.1f\nmeasured_capture_us=%.1f\n",
                    chosen->first == PixelWay::kCapture ? "capture" : "point-by-point",
                    chosen->second.pointByPointMicros, chosen->second.captureMicros);
    }
    reader.force(PixelWay::kPointByPoint);
    Report("timer_state_tick_point_by_point", reps, [&v] { vantrel::onTimerStateTick(v); });
    reader.force(PixelWay::kCapture);
    Report("timer_state_tick_capture", reps, [&v] { vantrel::onTimerStateTick(v); });
    reader.force(std::nullopt);
    Report("getpixel13_with_dc", reps, [&] {
        HDC dc = ::GetWindowDC(nullptr);
        for (int i = 0; i < 13; ++i) ::GetPixel(dc, *xs[i], *ys[i]);
        ::ReleaseDC(nullptr, dc);
    });
    HDC dc = ::GetWindowDC(nullptr);
    Report("getpixel13", reps, [&] {
        for (int i = 0; i < 13; ++i) ::GetPixel(dc, *xs[i], *ys[i]);
    });
    ::ReleaseDC(nullptr, dc);
    return 0;
}
