// korvane-check's "longest hold of the line", which a controller's firmware needs and cannot know:
// on the simulated desktop, every paced code of the sample stations holds the line no longer
// than the figure says, and the longest holds it that long.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/record/vantrel.h"
#include "fixture.h"
#include "serial/serial_link.h"
#include "tools/korvane-check/check.h"

namespace vantrel {
namespace {

std::string Sample(const std::string& name) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How long after `code` arrives a "00" sent right behind it is answered, on a screen that
// reports nothing.
std::int64_t HoldOf(const std::string& ini, const std::string& code) {
    const std::filesystem::path dir = VantrelTest::MakeWorkDir();
    std::int64_t hold = -1;
    {
        std::ofstream(dir / "korvane.ini", std::ios::binary) << ini;
        sim::SimDesktop desktop(dir);
        Vantrel program(desktop);
        desktop.deliver([&] { Start(program); });
        desktop.runFor(2000);
        const std::int64_t sent = desktop.now() + 1;
        desktop.serialArrive(sent, code);
        desktop.serialArrive(sent + 60, "00");
        desktop.runFor(5000);
        for (const auto& write : desktop.writes())
            if (write.time >= sent && write.text == "[000]") {
                hold = write.time - sent;
                break;
            }
    }
    std::filesystem::remove_all(dir);
    return hold;
}

TEST(LongestHold, IsTheHoldOfTheStationsLongestPacedCode) {
    for (const std::string name : {"korvane.sample.ini", "korvane.sample-small.ini"}) {
        const std::string ini = Sample(name);
        const korvane_check::Summary summary = korvane_check::Check(name, ini).summary;
        const std::int64_t sequences = summary.longestHoldMs - 3 * std::int64_t{kStateReportPauseMs};
        std::int64_t longest = 0;
        for (const char* code : {"21", "22", "23", "24", "25", "31", "60", "10"}) {
            const std::int64_t hold = HoldOf(ini, code);
            ASSERT_GE(hold, 0) << name << ": no [000] after " << code;
            EXPECT_LE(hold, sequences + 20) << name << ": " << code << " holds longer than the figure";
            longest = std::max(longest, hold);
        }
        EXPECT_GE(longest, sequences) << name << ": no code holds as long as the figure says";
    }
}

}  // namespace
}  // namespace vantrel
