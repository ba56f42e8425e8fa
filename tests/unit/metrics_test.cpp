// vantrel.prom: the text of the metrics file, where each count is made, and
// when the file is written.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/handlers/health.h"
#include "core/record/metrics.h"
#include "exposition.h"
#include "fixture.h"

namespace vantrel {
namespace {

struct FormatCase {
    std::string name;
    Counts counts;
    MetricsMoment moment;
    std::map<std::string, std::string> has = {};  // sample -> value
    std::vector<std::string> lacks = {};  // families left out
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

Counts With(void (*set)(Counts&)) {
    Counts c;
    set(c);
    return c;
}

std::vector<FormatCase> FormatCases() {
    return {
        {.name = "NothingKnownYetIsLeftOut",
         .counts = {},
         .moment = {.tickMs = 5000, .lineOpen = false, .version = "0.1.0"},
         .has = {{"vantrel_build_info{version=\"0.1.0\"}", "1"},
                 {"vantrel_serial_line_open", "0"},
                 {"vantrel_serial_reopens_total", "0"},
                 {"vantrel_serial_line_lost_seconds_total", "0"},
                 {"vantrel_heartbeats_total", "0"},
                 {"vantrel_clicks_total", "0"},
                 {"vantrel_overlay_clicks_total{handling=\"relayed\"}", "0"},
                 {"vantrel_overlay_clicks_total{handling=\"passed\"}", "0"},
                 {"vantrel_screen_unreadable_seconds_total", "0"}},
         .lacks = {"vantrel_start_time_seconds", "vantrel_heartbeat_age_seconds",
                   "vantrel_reports_sent_total", "vantrel_codes_total",
                   "vantrel_message_boxes_total", "vantrel_pixel_read_way",
                   "vantrel_pixel_read_tick_seconds", "vantrel_settings_reload_timestamp_seconds",
                   "vantrel_settings_reload_refused"}},
        {.name = "LossGoingOnCountsUpToNow",
         .counts = With([](Counts& c) {
             c.lineLostMs = 1500;
             c.lineLostSince = 2000;
             c.lineReopens = 3;
         }),
         .moment = {.tickMs = 5250, .lineOpen = false, .version = "0.1.0"},
         .has = {{"vantrel_serial_line_lost_seconds_total", "4.75"},
                 {"vantrel_serial_reopens_total", "3"},
                 {"vantrel_serial_line_open", "0"}}},
        {.name = "HeartbeatAgeAndTimes",
         .counts = With([](Counts& c) {
             c.startedAtUnixMs = 1767225600123;
             c.heartbeats = 7;
             c.lastHeartbeatAt = 1000;
             c.screenUnreadableMs = 250;
             c.screenUnreadableSince = 4000;
         }),
         .moment = {.tickMs = 4500, .lineOpen = true, .version = "0.1.0"},
         .has = {{"vantrel_start_time_seconds", "1767225600.123"},
                 {"vantrel_heartbeats_total", "7"},
                 {"vantrel_heartbeat_age_seconds", "3.5"},
                 {"vantrel_screen_unreadable_seconds_total", "0.75"},
                 {"vantrel_serial_line_open", "1"}}},
        {.name = "CountsByLabel",
         .counts = With([](Counts& c) {
             c.textsSent = {{"Q", 2}, {"[M2:ALM]", 1}};
             c.textsHeld = {{"[Z1:IDL]", 4}};
             c.codesActed = {{"00", 12}, {"22", 0}};
             c.messageBoxes = {{"port_closed", 1}};
             c.bytesWithoutCode = 9;
         }),
         .moment = {.tickMs = 1, .version = "0.1.0"},
         .has = {{"vantrel_reports_sent_total{text=\"Q\"}", "2"},
                 {"vantrel_reports_sent_total{text=\"[M2:ALM]\"}", "1"},
                 {"vantrel_reports_unsent_total{text=\"[Z1:IDL]\"}", "4"},
                 {"vantrel_codes_total{code=\"00\"}", "12"},
                 {"vantrel_codes_total{code=\"22\"}", "0"},
                 {"vantrel_message_boxes_total{kind=\"port_closed\"}", "1"},
                 {"vantrel_serial_bytes_without_code_total", "9"}}},
        {.name = "PixelReadsByCapture",
         .counts = {},
         .moment = {.tickMs = 1,
                    // as a backend computes them from microseconds
                    .pixelReads = platform::PixelReadCosts{true, 0.00047910000000000004, 0.00036510000000000004},
                    .version = "0.1.0"},
         .has = {{"vantrel_pixel_read_way{way=\"get_pixel\"}", "0"},
                 {"vantrel_pixel_read_way{way=\"capture\"}", "1"},
                 {"vantrel_pixel_read_tick_seconds{way=\"get_pixel\"}", "0.0004791"},
                 {"vantrel_pixel_read_tick_seconds{way=\"capture\"}", "0.0003651"}}},
        // A capture that failed has no cost to tell.
        {.name = "PixelReadsWhereTheCaptureFailed",
         .counts = {},
         .moment = {.tickMs = 1,
                    .pixelReads = platform::PixelReadCosts{false, 0.0011, std::nullopt},
                    .version = "0.1.0"},
         .has = {{"vantrel_pixel_read_way{way=\"get_pixel\"}", "1"},
                 {"vantrel_pixel_read_way{way=\"capture\"}", "0"},
                 {"vantrel_pixel_read_tick_seconds{way=\"get_pixel\"}", "0.0011"}}},
        {.name = "ReloadRefused",
         .counts = With([](Counts& c) { c.settingsReloaded("PT:x", true, 1767225700000); }),
         .moment = {.tickMs = 1, .version = "0.1.0"},
         .has = {{"vantrel_settings_reload_timestamp_seconds", "1767225700"},
                 {"vantrel_settings_reload_refused", "1"}}},
        {.name = "LabelValuesEscaped",
         .counts = With([](Counts& c) { c.textsSent = {{"a\"b\\c\nd", 1}}; }),
         .moment = {.tickMs = 1, .version = "1.2.3"},
         .has = {{"vantrel_reports_sent_total{text=\"a\\\"b\\\\c\\nd\"}", "1"},
                 {"vantrel_build_info{version=\"1.2.3\"}", "1"}}},
    };
}

class MetricsFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MetricsFormat, Text) {
    const FormatCase& c = GetParam();
    const std::string text = FormatMetrics(c.counts, c.moment);
    ExpectWellFormed(text, "vantrel_");
    const auto samples = Samples(text);
    for (const auto& [sample, value] : c.has) {
        auto it = samples.find(sample);
        if (it == samples.end()) {
            ADD_FAILURE() << "no " << sample << " in\n" << text;
            continue;
        }
        EXPECT_EQ(it->second, value) << sample;
    }
    for (const std::string& family : c.lacks) {
        EXPECT_EQ(text.find(family + " "), std::string::npos) << family << " in\n" << text;
        EXPECT_EQ(text.find(family + "{"), std::string::npos) << family << " in\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, MetricsFormat, ::testing::ValuesIn(FormatCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& p) { return p.param.name; });

// --- Where the counts are made: the real handlers on the simulated desktop ---

constexpr std::uint32_t kRed = platform::rgb(0xFF, 0, 0);

// frmMain at 0..99, 0..99; mold 2's point at 500,500; the start point at 300,300.
const std::string kIni =
    "AUTOCONN:1\r\nCP:1\r\nPL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n"
    "POPUPX:7500\r\nPOPUPY:7500\r\nMOL2X:500\r\nMOL2Y:500\r\nCOLA:FF0000\r\n"
    "STRX:300\r\nSTRY:300\r\nMOL2D:310-310|320-320|0\r\n";

class MetricsTest : public VantrelTest {
protected:
    std::string file(const char* name = kMetricsFileName) {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::map<std::string, std::string> samples() { return Samples(file()); }
};

struct CountCase {
    std::string name;
    std::string ini = kIni;
    // Changes from the end of start-up.
    std::vector<std::pair<std::int64_t, std::function<void(sim::SimDesktop&)>>> steps;
    std::int64_t runMs;
    std::map<std::string, std::string> has;
};

std::ostream& operator<<(std::ostream& os, const CountCase& c) { return os << c.name; }

auto Arrive(std::string bytes) {
    return [bytes](sim::SimDesktop& d) { d.serialArrive(d.now(), bytes); };
}

std::vector<CountCase> CountCases() {
    auto gone = [](sim::SimDesktop& d) { d.serialDeviceGone(d.now()); };
    auto back = [](sim::SimDesktop& d) { d.serialDeviceBack(d.now()); };
    auto alarm = [](sim::SimDesktop& d) { d.setPixel(500, 500, kRed); };
    auto lock = [](sim::SimDesktop& d) { d.setLocked(true); };
    auto unlock = [](sim::SimDesktop& d) { d.setLocked(false); };
    return {
        {.name = "CodesHeartbeatsAndStrayBytes",
         .steps = {{1000, Arrive("00")}, {2000, Arrive("10xy")}, {3000, Arrive("7")},
                   {4000, Arrive("00")}, {6500, Arrive("22")}},
         .runMs = 10000,
         .has = {{"vantrel_heartbeats_total", "2"},
                 // the burst is handed over two character times after it arrived
                 {"vantrel_heartbeat_age_seconds", "5.998"},
                 {"vantrel_codes_total{code=\"00\"}", "2"},
                 {"vantrel_codes_total{code=\"10\"}", "1"},
                 {"vantrel_codes_total{code=\"22\"}", "1"},
                 {"vantrel_codes_total{code=\"99\"}", "0"},
                 {"vantrel_serial_bytes_without_code_total", "3"},
                 {"vantrel_clicks_total", "3"},  // "10" one, "22" two of its three items
                 {"vantrel_reports_sent_total{text=\"[000]\"}", "2"},
                 {"vantrel_reports_sent_total{text=\"Q\"}", "1"}}},
        // The alarm while the line is away is held, then made after the reopen.
        {.name = "LineLostAndFound",
         .steps = {{1000, gone}, {2000, alarm}, {4200, back}},
         .runMs = 10000,
         .has = {{"vantrel_serial_line_open", "1"},
                 {"vantrel_serial_reopens_total", "1"},
                 {"vantrel_serial_line_lost_seconds_total", "4"},
                 {"vantrel_reports_unsent_total{text=\"[M2:ALM]\"}", "1"},
                 {"vantrel_reports_sent_total{text=\"[M2:ALM]\"}", "1"},
                 {"vantrel_reports_sent_total{text=\"Q\"}", "2"}}},
        // A locked station reads black: only a point that shows another colour tells.
        {.name = "ScreenLockedForThreeSeconds",
         .steps = {{0, [](sim::SimDesktop& d) { d.setPixel(500, 500, platform::rgb(0x80, 0x80, 0x80)); }},
                   {1200, lock}, {4200, unlock}},
         .runMs = 10000,
         .has = {{"vantrel_screen_unreadable_seconds_total", "3"}}},
        {.name = "OverlayClicksRelayedAndPassed",
         .ini = kIni + "FRA:2\r\nPL2:3000\r\nPT2:0\r\nFW2:1500\r\nFH2:1500\r\n"
                       "PRESSCLK1X:6000\r\nPRESSCLK1Y:0\r\nPRESSCLK2X:9000\r\n"
                       "PRESSCLK3X:12000\r\nPRESSCLKW:1500\r\nPRESSCLKH:1500\r\n",
         .steps = {{1000, [](sim::SimDesktop& d) { d.operatorClick(d.now(), 50, 50); }},
                   {2000, [](sim::SimDesktop& d) { d.operatorClick(d.now(), 250, 50); }},
                   {3000, [](sim::SimDesktop& d) { d.operatorClick(d.now(), 450, 50); }}},
         .runMs = 10000,
         .has = {{"vantrel_overlay_clicks_total{handling=\"relayed\"}", "2"},
                 {"vantrel_overlay_clicks_total{handling=\"passed\"}", "1"},
                 {"vantrel_reports_sent_total{text=\"[101]\"}", "1"},
                 {"vantrel_reports_sent_total{text=\"[202]\"}", "1"},
                 {"vantrel_clicks_total", "0"}}},
    };
}

class MetricsCounts : public MetricsTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(MetricsCounts, CountedWhereItHappens) {
    const CountCase& c = GetParam();
    start(c.ini);
    const std::int64_t startUpEnd = sim.now();
    for (const auto& [at, change] : c.steps) sim.at(startUpEnd + at, [&sim = sim, change] { change(sim); });
    sim.runUntil(startUpEnd + c.runMs);  // the health tick at 10 s writes the file
    ASSERT_FALSE(sim.ended());
    const auto got = samples();
    for (const auto& [sample, value] : c.has) {
        auto it = got.find(sample);
        if (it == got.end()) {
            ADD_FAILURE() << "no " << sample << " in\n" << file();
            continue;
        }
        EXPECT_EQ(it->second, value) << sample << " in\n" << file();
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, MetricsCounts, ::testing::ValuesIn(CountCases()),
                         [](const ::testing::TestParamInfo<CountCase>& p) { return p.param.name; });

// Written with health.txt, and at once when the line goes and comes back,
// without waiting for the tick.
TEST_F(MetricsTest, WrittenAtEachHealthTickAndWhenTheLineGoesOrComes) {
    sim.setUnixTimeAtStart(1767225600000);
    start(kIni);
    sim.runFor(9990);
    EXPECT_FALSE(std::filesystem::exists(dir / kMetricsFileName));
    sim.runFor(20);
    EXPECT_EQ(samples()["vantrel_start_time_seconds"], "1767225600");
    EXPECT_EQ(samples()["vantrel_serial_line_open"], "1");
    ExpectWellFormed(file(), "vantrel_");

    sim.serialDeviceGone(sim.now() + 100);
    sim.runFor(200);
    EXPECT_EQ(samples()["vantrel_serial_line_open"], "0");
    sim.serialDeviceBack(sim.now() + 100);
    sim.runFor(1500);
    EXPECT_EQ(samples()["vantrel_serial_line_open"], "1");
    EXPECT_EQ(samples()["vantrel_serial_reopens_total"], "1");
    EXPECT_FALSE(std::filesystem::exists(dir / kMetricsTempFileName));
}

// The closed-port box ends the program once dismissed: the file says so first.
TEST_F(MetricsTest, ClosedPortBoxIsInTheFileBeforeItWaits) {
    start("AUTOCONN:0\r\nPL:0\r\nPT:0\r\nFW:1500\r\nFH:1500\r\n");
    sim.operatorClick(sim.now() + 1000, 50, 50);
    sim.runFor(5000);  // before the first health tick
    ASSERT_TRUE(sim.ended());
    EXPECT_EQ(samples()["vantrel_message_boxes_total{kind=\"port_closed\"}"], "1");
    EXPECT_EQ(samples()["vantrel_serial_line_open"], "0");
}

TEST_F(MetricsTest, UnwritableFileIsSkippedAndTheNextTickWritesAgain) {
    start(kIni);
    std::filesystem::create_directory(dir / kMetricsFileName);
    sim.runFor(10000);
    EXPECT_FALSE(sim.ended());
    EXPECT_TRUE(std::filesystem::exists(dir / kHealthFileName));
    EXPECT_FALSE(std::filesystem::exists(dir / kMetricsTempFileName));
    std::filesystem::remove(dir / kMetricsFileName);
    sim.runFor(10000);
    EXPECT_EQ(samples()["vantrel_serial_line_open"], "1");
}

// A live reload is noted only when it meets a changed file, taken or refused.
TEST_F(MetricsTest, LiveReloadOfAChangedFile) {
    sim.setUnixTimeAtStart(1767225600000);
    start(kIni + "CONF:102\r\n");
    sim.runFor(10000);
    EXPECT_EQ(samples().count("vantrel_settings_reload_timestamp_seconds"), 0u) << file();
    writeIni(kIni + "CONF:102\r\nPT:x\r\n");
    sim.runFor(10000);
    EXPECT_EQ(samples()["vantrel_settings_reload_refused"], "1");
    EXPECT_EQ(samples()["vantrel_settings_reload_timestamp_seconds"], "1767225611");
    writeIni(kIni + "CONF:102\r\nPT:15\r\n");
    sim.runFor(10000);
    EXPECT_EQ(samples()["vantrel_settings_reload_refused"], "0");
    EXPECT_EQ(samples()["vantrel_settings_reload_timestamp_seconds"], "1767225621");
}

}  // namespace
}  // namespace vantrel
