// korvane-check --map: what the map reads at each watch point of synthetic
// screenshots, its findings, its agreement with Vantrel itself on the
// simulated desktop (watchers, start-up, click actions), bad picture files,
// the page's escaping, where its labels go, and the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/platform.h"
#include "tools/korvane-check/cli.h"
#include "tools/korvane-check/image.h"
#include "tools/korvane-check/map.h"
#include "watch/colour.h"
#include "watch/watchers.h"

namespace korvane_check {
namespace {

using vantrel::platform::rgb;

// All the points kStation sets lie inside this size, so a case that wants a point outside has to
// move it there, as MOL1X:700 does.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Far from every colour in kStation, so a watch point without a panel under it matches no setting,
// not even closely.
const std::uint32_t kBackground = rgb(0x40, 0x40, 0x40);

// A patch of one colour for Screenshot to paint, placed so that a watch point at x, y reads that
// colour.
struct Panel {
    int x, y;  // centre
    std::uint32_t colour;
};

// A screenshot of one colour with 21 x 21 panels centred on the given points.
Image Screenshot(const std::vector<Panel>& panels, int width = kWidth, int height = kHeight) {
    Image image;
    image.width = width;
    image.height = height;
    // The cast comes first so that the product is formed in size_t rather than int. There are
    // three bytes for each pixel.
    image.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.SetPixel(x, y, kBackground);
    // Panels are painted in the order given, so a later one covers an earlier one where they
    // overlap. Inside clips a panel that reaches past the edge, which lets a case put one at the
    // border.
    for (const Panel& p : panels)
        for (int y = p.y - 10; y <= p.y + 10; ++y)
            for (int x = p.x - 10; x <= p.x + 10; ++x)
                if (image.Inside(x, y)) image.SetPixel(x, y, p.colour);
    return image;
}

// Builds the map from a picture alone: no live flag, no read function and no cost are set, so the
// colours come from the image. At the default 96 DPI one pixel is 15 twips, which keeps the
// overlay sums in the cases below simple.
StationMap MapOf(const std::string& ini, const Image& image, int dpi = 96) {
    ScreenSource screen;
    screen.name = "shot.png";
    screen.image = image;
    return MakeStationMap("korvane.ini", ini, "", screen, dpi);
}

// Finds a watch point by its short name. The result points into the map, so the map must outlive
// it. Null means that the map holds no such point, which is what an unconfigured one gives.
const MapWatchPoint* PointNamed(const StationMap& map, const std::string& shortName) {
    for (const MapWatchPoint& p : map.points)
        if (p.point.shortName == shortName) return &p;
    return nullptr;
}

// Gives the first finding with this code, or null. Several points can raise the same code, so a
// test that cares about the place must also compare the finding's position, as
// ReportColourKeyAndMatch does.
const MapFinding* FindingCoded(const StationMap& map, const std::string& code) {
    for (const MapFinding& f : map.findings)
        if (f.finding.code == code) return &f;
    return nullptr;
}

// Used in failure messages, to tell which click of an action disagreed.
std::string PointText(Pixel p) { return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Lists the findings, one to a line, so that a failed expectation shows what the map did report.
std::string Describe(const StationMap& map) {
    std::string text;
    for (const MapFinding& f : map.findings)
        text += std::to_string(f.finding.line) + " " + f.finding.code + ": " + f.finding.message + "\n";
    return text;
}

// Every kind of watch point, each on its own panel in a row at y 100.
const std::string kStation =
    "AUTOCONN:1\r\n"          // 1
    "CP:3\r\n"                // 2
    "COLA:FF0000\r\n"         // 3
    "COLI:FFFF00\r\n"         // 4
    "COLR:00FF00\r\n"         // 5
    "COLM:0000FF\r\n"         // 6
    "COLAPPLY:00FFFF\r\n"     // 7
    "COLFRA3C:FF00FF\r\n"     // 8
    "MOL1X:100,MOL1Y:100\r\n" // 9
    "MOL2X:150,MOL2Y:100\r\n" // 10
    "ZON1X:200,ZON1Y:100\r\n" // 11
    "ZON3X:250,ZON3Y:100\r\n" // 12
    "COLMX:300,COLMY:100\r\n" // 13
    "COLAPPLYX:400,COLAPPLYY:100\r\n"  // 14
    "FRA3VX:500,FRA3VY:100\r\n";       // 15

// Replaces the first occurrence of a text in a settings file. If the text is not there the test is
// marked as failed and the file comes back unchanged, so a change to kStation cannot quietly turn
// a case into a test of the plain station.
std::string With(std::string file, const std::string& what, const std::string& with) {
    const std::size_t at = file.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) file.replace(at, what.size(), with);
    return file;
}

// One screenshot and what the map must say about one of its watch points. The other points may
// raise findings of their own, which the test leaves aside.
struct PointCase {
    const char* name;
    std::string ini;
    std::vector<Panel> panels;
    const char* point;     // short name
    const char* key;       // what Vantrel reads there
    // Decides which field is compared with setting: matchedKey for Equal, closeKey for Close, and
    // neither for None.
    Match match;
    const char* setting;   // the one it equals or is close to
    // An empty text is a check too: then no finding at all may be tied to this point's position.
    const char* finding;   // a finding about it, or ""
    // The default is found in every message, so a case that leaves it out accepts any wording.
    const char* messagePart = "";
};

// GoogleTest prints a parameter through this operator. Without it a failure would show the raw
// bytes of the struct instead of the case's name.
std::ostream& operator<<(std::ostream& os, const PointCase& c) { return os << c.name; }

class WatchPointsOnScreenshots : public ::testing::TestWithParam<PointCase> {};

// Maps the case's screenshot, checks key and match of the named point, then looks through the
// findings for those that carry the same position.
TEST_P(WatchPointsOnScreenshots, ReportColourKeyAndMatch) {
    const PointCase& c = GetParam();
    const StationMap map = MapOf(c.ini, Screenshot(c.panels));
    const MapWatchPoint* p = PointNamed(map, c.point);
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(p, nullptr) << c.point;
    EXPECT_EQ(p->key, c.key);
    EXPECT_EQ(p->match, c.match);
    if (c.match == Match::Equal) {
        EXPECT_EQ(p->matchedKey, c.setting);
    }
    if (c.match == Match::Close) {
        EXPECT_EQ(p->closeKey, c.setting);
    }
    if (*c.finding) {
        bool found = false;
        for (const MapFinding& f : map.findings) {
            // Code and position must both agree. Points without a panel read the background and
            // raise findings such as point-matches-none, so the code alone could be satisfied by
            // the wrong point. Findings about the file as a whole have no position and are passed
            // over.
            if (f.finding.code != c.finding || !f.at || !(*f.at == p->point.at)) continue;
            found = true;
            EXPECT_NE(f.finding.message.find(c.messagePart), std::string::npos) << f.finding.message;
        }
        EXPECT_TRUE(found) << c.finding << "\n" << Describe(map);
    } else {
        // The case expects silence about this point, so a finding of whatever code at its position
        // fails the test.
        for (const MapFinding& f : map.findings)
            EXPECT_FALSE(f.at && *f.at == p->point.at) << f.finding.code << ": " << f.finding.message;
    }
}

// The limit for a close colour is 24 in each channel, not in their sum: E71800 is 24 off FF0000 in
// red and 24 in green and still close, while E60000 is 25 off in red and is not. In
// NearestOfSeveralClose the reading FF1800 is 24 from FF0000, 4 from FF1C00 and 24 from FF3000, so
// COLI is named. In UnderAnOverlay 1350 twips are 90 pixels and 300 twips 20, so the overlay spans
// 90 to 109 and covers 100.
INSTANTIATE_TEST_SUITE_P(
    StationMap, WatchPointsOnScreenshots,
    ::testing::Values(
        PointCase{"MoldAlarm", kStation, {{100, 100, rgb(255, 0, 0)}}, "M1", "FF0000", Match::Equal, "COLA", ""},
        PointCase{"ZoneAlarm", kStation, {{200, 100, rgb(255, 0, 0)}}, "Z1", "FF0000", Match::Equal, "COLA", ""},
        PointCase{"ZoneIdle", kStation, {{200, 100, rgb(255, 255, 0)}}, "Z1", "FFFF00", Match::Equal, "COLI", ""},
        PointCase{"ZoneRun", kStation, {{200, 100, rgb(0, 255, 0)}}, "Z1", "00FF00", Match::Equal, "COLR", ""},
        PointCase{"ZoneThreeHasNoIdle", kStation, {{250, 100, rgb(255, 255, 0)}}, "Z3", "FFFF00", Match::None,
                  "", "point-matches-none", "none of its colours (COLA \"FF0000\")"},
        PointCase{"Resume", kStation, {{300, 100, rgb(0, 0, 255)}}, "resume", "0000FF", Match::Equal, "COLM", ""},
        PointCase{"PressPanel", kStation, {{400, 100, rgb(0, 255, 255)}}, "press panel", "00FFFF", Match::Equal,
                  "COLAPPLY", ""},
        PointCase{"FrameThree", kStation, {{500, 100, rgb(255, 0, 255)}}, "frame three", "FF00FF", Match::Equal,
                  "COLFRA3C", ""},
        // The red of a 16-bit display.
        PointCase{"SixteenBitRed", kStation, {{100, 100, rgb(0xF8, 0, 0)}}, "M1", "F80000", Match::Close, "COLA",
                  "colour-close", "write COLA:F80000"},
        PointCase{"SixteenBitYellow", kStation, {{200, 100, rgb(0xF8, 0xFC, 0)}}, "Z1", "F8FC00", Match::Close,
                  "COLI", "colour-close", "never counts as idle; write COLI:F8FC00"},
        PointCase{"JustWithinReach", kStation, {{100, 100, rgb(255 - 24, 24, 0)}}, "M1", "E71800", Match::Close,
                  "COLA", "colour-close", "write COLA:E71800"},
        PointCase{"JustBeyondReach", kStation, {{100, 100, rgb(255 - 25, 0, 0)}}, "M1", "E60000", Match::None, "",
                  "point-matches-none", "reads E60000"},
        PointCase{"Background", kStation, {}, "M1", "404040", Match::None, "", "point-matches-none", ""},
        // Blue counts as much as red and green: 0000FF is far from black.
        PointCase{"BlueChannelCounts", kStation, {{300, 100, rgb(0, 0, 0)}}, "resume", "000000", Match::None, "",
                  "point-matches-none", "reads 000000"},
        // Alarm, idle and run all close: the nearest one is named, wherever it stands.
        PointCase{"NearestOfSeveralClose",
                  With(With(kStation, "COLI:FFFF00", "COLI:FF1C00"), "COLR:00FF00", "COLR:FF3000"),
                  {{200, 100, rgb(0xFF, 0x18, 0)}}, "Z1", "FF1800", Match::Close, "COLI", "colour-close",
                  "never counts as idle; write COLI:FF1800"},
        // Settings that can never equal a key, next to the colour they meant.
        PointCase{"LowerCaseSetting", With(kStation, "COLA:FF0000", "COLA:ff0000"), {{100, 100, rgb(255, 0, 0)}},
                  "M1", "FF0000", Match::Close, "COLA", "colour-close", "COLA is \"ff0000\""},
        PointCase{"BlankInSetting", With(kStation, "COLA:FF0000", "\"COLA: FF0000\""), {{100, 100, rgb(255, 0, 0)}},
                  "M1", "FF0000", Match::Close, "COLA", "colour-close", "write COLA:FF0000"},
        // Alarm, idle and run are compared in that order: the first equal one counts.
        PointCase{"AlarmBeforeIdle", With(kStation, "COLI:FFFF00", "COLI:FF0000"), {{200, 100, rgb(255, 0, 0)}},
                  "Z1", "FF0000", Match::Equal, "COLA", ""},
        // Outside the screenshot GetPixel gives the invalid colour: white's key.
        PointCase{"OutsideTheScreenshot", With(kStation, "MOL1X:100", "MOL1X:700"), {}, "M1", "FFFFFF",
                  Match::None, "", "point-outside-screen", "whose key FFFFFF is that of white"},
        PointCase{"OutsideLeft", With(kStation, "MOL1X:100", "MOL1X:-5"), {}, "M1", "FFFFFF", Match::None, "",
                  "point-outside-screen", "(-5, 100) lies outside shot.png (640 x 480 pixels)"},
        PointCase{"OutsideMatchesWhite", With(With(kStation, "MOL1X:100", "MOL1X:700"), "COLA:FF0000", "COLA:FFFFFF"),
                  {}, "M1", "FFFFFF", Match::Equal, "COLA", "point-outside-screen"},
        // frmPress1 at 90, 90, 20 x 20 pixels lies over M1.
        PointCase{"UnderAnOverlay",
                  kStation + "PRESSCLK1X:1350,PRESSCLK1Y:1350,PRESSCLKW:300,PRESSCLKH:300\r\n",
                  {{100, 100, rgb(255, 0, 0)}}, "M1", "FF0000", Match::Equal, "COLA", "overlay-covers-point",
                  "frmPress1 (left 1350, top 1350, 300 x 300 twips; at 96 DPI 90, 90, 20 x 20 pixels) covers mold point M1"}));

// Two mold points share COLA: M1 reads it exactly and M2 is 7 off in red. Writing COLA:F80000
// would mend M2 and break M1, so the message has to advise moving the point instead of changing
// the setting.
TEST(StationMap, CloseColourSaysWhenAnotherPointReadsTheSettingExactly) {
    const StationMap map = MapOf(kStation, Screenshot({{100, 100, rgb(255, 0, 0)}, {150, 100, rgb(0xF8, 0, 0)}}));
    const MapFinding* close = FindingCoded(map, "colour-close");
    ASSERT_NE(close, nullptr) << Describe(map);
    EXPECT_EQ(close->finding.line, 3);  // COLA's line: the setting to change
    EXPECT_NE(close->finding.message.find("but mold point M1 (100, 100) reads FF0000 exactly, so rather move M2"),
              std::string::npos)
        << close->finding.message;
    // The same code that the command line returns further down for a close colour.
    EXPECT_EQ(ExitCode(map), 1);
}

TEST(StationMap, PointUnderAnOverlayDependsOnTheDpi) {
    // 1350 twips: 90 pixels at 96 DPI, 112.5 (113) at 120 DPI.
    const std::string ini = kStation + "PRESSCLK1X:1350,PRESSCLK1Y:1350,PRESSCLKW:300,PRESSCLKH:300\r\n";
    // One picture serves both runs: watch points are given in pixels and stay at 100, 100 whatever
    // the DPI, while overlays are given in twips and shift with it.
    const Image shot = Screenshot({{100, 100, rgb(255, 0, 0)}});
    const StationMap at96 = MapOf(ini, shot, 96);
    const StationMap at120 = MapOf(ini, shot, 120);
    EXPECT_EQ(PointNamed(at96, "M1")->under, std::vector<std::string>{"frmPress1"});
    // At 120 DPI the overlay begins at pixel 113, to the right of and below the point at 100, so
    // M1 is free again.
    EXPECT_TRUE(PointNamed(at120, "M1")->under.empty());
    EXPECT_EQ(FindingCoded(at120, "overlay-covers-point"), nullptr) << Describe(at120);
    for (const MapOverlay& o : at120.overlays) {
        if (o.window != "frmPress1") continue;
        EXPECT_EQ(o.rect.left, 113);
        // 300 twips at 120 DPI are 300 * 120 / 1440 = 25 pixels.
        EXPECT_EQ(o.rect.width, 25);
    }
}

TEST(StationMap, EveryConfiguredPointIsReadOnceAndOnlyThose) {
    // M2 at 1, 0 is not configured: the map neither reads nor draws it.
    const StationMap map = MapOf(With(kStation, "MOL2X:150,MOL2Y:100", "MOL2X:1,MOL2Y:0"), Screenshot({}));
    std::vector<std::string> names;
    for (const MapWatchPoint& p : map.points) names.push_back(p.point.shortName);
    // The comparison includes the order, which is the map's own and not that of the file: the
    // press panel comes before the resume point although COLMX stands a line above COLAPPLYX.
    EXPECT_EQ(names, (std::vector<std::string>{"M1", "Z1", "Z3", "press panel", "resume", "frame three"}));
    // The summary names points by their long names, so M2 appears here as "mold point M2" and not
    // by the short name used above.
    const auto& skipped = map.report.summary.pointsNotConfigured;
    EXPECT_NE(std::find(skipped.begin(), skipped.end(), "mold point M2"), skipped.end());
}

// The live screen: what the desktop's own read gives counts, not the
// captured picture, and a slow tick is a warning.
TEST(StationMap, LiveReadingsAndTheirCost) {
    // The time of one watcher tick and whether the map must warn about it.
    struct Case {
        double tickMs;
        bool slow;
    };
    // Exactly 50 ms is still accepted: the warning begins above the limit, not at it.
    for (const Case& c : {Case{2.9, false}, Case{50.0, false}, Case{63.5, true}}) {
        SCOPED_TRACE(c.tickMs);
        ScreenSource screen;
        screen.name = "the live screen";
        screen.live = true;
        // The picture holds 808080 at M1 while the read function below gives FF0000 there. If the
        // map took its colours from the picture, the key check would show 808080.
        screen.image = Screenshot({{100, 100, rgb(0x80, 0x80, 0x80)}});
        screen.read = [](Pixel p) { return p.x == 100 && p.y == 100 ? rgb(255, 0, 0) : kBackground; };
        // One read takes 0.25 ms as the median of 200 runs, and one tick takes tickMs as the
        // median of 50. This last 50 is a number of runs and has nothing to do with the limit of
        // 50 ms in the message.
        screen.cost = PixelCost{0.25, 200, c.tickMs, 50};
        const StationMap map = MakeStationMap("korvane.ini", kStation, "", screen, 96);
        EXPECT_EQ(PointNamed(map, "M1")->key, "FF0000");
        EXPECT_EQ(PointNamed(map, "M1")->match, Match::Equal);
        const MapFinding* slow = FindingCoded(map, "slow-pixel-reads");
        EXPECT_EQ(slow != nullptr, c.slow) << Describe(map);
        if (slow) {
            EXPECT_NE(slow->finding.message.find("tick's 10 pixel reads take 63.5 ms (median of 50), more than 50 ms"),
                      std::string::npos) << slow->finding.message;
        }
        // The cost is part of the text and the JSON in all three cases, with or without the
        // warning.
        const std::string text = FormatMapText(map);
        EXPECT_NE(text.find("pixel reads on this station: one read 0.250 ms (median of 200), a state watcher tick of 10 "
                            "reads with its screen context"),
                  std::string::npos) << text;
        EXPECT_NE(FormatMapJson(map).find("\"pixelCost\":{\"oneReadMs\":0.250,\"oneReadRuns\":200"), std::string::npos);
    }
}

// ---- Agreement with Vantrel on the simulated desktop. ----

class StationMapAgainstVantrel : public VantrelTest {};

// What the map says a point equals is what the watchers report on the same
// screen: "[M1:ALM]" for COLA at M1, "[Z1:IDL]" for COLI at Z1, and nothing
// for a close or unmatched colour.
TEST_F(StationMapAgainstVantrel, WatcherReportsFollowTheMapsMatches) {
    // One panel on the screen and what the watcher of that point must then report.
    struct Case {
        const char* point;
        Panel panel;
        const char* report;  // on the line after one tick, or "" for none
    };
    // Equal colours alternate with near ones: F80000 and F8FC00 look like alarm and idle on a
    // 16-bit display, yet the watcher compares exact keys and stays silent.
    const Case cases[] = {
        {"M1", {100, 100, rgb(255, 0, 0)}, "[M1:ALM]"},
        {"M1", {100, 100, rgb(0xF8, 0, 0)}, ""},
        {"Z1", {200, 100, rgb(255, 255, 0)}, "[Z1:IDL]"},
        {"Z1", {200, 100, rgb(0, 255, 0)}, "[Z1:RUN]"},
        {"Z1", {200, 100, rgb(0xF8, 0xFC, 0)}, ""},
        {"Z3", {250, 100, rgb(255, 0, 0)}, "[Z3:ALM]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + " " + vantrel::ColourKey(c.panel.colour));
        // The same image feeds both sides: the map reads it directly, and the simulated desktop
        // gets it pixel by pixel below.
        const Image shot = Screenshot({c.panel});
        const StationMap map = MapOf(kStation, shot);
        const MapWatchPoint* p = PointNamed(map, c.point);
        ASSERT_NE(p, nullptr);

        // A new program for each case, so that the line read below comes from this case's tick and
        // not from an earlier one.
        auto program = startFresh(kStation);
        vantrel::sim::SimDesktop& d = program->desktop;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) d.setPixel(x, y, shot.Pixel(x, y));
        // Runs the tick handler once inside the desktop instead of letting the timer fire, so that
        // there is one look at the screen and one set of reports.
        d.deliver([&] { vantrel::onTimerStateTick(program->program); });
        const std::string line = d.line();
        if (*c.report) {
            EXPECT_EQ(p->match, Match::Equal);
            EXPECT_NE(line.find(c.report), std::string::npos) << line;
        } else {
            // Close and None both count as silence: the map may call a colour close, but Vantrel
            // does not report it.
            EXPECT_NE(p->match, Match::Equal);
            // Searches for the start of a report from this point, such as "[Z1", so a wrong state
            // would be caught as well as the expected one.
            EXPECT_EQ(line.find(std::string("[") + c.point), std::string::npos) << line;
        }
    }
}

// The nine windows where start-up puts them, shown or hidden as start-up
// leaves them, for each use of the frames and in calibration mode.
TEST_F(StationMapAgainstVantrel, OverlaysAreWhereStartUpPutsThem) {
    // The values are all multiples of 15 twips, so at 96 DPI each place and size is a whole number
    // of pixels, for example PL:1500 is 100 and PT:750 is 50. Rounding therefore plays no part in
    // this comparison.
    const std::string places =
        "PL:1500,PT:750,FW:3000,FH:1500\r\nPL2:1500,PT2:3000,FW2:1500,FH2:750\r\n"
        "PL3:4500,PT3:3000,FW3:1500,FH3:750\r\nPRESSCLK1X:7500,PRESSCLK1Y:750,PRESSCLK2X:7500,"
        "PRESSCLK2Y:2250,PRESSCLK3X:7500,PRESSCLK3Y:3750,PRESSCLKW:1500,PRESSCLKH:1200\r\n"
        "SSFRAX:1500,SSFRAY:6000,SSFRAW:2250,SSFRAH:900\r\nADDONLOX:4500,ADDONLOY:6000,ADDONLOW:900,"
        "ADDONLOH:900\r\nPOPUPX:3000,POPUPY:7500\r\n";
    // Added after the places. "FRA:3" followed by "FRA:1" checks that the map and the program
    // settle a repeated key in the same way.
    const std::vector<std::string> extras = {"", "FRA:1\r\n", "FRA:2\r\n", "FRA:3\r\n", "FRA:3\r\nFRA:1\r\n",
                                             "CONF:101\r\n", "VERSION:101\r\nFRA:3\r\n"};
    for (const std::string& extra : extras) {
        SCOPED_TRACE(extra);
        const std::string ini = "AUTOCONN:0\r\n" + places + extra;
        auto program = startFresh(ini);
        const vantrel::sim::SimDesktop& d = program->desktop;
        // The picture must have the desktop's size, because a maximised overlay is compared with
        // the width and height of the screen.
        const StationMap map = MapOf(ini, Screenshot({}, d.screenWidth(), d.screenHeight()));
        ASSERT_EQ(map.overlays.size(), 9u);
        for (const MapOverlay& o : map.overlays) {
            SCOPED_TRACE(o.window);
            const vantrel::sim::SimWindow* w = d.window(o.window);
            // A window that the desktop does not have counts as not shown, so the map must not
            // show it either. It has no place to compare, hence the skip on the next line.
            EXPECT_EQ(o.shown, w != nullptr && w->visible);
            if (!w) continue;
            EXPECT_EQ(o.maximised, w->windowState == vantrel::platform::kWindowStateMaximised);
            // A maximised window fills the screen whatever its settings say, so its size is
            // checked against the screen and the configured place is left out.
            if (o.maximised) {
                EXPECT_EQ(o.rect.width, d.screenWidth());
                EXPECT_EQ(o.rect.height, d.screenHeight());
                continue;
            }
            EXPECT_EQ(o.rect.left, w->pixelLeft());
            EXPECT_EQ(o.rect.top, w->pixelTop());
            // The window gives its right and bottom edges, the map a width and a height. Adding
            // them up compares the edges themselves, with right and bottom being the first pixel
            // past the window.
            EXPECT_EQ(o.rect.left + o.rect.width, w->pixelRight());
            EXPECT_EQ(o.rect.top + o.rect.height, w->pixelBottom());
        }
    }
}

// Each action clicks where the map says, after moving exactly the windows
// the map says; and where the map says a click lands on an overlay, the
// desktop delivers it to that overlay and not to the host.
TEST_F(StationMapAgainstVantrel, ClicksAndMovesAreTheOnesVantrelMakes) {
    // In pixels frmMain is 200 x 100 at 100, 200 and frmPress1 is 100 x 100 at 100, 500. Moved to
    // the top edge, frmMain covers rows 0 to 99: the click at 150, 250 is then free, while the one
    // at 150, 50 is covered. The click at 120, 520 lies on frmPress1 unless that window is moved
    // to the corner first. A change to one of these numbers changes which clicks are expected on
    // an overlay.
    const std::string ini =
        "AUTOCONN:1\r\nCP:1\r\nFRA:3\r\n"
        "PL:1500,PT:3000,FW:3000,FH:1500\r\nPL2:6000,PT2:3000,FW2:1500,FH2:750\r\n"
        "PL3:9000,PT3:3000,FW3:1500,FH3:750\r\n"
        "PRESSCLK1X:1500,PRESSCLK1Y:7500,PRESSCLK2X:4500,PRESSCLK2Y:7500,PRESSCLK3X:7500,"
        "PRESSCLK3Y:7500,PRESSCLKW:1500,PRESSCLKH:1500\r\nSSFRAX:10500,SSFRAY:7500,SSFRAW:1500,SSFRAH:1500\r\n"
        "STRX:150,STRY:250\r\n"    // under frmMain's place (100..299, 200..299): moved away, reaches the host
        "STPX:150,STPY:50\r\n"     // frmMain moved to the top edge still covers it
        "STRX2:120,STRY2:520\r\n"  // under frmPress1, which "30" does not move
        "STRX3:20,STRY3:20\r\n"
        "RETX2:610,RETY2:20\r\n"
        "ALL:150-250|160-260|\r\n"  // frmMain moved to the top edge: both reach the host
        "MOL2D:120-520|400-400|\r\n"  // frmPress1 moves to the corner: both reach the host
        "ALMMUL:120-520|\r\n";        // nothing moved: lands on frmPress1
    // Larger than the default picture, because clicks at row 520 would lie below its 480 rows.
    const StationMap map = MapOf(ini, Screenshot({}, 1024, 768));
    // The code sent to the program and the name of the same action in the map: fixed clicks go by
    // their code, click sequences by the key of their setting.
    struct Case {
        const char* code;
        const char* action;
    };
    const Case cases[] = {{"10", "code \"10\""}, {"20", "code \"20\""}, {"30", "code \"30\""},
                          {"33", "code \"33\""}, {"70", "code \"70\""}, {"60", "ALL"},
                          {"22", "MOL2D"},       {"34", "ALMMUL"}};
    // Kept as whole messages, since the loop below recognises both the action and the position by
    // their text.
    std::set<std::string> onOverlay;
    for (const MapFinding& f : map.findings)
        if (f.finding.code == "click-on-overlay") onOverlay.insert(f.finding.message);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const MapAction* action = nullptr;
        for (const MapAction& a : map.actions)
            if (a.name == c.action) action = &a;
        // Ends the test if the map has no action of that name, as everything below compares
        // against it.
        ASSERT_NE(action, nullptr);

        auto program = startFresh(ini);
        vantrel::sim::SimDesktop& d = program->desktop;
        // A starting place that is none of the click positions and lies outside the places of the
        // overlays.
        d.setCursor(1000, 700);
        // Start-up also writes to the log and moves windows, so what comes before this mark must
        // not count as part of the action.
        const std::size_t logFrom = d.log().size();
        const std::size_t eventsFrom = d.buttonEvents().size();
        // The code comes in over the simulated serial line, so the action runs through the
        // program's own handling of received codes rather than by a direct call.
        d.serialArrive(d.now() + 10, c.code);
        d.runFor(2000);

        std::vector<Pixel> clicked;
        for (std::size_t i = eventsFrom; i < d.buttonEvents().size(); ++i)
            if (d.buttonEvents()[i].flags == vantrel::platform::kMouseEventLeftDown)
                clicked.push_back({d.buttonEvents()[i].x, d.buttonEvents()[i].y});
        // A press overlay passes its click on: only the action's own clicks count.
        clicked.resize(std::min(clicked.size(), action->clicks.size()));
        // The shortening above can drop surplus clicks but cannot add any, so a click that the
        // program failed to make still shows as a difference. Order counts as well as position.
        EXPECT_EQ(clicked, action->clicks);

        // Sets of log texts such as "frmMain top 0": the order of the moves and repeats of the
        // same move do not matter, but a missing or additional window does.
        std::set<std::string> moved, expected;
        for (std::size_t i = logFrom; i < d.log().size(); ++i) {
            const std::string& what = d.log()[i].what;
            if (what.rfind("down ", 0) == 0) break;  // the moves come before the first click
            // Compares whole log entries with the two moves an action can make, so other entries
            // about the same window are ignored.
            for (const MapOverlay& o : map.overlays)
                if (what == o.window + " top 0" || what == o.window + " left 0") moved.insert(what);
        }
        for (vantrel::FormId id : action->moved) {
            // A move to the top edge sets top alone. A move to the corner sets left as well, so
            // two entries are expected for each window.
            expected.insert(std::string(vantrel::FormName(id)) + " top 0");
            if (action->movedToCorner) expected.insert(std::string(vantrel::FormName(id)) + " left 0");
        }
        EXPECT_EQ(moved, expected);

        // Each click the map puts on an overlay is a click on that window.
        for (const Pixel& at : action->clicks) {
            // The message must belong to this action and name this position. The position alone is
            // not enough: "30", MOL2D and ALMMUL all click at 120, 520, but MOL2D moves frmPress1
            // away first and reaches the host.
            bool mapSaysOverlay = false;
            for (const std::string& message : onOverlay)
                if (message.rfind(action->sequence ? action->name + " " : action->name + " clicks", 0) == 0 &&
                    message.find("(" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")") != std::string::npos)
                    mapSaysOverlay = true;
            bool hostGotIt = false;
            for (const auto& h : d.hostClicks()) hostGotIt = hostGotIt || (h.x == at.x && h.y == at.y);
            // Looks at the beginning of the log entry and not at a position, so it speaks for the
            // action as a whole. This fits actions whose clicks all end up in the same place, as
            // both clicks of ALL and both of MOL2D do on the host. A new case that mixes the two
            // would need a check for each click.
            bool windowGotIt = false;
            for (std::size_t i = logFrom; i < d.log().size(); ++i)
                windowGotIt = windowGotIt || d.log()[i].what.rfind("click frm", 0) == 0;
            EXPECT_EQ(mapSaysOverlay, windowGotIt) << PointText(at);
            // The host is checked only for free clicks. A press overlay passes its click on, so
            // nothing is required of the host when an overlay was hit.
            if (!mapSaysOverlay) {
                EXPECT_TRUE(hostGotIt);
            }
        }
    }
    EXPECT_EQ(onOverlay.size(), 3u);  // "20" on frmMain, "30" and ALMMUL on frmPress1
}

// ---- Picture files. ----

// A 24-bit BMP, rows from the bottom, each padded to four bytes.
std::string Bmp(const Image& image) {
    // Rounds the row up to a multiple of four: 5 pixels are 15 bytes and give 16, while 64 pixels
    // are 192 bytes and need no padding.
    const int stride = (image.width * 3 + 3) / 4 * 4;
    // 54 is the file header of 14 bytes plus the information header of 40.
    const std::uint32_t size = 54 + static_cast<std::uint32_t>(stride) * image.height;
    std::string out;
    // BMP numbers are little-endian, so the low byte goes first. u32 builds on this by writing the
    // low half before the high one.
    auto u16 = [&](std::uint32_t v) { out += char(v & 0xFF); out += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    out += "BM";
    // File size, reserved field, and the offset at which the pixels begin.
    u32(size); u32(0); u32(54);
    // Puts the width at byte 18 and the height at byte 22, the offsets WithLe32 is used with. A
    // positive height means that the bottom row is stored first.
    u32(40); u32(static_cast<std::uint32_t>(image.width)); u32(static_cast<std::uint32_t>(image.height));
    // One plane, 24 bits a pixel, no compression, the size of the pixel data, 3780 pixels a metre
    // (about 96 DPI) both ways, and no palette.
    u16(1); u16(24); u32(0); u32(size - 54); u32(3780); u32(3780); u32(0); u32(0);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            // The colour value holds red in its low byte and blue in its third, while BMP stores
            // blue first, hence the shifts from high to low.
            const std::uint32_t c = image.Pixel(x, y);
            out += char((c >> 16) & 0xFF);
            out += char((c >> 8) & 0xFF);
            out += char(c & 0xFF);
        }
        // Fills the row up to the stride: one byte for the 5 pixel picture, none for one 64 pixels
        // wide.
        out.append(static_cast<std::size_t>(stride - image.width * 3), '\0');
    }
    return out;
}

// Five pixels wide so that BMP rows need padding, with different colours at three corners so that
// a flipped picture would not compare equal. The pixel 1, 2, 3 has three different channels and
// shows a swap of red and blue.
Image Small() {
    Image image = Screenshot({}, 5, 3);
    image.SetPixel(0, 0, rgb(255, 0, 0));
    image.SetPixel(4, 0, rgb(0, 255, 0));
    image.SetPixel(2, 1, rgb(0xF8, 0, 0));
    image.SetPixel(4, 2, rgb(1, 2, 3));
    return image;
}

// Big-endian 32-bit value at `at` (PNG's IHDR width at 16, height at 20).
std::string WithU32(std::string bytes, std::size_t at, std::uint32_t v) {
    // Writes the highest byte first, over four bytes that must already be there. The chunk's
    // checksum is not recomputed.
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

// Little-endian, for BMP's width at 18 and height at 22.
std::string WithLe32(std::string bytes, std::size_t at, std::uint32_t v) {
    // The same overwrite with the lowest byte first: 100000 is 0x000186A0 and becomes A0 86 01 00.
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    return bytes;
}

TEST(StationMapPictures, PngAndBmpGiveTheirPixels) {
    const Image small = Small();
    // Both formats must decode to the very same bytes. The name "shot" has no extension, so the
    // format has to be recognised from the content.
    for (const std::string& bytes : {EncodePng(small), Bmp(small)}) {
        Image decoded;
        std::string error;
        ASSERT_TRUE(DecodeScreenshot("shot", bytes, decoded, error)) << error;
        EXPECT_EQ(decoded.width, 5);
        EXPECT_EQ(decoded.height, 3);
        EXPECT_EQ(decoded.rgb, small.rgb);
        EXPECT_EQ(vantrel::ColourKey(decoded.Pixel(2, 1)), "F80000");
    }
}

// A damaged or foreign file and the reason the decoder must give for it.
struct BadPicture {
    const char* name;
    // A string object rather than a char pointer, because picture bytes contain zeros and the
    // length has to be kept apart from them.
    std::string bytes;
    const char* message;  // what the error says after "shot.png: "
};

// Keeps the printed parameter to the case's name instead of a dump of the struct.
std::ostream& operator<<(std::ostream& os, const BadPicture& c) { return os << c.name; }

class BadPictures : public ::testing::TestWithParam<BadPicture> {};

TEST_P(BadPictures, GiveAClearErrorNamingTheFile) {
    const BadPicture& c = GetParam();
    Image image;
    std::string error;
    EXPECT_FALSE(DecodeScreenshot("shot.png", c.bytes, image, error));
    // The error must begin with the file's name, since the user may have given several paths.
    EXPECT_EQ(error.rfind("shot.png: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // A failed decode must leave no pixels behind that a caller could take for a picture.
    EXPECT_TRUE(image.rgb.empty());
}

// The undamaged picture from which the broken ones are cut. Objects in one source file are
// initialised in the order they are defined, so it has to stand below kBackground, which
// Screenshot uses.
const std::string kPng = EncodePng(Screenshot({}, 64, 48));

// A critical chunk of an unknown name: the decoder's reason quotes its bytes.
std::string WithChunkNamed(std::string png, std::string_view name) {
    // Overwrites the type of the first IDAT chunk. The new name must also be four bytes long, or
    // the rest of the file would shift.
    png.replace(png.find("IDAT"), 4, name);
    return png;
}
// 54 + 192 * 48 = 9270 bytes without padding, so taking off 100 bytes cuts into the last row
// stored.
const std::string kBmp = Bmp(Screenshot({}, 64, 48));

// The cuts follow the PNG layout: 8 bytes of signature, then a header chunk of 25 bytes, so 33
// bytes hold the size but no pixels. A chunk's length stands 4 bytes before its type, hence the
// offset from IDAT. 20000 x 20000 keeps within 32767 a side but makes 400000000 pixels, beyond
// 67108864. Texts with zero bytes are given their length. The literal "RIFFB\xCD" "B" is split
// because the last B would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    StationMap, BadPictures,
    ::testing::Values(
        BadPicture{"Empty", "", "the file is empty (0 bytes), not a PNG or BMP picture"},
        BadPicture{"SettingsFileGivenAsScreen", "AUTOCONN:1\r\nCP:3\r\n", "not a PNG or BMP picture"},
        BadPicture{"Jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10), "a JPEG picture; korvane-check reads PNG and BMP"},
        BadPicture{"Gif", "GIF89a\x01\0\x01\0", "a GIF picture"},
        BadPicture{"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "a WebP picture"},
        BadPicture{"RiffCutBeforeItsKind", "RIFFB\xCD" "B", "not a PNG or BMP picture"},
        BadPicture{"PngSignatureOnly", kPng.substr(0, 8), "a PNG picture cut short before the end of its header"},
        BadPicture{"PngHeaderOnly", kPng.substr(0, 33), "the PNG picture of 64 x 48 pixels"},
        BadPicture{"PngCutInHalf", kPng.substr(0, kPng.size() / 2), "the PNG picture of 64 x 48 pixels"},
        BadPicture{"PngGarbageHeader", kPng.substr(0, 8) + std::string(40, '\x55'), "a PNG picture whose header cannot be read"},
        BadPicture{"PngUnknownChunkNamedWithAControlByte", WithChunkNamed(kPng, "IDA\x14"),
                   "cannot be decoded (IDA\\x14 PNG chunk not known): the file is damaged"},
        BadPicture{"PngChunkLongerThanTheFile", WithU32(kPng, kPng.find("IDAT") - 4, 0x7FFFFFF0),
                   "the PNG picture of 64 x 48 pixels is cut short: the file ends inside a part it declares"},
        BadPicture{"BmpCutShort", kBmp.substr(0, kBmp.size() - 100), "the BMP picture of 64 x 48 pixels is cut short"},
        BadPicture{"BmpHeaderOnly", kBmp.substr(0, 54), "the BMP picture of 64 x 48 pixels is cut short"},
        BadPicture{"BmpCutInItsHeader", kBmp.substr(0, 20), "a BMP picture cut short before the end of its header"},
        BadPicture{"PngZeroWide", WithU32(kPng, 16, 0), "a PNG picture with no pixels"},
        BadPicture{"BmpZeroHigh", WithLe32(kBmp, 22, 0), "a BMP picture with no pixels"},
        BadPicture{"PngWiderThanAnyScreen", WithU32(kPng, 16, 40000), "a PNG picture of 40000 x 48 pixels, larger than any screen"},
        BadPicture{"PngTooManyPixels", WithU32(WithU32(kPng, 16, 20000), 20, 20000),
                   "a PNG picture of 20000 x 20000 pixels, larger than any screen korvane-check maps (at most 32767 pixels a side and 67108864 pixels in all)"},
        BadPicture{"PngBeyondTheDecodersLimit", WithU32(WithU32(kPng, 16, 0x7FFFFFFF), 20, 0x7FFFFFFF),
                   "larger than any screen korvane-check maps"},
        BadPicture{"BmpWiderThanAnyScreen", WithLe32(kBmp, 18, 100000), "a BMP picture of 100000 x 48 pixels, larger"}));

// ---- The page. ----

std::string Base64Decode(std::string_view text) {
    // Gives the value of a Base64 digit from 0 to 63, or -1 for other characters, including the
    // padding sign and a quote.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    unsigned bits = 0;
    // The number of bits in the buffer that have not been written out yet.
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        // Stops at the first character outside the alphabet. That is why the caller may pass the
        // rest of the page: the padding or the closing quote of the attribute ends the data.
        if (v < 0) break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // Each digit brings 6 bits and a byte leaves as soon as 8 are there. Over four digits
        // count goes 6, 12 to 4, 10 to 2, 8 to 0, which gives three bytes. Older bits left in the
        // buffer are masked off.
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Decodes the picture embedded in the page and compares it with the screenshot, then searches the
// page for anything that would fetch from outside.
TEST(StationMapPage, CarriesThePictureItselfAndLoadsNothing) {
    const Image shot = Screenshot({{100, 100, rgb(0xF8, 0, 0)}});
    const std::string html = RenderMapHtml(MapOf(kStation, shot), shot);
    const std::string prefix = "src=\"data:image/png;base64,";
    const std::size_t at = html.find(prefix);
    ASSERT_NE(at, std::string::npos);
    const std::string png = Base64Decode(std::string_view(html).substr(at + prefix.size()));
    Image embedded;
    std::string error;
    ASSERT_TRUE(DecodeScreenshot("embedded", png, embedded, error)) << error;
    EXPECT_EQ(embedded.rgb, shot.rgb);
    // The page's own policy forbids all loading except pictures from data addresses and inline
    // styles, so a browser would enforce what the searches below look for.
    EXPECT_NE(html.find("content=\"default-src 'none'; img-src data:; style-src 'unsafe-inline'\""), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("https:"), std::string::npos);
    EXPECT_EQ(html.find("url("), std::string::npos);
    // The one address is the SVG namespace, which names and loads nothing.
    std::size_t links = 0, namespaces = 0;
    // Counts every "http:" and every SVG namespace declaration. Each declaration contains one
    // "http:", so equal counts mean that no other such address is in the page.
    for (std::size_t p = html.find("http:"); p != std::string::npos; p = html.find("http:", p + 1)) ++links;
    for (std::size_t p = html.find("xmlns=\"http://www.w3.org/2000/svg\""); p != std::string::npos;
         p = html.find("xmlns=\"http://www.w3.org/2000/svg\"", p + 1))
        ++namespaces;
    EXPECT_EQ(links, namespaces);
}

// Settings text is outside input: in the page it is only ever text.
TEST(StationMapPage, SettingsTextCannotBecomeMarkup) {
    // COLA tries to open a tag, COLM tries to leave a quoted attribute, and COLI brings two bytes
    // that are not ASCII, an apostrophe and an entity that is already escaped.
    const std::string ini = With(With(With(kStation, "COLA:FF0000", "COLA:<script>alert(1)</script>"),
                                      "COLM:0000FF", "COLM:\"><img src=x onerror=alert(2)>"),
                                 "COLI:FFFF00", "COLI:\xFF\xFE'&amp;");
    const Image shot = Screenshot({});
    const std::string html = RenderMapHtml(MapOf(ini, shot), shot);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);
    EXPECT_EQ(html.find("'&amp;"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    // The two bytes appear as written-out hex escapes, and the ampersand of "&amp;" is escaped
    // once more, so that the reader sees the setting exactly as it stands in the file.
    EXPECT_NE(html.find("\\xFF\\xFE&#39;&amp;amp;"), std::string::npos);
    // Only the page's own two signs are outside ASCII.
    std::string outside;
    // The cast is needed because char may be signed, and such a byte would then be negative and
    // never reach 0x80.
    for (std::size_t i = 0; i < html.size(); ++i)
        if (static_cast<unsigned char>(html[i]) >= 0x80) outside += html[i];
    // The UTF-8 forms of the signs for almost equal and not equal. Once each occurrence is
    // removed, any byte left over came from somewhere else, such as the settings.
    for (const std::string sign : {"\xE2\x89\x88", "\xE2\x89\xA0"})
        for (std::size_t p; (p = outside.find(sign)) != std::string::npos;) outside.erase(p, sign.size());
    EXPECT_TRUE(outside.empty());
}

// ---- The labels of the picture. ----

// What every placement must keep: each label placed on the picture clear of
// every mark and of every other label; none placed more often than expected.
void ExpectLabelsApart(int width, int height, const std::vector<LabelBox>& marks,
                       const std::vector<std::optional<LabelBox>>& placed, const std::string& name) {
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // A label without room has no box. Whether that is allowed is for the caller to check.
        if (!placed[i]) continue;
        const LabelBox& b = *placed[i];
        const std::string where = name + ": label " + std::to_string(i + 1) + " at " + std::to_string(b.x) + ", " +
                                  std::to_string(b.y) + ", " + std::to_string(b.w) + " x " + std::to_string(b.h);
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= width && b.y + b.h <= height) << where << " off the picture";
        // Meets is given kLabelGap, so a label must keep that distance from a mark and not merely
        // avoid overlapping it.
        for (const LabelBox& m : marks)
            EXPECT_FALSE(b.Meets(m, kLabelGap)) << where << " on the mark at " << m.x << ", " << m.y;
        // Starts after i, so each pair of labels is compared once and none with itself.
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            if (placed[j]) {
                EXPECT_FALSE(b.Meets(*placed[j], kLabelGap)) << where << " on label " << j + 1;
            }
    }
}

TEST(MapLabels, EachKeepsClearOfMarksAndLabelsOrHasNoRoom) {
    // A square mark of 2r + 1 pixels centred on a point: r 13 gives 27 x 27.
    auto around = [](int x, int y, int r) { return LabelBox{x - r, y - r, 2 * r + 1, 2 * r + 1}; };
    // Two rows of five lamps 40 pixels apart, each named by a label wider than the gap.
    std::vector<LabelBox> lamps;
    std::vector<WantedLabel> lampLabels;
    // Marks of 27 pixels at a distance of 40 leave 13 free pixels between them. That is less than
    // the label height of 16, so no label fits between the two rows and all ten must find room
    // around the block.
    for (int row = 0; row < 2; ++row)
        for (int n = 0; n < 5; ++n) {
            lamps.push_back(around(100 + 40 * n, 200 + 40 * row, 13));
            lampLabels.push_back({lamps.back(), 110, 16, std::nullopt});
        }
    // For "room far from its mark" the mark takes columns 0 to 239 of 300, so a label 40 wide fits
    // only in the last 60 and needs a line back. For "room for one" a second 100 x 16 label would
    // need 200 columns or 32 rows, and the picture has 120 and 20. An empty leaders list leaves
    // the lines unchecked.
    const struct {
        const char* name;
        int width, height;
        std::vector<LabelBox> marks;
        std::vector<WantedLabel> labels;
        std::vector<bool> placed;   // each label: room found
        std::vector<bool> leaders;  // each label placed: a line back to its mark
        bool aboveRight = false;    // the first label above right of its mark
    } cases[] = {
        {"a lone mark", 200, 100, {around(100, 50, 10)}, {{around(100, 50, 10), 60, 16, {}}}, {true}, {false}, true},
        {"two rows of lamps", 640, 480, lamps, lampLabels, std::vector<bool>(10, true), {}},
        // An overlay's name inside its rectangle, clear of a point in its corner.
        {"an overlay's name", 400, 300, {around(110, 110, 13)},
         {{{100, 100, 1, 1}, 70, 16, LabelBox{100, 100, 200, 80}}}, {true}, {false}},
        {"no room anywhere", 50, 30, {{0, 0, 50, 30}}, {{around(25, 15, 5), 20, 16, {}}}, {false}, {}},
        // Free space only at the far right end of the picture.
        {"room far from its mark", 300, 60, {{0, 0, 240, 60}}, {{around(30, 30, 10), 40, 16, {}}}, {true}, {true}},
        // Room for one 100 x 16 label: the first takes it, the others have none.
        {"room for one", 120, 20, {}, {{{0, 0, 1, 1}, 100, 16, {}}, {{0, 0, 1, 1}, 100, 16, {}}, {{0, 0, 1, 1}, 100, 16, {}}},
         {true, false, false}, {}},
    };
    for (const auto& c : cases) {
        const std::vector<PlacedLabel> placed = PlaceLabels(c.width, c.height, c.marks, c.labels);
        // The results are matched to the wanted labels by index below, so the counts have to agree
        // first.
        ASSERT_EQ(placed.size(), c.labels.size()) << c.name;
        std::vector<std::optional<LabelBox>> boxes;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            boxes.push_back(placed[i].at);
            EXPECT_EQ(placed[i].at.has_value(), c.placed[i]) << c.name << ": label " << i + 1;
            if (i < c.leaders.size() && placed[i].at) {
                EXPECT_EQ(placed[i].leader, c.leaders[i]) << c.name << ": label " << i + 1;
            }
        }
        ExpectLabelsApart(c.width, c.height, c.marks, boxes, c.name);
        if (c.aboveRight && placed[0].at) {
            // Compares centres. Rows count downwards, so a label above its mark has the smaller
            // cy.
            EXPECT_GT(placed[0].at->cx(), c.labels[0].anchor.cx()) << c.name;
            EXPECT_LT(placed[0].at->cy(), c.labels[0].anchor.cy()) << c.name;
        }
        // The whole label must lie within the given rectangle, not just touch it.
        if (c.labels[0].inside && placed[0].at) {
            const LabelBox& r = *c.labels[0].inside;
            const LabelBox& b = *placed[0].at;
            EXPECT_TRUE(b.x >= r.x && b.y >= r.y && b.x + b.w <= r.x + r.w && b.y + b.h <= r.y + r.h) << c.name;
        }
    }
}

// The page's own labels: a crowded station maps with every label clear of the
// marks and of each other; on a picture too small the ones without room are
// listed under it.
TEST(MapLabels, ThePageKeepsItsLabelsApartAndListsThoseWithoutRoom) {
    // The PL, PT, FW and FH rectangle is 260 x 130 pixels at 60, 150 and so surrounds both rows of
    // watch points that follow.
    std::string ini = "AUTOCONN:1\r\nCP:3\r\nFRA:2\r\nCOLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\n"
                      "PL:900,PT:2250,FW:3900,FH:1950\r\n";
    // Mold points at row 200 and zone points at row 240, at columns 100, 140, 180, 220 and 260:
    // the same spacing as the lamps in the test above.
    for (int n = 1; n <= 5; ++n)
        ini += "MOL" + std::to_string(n) + "X:" + std::to_string(60 + 40 * n) + ",MOL" + std::to_string(n) +
               "Y:200\r\nZON" + std::to_string(n) + "X:" + std::to_string(60 + 40 * n) + ",ZON" +
               std::to_string(n) + "Y:240\r\n";
    // The sequences share several positions, 440, 300 among them, so that labels of different
    // actions compete for the same surroundings.
    ini += "MOL1D:400-300|440-300|480-340|\r\nMOL2D:440-300|480-340|520-300|\r\nMOL3D:400-300|520-300|\r\n"
           "ALL:440-300|440-340|\r\nSTRX:480,STRY:300\r\nSTPX:300,STPY:220\r\n";
    const Image shot = Screenshot({});
    const MapLabels crowded = MapLabelsOf(MapOf(ini, shot), shot);
    // Makes sure that the station really is crowded. With few labels the check for clearance would
    // prove little.
    ASSERT_GE(crowded.labels.size(), 20u);
    std::vector<std::optional<LabelBox>> boxes;
    for (const MapLabel& l : crowded.labels) {
        EXPECT_TRUE(l.at.has_value()) << l.text << " has no room";
        boxes.push_back(l.at);
    }
    ExpectLabelsApart(shot.width, shot.height, crowded.marks, boxes, "crowded station");
    EXPECT_GE(crowded.marks.size(), 25u);

    // The configured points and clicks have rows of 200 and more, below this picture's 120 rows,
    // so their labels compete for very little space.
    const Image tiny = Screenshot({}, 160, 120);
    const StationMap small = MapOf(ini, tiny);
    const MapLabels cramped = MapLabelsOf(small, tiny);
    std::string listed;
    boxes.clear();
    for (const MapLabel& l : cramped.labels) {
        // Builds the list as the page writes it: in label order, escaped by Html, with a blank
        // before the first name and a comma between the others.
        if (!l.at) listed += (listed.empty() ? " " : ", ") + Html(l.text);
        boxes.push_back(l.at);
    }
    // The picture must be small enough for at least one label to find no room, or the sentence
    // searched for below would not be expected.
    ASSERT_FALSE(listed.empty());
    ExpectLabelsApart(tiny.width, tiny.height, cramped.marks, boxes, "tiny picture");
    const std::string html = RenderMapHtml(small, tiny);
    EXPECT_NE(html.find("<p>No room on the picture for the labels of:" + listed + "; hover over their marks"),
              std::string::npos)
        << listed;
}

// ---- The command line. ----

class StationMapCommandLine : public ::testing::Test {
protected:
    // Removes the test's directory. The form with an error code is used because it reports a
    // failure without throwing, and an exception from a destructor would end the program.
    ~StationMapCommandLine() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Binary mode keeps the line ends of the settings and the bytes of a picture as they are on
    // Windows. The stream is a temporary and closes at the end of the statement, so the file is
    // complete before Run reads it.
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // Runs the command line within the test process and gives its exit code. Both texts are
    // emptied first, so checks after a second run see that run's output.
    int Run(std::vector<std::string> args) {
        out.clear();
        err.clear();
        return RunCommandLine(args, out, err);
    }
    // Made anew for each test, because GoogleTest creates a separate fixture object for each, so
    // files of one test are not seen by another.
    std::filesystem::path dir_ = VantrelTest::MakeWorkDir();
    std::string out, err;
};

TEST_F(StationMapCommandLine, WritesThePageAndPrintsTheFindings) {
    Write("korvane.ini", kStation);
    Write("shot.png", EncodePng(Screenshot({{100, 100, rgb(0xF8, 0, 0)}})));
    // Exit code 1 goes with findings. The page is still written and the findings are printed.
    EXPECT_EQ(Run({"--map", Path("shot.png"), "-o", Path("map.html"), Path("korvane.ini")}), 1) << err;
    EXPECT_TRUE(std::filesystem::exists(Path("map.html")));
    EXPECT_NE(out.find(Path("korvane.ini") + ":3: warning: COLA is \"FF0000\", but mold point M1 (100, 100) reads F80000"),
              std::string::npos) << out;
    EXPECT_NE(out.find("    mold point M1 (100, 100): F80000, close to COLA \"FF0000\": write COLA:F80000\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("  map: " + Path("map.html")), std::string::npos);

    // The same station as JSON, written over the first run's page. The output must begin with the
    // object itself, so that another program can read it without skipping a heading.
    EXPECT_EQ(Run({"--json", "--dpi", "120", "--map", Path("shot.png"), "-o", Path("map.html"), Path("korvane.ini")}), 1);
    EXPECT_EQ(out.rfind("{\"file\":", 0), 0u) << out;
    EXPECT_NE(out.find("\"dpi\":120"), std::string::npos);
    EXPECT_NE(out.find("\"colour\":\"F80000\",\"match\":\"close\",\"equals\":null,\"close\":\"COLA\",\"write\":\"COLA:F80000\""),
              std::string::npos) << out;
}

TEST_F(StationMapCommandLine, BadScreenshotIsAnErrorAndWritesNothing) {
    Write("korvane.ini", kStation);
    // 100 bytes keep the signature and the header, so the error can still name the size of 640 x
    // 480.
    Write("shot.png", EncodePng(Screenshot({})).substr(0, 100));
    EXPECT_EQ(Run({"--map", Path("shot.png"), "-o", Path("map.html"), Path("korvane.ini")}), 2);
    EXPECT_EQ(err.rfind("korvane-check: " + Path("shot.png") + ": the PNG picture of 640 x 480 pixels", 0), 0u) << err;
    EXPECT_TRUE(out.empty());
    // A screenshot that cannot be used must leave no page behind, which could be taken for a valid
    // map.
    EXPECT_FALSE(std::filesystem::exists(Path("map.html")));

    EXPECT_EQ(Run({"--map", Path("missing.png"), "-o", Path("map.html"), Path("korvane.ini")}), 2);
    EXPECT_EQ(err.rfind("korvane-check: cannot open the screenshot " + Path("missing.png") + ": ", 0), 0u) << err;
}

TEST_F(StationMapCommandLine, SettingsFileThatCannotBeReadIsDrawnAsSuch) {
    Write("shot.png", EncodePng(Screenshot({})));
    // Also exit code 2, but unlike a bad screenshot a missing settings file still gives a page,
    // since there is a picture to draw.
    EXPECT_EQ(Run({"--map", Path("shot.png"), "-o", Path("map.html"), Path("missing.ini")}), 2);
    EXPECT_NE(out.find(Path("missing.ini") + ": error: Cannot open " + Path("missing.ini")), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(Path("map.html")));
}

TEST_F(StationMapCommandLine, OptionsItCannotUse) {
    // Arguments that must be refused and a part of the message that explains why.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"-o", "map.html"}, "-o names the map's file: give it with --map"},
        {{"--map", "a.png", "--dpi", "0"}, "--dpi 0: a whole number of dots per inch from 24 to 960"},
        {{"--map", "a.png", "--dpi", "96x"}, "--dpi 96x:"},
        {{"--map", "a.png", "--dpi"}, "--dpi needs a number"},
        {{"--map", "a.png", "--map", "b.png"}, "--map is given twice"},
        {{"--map", "a.png", "-o"}, "-o needs the file name of the map"},
        // Without SCREEN only the Windows program reads the live screen.
        {{"--map", "--", Path("korvane.ini")}, "the live screen is read by korvane-check.exe on the Windows station"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Code 3 stands for a command line that cannot be used, apart from 1 for findings and 2
        // for files that cannot be read.
        EXPECT_EQ(Run(c.args), 3);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace korvane_check
