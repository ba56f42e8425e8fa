// The station map as one page that works offline: the picture as a data:
// URI, an SVG layer of the same size on top, hover texts in SVG <title>
// elements, a legend, the findings and the tables below. Every text that
// comes from the settings file (or the command line) is made printable ASCII
// and then escaped, and the page allows no script and no load from elsewhere.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include "tools/korvane-check/map.h"

namespace korvane_check {
namespace {

constexpr const char* kHalo = "#000000";
constexpr const char* kEqual = "#00E676";
constexpr const char* kClose = "#FFC400";
constexpr const char* kNone = "#FFFFFF";
constexpr const char* kClick = "#FFEA00";
constexpr const char* kSequenceColours[] = {"#18FFFF", "#76FF03", "#FF80AB", "#B388FF",
                                            "#FFD180", "#84FFFF", "#CCFF90"};

const char* OverlayColour(vantrel::FormId id) {
    switch (id) {
        case vantrel::FormId::frmMain: return "#2979FF";
        case vantrel::FormId::frmTwo: return "#AA00FF";
        case vantrel::FormId::frmThree: return "#D500F9";
        case vantrel::FormId::frmPopup: return "#FF1744";
        case vantrel::FormId::frmCustom: return "#00B8D4";
        case vantrel::FormId::frmAddOnLogic: return "#FF4081";
        default: return "#FF6D00";  // the press overlays
    }
}

const char* SeverityColour(Severity severity) {
    switch (severity) {
        case Severity::Error: return "#D50000";
        case Severity::Warning: return "#FF9100";
        case Severity::Note: return "#2962FF";
    }
    return "#FF9100";
}

// Made printable first, so the page is ASCII whatever the file held.
std::string Html(std::string_view text) {
    std::string out;
    for (char c : Printable(text)) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// For hover texts: lines kept, each escaped.
std::string HtmlLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out += Html(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

std::string N(int n) { return std::to_string(n); }
std::string N(double n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", n);
    return text;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                           (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Hex(std::uint32_t bgr) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return text;
}

std::string PointText(Pixel p) { return std::string("(") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string SettingsText(const std::vector<SettingValue>& settings) {
    std::string text;
    for (const SettingValue& s : settings)
        text += "\n" + s.key + " " + s.value + (s.line ? " (line " + N(s.line) + ")" : std::string(" (not given)"));
    return text;
}

std::string FindingLine(const StationMap& map, const Finding& f) {
    return map.fileName + (f.line > 0 ? ":" + N(f.line) : std::string()) + ": " + SeverityName(f.severity) +
           ": " + f.message;
}

const ColourUse* Colour(const WatchedPoint& point, const std::string& key) {
    for (const ColourUse& c : point.colours)
        if (c.key == key) return &c;
    return nullptr;
}

std::string MatchText(const MapWatchPoint& p) {
    if (p.match == Match::Equal) {
        const ColourUse* c = Colour(p.point, p.matchedKey);
        return "equals " + p.matchedKey + (c ? " (" + c->role + ")" : std::string());
    }
    if (p.match == Match::Close) return "close to " + p.closeKey + ": write " + p.closeKey + ":" + p.key;
    return "matches none";
}

const char* MatchColour(Match match) {
    switch (match) {
        case Match::Equal: return kEqual;
        case Match::Close: return kClose;
        case Match::None: return kNone;
    }
    return kNone;
}

class Page {
public:
    Page(const StationMap& map, const Image& image) : map_(map), image_(image) {}

    std::string Render() {
        const std::string title = "Station map of " + map_.fileName + " on " + map_.screenName;
        out_ += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "img-src data:; style-src 'unsafe-inline'\">\n<title>" + Html(title) + "</title>\n";
        Style();
        out_ += "</head><body>\n";
        out_ += "<div id=\"screen\" style=\"width:" + N(map_.width) + "px;height:" + N(map_.height) + "px\">";
        out_ += "<img id=\"shot\" alt=\"" + Html(map_.screenName) + "\" width=\"" + N(map_.width) +
                "\" height=\"" + N(map_.height) + "\" src=\"data:image/png;base64," + Base64(EncodePng(image_)) +
                "\">\n";
        out_ += "<svg id=\"layer\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + N(map_.width) +
                "\" height=\"" + N(map_.height) + "\" viewBox=\"0 0 " + N(map_.width) + " " +
                N(map_.height) + "\">\n";
        Overlays();
        Sequences();
        Clicks();
        Points();
        Badges();
        out_ += "</svg></div>\n<main>\n<h1>" + Html(title) + "</h1>\n<p>" + Html(map_.screenName) + ", " +
                N(map_.width) + " x " + N(map_.height) + " pixels; overlays at " + N(map_.dpi) +
                " DPI. Hover over an item for its settings.</p>\n";
        Legend();
        Findings();
        out_ += map_.stationSection;
        PointTable();
        OverlayTable();
        ActionTable();
        Cost();
        out_ += "</main>\n</body></html>\n";
        return std::move(out_);
    }

private:
    void Style() {
        out_ += "<style>\n"
                "body{margin:0;background:#202124;color:#e8eaed;font:14px sans-serif}\n"
                "#screen{position:relative;overflow:hidden}\n"
                "#shot{display:block;position:absolute;left:0;top:0;image-rendering:pixelated}\n"
                "#layer{position:absolute;left:0;top:0}\n"
                "#layer text{font:bold 11px sans-serif;fill:#fff;stroke:#000;stroke-width:3px;"
                "paint-order:stroke;pointer-events:none}\n"
                "#layer .crisp{shape-rendering:crispEdges}\n"
                "main{padding:12px 16px;max-width:1400px}\n"
                "table{border-collapse:collapse;margin:8px 0 16px}\n"
                "td,th{border:1px solid #5f6368;padding:3px 8px;text-align:left;vertical-align:top}\n"
                ".swatch{display:inline-block;width:14px;height:14px;border:1px solid #fff;"
                "vertical-align:middle;margin-right:4px}\n"
                ".error{color:#ff8a80}.warning{color:#ffd180}.note{color:#82b1ff}\n"
                "ul.legend{list-style:none;padding:0}ul.legend li{margin:4px 0}\n"
                "ul.legend svg{vertical-align:middle;margin-right:8px}\n"
                "code,.findings{font-family:monospace}\n"
                "</style>\n";
    }

    void Overlays() {
        for (const MapOverlay& o : map_.overlays) {
            if (!o.drawn) continue;
            const PixelRect& r = o.rect;
            const char* colour = OverlayColour(o.id);
            std::string tip = o.window + (o.maximised ? " maximised over the whole screen (calibration, CONF 101)" : "") +
                              SettingsText(o.settings) + "\nat " + N(map_.dpi) + " DPI: " + N(r.left) + ", " +
                              N(r.top) + ", " + N(r.width) + " x " + N(r.height) + " pixels\n" +
                              (o.shown ? "shown after start-up" : "hidden after start-up") + "; " + o.when +
                              "\n" + (o.translucent ? "translucent: a watch point under it reads its blend" : "opaque");
            if (!o.movedBy.empty()) {
                tip += "\nmoved out of the way by";
                for (std::size_t i = 0; i < o.movedBy.size(); ++i) tip += std::string(i ? ", " : " ") + o.movedBy[i];
            }
            out_ += "<g class=\"overlay\" data-window=\"" + o.window + "\" data-colour=\"" + colour +
                    "\" data-shown=\"" + (o.shown ? "1" : "0") + "\"><title>" + HtmlLines(tip) + "</title>";
            if (r.width >= 3 && r.height >= 3)
                out_ += "<rect class=\"crisp\" x=\"" + N(r.left + 1) + "\" y=\"" + N(r.top + 1) + "\" width=\"" +
                        N(r.width - 2) + "\" height=\"" + N(r.height - 2) +
                        "\" fill=\"none\" stroke-width=\"2\" stroke=\"" + colour + "\"" +
                        (o.shown ? "" : " stroke-dasharray=\"6 4\"") + "/>";
            else
                out_ += "<rect class=\"crisp\" x=\"" + N(r.left) + "\" y=\"" + N(r.top) + "\" width=\"" +
                        N(r.width) + "\" height=\"" + N(r.height) + "\" fill=\"" + colour + "\"/>";
            out_ += "<text x=\"" + N(r.left + 5) + "\" y=\"" + N(r.top + 16) + "\">" + Html(o.window) +
                    (o.maximised ? " (calibration)" : "") + (o.shown ? "" : " (at times)") + "</text></g>\n";
        }
    }

    // Arms of a crosshair, leaving the pixel itself and the two around it free.
    static std::string Arms(Pixel p) {
        const std::string y = N(p.y) + ".5", x = N(p.x) + ".5";
        return "M" + N(p.x - 12) + " " + y + "H" + N(p.x - 3) + "M" + N(p.x + 4) + " " + y + "H" +
               N(p.x + 13) + "M" + x + " " + N(p.y - 12) + "V" + N(p.y - 3) + "M" + x + " " + N(p.y + 4) +
               "V" + N(p.y + 13);
    }

    void Points() {
        for (const MapWatchPoint& p : map_.points) {
            const Pixel at = p.point.at;
            const char* colour = MatchColour(p.match);
            std::string tip = p.point.name + " " + PointText(at) + "\n" + p.point.xKey + " " + N(p.point.at.x) +
                              " (line " + N(p.point.xLine) + "), " + p.point.yKey + " " + N(p.point.at.y) +
                              " (line " + N(p.point.yLine) + ")\nVantrel reads " + p.key +
                              (p.inScreen ? std::string() : " (outside the picture)") + ": " + MatchText(p);
            for (const ColourUse& c : p.point.colours)
                tip += "\n" + c.key + " (" + c.role + ") " +
                       (c.value ? "\"" + *c.value + "\" (line " + N(c.line) + ")" : std::string("not given"));
            for (const std::string& window : p.under) tip += "\nunder " + window + ": it reads the overlay's blend";
            out_ += "<g class=\"point\" data-name=\"" + Html(p.point.shortName) + "\" data-x=\"" + N(at.x) +
                    "\" data-y=\"" + N(at.y) + "\" data-colour=\"" + colour + "\" data-match=\"" +
                    (p.match == Match::Equal ? "equal" : p.match == Match::Close ? "close" : "none") +
                    "\"><title>" + HtmlLines(tip) + "</title>";
            if (p.inScreen) {
                out_ += "<path class=\"crisp\" d=\"" + Arms(at) + "\" stroke=\"" + kHalo +
                        "\" stroke-width=\"3\" fill=\"none\"/><path class=\"crisp\" d=\"" + Arms(at) +
                        "\" stroke=\"" + colour + "\" stroke-width=\"1\" fill=\"none\"/>";
                // Two short lines above right: name and key, then what it equals.
                out_ += "<rect class=\"crisp\" x=\"" + N(at.x + 6) + "\" y=\"" + N(at.y - 29) +
                        "\" width=\"9\" height=\"9\" stroke=\"#000\" fill=\"" + Hex(p.pixel) + "\"/>";
                out_ += "<text x=\"" + N(at.x + 18) + "\" y=\"" + N(at.y - 20) + "\">" + Html(p.point.shortName) +
                        " " + p.key + "</text><text x=\"" + N(at.x + 6) + "\" y=\"" + N(at.y - 7) + "\">" +
                        (p.match == Match::Equal   ? "= " + Html(p.matchedKey)
                         : p.match == Match::Close ? "\xE2\x89\x88 " + Html(p.closeKey)
                                                   : std::string("none")) +
                        "</text>";
            } else {
                const Pixel edge{std::min(std::max(at.x, 8), std::max(map_.width - 9, 8)),
                                 std::min(std::max(at.y, 8), std::max(map_.height - 9, 8))};
                out_ += "<circle cx=\"" + N(edge.x) + ".5\" cy=\"" + N(edge.y) +
                        ".5\" r=\"7\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" stroke-dasharray=\"3 2\"/>";
                out_ += "<text x=\"" + N(std::min(edge.x + 10, std::max(map_.width - 160, 0))) + "\" y=\"" +
                        N(std::max(edge.y - 8, 12)) + "\">" + Html(p.point.shortName) + " " + PointText(at) +
                        " outside</text>";
            }
            out_ += "</g>\n";
        }
    }

    void Clicks() {
        for (const MapAction& a : map_.actions) {
            if (a.sequence || !a.given) continue;
            const Pixel at = a.clicks.front();
            const std::string tip = a.name + " clicks " + PointText(at) + SettingsText(a.settings) + "\n" + a.moves;
            const std::string x = N(at.x) + ".5", y = N(at.y) + ".5";
            const std::string diamond = "M" + x + " " + N(at.y - 6) + ".5L" + N(at.x + 6) + ".5 " + y + "L" + x +
                                        " " + N(at.y + 6) + ".5L" + N(at.x - 6) + ".5 " + y + "Z";
            out_ += "<g class=\"click\" data-code=\"" + Html(a.codes) + "\" data-x=\"" + N(at.x) + "\" data-y=\"" +
                    N(at.y) + "\"><title>" + HtmlLines(tip) + "</title><path d=\"" + diamond +
                    "\" fill=\"none\" stroke=\"" + kHalo + "\" stroke-width=\"4\"/><path d=\"" + diamond +
                    "\" fill=\"none\" stroke=\"" + kClick + "\" stroke-width=\"2\"/><text x=\"" + N(at.x + 9) +
                    "\" y=\"" + N(at.y + 17) + "\">" + Html(a.codes) + "</text></g>\n";
        }
    }

    void Sequences() {
        std::size_t n = 0;
        for (const MapAction& a : map_.actions) {
            if (!a.sequence) continue;
            const char* colour = kSequenceColours[n++ % std::size(kSequenceColours)];
            std::string tip = a.name + ", code " + a.codes + SettingsText(a.settings) + "\n" + a.moves;
            for (std::size_t i = 0; i < a.clicks.size(); ++i) tip += std::string("\n") + N(int(i + 1)) + ": " + PointText(a.clicks[i]);
            if (a.skipped) tip += "\n" + N(int(a.skipped)) + " items skipped";
            if (a.unclicked) tip += "\nlast item \"" + *a.unclicked + "\" never clicked: end the list with \"|\"";
            out_ += "<g class=\"sequence\" data-key=\"" + Html(a.name) + "\"><title>" + HtmlLines(tip) + "</title>";
            std::string path;
            for (std::size_t i = 0; i < a.clicks.size(); ++i)
                path += std::string(i ? "L" : "M") + N(a.clicks[i].x) + ".5 " + N(a.clicks[i].y) + ".5";
            if (a.clicks.size() > 1)
                out_ += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + kHalo + "\" stroke-width=\"4\"/><path d=\"" +
                        path + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
            for (std::size_t i = 0; i < a.clicks.size(); ++i) {
                const Pixel at = a.clicks[i];
                out_ += "<circle cx=\"" + N(at.x) + ".5\" cy=\"" + N(at.y) + ".5\" r=\"8\" fill=\"#000\" stroke=\"" +
                        colour + "\" stroke-width=\"2\"/><text x=\"" + N(at.x - 3) + "\" y=\"" + N(at.y + 5) +
                        "\">" + N(int(i + 1)) + "</text>";
            }
            if (a.unclickedPoint) {
                const Pixel at = *a.unclickedPoint;
                out_ += "<circle class=\"unclicked\" cx=\"" + N(at.x) + ".5\" cy=\"" + N(at.y) +
                        ".5\" r=\"8\" fill=\"none\" stroke=\"" + colour +
                        "\" stroke-width=\"2\" stroke-dasharray=\"3 3\"/><text x=\"" + N(at.x + 11) + "\" y=\"" +
                        N(at.y + 5) + "\">" + Html(a.name) + " last item, never clicked</text>";
            }
            if (!a.clicks.empty())
                out_ += "<text x=\"" + N(a.clicks.front().x + 11) + "\" y=\"" + N(a.clicks.front().y - 9) + "\">" +
                        Html(a.name) + "</text>";
            out_ += "</g>\n";
        }
    }

    void Badges() {
        std::vector<std::pair<Pixel, int>> used;
        for (const MapFinding& mf : map_.findings) {
            if (!mf.at) continue;
            int count = 0;
            for (auto& [p, c] : used)
                if (p == *mf.at) count = ++c;
            if (count == 0) used.push_back({*mf.at, 0});
            const Pixel at = *mf.at;
            const int cx = std::min(std::max(at.x - 14 - 16 * count, 8), std::max(map_.width - 9, 8));
            const int cy = std::min(std::max(at.y + 14, 8), std::max(map_.height - 9, 8));
            const Finding& f = mf.finding;
            out_ += "<g class=\"finding\" data-code=\"" + Html(f.code) + "\"><title>" + Html(FindingLine(map_, f)) +
                    "</title><circle cx=\"" + N(cx) + "\" cy=\"" + N(cy) + "\" r=\"7\" fill=\"" +
                    SeverityColour(f.severity) + "\" stroke=\"#fff\" stroke-width=\"1\"/><text x=\"" + N(cx - 2) +
                    "\" y=\"" + N(cy + 4) + "\">" + (f.severity == Severity::Note ? "i" : "!") + "</text></g>\n";
        }
    }

    static std::string Sample(const std::string& svg) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"24\" viewBox=\"0 0 40 24\">" + svg + "</svg>";
    }

    void Legend() {
        const std::string arms = "M8 12.5H17M24 12.5H33M20.5 0V9M20.5 16V24";
        auto cross = [&](const char* colour) {
            return Sample("<path d=\"" + arms + "\" stroke=\"#000\" stroke-width=\"3\"/><path d=\"" + arms +
                          "\" stroke=\"" + colour + "\" stroke-width=\"1\"/>");
        };
        out_ += "<h2>Legend</h2><ul class=\"legend\">\n";
        out_ += "<li>" + Sample("<rect x=\"2\" y=\"4\" width=\"36\" height=\"16\" fill=\"none\" stroke=\"#2979FF\" stroke-width=\"2\"/>") +
                "an overlay where start-up shows it (each window its own colour)</li>\n";
        out_ += "<li>" + Sample("<rect x=\"2\" y=\"4\" width=\"36\" height=\"16\" fill=\"none\" stroke=\"#FF1744\" stroke-width=\"2\" stroke-dasharray=\"6 4\"/>") +
                "an overlay shown only at times (a frame not in use, the connection-error popup, frmAddOnLogic)</li>\n";
        out_ += std::string("<li>") + cross(kEqual) + "a watch point whose colour equals one of its colour settings (the pixel itself is left free)</li>\n";
        out_ += std::string("<li>") + cross(kClose) + "a watch point whose colour is close to a setting but not equal: write the exact value</li>\n";
        out_ += std::string("<li>") + cross(kNone) + "a watch point whose colour equals none of its settings</li>\n";
        out_ += "<li>" + Sample("<path d=\"M20.5 5.5L27.5 12.5L20.5 19.5L13.5 12.5Z\" fill=\"none\" stroke=\"#FFEA00\" stroke-width=\"2\"/>") +
                "the click point of a single-click code (\"10\", \"20\", \"30\", \"33\", \"70\")</li>\n";
        out_ += "<li>" + Sample("<path d=\"M8 12H32\" stroke=\"#18FFFF\" stroke-width=\"2\"/><circle cx=\"8\" cy=\"12\" r=\"6\" fill=\"#000\" stroke=\"#18FFFF\" stroke-width=\"2\"/><circle cx=\"32\" cy=\"12\" r=\"6\" fill=\"#000\" stroke=\"#18FFFF\" stroke-width=\"2\"/>") +
                "a click sequence, its clicks numbered in order; a dashed circle is its last item, which is never clicked</li>\n";
        out_ += "<li>" + Sample("<circle cx=\"10\" cy=\"12\" r=\"7\" fill=\"#D50000\"/><circle cx=\"20\" cy=\"12\" r=\"7\" fill=\"#FF9100\"/><circle cx=\"30\" cy=\"12\" r=\"7\" fill=\"#2962FF\"/>") +
                "a finding (error, warning, note) at the item it concerns</li>\n</ul>\n";
    }

    void Findings() {
        out_ += "<h2>Findings</h2>\n";
        if (map_.findings.empty()) out_ += "<p>None.</p>\n";
        else out_ += "<ul class=\"findings\">\n";
        for (const MapFinding& mf : map_.findings)
            out_ += std::string("<li class=\"") + SeverityName(mf.finding.severity) + "\">" +
                    Html(FindingLine(map_, mf.finding)) + "</li>\n";
        if (!map_.findings.empty()) out_ += "</ul>\n";
    }

    void PointTable() {
        out_ += "<h2>Watch points</h2>\n<table><tr><th>point</th><th>at</th><th>Vantrel reads</th><th>its colours</th><th></th></tr>\n";
        for (const MapWatchPoint& p : map_.points) {
            std::string colours;
            for (const ColourUse& c : p.point.colours)
                colours += (colours.empty() ? "" : "<br>") + Html(c.key) + " (" + Html(c.role) + ") " +
                           (c.value ? "<code>" + Html("\"" + *c.value + "\"") + "</code>" : std::string("not given"));
            out_ += "<tr><td>" + Html(p.point.name) + "</td><td>" + PointText(p.point.at) +
                    (p.inScreen ? "" : " outside the picture") + "</td><td><span class=\"swatch\" style=\"background:" +
                    Hex(p.pixel) + "\"></span>" + p.key + "</td><td>" + colours + "</td><td>" + Html(MatchText(p));
            for (const std::string& w : p.under) out_ += "<br>under " + Html(w);
            out_ += "</td></tr>\n";
        }
        out_ += "</table>\n";
        if (!map_.report.summary.pointsNotConfigured.empty()) {
            out_ += "<p>Not configured, never read:";
            for (std::size_t i = 0; i < map_.report.summary.pointsNotConfigured.size(); ++i)
                out_ += std::string(i ? ", " : " ") + Html(map_.report.summary.pointsNotConfigured[i]);
            out_ += ".</p>\n";
        }
    }

    void OverlayTable() {
        out_ += "<h2>Overlays</h2>\n<table><tr><th>window</th><th>twips</th><th>pixels at " + N(map_.dpi) +
                " DPI</th><th>after start-up</th><th>moved out of the way by</th></tr>\n";
        for (const MapOverlay& o : map_.overlays) {
            std::string moved;
            for (const std::string& m : o.movedBy) moved += (moved.empty() ? "" : ", ") + Html(m);
            out_ += "<tr><td>" + Html(o.window) + "</td><td>" + N(o.twips.left) + ", " + N(o.twips.top) + ", " +
                    N(o.twips.width) + " x " + N(o.twips.height) + "</td><td>" +
                    (o.drawn ? N(o.rect.left) + ", " + N(o.rect.top) + ", " + N(o.rect.width) + " x " + N(o.rect.height)
                             : std::string("none")) +
                    (o.maximised ? " (maximised: calibration)" : "") + "</td><td>" +
                    (o.shown ? "shown" : "hidden: " + Html(o.when)) + "</td><td>" + moved + "</td></tr>\n";
        }
        out_ += "</table>\n";
    }

    void ActionTable() {
        out_ += "<h2>Clicks</h2>\n<table><tr><th>action</th><th>clicks</th><th>first</th></tr>\n";
        for (const MapAction& a : map_.actions) {
            std::string clicks;
            if (!a.given) clicks = "not given: it would click " + PointText(a.clicks.front());
            else if (a.clicks.empty()) clicks = "nothing";
            for (std::size_t i = 0; a.given && i < a.clicks.size(); ++i)
                clicks += std::string(i ? ", " : "") + PointText(a.clicks[i]);
            if (a.skipped) clicks += "; " + N(int(a.skipped)) + " items skipped";
            if (a.unclicked) clicks += "; last item <code>" + Html("\"" + *a.unclicked + "\"") + "</code> never clicked";
            out_ += "<tr><td>" + Html(a.sequence ? a.name + ", code " + a.codes : a.name) + "</td><td>" + clicks +
                    "</td><td>" + Html(a.moves) + "</td></tr>\n";
        }
        out_ += "</table>\n";
    }

    void Cost() {
        if (!map_.cost) return;
        out_ += "<h2>Pixel reads on this station</h2>\n<p>One read " + N(map_.cost->oneReadMs) +
                " ms (median of " + N(map_.cost->oneReadRuns) + "); a state watcher tick of " + N(kTickReads) +
                " reads with its screen context " + N(map_.cost->tickMs) + " ms (median of " +
                N(map_.cost->tickRuns) + ").</p>\n";
        if (map_.cost->wayRuns > 0)
            out_ += std::string("<p>Vantrel reads these points ") +
                    (map_.cost->captureChosen ? "from one capture of their area" : "one GetPixel a point") +
                    " here: one capture " +
                    (map_.cost->captureFailed ? std::string("failed") : N(map_.cost->captureMs) + " ms") +
                    ", GetPixel for each point " + N(map_.cost->pointByPointMs) + " ms (medians of " +
                    N(map_.cost->wayRuns) + ").</p>\n";
    }

    const StationMap& map_;
    const Image& image_;
    std::string out_;
};

}  // namespace

std::string RenderMapHtml(const StationMap& map, const Image& image) { return Page(map, image).Render(); }

}  // namespace korvane_check
