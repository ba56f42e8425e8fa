// vantrelwatch.prom: the watchdog's figures in the Prometheus text format.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exposition.h"
#include "watch_metrics.h"

namespace vantrel {
namespace {

using vantrelwatch::Figures;

// has maps a sample, labels included, to the exact text expected as its value. lacks holds names
// that must not occur anywhere in the text; it has a default so that a case may leave it out.
struct WatchFiguresCase {
    std::string name;
    Figures figures;
    std::map<std::string, std::string> has;
    std::vector<std::string> lacks = {};
};

// Makes gtest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const WatchFiguresCase& c) { return os << c.name; }

// Takes a plain function pointer, so the lambdas passed in cannot capture. The version is set here
// because the build_info label is compared literally.
Figures With(void (*set)(Figures&)) {
    Figures f;
    f.version = "0.1.0";
    set(f);
    return f;
}

std::vector<WatchFiguresCase> Cases() {
    return {
        {.name = "BeforeAnyRestartAndWithHealthMissing",
         .figures = With([](Figures&) {}),
         .has = {{"vantrelwatch_build_info{version=\"0.1.0\"}", "1"},
                 {"vantrelwatch_restarts_total{cause=\"not_rewritten\"}", "0"},
                 {"vantrelwatch_restarts_total{cause=\"missing\"}", "0"},
                 {"vantrelwatch_backoff_seconds", "0"}},
         .lacks = {"vantrelwatch_start_time_seconds", "vantrelwatch_last_restart_timestamp_seconds",
                   "vantrelwatch_health_file_age_seconds", "vantrelwatch_ombrel_exit_code"}},
        {.name = "AfterRestartsInARow",
         .figures = With([](Figures& f) {
             // Milliseconds go in and seconds come out: 1767225600000 becomes "1767225600".
             f.startedAtUnixMs = 1767225600000;
             f.restartsNotRewritten = 2;
             f.restartsMissing = 1;
             // The half second must survive the division: 1767225900500 becomes "1767225900.5".
             f.lastRestartUnixMs = 1767225900500;
             f.healthAgeSeconds = 36.25;
             f.backoffMs = 120000;
             f.ombrelExitCode = 2;
         }),
         .has = {{"vantrelwatch_start_time_seconds", "1767225600"},
                 {"vantrelwatch_restarts_total{cause=\"not_rewritten\"}", "2"},
                 {"vantrelwatch_restarts_total{cause=\"missing\"}", "1"},
                 {"vantrelwatch_last_restart_timestamp_seconds", "1767225900.5"},
                 {"vantrelwatch_health_file_age_seconds", "36.25"},
                 {"vantrelwatch_backoff_seconds", "120"},
                 {"vantrelwatch_ombrel_exit_code", "2"}}},
    };
}

class WatchdogMetrics : public ::testing::TestWithParam<WatchFiguresCase> {};

TEST_P(WatchdogMetrics, Text) {
    const WatchFiguresCase& c = GetParam();
    const std::string text = vantrelwatch::MetricsText(c.figures);
    ExpectWellFormed(text, "vantrelwatch_");
    const auto samples = Samples(text);
    for (const auto& [sample, value] : c.has) {
        auto it = samples.find(sample);
        // A missing sample is reported together with the whole text and the loop goes on, so one
        // run shows all that is absent.
        if (it == samples.end()) {
            ADD_FAILURE() << "no " << sample << " in\n" << text;
            continue;
        }
        EXPECT_EQ(it->second, value) << sample;
    }
    // Searches the raw text and not the parsed samples, so a leftover HELP or TYPE line for an
    // absent figure fails as well.
    for (const std::string& family : c.lacks)
        EXPECT_EQ(text.find(family), std::string::npos) << family << " in\n" << text;
}

// The case name becomes part of the test's name, so names must be unique and made of letters and
// digits without blanks.
INSTANTIATE_TEST_SUITE_P(Watchdog, WatchdogMetrics, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WatchFiguresCase>& p) { return p.param.name; });

TEST(WatchdogMetricsAge, OfAFileTimeStamp) {
    constexpr std::uint64_t k1970 = 116444736000000000;  // 1970-01-01 in 100 ns since 1601
    struct Case {
        std::uint64_t stamp;
        std::int64_t nowMs;
        double age;
    };
    const Case cases[] = {
        {k1970 + 10000ull * 1000, 36250, 35.25},
        {k1970 + 10000ull * 5000, 5000, 0},
        {k1970 + 10000ull * 9000, 5000, 0},  // a stamp ahead of the clock
    };
    // 10000 ticks of 100 ns make one millisecond, so the first stamp lies 1 s after 1970 and 36.25
    // s - 1 s gives 35.25. The last stamp is 9 s against a clock at 5 s; the age is held at 0
    // instead of turning negative or wrapping round.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(vantrelwatch::AgeSeconds(c.stamp, c.nowMs), c.age) << c.stamp << " " << c.nowMs;
}

}  // namespace
}  // namespace vantrel
