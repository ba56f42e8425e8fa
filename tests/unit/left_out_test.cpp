// "; left out: ...": what a station lacks on purpose. korvane-check honours it, so a finished
// station checks clean; Vantrel's reader skips it like any comment.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "settings/reader.h"
#include "tools/korvane-check/check.h"

namespace korvane_check {
namespace {

using Expected = std::vector<std::tuple<int, std::string>>;  // line, code of each warning

// Drops notes and keeps the rest in the order Check returns them. The cases compare the whole
// vector, so an extra, missing, repeated or reordered finding fails them.
Expected Warnings(const std::string& ini) {
    Expected found;
    for (const Finding& f : Check("korvane.ini", ini).findings)
        if (f.severity != Severity::Note) found.emplace_back(f.line, f.code);
    return found;
}

struct LeftOutCase {
    std::string name;
    std::string ini;
    Expected warnings;
    friend void PrintTo(const LeftOutCase& c, std::ostream* os) { *os << c.name; }
};

// Every file opens the port, so that only what the case is about is found.
const std::string kPort = "AUTOCONN:1\r\nCP:3\r\n";

class LeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOut, WarnsOnlyOfWhatWasNotLeftOutOnPurpose) {
    EXPECT_EQ(Warnings(kPort + GetParam().ini), GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Checker, LeftOut,
    ::testing::Values(
        LeftOutCase{"MoldSetToZeroWarns", "COLA:FF0000\r\nMOL1X:1500\r\nMOL1Y:1000\r\nMOL5X:0\r\nMOL5Y:0\r\n",
                    {{6, "point-not-configured"}}},
        LeftOutCase{"MoldLeftOut", "COLA:FF0000\r\nMOL1X:1500\r\nMOL1Y:1000\r\nMOL5X:0\r\nMOL5Y:0\r\n; left out: M5\r\n",
                    {}},
        LeftOutCase{"WithoutTheCommentSign", "COLA:FF0000\r\nMOL1X:1500\r\nMOL1Y:1000\r\nZON5X:0\r\nZON5Y:0\r\nleft out: Z5\r\n",
                    {}},
        LeftOutCase{"PressPanelColourWithoutPointWarns", "COLAPPLY:0000FF\r\n", {{3, "colour-without-point"}}},
        LeftOutCase{"PressPanelLeftOut", "COLAPPLY:0000FF\r\n;left out:   COLAPPLY\r\n", {}},
        LeftOutCase{"EveryPointOfAColourLeftOut",
                    "COLI:FFFF00\r\nZON1X:0\r\nZON1Y:0\r\n; left out: Z1 Z2\r\n", {}},
        LeftOutCase{"OneOfItsPointsIsNotEnough", "COLI:FFFF00\r\n; left out: Z1\r\n",
                    {{3, "colour-without-point"}}},
        LeftOutCase{"ALeftOutPointThatIsWatched", "COLA:FF0000\r\nMOL2X:1500\r\nMOL2Y:1000\r\n; left out: M2\r\n",
                    {{4, "left-out-but-watched"}}},
        LeftOutCase{"AnUnknownName", "; left out: M6 MOL1X frame3\r\n",
                    {{3, "left-out-name"}, {3, "left-out-name"}, {3, "left-out-name"}}},
        LeftOutCase{"OnlyAtTheStartOfAComment", "COLAPPLY:0000FF\r\n; not left out: COLAPPLY\r\n",
                    {{3, "colour-without-point"}}}),
    [](const ::testing::TestParamInfo<LeftOutCase>& p) { return p.param.name; });

// Both texts are read from default settings and differ in the last line alone, so any difference
// in the outcome comes from that line.
TEST(LeftOut, VantrelReadsTheFileAsWithoutIt) {
    const std::string ini = kPort + "COLA:FF0000\r\nMOL5X:0\r\nMOL5Y:0\r\n";
    const vantrel::ReadOutcome with =
        vantrel::ReadSettings(ini + "; left out: M5 COLAPPLY\r\n", vantrel::Settings{}, 0, 0);
    const vantrel::ReadOutcome without = vantrel::ReadSettings(ini, vantrel::Settings{}, 0, 0);
    EXPECT_TRUE(with.faults.empty());
    // The added line yields one effect of its own. The size is asserted before back() is called,
    // which would be undefined on an empty vector.
    ASSERT_EQ(with.effects.size(), without.effects.size() + 1);
    EXPECT_EQ(with.effects.back().key, nullptr) << "the left-out line sets a key";
    // Compares the settings through the table's member pointers, so a key added to the table is
    // covered here without a change. A null pointer skips that kind of field.
    for (const vantrel::KeyInfo& key : vantrel::KeyTable()) {
        if (key.integer) {
            EXPECT_EQ(with.settings.*key.integer, without.settings.*key.integer) << key.text;
        }
        if (key.textField) {
            EXPECT_EQ(with.settings.*key.textField, without.settings.*key.textField) << key.text;
        }
    }
}

// The sample of a finished station with three molds, three zones and no press panel.
TEST(LeftOut, TheSmallSampleStationChecksClean) {
    // Binary mode hands the line ends to Check exactly as they are stored.
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/docs/korvane.sample-small.ini", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    const Report report = Check("korvane.sample-small.ini", file.str());
    EXPECT_EQ(ExitCode(report), 0) << FormatText(report);
    // Stricter than Warnings(): a note fails this too.
    EXPECT_TRUE(report.findings.empty()) << FormatText(report);
    EXPECT_EQ(report.summary.points.size(), 7u) << "three molds, three zones and the resume point";
    EXPECT_EQ(report.summary.leftOut,
              (std::vector<std::string>{"M4", "M5", "Z4", "Z5", "COLAPPLY", "COLFRA3C"}));
}

}  // namespace
}  // namespace korvane_check
