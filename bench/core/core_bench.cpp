// The core's hot paths on the simulated desktop: reading a realistic
// korvane.ini, one Timer_State tick with all thirteen watch points
// configured, and one command code from its arrival to the end of its
// event (restore included for the codes that click).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "core/handlers/live_reload.h"
#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "settings/reader.h"
#include "watch/watchers.h"

namespace {

using vantrel::platform::rgb;

std::string IniText() {
    std::ifstream in(VANTREL_BENCH_INI, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A started Vantrel on a 1920 x 1080 simulated screen with the bench's
// korvane.ini. The sim keeps a record of everything, so a benchmark makes a
// fresh rig now and then to keep those records small.
struct Rig {
    std::filesystem::path dir;
    std::unique_ptr<vantrel::sim::SimDesktop> sim;
    std::unique_ptr<vantrel::Vantrel> v;

    Rig() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        std::ofstream(dir / "korvane.ini", std::ios::binary) << IniText();
        sim = std::make_unique<vantrel::sim::SimDesktop>(dir, 1920, 1080);
        sim->setPortAvailable(3, true);
        v = std::make_unique<vantrel::Vantrel>(*sim);
        sim->deliver([this] { vantrel::Start(*v); });
        sim->setCursor(960, 1070);
    }
    ~Rig() {
        v.reset();
        sim.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Only what a benchmark itself causes runs.
    void quietTimers() {
        v->Timer_State->setEnabled(false);
        v->Timer3->setEnabled(false);
        v->Timer4->setEnabled(false);
        v->TimerWatchdog->setEnabled(false);
    }
};

constexpr std::int64_t kRenewEvery = 20'000;

void BM_ReadSettings(benchmark::State& state) {
    const std::string file = IniText();
    for (auto _ : state) {
        vantrel::ReadOutcome read = vantrel::ReadSettings(file, vantrel::Settings{}, 0, 0);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadSettings);

// ReadFile as the live reload runs it: the file from the working directory.
void BM_ReadFile(benchmark::State& state) {
    Rig rig;
    rig.quietTimers();
    for (auto _ : state) {
        const bool ok = vantrel::ReadFile(*rig.v, vantrel::ReadMode::LiveReload);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_ReadFile);

// arg 0: the screen does not change, nothing is reported (the usual tick);
// arg 1: mold 1 changes colour at every tick to one that is no state.
void BM_TimerStateTick(benchmark::State& state) {
    auto rig = std::make_unique<Rig>();
    rig->quietTimers();
    const bool changing = state.range(0) == 1;
    vantrel::onTimerStateTick(*rig->v);  // every slot holds its first reading
    std::int64_t n = 0;
    for (auto _ : state) {
        if (changing) rig->sim->setPixel(100, 900, (n & 1) ? rgb(128, 128, 128) : rgb(0, 0, 0));
        vantrel::onTimerStateTick(*rig->v);
        if (++n % kRenewEvery == 0) {
            state.PauseTiming();
            rig = std::make_unique<Rig>();
            rig->quietTimers();
            vantrel::onTimerStateTick(*rig->v);
            state.ResumeTiming();
        }
    }
    state.SetLabel(changing ? "one point changes" : "no change");
}
BENCHMARK(BM_TimerStateTick)->Arg(0)->Arg(1);

// The code arrives, the simulated desktop notifies, the dispatcher acts;
// for the codes that click, their restore timer's event follows 10 ms later
// and is part of the figure.
const char* const kCodes[] = {"00", "42", "99", "10", "33", "60", "22", "34"};

void BM_DispatcherEvent(benchmark::State& state) {
    const std::string code = kCodes[state.range(0)];
    auto rig = std::make_unique<Rig>();
    rig->quietTimers();
    std::int64_t n = 0;
    for (auto _ : state) {
        rig->sim->serialArrive(rig->sim->now(), code);
        rig->sim->runFor(12);
        if (++n % kRenewEvery == 0) {
            state.PauseTiming();
            rig = std::make_unique<Rig>();
            rig->quietTimers();
            state.ResumeTiming();
        }
    }
    state.SetLabel("code " + code);
}
BENCHMARK(BM_DispatcherEvent)->DenseRange(0, 7);

}  // namespace

BENCHMARK_MAIN();
