// The station map: a korvane.ini drawn over a screenshot of the host screen
// (or, on Windows, the live screen), with the colour Vantrel reads at each
// watch point there and the findings that only such a picture can give.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/overlays/overlays.h"
#include "tools/korvane-check/check.h"
#include "tools/korvane-check/image.h"
#include "tools/korvane-check/label_layout.h"

namespace korvane_check {

// A colour setting within this much of the screen's colour in each of red,
// green and blue is taken for a slip (a 16-bit display, a theme, an edge, a
// tint): the map says which exact value to write.
inline constexpr int kCloseChannel = 24;
// A watcher tick whose pixel reads take longer holds up the controller's commands.
inline constexpr double kSlowTickMs = 50.0;
// The state watcher's tick, the longer of the two: five mold and five zone points (Timer4's
// tick reads three).
inline constexpr int kTickReads = (vantrel::kZoneSlot1 - vantrel::kMoldSlot1) + 5;

struct SettingValue {
    std::string key;    // "PL"
    std::string value;  // as Vantrel holds it
    int line = 0;       // 0: not given
};

struct MapOverlay {
    vantrel::FormId id{};
    std::string window;  // "frmMain"
    vantrel::Placement twips{};
    PixelRect rect;      // at the map's DPI; a maximised frmMain covers the screen
    bool drawn = false;  // it has pixels
    bool shown = false;  // shown once start-up is done
    bool translucent = true;
    bool maximised = false;  // frmMain in calibration mode
    std::string when;        // when it is shown, apart from start-up
    std::vector<std::string> movedBy;
    std::vector<SettingValue> settings;
};

enum class Match { Equal, Close, None };

struct MapWatchPoint {
    WatchedPoint point;
    bool inScreen = true;
    std::uint32_t pixel = 0;  // what Vantrel reads there, 0x00BBGGRR
    std::string key;          // its colour key
    Match match = Match::None;
    std::string matchedKey;   // Equal: the first colour it equals, in the watcher's order
    std::string closeKey;     // Close: the nearest colour setting
    int closeDistance = 0;
    std::vector<std::string> under;  // windows whose rectangle covers it
};

// A click action: one of the single-point codes or a click sequence.
struct MapAction {
    std::string name;    // "code \"10\"", "MOL1D"
    std::string codes;   // "\"10\"", "\"21\""
    bool sequence = false;
    bool given = false;  // its settings are in the file
    std::vector<SettingValue> settings;
    std::vector<Pixel> clicks;
    std::size_t skipped = 0;
    std::optional<std::string> unclicked;  // the last item, never clicked
    std::optional<Pixel> unclickedPoint;
    std::string moves;   // which overlays it moves out of the way, in words
    std::vector<vantrel::FormId> moved;  // to the top edge, or with movedToCorner to 0, 0
    bool movedToCorner = false;
};

struct PixelCost {
    double oneReadMs = 0;
    int oneReadRuns = 0;
    double tickMs = 0;  // a screen context and kTickReads reads
    int tickRuns = 0;
    // How Vantrel would serve a tick's reads here, as it measures it: one
    // GetPixel a point, or one capture of the points' area (medians).
    bool captureChosen = false;
    double pointByPointMs = 0;
    double captureMs = 0;
    bool captureFailed = false;
    int wayRuns = 0;
};

struct MapFinding {
    Finding finding;
    std::optional<Pixel> at;  // where the map draws it
};

// What the map looks at. `read` gives what Vantrel reads at a point
// (0x00BBGGRR); without it, the picture's pixel, and outside the picture the
// invalid colour that GetPixel gives off the screen.
struct ScreenSource {
    std::string name;  // the screenshot's file name, or "the live screen"
    Image image;
    bool live = false;
    std::function<std::uint32_t(Pixel)> read;
    std::optional<PixelCost> cost;
};

struct StationMap {
    std::string fileName;
    std::string screenName;
    bool live = false;
    int width = 0, height = 0;
    int dpi = 96;
    Report report;
    std::vector<MapOverlay> overlays;
    std::vector<MapWatchPoint> points;  // the configured ones, in watcher order
    std::vector<MapAction> actions;
    std::vector<MapFinding> findings;   // korvane-check's and the map's, by line
    std::optional<PixelCost> cost;
    std::string output;                 // the page's file name, once written
    std::string stationSection;         // korvane-check --station's, as HTML, when asked for
};

// The map of the settings file `fileName` with `contents` (nothing: it could
// not be read, for `openFailure`) over `screen`, overlays at `dpi`.
StationMap MakeStationMap(std::string_view fileName, const std::optional<std::string>& contents,
                          std::string_view openFailure, const ScreenSource& screen, int dpi);

// Check() and, from the map's own rules without a screen, every click point
// that lands on one of Vantrel's overlays, where it stands or where the click
// action moves it: what korvane-check FILE reports.
Report CheckWithClicks(std::string_view fileName, std::string_view contents, int dpi = 96);

// 0 clean, 1 warnings, 2 errors, over every finding of the map.
int ExitCode(const StationMap& map);

// The findings compiler-style, then what Vantrel reads at each point, the
// overlays and clicks, and the cost of the reads when measured.
std::string FormatMapText(const StationMap& map);
std::string FormatMapJson(const StationMap& map);
// One self-contained page: the picture as a data: URI, an SVG layer over it,
// a legend and the findings; no script, nothing loaded from elsewhere.
std::string RenderMapHtml(const StationMap& map, const Image& image);

// The labels of the page's picture and the marks they keep clear of, as the
// page places them; a label without room is listed under the picture.
struct MapLabel {
    std::string text;
    std::optional<LabelBox> at;  // none: no room
};
struct MapLabels {
    std::vector<LabelBox> marks;
    std::vector<MapLabel> labels;
};
MapLabels MapLabelsOf(const StationMap& map, const Image& image);

}  // namespace korvane_check
