// korvane-check --station: whether windows_exporter's textfile collector reads Vantrel's
// folder, from the service's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/korvane-check/station.h"

namespace korvane_check {
namespace {

struct CollectorCase {
    std::string name;
    Reading<ExporterState> exporter;
    std::vector<std::string> found;  // a part of each finding's text, in order; none: sound
};

std::ostream& operator<<(std::ostream& os, const CollectorCase& c) { return os << c.name; }

Reading<ExporterState> Service(std::string commandLine) {
    return Reading<ExporterState>::Of({true, std::move(commandLine), "C:\\Vantrel"});
}

const std::string kExe = "\"C:\\Program Files\\windows_exporter\\windows_exporter.exe\"";

std::vector<CollectorCase> Cases() {
    return {
        {"ReadsTheFolder",
         Service(kExe + " --log.format logfmt --collectors.enabled cpu,os,textfile "
                        "--collector.textfile.directories \"C:\\Vantrel\""),
         {}},
        {"EqualsSignsLetterCaseAndAClosingBackslash",
         Service(kExe + " --collectors.enabled=textfile --collector.textfile.directories=\"D:\\x,c:\\vantrel\\\""),
         {}},
        {"TheOlderFlagForOneFolder",
         Service(kExe + " --collectors.enabled cpu,textfile --collector.textfile.directory C:/Vantrel"), {}},
        {"CollectorLeftOff",
         Service(kExe + " --collectors.enabled cpu,os --collector.textfile.directories C:\\Vantrel"),
         {"leaves the textfile collector out of --collectors.enabled"}},
        {"NoCollectorsNamedNorFolder", Service(kExe),
         {"does not turn on the textfile collector", "reads only its own textfile_inputs folder, not C:\\Vantrel"}},
        {"AnotherFolder",
         Service(kExe + " --collectors.enabled textfile --collector.textfile.directories C:\\metrics"),
         {"reads the textfile folders C:\\metrics, not C:\\Vantrel"}},
        {"AFolderBelowIsNotIt",
         Service(kExe + " --collectors.enabled textfile --collector.textfile.directories C:\\Vantrel\\sub"),
         {"not C:\\Vantrel"}},
        {"SettingsInAConfigFile", Service(kExe + " --config.file=C:\\we\\config.yml"),
         {"korvane-check cannot tell whether windows_exporter's textfile collector reads Vantrel's folder: "
          "windows_exporter takes its settings from C:\\we\\config.yml"}},
        {"NotInstalled", Reading<ExporterState>::Of({false, "", "C:\\Vantrel"}),
         {"no windows_exporter service is installed"}},
        {"Unreadable", Reading<ExporterState>::Not("ImagePath: Access is denied"),
         {"korvane-check cannot tell whether windows_exporter's textfile collector reads Vantrel's folder: "
          "ImagePath: Access is denied"}},
    };
}

class TextfileCollector : public ::testing::TestWithParam<CollectorCase> {};

// Only notes: a plant that does not watch with Prometheus has a sound station.
TEST_P(TextfileCollector, Findings) {
    const CollectorCase& c = GetParam();
    const std::vector<StationFinding> findings = TextfileCollectorRule(c.exporter);
    ASSERT_EQ(findings.size(), c.found.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].code, "textfile-collector");
        EXPECT_EQ(findings[i].severity, Severity::Note);
        EXPECT_NE(findings[i].what.find(c.found[i]), std::string::npos) << findings[i].what;
        EXPECT_FALSE(findings[i].fix.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Station, TextfileCollector, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CollectorCase>& p) { return p.param.name; });

}  // namespace
}  // namespace korvane_check
