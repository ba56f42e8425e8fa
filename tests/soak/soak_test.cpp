// A simulated day on the simulated desktop: random colours at every watch
// point, random command codes and overlay clicks with the port open, and the
// rules of invariants.h checked after every event.
//
//   vantrel_soak [--seconds N] [--seed S]
//
// N is simulated seconds (86400, a day, unless given); the exit code is 0
// when every event kept every rule. The counts of what was checked are
// printed either way.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/sim/sim_desktop.h"
#include "tests/soak/invariants.h"
#include "tests/soak/observed_desktop.h"

namespace vantrel::soak {
namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kTwips = 15;  // twips a pixel on the simulated screen

// A station on a 1024 x 768 screen: overlays in a row from y 200, watch
// points below them, click points lower still, where no overlay ever lies.
// Nothing lies in the top left corner, where a mold sequence stacks frmMain,
// frmCustom and the press overlays for a moment, so clicks there find
// overlays on top of each other.
Station SoakStation() {
    Station s;
    s.set("AUTOCONN", 1);
    s.set("CP", "1");
    s.set("VERSION", 100);
    s.set("FRA", "3");
    s.set("CONF", 0);
    const auto window = [&](const char* l, const char* t, int x, int y) {
        s.set(l, x * kTwips);
        s.set(t, y * kTwips);
    };
    window("PL", "PT", 20, 200);
    s.set("FW", 200 * kTwips);
    s.set("FH", 150 * kTwips);
    window("PL2", "PT2", 240, 200);
    s.set("FW2", 200 * kTwips);
    s.set("FH2", 100 * kTwips);
    window("PL3", "PT3", 460, 200);
    s.set("FW3", 200 * kTwips);
    s.set("FH3", 100 * kTwips);
    window("PRESSCLK1X", "PRESSCLK1Y", 700, 200);
    window("PRESSCLK2X", "PRESSCLK2Y", 700, 320);
    window("PRESSCLK3X", "PRESSCLK3Y", 700, 440);
    s.set("PRESSCLKW", 120 * kTwips);
    s.set("PRESSCLKH", 100 * kTwips);
    window("SSFRAX", "SSFRAY", 850, 200);
    s.set("SSFRAW", 120 * kTwips);
    s.set("SSFRAH", 100 * kTwips);
    window("ADDONLOX", "ADDONLOY", 850, 320);
    s.set("ADDONLOW", 60 * kTwips);
    s.set("ADDONLOH", 60 * kTwips);
    window("POPUPX", "POPUPY", 250, 450);

    s.setColours();
    for (int n = 1; n <= 5; ++n) {
        s.set("MOL" + std::to_string(n) + "X", 100 * n);
        s.set("MOL" + std::to_string(n) + "Y", 600);
        s.set("ZON" + std::to_string(n) + "X", 100 * n);
        s.set("ZON" + std::to_string(n) + "Y", 650);
    }
    s.set("COLMX", 600);
    s.set("COLMY", 600);
    s.set("COLAPPLYX", 700);
    s.set("COLAPPLYY", 600);
    s.set("FRA3VX", 800);
    s.set("FRA3VY", 600);

    s.set("STRX", 100);
    s.set("STRY", 700);
    s.set("STPX", 150);
    s.set("STPY", 700);
    s.set("STRX2", 200);
    s.set("STRY2", 700);
    s.set("STRX3", 250);
    s.set("STRY3", 700);
    s.set("RETX2", 300);
    s.set("RETY2", 700);
    s.set("ALL", "400-700|450-700|");
    s.set("ALMMUL", "500-700|550-700|");
    s.set("MOL1D", "600-700|600-720|");
    s.set("MOL2D", "650-700|650-720|650-740|");
    s.set("MOL3D", "700-700|no point|700-720|");  // the middle item is skipped
    s.set("MOL4D", "750-700|");
    s.set("MOL5D", "800-700");  // a single item: nothing is clicked
    return s;
}

// The thirteen watch points, in slot order, and the colours each is painted
// with: the resume point mostly flips between COLM and grey, so that the
// state watcher keeps coming back after alarms.
struct Painted {
    const char* xKey;
    const char* yKey;
    std::vector<std::string_view> colours;
    double meanGapMs;
};

const char* const kMoldX[] = {"MOL1X", "MOL2X", "MOL3X", "MOL4X", "MOL5X"};
const char* const kMoldY[] = {"MOL1Y", "MOL2Y", "MOL3Y", "MOL4Y", "MOL5Y"};
const char* const kZoneX[] = {"ZON1X", "ZON2X", "ZON3X", "ZON4X", "ZON5X"};
const char* const kZoneY[] = {"ZON1Y", "ZON2Y", "ZON3Y", "ZON4Y", "ZON5Y"};

std::vector<Painted> WatchPoints() {
    // Alarms are rarer than the other colours: most of them stop the state
    // watcher until the resume point shows COLM anew.
    const std::vector<std::string_view> states = {"FF0000", "FFFF00", "00FF00", "FFFF00",
                                                  "00FF00", "00FFFF", "0000FF", "FF00FF",
                                                  "808080", "000000", "808080", "000000"};
    std::vector<Painted> points;
    for (int n = 0; n < 5; ++n) points.push_back({kMoldX[n], kMoldY[n], states, 8000});
    for (int n = 0; n < 5; ++n) points.push_back({kZoneX[n], kZoneY[n], states, 8000});
    points.push_back({"COLAPPLYX", "COLAPPLYY", {"0000FF", "808080", "000000"}, 10000});
    points.push_back({"COLMX", "COLMY", {"00FFFF", "808080", "00FFFF", "000000"}, 2000});
    points.push_back({"FRA3VX", "FRA3VY", {"FF00FF", "808080", "FFFF00"}, 10000});
    return points;
}

// What the controller sends besides its heartbeat: every code of the
// protocol, and what a noisy line makes of them.
const std::vector<std::string> kCodes = {
    "10", "20", "30", "33", "40", "41", "42", "43", "50", "51", "52", "53", "60", "70", "11",
    "12", "13", "14", "15", "21", "22", "23", "24", "25", "31", "32", "34", "35", "36", "37",
    "38", "39", "99", "00", "40", "42", "43", "70", "70", "10", "33", "22",
    // noise and codes run together
    "1", "0", "101", "0000", "2199", "4233", "98", "ab", "\r\n", std::string("\0\x7f", 2),
    "\xff\xfe", "05", "44"};

const std::vector<std::string> kClickTargets = {
    "frmMain", "frmTwo", "frmThree", "frmCustom", "frmPress1", "frmPress2", "frmPress3",
    "frmCustom", "frmAddOnLogic", "frmMain"};

struct WorldCounts {
    long colourChanges = 0;
    long arrivals = 0;
    long operatorClicks = 0;
};

class Soak {
public:
    Soak(std::filesystem::path dir, std::uint64_t seed)
        : sim_(dir, kScreenWidth, kScreenHeight),
          desktop_(sim_),
          v_(desktop_),
          station_(SoakStation()),
          checker_(sim_, v_, station_),
          random_(seed),
          points_(WatchPoints()) {
        std::ofstream(dir / "korvane.ini", std::ios::binary) << station_.ini();
        desktop_.setObserver(&checker_);
    }

    bool run(std::int64_t seconds) {
        sim_.setCursor(512, 740);
        desktop_.start([this] { Start(v_); });
        const std::int64_t end = seconds * 1000;
        nextHeartbeat_ = 1000;
        for (std::int64_t from = 0; from < end && ok(); from += 60'000) {
            const std::int64_t to = std::min(end, from + 60'000);
            schedule(from, to);
            sim_.runUntil(to);
        }
        checker_.finish();
        return ok();
    }

    void print(std::ostream& out, double realSeconds) const {
        const Counts& c = checker_.counts();
        out << "simulated " << sim_.now() / 1000 << " s in " << realSeconds << " s\n"
            << "events checked: " << c.events << " (ticks " << c.ticks << ", serial "
            << c.commEvents << ", window clicks " << c.clickEvents << ")\n"
            << "reports checked: " << c.reports << " (state " << c.stateReports << ", relay "
            << c.relays << ", heartbeat replies " << c.heartbeatReplies << ")\n"
            << "click actions checked: " << c.clickActions << ", clicks checked: " << c.clicks
            << " (pass-through chains cut where they would go round for ever: " << c.passThroughsWithheld
            << ")\n"
            << "restores checked: " << c.restores << " (actions before the last one's restore: "
            << c.overlapping << ", longest " << c.longestRestoreMs << " ms, of it free thread "
            << c.longestRestoreIdleMs << " ms)\n"
            << "world: " << world_.colourChanges << " colour changes, " << world_.arrivals
            << " serial arrivals, " << world_.operatorClicks << " operator clicks\n";
    }

    const std::string& failure() const { return checker_.failure(); }

    std::string logTail(std::size_t lines) const {
        const auto& log = sim_.log();
        std::string out;
        for (std::size_t i = log.size() > lines ? log.size() - lines : 0; i < log.size(); ++i)
            out += std::to_string(log[i].time) + " " + log[i].what + "\n";
        return out;
    }

private:
    bool ok() const { return !checker_.failed() && !sim_.ended(); }

    std::int64_t gap(double meanMs) {
        return 1 + static_cast<std::int64_t>(std::exponential_distribution<double>(1.0 / meanMs)(random_));
    }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)];
    }

    void schedule(std::int64_t from, std::int64_t to) {
        for (const Painted& point : points_) {
            const int x = station_.number(point.xKey), y = station_.number(point.yKey);
            for (std::int64_t t = from + gap(point.meanGapMs); t < to; t += gap(point.meanGapMs)) {
                const std::uint32_t colour = *PixelOfKey(pick(point.colours));
                sim_.at(t, [this, x, y, colour] { sim_.setPixel(x, y, colour); });
                ++world_.colourChanges;
            }
        }
        // The heartbeat every second and a half or so, with silences now and
        // then long enough to raise the connection-error popup.
        while (nextHeartbeat_ < to) {
            sim_.serialArrive(nextHeartbeat_, "00");
            ++world_.arrivals;
            nextHeartbeat_ += 1000 + static_cast<std::int64_t>(random_() % 1000);
            if (random_() % 40 == 0) nextHeartbeat_ += 3000 + static_cast<std::int64_t>(random_() % 5000);
        }
        for (std::int64_t t = from + gap(3000); t < to; t += gap(3000)) {
            sim_.serialArrive(t, pick(kCodes));
            ++world_.arrivals;
        }
        for (std::int64_t t = from + gap(4000); t < to; t += gap(4000)) {
            const std::string target = pick(kClickTargets);
            const std::uint64_t where = random_();
            sim_.at(t, [this, target, where] { clickOn(target, where); });
        }
    }

    // A click somewhere on the window where it is on top; none if the
    // window is hidden or covered.
    void clickOn(const std::string& name, std::uint64_t where) {
        const sim::SimWindow* w = sim_.window(name);
        if (!w || !w->visible) return;
        const int width = w->pixelRight() - w->pixelLeft();
        const int height = w->pixelBottom() - w->pixelTop();
        if (width <= 0 || height <= 0) return;
        for (int attempt = 0; attempt < 4; ++attempt, where /= 7919) {
            const int x = w->pixelLeft() + static_cast<int>(where % static_cast<unsigned>(width));
            const int y = w->pixelTop() + static_cast<int>((where / 131) % static_cast<unsigned>(height));
            if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) continue;
            if (sim_.windowAt(x, y) != w) continue;
            sim_.operatorClick(sim_.now(), x, y);
            ++world_.operatorClicks;
            return;
        }
    }

    sim::SimDesktop sim_;
    ObservedDesktop desktop_;
    Vantrel v_;
    Station station_;
    Checker checker_;
    std::mt19937_64 random_;
    std::vector<Painted> points_;
    std::int64_t nextHeartbeat_ = 0;
    WorldCounts world_;
};

std::filesystem::path MakeWorkDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-soak-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

}  // namespace
}  // namespace vantrel::soak

int main(int argc, char** argv) {
    std::int64_t seconds = 86'400;
    std::uint64_t seed = 20261222;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::stoll(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--seed") == 0) {
            seed = std::stoull(argv[i + 1]);
        } else {
            std::cerr << "usage: " << argv[0] << " [--seconds N] [--seed S]\n";
            return 2;
        }
    }
    const std::filesystem::path dir = vantrel::soak::MakeWorkDir();
    if (dir.empty()) {
        std::cerr << "cannot make a working directory\n";
        return 2;
    }
    bool passed = false;
    {
        vantrel::soak::Soak soak(dir, seed);
        const auto began = std::chrono::steady_clock::now();
        passed = soak.run(seconds);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        std::cout << "seed " << seed << "\n";
        soak.print(std::cout, took.count());
        if (!passed) {
            std::cout << "FAILED " << soak.failure() << "\n--- last events of the simulated desktop ---\n"
                      << soak.logTail(60);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return passed ? 0 : 1;
}
