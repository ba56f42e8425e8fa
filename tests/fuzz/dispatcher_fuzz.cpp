// libFuzzer target: arbitrary serial byte streams for the command dispatcher
// of a running Vantrel on the simulated desktop, mixed with colour changes,
// overlay clicks and the device going away. After every event the program
// either ended through the closed-port rule or still holds every rule of
// tests/soak/invariants.h; a broken rule aborts, which libFuzzer records.
//
// The input is a little program, one operation per byte:
//   first byte             FRA of the station: 1, 2 or 3
//   op & 7 in 0..3         1 + ((op >> 3) & 7) bytes arrive now; then the clock
//                          moves on by op >> 6 ms (under 2 ms: one burst)
//   op & 7 == 4            the clock moves on by 4 * next byte ms
//   op & 7 == 5            watch point (next byte % 13) shows colour (next byte)
//   op & 7 == 6            the operator clicks a window (next byte % 9)
//   op & 7 == 7            with op & 8, the device goes away (the port closes
//                          and is reopened once it is back) or comes back;
//                          without, every later write fails
// Then two more simulated seconds pass with nothing new.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/sim/sim_desktop.h"
#include "tests/soak/invariants.h"
#include "tests/soak/observed_desktop.h"

namespace {

using vantrel::soak::Station;

constexpr int kTwips = 15;
constexpr std::int64_t kLongestRunMs = 120'000;

// A small screen keeps each run quick. Overlays in a row from y 50, watch
// points below them, click points lower still; nothing lies in the top left
// corner, where a mold sequence stacks the overlays for a moment.
constexpr int kScreenWidth = 256, kScreenHeight = 192;

Station FuzzStation(char frames) {
    Station s;
    s.set("AUTOCONN", 1);
    s.set("CP", "1");
    s.set("FRA", std::string(1, frames));
    s.set("CONF", 0);
    const auto window = [&](const char* l, const char* t, const char* w, const char* h, int x,
                            int y, int width, int height) {
        s.set(l, x * kTwips);
        s.set(t, y * kTwips);
        if (w) s.set(w, width * kTwips);
        if (h) s.set(h, height * kTwips);
    };
    window("PL", "PT", "FW", "FH", 5, 50, 50, 38);
    window("PL2", "PT2", "FW2", "FH2", 60, 50, 50, 25);
    window("PL3", "PT3", "FW3", "FH3", 115, 50, 50, 25);
    window("PRESSCLK1X", "PRESSCLK1Y", "PRESSCLKW", "PRESSCLKH", 175, 50, 30, 25);
    window("PRESSCLK2X", "PRESSCLK2Y", nullptr, nullptr, 175, 80, 0, 0);
    window("PRESSCLK3X", "PRESSCLK3Y", nullptr, nullptr, 175, 110, 0, 0);
    window("SSFRAX", "SSFRAY", "SSFRAW", "SSFRAH", 212, 50, 30, 25);
    window("ADDONLOX", "ADDONLOY", "ADDONLOW", "ADDONLOH", 212, 80, 15, 15);
    window("POPUPX", "POPUPY", nullptr, nullptr, 250, 20, 0, 0);  // mostly off the screen
    s.setColours();
    for (int n = 1; n <= 5; ++n) {
        s.set("MOL" + std::to_string(n) + "X", 25 * n);
        s.set("MOL" + std::to_string(n) + "Y", 150);
        s.set("ZON" + std::to_string(n) + "X", 25 * n);
        s.set("ZON" + std::to_string(n) + "Y", 162);
    }
    s.set("COLMX", 150);
    s.set("COLMY", 150);
    s.set("COLAPPLYX", 175);
    s.set("COLAPPLYY", 150);
    s.set("FRA3VX", 200);
    s.set("FRA3VY", 150);
    s.set("STRX", 25);
    s.set("STRY", 175);
    s.set("STPX", 37);
    s.set("STPY", 175);
    s.set("STRX2", 50);
    s.set("STRY2", 175);
    s.set("STRX3", 62);
    s.set("STRY3", 175);
    s.set("RETX2", 75);
    s.set("RETY2", 175);
    s.set("ALL", "100-175|112-175|");
    s.set("ALMMUL", "125-175|137-175|");
    s.set("MOL1D", "150-175|150-180|");
    s.set("MOL2D", "162-175|x-y|162-185|");
    s.set("MOL3D", "175-175|70000-5|-|5-|175-180-9|");
    s.set("MOL4D", "187-175|");
    s.set("MOL5D", "200-175");
    return s;
}

const char* const kWatchX[] = {"MOL1X", "MOL2X", "MOL3X", "MOL4X", "MOL5X", "ZON1X", "ZON2X",
                               "ZON3X", "ZON4X", "ZON5X", "COLAPPLYX", "COLMX", "FRA3VX"};
const char* const kWatchY[] = {"MOL1Y", "MOL2Y", "MOL3Y", "MOL4Y", "MOL5Y", "ZON1Y", "ZON2Y",
                               "ZON3Y", "ZON4Y", "ZON5Y", "COLAPPLYY", "COLMY", "FRA3VY"};
const char* const kWindows[] = {"frmMain",   "frmTwo",    "frmThree",
                                "frmPopup",  "frmPress1", "frmPress2",
                                "frmPress3", "frmCustom", "frmAddOnLogic"};

std::filesystem::path gDir[3];

// The middle of the window, when the window is on top there.
void ClickWindow(vantrel::sim::SimDesktop& sim, const char* name) {
    const vantrel::sim::SimWindow* w = sim.window(name);
    if (!w || !w->visible) return;
    const int x = (w->pixelLeft() + w->pixelRight()) / 2;
    const int y = (w->pixelTop() + w->pixelBottom()) / 2;
    if (x < 0 || y < 0 || x >= sim.screenWidth() || y >= sim.screenHeight()) return;
    if (sim.windowAt(x, y) != w) return;
    sim.operatorClick(sim.now(), x, y);
}

}  // namespace

// The working directories, one per FRA value, under VANTREL_FUZZ_WORKDIR when
// set (run.sh points it into the build folder), else the temporary folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = std::getenv("VANTREL_FUZZ_WORKDIR");
    const std::filesystem::path parent = base ? base : std::filesystem::temp_directory_path();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    for (int i = 0; i < 3; ++i) {
        std::string pattern = (parent / "vantrel-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        gDir[i] = pattern;
        std::ofstream(gDir[i] / "korvane.ini", std::ios::binary)
            << FuzzStation(static_cast<char>('1' + i)).ini();
    }
    std::atexit([] {
        for (const auto& dir : gDir) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int frames = data[0] % 3;
    const Station station = FuzzStation(static_cast<char>('1' + frames));

    vantrel::sim::SimDesktop sim(gDir[frames], kScreenWidth, kScreenHeight);
    vantrel::soak::ObservedDesktop desktop(sim);
    vantrel::Vantrel v(desktop);
    vantrel::soak::Options options;
    options.allowClosedPortEnd = true;
    vantrel::soak::Checker checker(sim, v, station, options);
    checker.onFailure = [&](const std::string& what) {
        std::fprintf(stderr, "dispatcher_fuzz: %s\n--- last events ---\n", what.c_str());
        const auto& log = sim.log();
        for (std::size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i)
            std::fprintf(stderr, "%lld %s\n", static_cast<long long>(log[i].time), log[i].what.c_str());
        std::abort();
    };
    desktop.setObserver(&checker);
    sim.setCursor(128, 186);
    desktop.start([&] { vantrel::Start(v); });

    std::int64_t t = 10;
    std::size_t i = 1;
    const auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
    while (i < size && t < kLongestRunMs) {
        const std::uint8_t op = data[i++];
        switch (op & 7) {
            case 0:
            case 1:
            case 2:
            case 3: {
                std::string bytes;
                const int n = 1 + ((op >> 3) & 7);
                for (int k = 0; k < n && i < size; ++k) bytes += static_cast<char>(data[i++]);
                sim.serialArrive(t, std::move(bytes));
                t += op >> 6;
                break;
            }
            case 4:
                t += 4 * static_cast<std::int64_t>(next());
                break;
            case 5: {
                const int point = next() % 13;
                const auto& colour = vantrel::soak::kPalette[next() % std::size(vantrel::soak::kPalette)];
                const int x = station.number(kWatchX[point]), y = station.number(kWatchY[point]);
                const std::uint32_t pixel = colour.pixel;
                sim.at(t, [&sim, x, y, pixel] { sim.setPixel(x, y, pixel); });
                break;
            }
            case 6: {
                const char* name = kWindows[next() % 9];
                sim.at(t, [&sim, name] { ClickWindow(sim, name); });
                break;
            }
            case 7:
                if (op & 8) {
                    // The device goes away, or comes back: the line heals by itself.
                    sim.at(t, [&sim] {
                        if (sim.serialControl().devicePresent())
                            sim.serialDeviceGone(sim.now());
                        else
                            sim.serialDeviceBack(sim.now());
                    });
                } else {
                    sim.at(t, [&sim] { sim.setWriteFails(true); });
                }
                break;
        }
    }
    sim.runUntil(t + 2000);
    checker.finish();
    if (std::getenv("VANTREL_FUZZ_TRACE")) {
        const vantrel::soak::Counts& c = checker.counts();
        std::fprintf(stderr,
                     "%lld ms: %ld events, %ld reports, %ld click actions, %ld clicks, %ld restores%s\n",
                     static_cast<long long>(sim.now()), c.events, c.reports, c.clickActions, c.clicks,
                     c.restores, checker.endedByClosedPort() ? ", ended by the closed-port rule" : "");
    }
    return 0;
}
