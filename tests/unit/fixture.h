// The fixture of the unit tests: a fresh working directory, a simulated
// desktop on it and a Vantrel record wired to that desktop.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/sim/sim_desktop.h"

class VantrelTest : public ::testing::Test {
public:
    // A new empty directory under the system's temporary folder.
    static std::filesystem::path MakeWorkDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "cannot make a working directory from " << pattern;
        }
        return pattern;
    }

protected:
    ~VantrelTest() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cout << "--- simulated desktop log (ms, what) ---\n" << sim.logText();
        }
    }

    // korvane.ini in the working directory, bytes exactly as given.
    void writeIni(const std::string& text) { writeFile("korvane.ini", text); }

    void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << "cannot write " << (dir / name);
    }

    // Writes korvane.ini, then runs the program start as one event, and the
    // end of the serial opening it started (the simulated driver's opening
    // takes no time unless a test says so).
    void start(const std::string& ini) {
        writeIni(ini);
        sim.deliver([&] { vantrel::Start(v); });
        nameTimers();
        sim.runFor(0);
    }

    // The log then shows the timers by name.
    void nameTimers() {
        if (v.Timer_State) sim.nameTimer(*v.Timer_State, "Timer_State");
        if (v.Timer1) sim.nameTimer(*v.Timer1, "Timer1");
        if (v.Timer2) sim.nameTimer(*v.Timer2, "Timer2");
        if (v.Timer3) sim.nameTimer(*v.Timer3, "Timer3");
        if (v.Timer4) sim.nameTimer(*v.Timer4, "Timer4");
        if (v.TimerWatchdog) sim.nameTimer(*v.TimerWatchdog, "TimerWatchdog");
        if (v.TimerReopen) sim.nameTimer(*v.TimerReopen, "TimerReopen");
        if (v.TimerOnTop) sim.nameTimer(*v.TimerOnTop, "TimerOnTop");
    }

    // Another program on a desktop of its own, for tables of start-up cases.
    struct Program {
        explicit Program(std::filesystem::path workDir) : dir(std::move(workDir)), desktop(dir) {}
        std::filesystem::path dir;
        vantrel::sim::SimDesktop desktop;
        vantrel::Vantrel program{desktop};
    };

    // Starts a fresh program from `ini` in a folder of its own under dir.
    std::unique_ptr<Program> startFresh(const std::string& ini) {
        std::filesystem::path caseDir = dir / ("program-" + std::to_string(++programs_));
        std::filesystem::create_directory(caseDir);
        auto fresh = std::make_unique<Program>(caseDir);
        std::ofstream(caseDir / "korvane.ini", std::ios::binary) << ini;
        fresh->desktop.deliver([p = fresh.get()] { vantrel::Start(p->program); });
        fresh->desktop.runFor(0);
        return fresh;
    }

    std::filesystem::path dir = MakeWorkDir();
    vantrel::sim::SimDesktop sim{dir};
    vantrel::Vantrel v{sim};

private:
    int programs_ = 0;
};
