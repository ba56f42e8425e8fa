// The station map as text for a person and as JSON for a script.
#include <cstdio>
#include <string>

#include "tools/korvane-check/map.h"

namespace korvane_check {
namespace {

// Renders a finished StationMap twice: as indented text for a person and as one JSON object for a
// script. Both walk the findings, watch points, overlays, actions and read costs in the order the
// map holds them and leave the map unchanged. The helpers in the unnamed namespace build the
// fragments, and Count gives both renderings the same severity totals. The text runs the file
// name, messages and setting values through Printable or Quote, while the JSON leaves the escaping
// of free text to Json. An optional part that is absent is left out or put in words in the text
// and becomes null in the JSON.
std::string PointText(Pixel p) { return std::string("(") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Only 1 keeps the bare word, so 0 gives "0 errors". It just adds an s, which limits it to words
// with a regular plural.
std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The cut falls on the raw text before Printable runs, so whatever Printable writes for one
// character is never split. A value of 60 characters is shown whole; one of 61 shows its first 60
// and then three dots.
std::string Quote(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string quoted = "\"";
    quoted += Printable(text.substr(0, kShown));
    quoted += text.size() > kShown ? "...\"" : "\"";
    return quoted;
}

// Short times keep three decimals because a fast read would otherwise round away: 0.0424 gives
// "0.042", 12.34 gives "12.3". FormatMapJson writes the result unquoted as a number, so the C
// locale in force must use a point as its decimal sign.
std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, ms < 1 ? "%.3f" : "%.1f", ms);
    return text;
}

// A colour without a value stays in the list as "not given", so a point that matches nothing also
// shows which of its settings are missing.
std::string ColoursText(const WatchedPoint& point) {
    std::string text;
    for (const ColourUse& c : point.colours) {
        if (!text.empty()) text += ", ";
        text += c.key + " " + (c.value ? Quote(*c.value) : std::string("not given"));
    }
    return text;
}

// The pointer goes into the point's own vector and is valid only while that point lives unchanged.
// The first colour with the key wins; an unknown key gives nullptr, which the callers test for.
const ColourUse* Colour(const WatchedPoint& point, const std::string& key) {
    for (const ColourUse& c : point.colours)
        if (c.key == key) return &c;
    return nullptr;
}

std::string PixelsText(const PixelRect& r) {
    return std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.width) +
           " x " + std::to_string(r.height) + " pixels";
}

struct Counts {
    std::size_t errors = 0, warnings = 0, notes = 0;
};

// Counts map.findings, the same list the two formatters print, so the totals agree with the lines
// above them. Whatever is neither an error nor a warning is counted as a note.
Counts Count(const StationMap& map) {
    Counts counts;
    for (const MapFinding& f : map.findings) {
        if (f.finding.severity == Severity::Error) ++counts.errors;
        else if (f.finding.severity == Severity::Warning) ++counts.warnings;
        else ++counts.notes;
    }
    return counts;
}

// These words are values in the JSON, so scripts may depend on them. Without a default case,
// compilers that check switches can report a new Match value; the return after the switch covers a
// value outside the enumerators.
const char* MatchName(Match match) {
    switch (match) {
        case Match::Equal: return "equal";
        case Match::Close: return "close";
        case Match::None: return "none";
    }
    return "none";
}

std::string JsonPoint(Pixel p) { return std::string("[") + std::to_string(p.x) + "," + std::to_string(p.y) + "]"; }

std::string JsonRect(const PixelRect& r) {
    return std::string("{\"left\":") + std::to_string(r.left) + ",\"top\":" + std::to_string(r.top) +
           ",\"width\":" + std::to_string(r.width) + ",\"height\":" + std::to_string(r.height) + "}";
}

std::string JsonSettings(const std::vector<SettingValue>& settings) {
    std::string out = "[";
    for (std::size_t i = 0; i < settings.size(); ++i)
        out += std::string(i ? "," : "") + "{\"key\":" + Json(settings[i].key) +
               ",\"value\":" + Json(settings[i].value) + ",\"line\":" + std::to_string(settings[i].line) + "}";
    return out + "]";
}

}  // namespace

std::string FormatMapText(const StationMap& map) {
    const std::string file = Printable(map.fileName);
    std::string out;
    for (const MapFinding& mf : map.findings) {
        const Finding& f = mf.finding;
        out += file;
        if (f.line > 0) {
            out += ':';
            out += std::to_string(f.line);
        }
        out += std::string(": ") + SeverityName(f.severity) + ": " + Printable(f.message) + "\n";
    }
    if (!map.findings.empty()) out += "\n";

    out += "Station map of " + file + " on " + Printable(map.screenName) + " (" +
           std::to_string(map.width) + " x " + std::to_string(map.height) + " pixels), overlays at " +
           std::to_string(map.dpi) + " DPI:\n";
    out += map.points.empty() ? "  watch points: none configured\n"
                              : "  watch points, and the colour Vantrel reads there:\n";
    for (const MapWatchPoint& p : map.points) {
        out += "    " + p.point.name + " " + PointText(p.point.at) + ": " + p.key;
        // The role is looked up again from matchedKey. If the point holds no such colour, the
        // brackets stay empty rather than a null pointer being read.
        if (p.match == Match::Equal) {
            const ColourUse* c = Colour(p.point, p.matchedKey);
            out += ", equals " + p.matchedKey + " (" + (c ? c->role : std::string()) + ")";
        } else if (p.match == Match::Close) {
            // The advice joins the setting's key, a colon and the colour key just read, so it can
            // be copied into the settings file as it stands.
            const ColourUse* c = Colour(p.point, p.closeKey);
            out += ", close to " + p.closeKey + " " + (c && c->value ? Quote(*c->value) : std::string()) +
                   ": write " + p.closeKey + ":" + p.key;
        } else {
            out += ", matches none of " + ColoursText(p.point);
        }
        // Being outside the picture and lying under windows are independent of the match, so these
        // clauses follow whichever case was printed, one for each covering window.
        if (!p.inScreen) out += "; outside the picture";
        for (const std::string& window : p.under) out += "; under " + window;
        out += "\n";
    }
    // map.points holds only the configured points, so the names of the others have to come from
    // the report's summary.
    if (!map.report.summary.pointsNotConfigured.empty()) {
        out += "    not configured, never read:";
        for (std::size_t i = 0; i < map.report.summary.pointsNotConfigured.size(); ++i)
            out += std::string(i ? ", " : " ") + map.report.summary.pointsNotConfigured[i];
        out += "\n";
    }

    out += "  overlays:\n";
    for (const MapOverlay& o : map.overlays) {
        out += "    " + o.window + " ";
        // The rectangle is printed only for an overlay that has pixels; one without width or
        // height still gets its line, so its settings problem remains visible.
        out += o.drawn ? "at " + PixelsText(o.rect) : std::string("has no pixels (width or height 0)");
        if (o.maximised) out += ", maximised: calibration (CONF 101)";
        out += o.shown ? std::string(", shown after start-up") : ", hidden after start-up (" + o.when + ")";
        if (!o.translucent) out += ", opaque";
        out += "\n";
    }

    out += "  clicks:\n";
    for (const MapAction& a : map.actions) {
        // A single-point code must hold at least one click even when it is not given, because both
        // branches read clicks.front(). The branch for a missing one also reads settings[0] and
        // settings[1], so two settings have to be there.
        if (!a.sequence) {
            out += "    " + a.name + " ";
            if (a.given)
                out += PointText(a.clicks.front()) + ", " + a.moves;
            else
                out += "not given (" + a.settings[0].key + ", " + a.settings[1].key + "): it would click " +
                       PointText(a.clicks.front());
            out += "\n";
            continue;
        }
        out += "    " + a.name + ", code " + a.codes + ": ";
        // Unlike a single-point code, a sequence may have no clicks at all; nothing below this
        // line reads a first element unchecked.
        if (a.clicks.empty()) out += "clicks nothing";
        for (std::size_t i = 0; i < a.clicks.size(); ++i) out += std::string(i ? ", " : "") + PointText(a.clicks[i]);
        if (a.skipped) out += "; " + Plural(a.skipped, "item") + " skipped";
        if (a.unclicked) out += "; last item " + Quote(*a.unclicked) + " never clicked";
        out += "; " + a.moves + "\n";
    }

    // The hint about slowness appears only above kSlowTickMs: a tick of exactly 50 ms gets none,
    // one of 50.1 ms does.
    if (map.cost)
        out += "  pixel reads on this station: one read " + Ms(map.cost->oneReadMs) + " ms (median of " +
               std::to_string(map.cost->oneReadRuns) + "), a state watcher tick of " +
               std::to_string(kTickReads) + " reads with its screen context " + Ms(map.cost->tickMs) +
               " ms (median of " + std::to_string(map.cost->tickRuns) + ")" +
               (map.cost->tickMs > kSlowTickMs ? ": too slow, see the warning" : "") + "\n";
    // With wayRuns at 0 the two ways of reading were not compared, so there are no medians to
    // show. After a failed capture the word "failed" takes the place of its time.
    if (map.cost && map.cost->wayRuns > 0)
        out += std::string("  Vantrel reads these points ") +
               (map.cost->captureChosen ? "from one capture of their area" : "one GetPixel a point") +
               " here: one capture " +
               (map.cost->captureFailed ? std::string("failed") : Ms(map.cost->captureMs) + " ms") +
               ", GetPixel for each point " + Ms(map.cost->pointByPointMs) + " ms (medians of " +
               std::to_string(map.cost->wayRuns) + ")\n";
    if (!map.output.empty()) out += "  map: " + Printable(map.output) + "\n";

    const Counts counts = Count(map);
    out += Plural(counts.errors, "error") + ", " + Plural(counts.warnings, "warning") + ", " +
           Plural(counts.notes, "note") + "\n";
    return out;
}

// Optional values are written as null instead of dropping their key, so a script finds the same
// keys in every watch point, overlay and action. The exit code comes from ExitCode and is not
// worked out from the counts here.
std::string FormatMapJson(const StationMap& map) {
    const Counts counts = Count(map);
    std::string out = "{\"file\":" + Json(map.fileName) + ",\"screen\":{\"name\":" + Json(map.screenName) +
                      ",\"live\":" + (map.live ? "true" : "false") + ",\"width\":" +
                      std::to_string(map.width) + ",\"height\":" + std::to_string(map.height) +
                      "},\"dpi\":" + std::to_string(map.dpi) +
                      ",\"exitCode\":" + std::to_string(ExitCode(map)) +
                      ",\"counts\":{\"errors\":" + std::to_string(counts.errors) +
                      ",\"warnings\":" + std::to_string(counts.warnings) +
                      ",\"notes\":" + std::to_string(counts.notes) + "},\"findings\":[";
    for (std::size_t i = 0; i < map.findings.size(); ++i) {
        const Finding& f = map.findings[i].finding;
        out += std::string(i ? "," : "") + "{\"line\":" + std::to_string(f.line) + ",\"severity\":\"" +
               SeverityName(f.severity) + "\",\"code\":" + Json(f.code) + ",\"message\":" + Json(f.message) +
               ",\"at\":" + (map.findings[i].at ? JsonPoint(*map.findings[i].at) : std::string("null")) + "}";
    }
    out += "],\"watchPoints\":[";
    for (std::size_t i = 0; i < map.points.size(); ++i) {
        const MapWatchPoint& p = map.points[i];
        // At most one of "equals" and "close" is set, and "write" goes with "close"; with
        // Match::None the three are null. The result is also in "match", so a script need not
        // infer it from the nulls.
        out += std::string(i ? "," : "") + "{\"name\":" + Json(p.point.name) + ",\"x\":" +
               std::to_string(p.point.at.x) + ",\"y\":" + std::to_string(p.point.at.y) +
               ",\"inScreen\":" + (p.inScreen ? "true" : "false") + ",\"colour\":" + Json(p.key) +
               ",\"match\":\"" + MatchName(p.match) + "\",\"equals\":" +
               (p.match == Match::Equal ? Json(p.matchedKey) : std::string("null")) + ",\"close\":" +
               (p.match == Match::Close ? Json(p.closeKey) : std::string("null")) + ",\"write\":" +
               (p.match == Match::Close ? Json(p.closeKey + ":" + p.key) : std::string("null")) +
               ",\"under\":[";
        for (std::size_t k = 0; k < p.under.size(); ++k) out += std::string(k ? "," : "") + Json(p.under[k]);
        out += "],\"colours\":[";
        for (std::size_t k = 0; k < p.point.colours.size(); ++k) {
            const ColourUse& c = p.point.colours[k];
            out += std::string(k ? "," : "") + "{\"role\":" + Json(c.role) + ",\"key\":" + Json(c.key) +
                   ",\"value\":" + (c.value ? Json(*c.value) : std::string("null")) +
                   ",\"line\":" + std::to_string(c.line) + "}";
        }
        out += "]}";
    }
    out += "],\"overlays\":[";
    for (std::size_t i = 0; i < map.overlays.size(); ++i) {
        const MapOverlay& o = map.overlays[i];
        // The pixel rectangle is written even when "drawn" is false, so a reader has to check that
        // flag before using it.
        out += std::string(i ? "," : "") + "{\"window\":" + Json(o.window) + ",\"drawn\":" +
               (o.drawn ? "true" : "false") + ",\"shown\":" + (o.shown ? "true" : "false") +
               ",\"translucent\":" + (o.translucent ? "true" : "false") + ",\"maximised\":" +
               (o.maximised ? "true" : "false") + ",\"twips\":{\"left\":" + std::to_string(o.twips.left) +
               ",\"top\":" + std::to_string(o.twips.top) + ",\"width\":" + std::to_string(o.twips.width) +
               ",\"height\":" + std::to_string(o.twips.height) + "},\"pixels\":" + JsonRect(o.rect) +
               ",\"settings\":" + JsonSettings(o.settings) + "}";
    }
    out += "],\"actions\":[";
    for (std::size_t i = 0; i < map.actions.size(); ++i) {
        const MapAction& a = map.actions[i];
        out += std::string(i ? "," : "") + "{\"name\":" + Json(a.name) + ",\"codes\":" + Json(a.codes) +
               ",\"sequence\":" + (a.sequence ? "true" : "false") + ",\"given\":" +
               (a.given ? "true" : "false") + ",\"clicks\":[";
        // An empty click list gives an empty array, never null.
        for (std::size_t k = 0; k < a.clicks.size(); ++k) out += std::string(k ? "," : "") + JsonPoint(a.clicks[k]);
        out += "],\"skipped\":" + std::to_string(a.skipped) + ",\"unclicked\":" +
               (a.unclicked ? Json(*a.unclicked) : std::string("null")) + ",\"unclickedPoint\":" +
               (a.unclickedPoint ? JsonPoint(*a.unclickedPoint) : std::string("null")) +
               ",\"moves\":" + Json(a.moves) + ",\"settings\":" + JsonSettings(a.settings) + "}";
    }
    // Null here means that the cost of the reads was not measured on this run.
    out += "],\"pixelCost\":";
    if (map.cost)
        out += "{\"oneReadMs\":" + Ms(map.cost->oneReadMs) + ",\"oneReadRuns\":" +
               std::to_string(map.cost->oneReadRuns) + ",\"tickMs\":" + Ms(map.cost->tickMs) +
               ",\"tickReads\":" + std::to_string(kTickReads) + ",\"tickRuns\":" +
               std::to_string(map.cost->tickRuns) + ",\"readsBy\":" +
               (map.cost->captureChosen ? "\"capture\"" : "\"point-by-point\"") +
               ",\"captureMs\":" + (map.cost->captureFailed ? std::string("null") : Ms(map.cost->captureMs)) +
               ",\"pointByPointMs\":" + Ms(map.cost->pointByPointMs) + "}";
    else
        out += "null";
    out += ",\"map\":" + (map.output.empty() ? std::string("null") : Json(map.output)) + "}\n";
    return out;
}

}  // namespace korvane_check
