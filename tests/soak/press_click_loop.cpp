// A click on a press overlay is passed through to the host application under
// the cursor. Were it passed to another press overlay lying there, the two
// would pass the click back and forth without end: no time would pass,
// Timer1 would never put the windows back and nothing else would run. Two
// ways there:
//   corner:  a sound station; the operator clicks the top left corner after
//            a "21" mold sequence has moved every press overlay there and
//            before Timer1 puts them back;
//   overlap: press overlays that overlap in korvane.ini, one operator click.
// Exit code 0 when the click ends and time goes on, 1 when it loops.
//
//   vantrel_press_click_loop [corner|overlap]
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/sim/sim_desktop.h"
#include "tests/soak/invariants.h"
#include "tests/soak/observed_desktop.h"

namespace {

using vantrel::soak::Station;

Station Base() {
    Station s;
    s.set("AUTOCONN", 1);
    s.set("CP", "1");
    s.set("FRA", "1");
    s.set("PL", 300);
    s.set("PT", 300);
    s.set("FW", 3000);
    s.set("FH", 2250);
    s.set("PRESSCLK1X", 10500);
    s.set("PRESSCLK1Y", 300);
    s.set("PRESSCLK2X", 10500);
    s.set("PRESSCLK2Y", 2100);
    s.set("PRESSCLK3X", 10500);
    s.set("PRESSCLK3Y", 3900);
    s.set("PRESSCLKW", 1800);
    s.set("PRESSCLKH", 1500);
    s.set("SSFRAX", 12750);
    s.set("SSFRAY", 300);
    s.set("SSFRAW", 1800);
    s.set("SSFRAH", 1500);
    s.set("COLAPPLY", "0000FF");
    s.set("COLAPPLYX", 700);
    s.set("COLAPPLYY", 600);
    s.set("MOL1D", "600-700|600-720|");
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "corner";
    Station station = Base();
    int clickX = 0, clickY = 0;
    std::int64_t clickAt = 0;
    if (scenario == "corner") {
        // "21" runs from 2002 to 2402 ms; Timer1 puts the overlays back at 2412.
        clickX = 10, clickY = 10, clickAt = 2405;
    } else if (scenario == "overlap") {
        station.set("PRESSCLK2Y", 900);  // press 2 overlaps press 1 by 40 pixels
        clickX = 750, clickY = 80, clickAt = 1500;
    } else {
        std::cerr << "usage: " << argv[0] << " [corner|overlap]\n";
        return 2;
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-loop-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 2;
    const std::filesystem::path dir = pattern;
    std::ofstream(dir / "korvane.ini", std::ios::binary) << station.ini();

    bool looped = false;
    {
        vantrel::sim::SimDesktop sim(dir);
        vantrel::soak::ObservedDesktop desktop(sim);
        vantrel::Vantrel v(desktop);
        vantrel::soak::Checker checker(sim, v, station);
        desktop.setObserver(&checker);
        sim.setCursor(512, 740);
        desktop.start([&] { vantrel::Start(v); });
        // frmMain out of the way, so that a press overlay is on top in the corner.
        sim.serialArrive(1500, "51");
        if (scenario == "corner") sim.serialArrive(2000, "21");
        sim.operatorClick(clickAt, clickX, clickY);
        sim.runUntil(5000);
        checker.finish();
        looped = checker.failed();
        std::cout << scenario << ": operator click at " << clickX << "," << clickY << " at "
                  << clickAt << " ms\n";
        if (looped) {
            std::cout << "LOOPS: " << checker.failure() << "\n";
        } else {
            std::cout << "the click ended; virtual time reached " << sim.now() << " ms\n";
        }
        int shown = 0;
        for (const auto& r : sim.log()) {
            if (r.time < clickAt - 100) continue;
            std::cout << r.time << " " << r.what << "\n";
            if (++shown == 60) break;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return looped ? 1 : 0;
}
