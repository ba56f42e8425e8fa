// korvane-check's analysis: what Vantrel's own settings reader makes of a
// korvane.ini, the faults that stop its start-up, the traps that do not, and
// a summary of what Vantrel will do with the file. Pure: bytes in, report out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/vantrel.h"
#include "settings/reader.h"

namespace korvane_check {

enum class Severity { Error, Warning, Note };

struct Finding {
    int line = 0;  // 1-based; 0 when it concerns the file as a whole
    Severity severity = Severity::Warning;
    std::string code;     // stable name for scripts: "fault", "colour-value", ...
    std::string message;  // raw bytes of the file may appear in it; printers escape them
};

struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Pixel&) const = default;
};

// One click-sequence item read as Vantrel reads it when it clicks: split at
// "-", the first two parts through the settings reader's integer conversion,
// later parts ignored. No point: Vantrel skips the item, for `problem`.
struct ClickItem {
    std::optional<Pixel> point;
    std::string problem;
};
ClickItem ReadClickItem(std::string_view item);

struct ColourUse {
    std::string role;  // "alarm", "idle", "run", "press panel", ...
    std::string key;   // "COLA"
    std::optional<std::string> value;  // nothing when the file does not give it
    int line = 0;      // of the item that gave the value
};

struct WatchedPoint {
    std::string name;  // "mold point M1", "resume point", ...
    Pixel at;
    std::vector<ColourUse> colours;  // in the order the watcher compares them
    std::string shortName;           // "M1", "resume", ...
    std::string xKey, yKey;          // "MOL1X", "MOL1Y"
    int xLine = 0, yLine = 0;
};

struct SequenceUse {
    std::string key;    // "MOL1D"
    std::string codes;  // command codes that click it, as written: "\"21\""
    int line = 0;       // of the item that set it
    std::vector<Pixel> clicks;
    std::size_t skipped = 0;
    std::optional<std::string> unclicked;  // the last item, when it is not empty
    std::optional<Pixel> unclickedPoint;   // where it would click, had it been clicked
};

struct Summary {
    bool starts = false;       // Vantrel gets past reading the file
    std::size_t faults = 0;
    std::string openFailure;   // reason, when the file cannot be read
    std::string encodingFault; // why the reader took none of it (saved as UTF-16)
    std::string damage;        // or so (NUL bytes only)
    std::int16_t autoconn = 0;
    std::string cp;
    std::optional<int> port;   // CP as a port number
    std::int16_t conf = 0;
    std::int16_t version = 0;
    int alpha = 10;
    bool frameTwo = false;
    bool frameThree = false;
    std::vector<WatchedPoint> points;     // configured ones, in watcher order
    std::vector<std::string> pointsNotConfigured;
    // Named on a "; left out:" line: points and colours the station does not have.
    std::vector<std::string> leftOut;
    std::vector<SequenceUse> sequences;   // the ones the file gives
    // The longest the line can wait for Vantrel to read it: the paced sequence with the most
    // clicks at its pause each, after a pass of the most reports; the pixel reads come on top.
    std::uint32_t longestHoldMs = 0;
    std::string longestHoldSequence;      // "MOL1D"; empty when no paced sequence clicks
    std::vector<std::string> sequencesNotGiven;
};

struct Report {
    std::string fileName;
    std::vector<Finding> findings;  // by line; file-wide ones first
    Summary summary;
};

// The comment that names what a station lacks on purpose, e.g. "; left out: M4 M5 COLAPPLY":
// the names are watch points (M1 to M5, Z1 to Z5, and COLAPPLY, COLM, COLFRA3C for the press-panel,
// resume and frame-three points with their colours) or the colours COLA, COLI, COLR, separated
// by blanks. It holds no key text, so Vantrel skips it as it skips every comment.
inline constexpr std::string_view kLeftOutMarker = "left out:";

// Checks `contents`, the bytes of the file called `fileName`; overlay places
// in pixels at `dpi`.
Report Check(std::string_view fileName, std::string_view contents, int dpi = 96);
// The report for a file that cannot be read, `reason` being the system's text.
Report CannotOpen(std::string_view fileName, std::string_view reason);

struct PixelRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool Contains(Pixel p) const;
};
// A window's place in screen pixels at `dpi`, as Vantrel's placement and the
// Windows backend's conversion make it.
PixelRect OverlayRect(const vantrel::Settings& settings, vantrel::FormId id, int dpi);

// The keys that set a window's left, top, width and height; none where the
// value is not a setting (frmPopup's designed size).
struct PlacementKeys {
    const vantrel::KeyInfo* left = nullptr;
    const vantrel::KeyInfo* top = nullptr;
    const vantrel::KeyInfo* width = nullptr;
    const vantrel::KeyInfo* height = nullptr;
};
PlacementKeys KeysPlacing(vantrel::FormId id);

// Printable ASCII as it is; anything else as \t or \xNN.
std::string Printable(std::string_view text);
// A JSON string, always valid UTF-8 whatever bytes `text` holds.
std::string Json(std::string_view text);
// Made printable first, then escaped for a page's text and attribute values, so the page is
// ASCII whatever the file held.
std::string Html(std::string_view text);
const char* SeverityName(Severity severity);

// 0 clean (notes allowed), 1 warnings only, 2 errors.
int ExitCode(const Report& report);

// One finding a line as "FILE:LINE: error|warning|note: ...", then the summary
// and a count. Bytes outside printable ASCII appear as \xNN.
std::string FormatText(const Report& report);
// The same as one JSON object, valid UTF-8 whatever the file held.
std::string FormatJson(const Report& report);

}  // namespace korvane_check
