// The station map as one page that works offline: the picture as a data:
// URI, an SVG layer of the same size on top, hover texts in SVG <title>
// elements, a legend, the findings and the tables below. Every text that
// comes from the settings file (or the command line) is made printable ASCII
// and then escaped, and the page allows no script and no load from elsewhere.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <iterator>
#include <string>

#include "tools/korvane-check/map.h"

namespace korvane_check {
namespace {

// Builds the station map as one HTML string: the picture as base64 PNG, an SVG layer of the same
// size over it, then a legend, findings and tables. Page holds the work; its Picture step first
// gathers items, markers and wanted labels from the map, then has PlaceLabels fit the labels
// around the markers, and only then writes the layer. Render needs that step done before it can
// name the labels that found no room. Labels runs the same step but returns only the layout, so
// the two agree. Texts are kept raw while they are joined and measured, and are escaped when they
// go into the page.
constexpr const char* kHalo = "#000000";
// The three match colours are used by the crosshairs on the picture and by those in the legend, so
// a change here reaches both.
constexpr const char* kEqual = "#00E676";
constexpr const char* kClose = "#FFC400";
constexpr const char* kNone = "#FFFFFF";
// Legend repeats this value as a literal in its diamond sample; the two have to change together.
constexpr const char* kClick = "#FFEA00";
// Taken in turn by the sequence's index modulo seven, so an eighth sequence (index 7) gets the
// first colour again. The legend's sample repeats that first colour as a literal.
constexpr const char* kSequenceColours[] = {"#18FFFF", "#76FF03", "#FF80AB", "#B388FF",
                                            "#FFD180", "#84FFFF", "#CCFF90"};

// The forms without a case of their own share one orange, so on the picture only their labels and
// hover texts tell them apart. Legend repeats the colours of frmMain and frmPopup as literals.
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

// A value outside the enumerators is coloured like a warning. The legend's three badges repeat
// these colours as literals.
const char* SeverityColour(Severity severity) {
    switch (severity) {
        case Severity::Error: return "#D50000";
        case Severity::Warning: return "#FF9100";
        case Severity::Note: return "#2962FF";
    }
    return "#FF9100";
}

// For hover texts: lines kept, each escaped.
std::string HtmlLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    // Each piece between line breaks is escaped by itself and the breaks are put back afterwards,
    // so Html never sees one. "a\nb" is escaped as "a" and "b"; a break at the end survives
    // because the last piece is then empty.
    while (true) {
        const std::size_t end = text.find('\n', start);
        out += Html(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

// With an int and a double overload, a std::size_t argument is ambiguous and does not compile,
// which is why callers write N(int(i + 1)).
std::string N(int n) { return std::to_string(n); }
std::string N(double n) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", n);
    return text;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Reserving once avoids repeated growth for a whole screenshot.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round to a huge number for inputs of 0
    // or 1 byte.
    for (; i + 2 < bytes.size(); i += 3) {
        // The cast to unsigned char matters where char is signed: a PNG starts with byte 0x89,
        // which would otherwise be sign-extended and spoil the higher bits. The bytes of "Man"
        // give 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
        const unsigned v = (unsigned(static_cast<unsigned char>(bytes[i])) << 16) |
                           (unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes can be left over, and padding fills the group to four characters: "M" gives
    // "TQ==", "Ma" gives "TWE=". An input whose length divides by three, or an empty one, skips
    // this.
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

// Red sits in the lowest byte of the value read but comes first in a CSS colour, so the order is
// turned round: 0x00112233 gives "#332211". The buffer is an exact fit for the #, six digits and
// the terminator.
std::string Hex(std::uint32_t bgr) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
    return text;
}

std::string PointText(Pixel p) { return std::string("(") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

// Every entry starts with its own line break, so the result can be appended straight to the first
// line of a hover text. It is not escaped yet; the callers pass the finished text through
// HtmlLines.
std::string SettingsText(const std::vector<SettingValue>& settings) {
    std::string text;
    for (const SettingValue& s : settings)
        text += "\n" + s.key + " " + s.value + (s.line ? " (line " + N(s.line) + ")" : std::string(" (not given)"));
    return text;
}

// Returned raw, so the caller has to put the whole line through Html.
std::string FindingLine(const StationMap& map, const Finding& f) {
    return map.fileName + (f.line > 0 ? ":" + N(f.line) : std::string()) + ": " + SeverityName(f.severity) +
           ": " + f.message;
}

// Returns the first colour with this key, as a pointer into the point's vector, or nullptr when
// the point has none.
const ColourUse* Colour(const WatchedPoint& point, const std::string& key) {
    for (const ColourUse& c : point.colours)
        if (c.key == key) return &c;
    return nullptr;
}

// Also raw text: Points escapes it as part of the hover text and PointTable escapes it by itself.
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

// Keeps references to the map and the image, so both must outlive it. Its lists only grow and its
// results are moved out, so one object serves a single call of Render or of Labels; a second call
// would draw the items twice.
class Page {
public:
    Page(const StationMap& map, const Image& image) : map_(map), image_(image) {}

    std::string Render() {
        const std::string title = "Station map of " + map_.fileName + " on " + map_.screenName;
        // The policy blocks everything by default and then admits just what the page uses: data:
        // URIs for the picture and inline styles for the style block and attributes. A script or
        // an outside file added to the page would be refused by the browser until this line allows
        // it.
        out_ += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                "img-src data:; style-src 'unsafe-inline'\">\n<title>" + Html(title) + "</title>\n";
        Style();
        out_ += "</head><body>\n";
        // This box has the picture's size and is the positioned parent of both the image and the
        // SVG layer, which lie on top of each other at its top left corner.
        out_ += "<div id=\"screen\" style=\"width:" + N(map_.width) + "px;height:" + N(map_.height) + "px\">";
        // The displayed size comes from the map and the pixels from the image. The two have to
        // agree, or the browser stretches the picture away from its marks.
        out_ += "<img id=\"shot\" alt=\"" + Html(map_.screenName) + "\" width=\"" + N(map_.width) +
                "\" height=\"" + N(map_.height) + "\" src=\"data:image/png;base64," + Base64(EncodePng(image_)) +
                "\">\n";
        // A viewBox equal to the size makes one SVG unit one picture pixel, so map coordinates go
        // in unscaled and ".5" means the middle of a pixel.
        out_ += "<svg id=\"layer\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + N(map_.width) +
                "\" height=\"" + N(map_.height) + "\" viewBox=\"0 0 " + N(map_.width) + " " +
                N(map_.height) + "\">\n";
        // Has to run before the test of unplaced_ below, since it is the placing of the labels
        // that fills that list.
        Picture();
        out_ += "</svg></div>\n<main>\n<h1>" + Html(title) + "</h1>\n<p>" + Html(map_.screenName) + ", " +
                N(map_.width) + " x " + N(map_.height) + " pixels; overlays at " + N(map_.dpi) +
                " DPI. Hover over an item for its settings.</p>\n";
        if (!unplaced_.empty()) {
            out_ += "<p>No room on the picture for the labels of:";
            for (std::size_t i = 0; i < unplaced_.size(); ++i) out_ += std::string(i ? ", " : " ") + Html(unplaced_[i]);
            out_ += "; hover over their marks, or see the tables below.</p>\n";
        }
        Legend();
        Findings();
        // Goes in unescaped because it already is HTML; it is empty unless that section was asked
        // for.
        out_ += map_.stationSection;
        PointTable();
        OverlayTable();
        ActionTable();
        Cost();
        out_ += "</main>\n</body></html>\n";
        // out_ is a member, so a plain return would copy the whole page, picture included.
        return std::move(out_);
    }

    // Goes through the same Picture step as Render, so the boxes are those of the page. The SVG it
    // leaves in out_ is thrown away with the object, and the PNG is never encoded.
    MapLabels Labels() {
        Picture();
        return std::move(laidOut_);
    }

private:
    void Style() {
        // Label text has its black outline painted under the white fill, which keeps it readable
        // on any picture, and ignores the pointer so that hovering reaches the mark below. The
        // bold 11px font is the one TextWidth estimates. Findings uses SeverityName as a class, so
        // .error, .warning and .note have to match those names.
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

    // --- the picture: markers first, then each label where it covers no other
    // label and no marker; one that has to move away gets a leader line.

    using Box = LabelBox;
    // A square with p in its middle and r pixels on either side: r = 13 at (100, 50) gives left
    // 87, top 37 and a side of 27, which covers columns 87 to 113.
    static Box Around(Pixel p, int r) { return {p.x - r, p.y - r, 2 * r + 1, 2 * r + 1}; }

    // One item of the picture: its group with the hover text and markers.
    struct Item {
        // Starts with an opening g tag and stays unclosed, so that Marker can append to it;
        // Picture writes the closing tag.
        std::string svg;
    };
    // A label that still waits for its place. Only its size is known, so the drawing is a function
    // that PlaceLabels calls once it has the corner.
    struct Label {
        std::size_t item;
        // The box of the mark it belongs to; a leader line starts from here.
        Box anchor;
        int w, h;
        std::function<std::string(int, int)> draw;  // at its top-left corner
        std::optional<Box> inside;  // an overlay's rectangle, where its name is tried first
        std::string text;           // for the list of names without room
    };

    static constexpr int kLine = 16;  // a label line's box; the baseline 12 below its top

    // A conservative width of bold 11 px text; the text is then drawn to
    // exactly that width (textLength), so the box is known before the browser.
    static int TextWidth(std::string_view text) {
        // "MOL1D" adds up to 10.5 + 8.2 + 8.2 + 7.2 + 8.2 = 42.3, which is cut to 42 and returned
        // as 44 with the margin of 2. Text takes that margin off again and has the browser fit the
        // glyphs into 42.
        double w = 0;
        for (unsigned char c : text) {
            // Skips UTF-8 continuation bytes, so a character of several bytes is counted once, at
            // its first byte, with the width of the last branch.
            if ((c & 0xC0) == 0x80) continue;
            if (c == ' ') w += 3.6;
            else if (std::string_view("il.,:;'|!()[]\"").find(static_cast<char>(c)) != std::string_view::npos) w += 4.0;
            else if (c == 'M' || c == 'W' || c == 'm' || c == 'w') w += 10.5;
            else if (c >= 'A' && c <= 'Z') w += 8.2;
            else if (c >= '0' && c <= '9') w += 7.2;
            else if (c >= 'a' && c <= 'z') w += 7.0;
            else w += 7.6;
        }
        return static_cast<int>(w) + 2;
    }
    // Expects text that is already escaped and a width from TextWidth. Both the gaps and the
    // glyphs are stretched or squeezed, so the drawn text keeps to its box whatever font the
    // browser picks.
    static std::string Text(int x, int baseline, const std::string& html, int width) {
        return "<text x=\"" + N(x) + "\" y=\"" + N(baseline) + "\" textLength=\"" + N(width - 2) +
               "\" lengthAdjust=\"spacingAndGlyphs\">" + html + "</text>";
    }

    // Hands back an index, not a reference, because items_ may move its elements when it grows.
    // Items are painted in this order, later ones on top.
    std::size_t NewItem(std::string svg) {
        items_.push_back({std::move(svg)});
        return items_.size() - 1;
    }
    // Records the box for the layout together with the drawing, so the box must enclose what is
    // drawn. Overlay frames do not go through here, which is why a label may lie across a frame.
    void Marker(std::size_t item, const Box& box, const std::string& svg) {
        markers_.push_back(box);
        items_[item].svg += "<g class=\"marker\">" + svg + "</g>";
    }
    // A one-line label of `plain` (already escaped as `html`), with `lead` pixels
    // of drawing before the text (a swatch).
    void OneLine(std::size_t item, const Box& anchor, const std::string& plain, const std::string& html,
                 std::string lead = {}, int leadWidth = 0, std::optional<Box> inside = std::nullopt) {
        // Measured on the unescaped text: a "<" is one glyph on screen but four characters in the
        // escaped form.
        const int width = TextWidth(plain);
        // Captures by copy because the function runs only in PlaceLabels, long after this call and
        // its arguments are gone.
        labels_.push_back({item, anchor, leadWidth + width, kLine,
                           [=](int x, int y) {
                               std::string svg = lead;
                               // The lead drawing is written before its position is known and
                               // carries @X and @Y in place of it. Each loop ends because the
                               // number put in contains no placeholder.
                               for (std::size_t at; (at = svg.find("@X")) != std::string::npos;) svg.replace(at, 2, N(x));
                               for (std::size_t at; (at = svg.find("@Y")) != std::string::npos;) svg.replace(at, 2, N(y));
                               return svg + Text(x + leadWidth, y + 12, html, width);
                           },
                           inside, plain});
    }

    // Runs from the anchor's middle to the nearest point of the label's box. For a middle at (100,
    // 50) and a box at x 130, y 40, 60 by 16, clamping gives (130, 50), a level line to the box's
    // left side. The wide black stroke below the thin white one keeps it visible on light and dark
    // pictures.
    static std::string Leader(const Box& a, const Box& b) {
        const int x = std::clamp(a.cx(), b.x, b.x + b.w), y = std::clamp(a.cy(), b.y, b.y + b.h);
        const std::string d = "M" + N(a.cx()) + ".5 " + N(a.cy()) + ".5L" + N(x) + ".5 " + N(y) + ".5";
        return "<path class=\"leader\" d=\"" + d + "\" stroke=\"#000\" stroke-width=\"3\" fill=\"none\"/><path d=\"" +
               d + "\" stroke=\"#fff\" stroke-width=\"1\" fill=\"none\"/>";
    }

    void PlaceLabels() {
        std::vector<WantedLabel> wanted;
        for (const Label& label : labels_) wanted.push_back({label.anchor, label.w, label.h, label.inside});
        // The qualified name is needed because this member hides the free function of the same
        // name. Results are matched to labels_ by index, so wanted must keep the same order and
        // length.
        const std::vector<PlacedLabel> placed = korvane_check::PlaceLabels(map_.width, map_.height, markers_, wanted);
        for (std::size_t i = 0; i < labels_.size(); ++i) {
            const Label& label = labels_[i];
            const std::optional<Box>& at = placed[i].at;
            // Recorded before the test for room, so MapLabelsOf also reports the labels that found
            // none.
            laidOut_.labels.push_back({label.text, at});
            if (!at) {
                unplaced_.push_back(label.text);
                continue;
            }
            // Leaders and labels are collected in two strings, so that Picture can write the lines
            // below the texts.
            if (placed[i].leader) leaderSvg_ += Leader(label.anchor, *at);
            labelSvg_ += "<g class=\"label\">" + label.draw(at->x, at->y) + "</g>\n";
        }
        laidOut_.marks = markers_;
    }

    void Overlays() {
        for (const MapOverlay& o : map_.overlays) {
            // An overlay without pixels has no place on the picture; OverlayTable still lists it.
            if (!o.drawn) continue;
            const PixelRect& r = o.rect;
            const char* colour = OverlayColour(o.id);
            // Plain text with line breaks; HtmlLines escapes it when it goes into the title
            // element.
            std::string tip = o.window + (o.maximised ? " maximised over the whole screen (calibration, CONF 101)" : "") +
                              SettingsText(o.settings) + "\nat " + N(map_.dpi) + " DPI: " + N(r.left) + ", " +
                              N(r.top) + ", " + N(r.width) + " x " + N(r.height) + " pixels\n" +
                              (o.shown ? "shown after start-up" : "hidden after start-up") + "; " + o.when +
                              "\n" + (o.translucent ? "translucent: a watch point under it reads its blend" : "opaque");
            if (!o.movedBy.empty()) {
                tip += "\nmoved out of the way by";
                for (std::size_t i = 0; i < o.movedBy.size(); ++i) tip += std::string(i ? ", " : " ") + o.movedBy[i];
            }
            std::string svg = "<g class=\"overlay\" data-window=\"" + o.window + "\" data-colour=\"" + colour +
                              "\" data-shown=\"" + (o.shown ? "1" : "0") + "\"><title>" + HtmlLines(tip) + "</title>";
            // A stroke is centred on its path, so the path is set in by one pixel to keep the 2 px
            // frame within the overlay: left 10 and width 100 give a path from 11 with width 98,
            // painted from 10 to 110. Below 3 px either way nothing would be left after the inset,
            // so the rectangle is filled instead.
            if (r.width >= 3 && r.height >= 3)
                svg += "<rect class=\"crisp\" x=\"" + N(r.left + 1) + "\" y=\"" + N(r.top + 1) + "\" width=\"" +
                       N(r.width - 2) + "\" height=\"" + N(r.height - 2) + "\" fill=\"none\" stroke-width=\"2\" stroke=\"" +
                       colour + "\"" + (o.shown ? "" : " stroke-dasharray=\"6 4\"") + "/>";
            else
                svg += "<rect class=\"crisp\" x=\"" + N(r.left) + "\" y=\"" + N(r.top) + "\" width=\"" + N(r.width) +
                       "\" height=\"" + N(r.height) + "\" fill=\"" + colour + "\"/>";
            const std::size_t item = NewItem(svg);
            const std::string name = o.window + (o.maximised ? " (calibration)" : "") + (o.shown ? "" : " (at times)");
            // Kept out of labels_ so that Picture can add the window names last. The anchor is
            // just the top left pixel, while the full rectangle is passed as the place to try
            // first.
            overlayLabels_.push_back({item, Box{r.left, r.top, 1, 1}, TextWidth(name), kLine,
                                      [name](int x, int y) { return Text(x, y + 12, Html(name), TextWidth(name)); },
                                      Box{r.left, r.top, r.width, r.height}, name});
        }
    }

    // Arms of a crosshair, leaving the pixel itself and the two around it free.
    static std::string Arms(Pixel p) {
        // The half pixel centres a 1 px line on a pixel row or column. For p.x = 100 the level
        // arms run from 88 to 97 and from 104 to 113, so columns 97 to 103 stay clear and the
        // colour that is read can be seen.
        const std::string y = N(p.y) + ".5", x = N(p.x) + ".5";
        return "M" + N(p.x - 12) + " " + y + "H" + N(p.x - 3) + "M" + N(p.x + 4) + " " + y + "H" +
               N(p.x + 13) + "M" + x + " " + N(p.y - 12) + "V" + N(p.y - 3) + "M" + x + " " + N(p.y + 4) +
               "V" + N(p.y + 13);
    }

    void Points() {
        // Holds only the configured points; the others are named below the table that PointTable
        // writes.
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
            const std::size_t item = NewItem(
                "<g class=\"point\" data-name=\"" + Html(p.point.shortName) + "\" data-x=\"" + N(at.x) + "\" data-y=\"" +
                N(at.y) + "\" data-colour=\"" + colour + "\" data-match=\"" +
                (p.match == Match::Equal ? "equal" : p.match == Match::Close ? "close" : "none") + "\"><title>" +
                HtmlLines(tip) + "</title>");
            if (p.inScreen) {
                // The arms are drawn twice, a wide dark halo and then the thin match colour on
                // top. A radius of 13 encloses them, as they reach at most 13 px from the point.
                Marker(item, Around(at, 13),
                       "<path class=\"crisp\" d=\"" + Arms(at) + "\" stroke=\"" + kHalo +
                           "\" stroke-width=\"3\" fill=\"none\"/><path class=\"crisp\" d=\"" + Arms(at) +
                           "\" stroke=\"" + colour + "\" stroke-width=\"1\" fill=\"none\"/>");
                // Name, key and what it equals, after a swatch of the colour read.
                const std::string match = p.match == Match::Equal   ? "= " + p.matchedKey
                                          : p.match == Match::Close ? "~ " + p.closeKey
                                                                    : std::string("none");
                // The page shows the almost-equal sign, given here as its UTF-8 bytes, while the
                // plain text has "~". TextWidth counts both as 7.6, so the label's box fits
                // either.
                const std::string shownMatch = p.match == Match::Close ? "\xE2\x89\x88 " + Html(p.closeKey) : Html(match);
                const std::string plain = p.point.shortName + " " + p.key + " " + match;
                // The lead is a 9 px swatch of the colour read; 12 px are set aside for it, which
                // leaves a gap of 3 before the text. The shift by 3 centres it in the 16 px line.
                OneLine(item, Around(at, 13), plain, Html(p.point.shortName) + " " + p.key + " " + shownMatch,
                        "<rect class=\"crisp\" x=\"@X\" y=\"@Y\" transform=\"translate(0 3)\" width=\"9\" height=\"9\" "
                        "stroke=\"#000\" fill=\"" + Hex(p.pixel) + "\"/>",
                        12);
            } else {
                // A point off the picture is marked at the nearest place where the whole circle
                // fits. On a map 1920 wide, x is held between 9 and 1910, so 2500 becomes 1910.
                // The inner std::max keeps the upper limit from falling below 9 on a tiny picture.
                const Pixel edge{std::min(std::max(at.x, 9), std::max(map_.width - 10, 9)),
                                 std::min(std::max(at.y, 9), std::max(map_.height - 10, 9))};
                Marker(item, Around(edge, 9),
                       "<circle cx=\"" + N(edge.x) + ".5\" cy=\"" + N(edge.y) + ".5\" r=\"7\" fill=\"none\" stroke=\"" +
                           colour + "\" stroke-width=\"2\" stroke-dasharray=\"3 2\"/>");
                // Gives the configured coordinates, because the circle at the edge does not stand
                // on them.
                const std::string plain = p.point.shortName + " " + PointText(at) + " outside";
                OneLine(item, Around(edge, 9), plain, Html(plain));
            }
        }
    }

    void Clicks() {
        for (const MapAction& a : map_.actions) {
            // Sequences have their own drawing, and a code that is not in the file is left to
            // ActionTable. What remains must hold a click, since front() is read next.
            if (a.sequence || !a.given) continue;
            const Pixel at = a.clicks.front();
            const std::string tip = a.name + " clicks " + PointText(at) + SettingsText(a.settings) + "\n" + a.moves;
            const std::string x = N(at.x) + ".5", y = N(at.y) + ".5";
            // Four tips, each 6 px from the click's middle; the box of radius 8 below also takes
            // in the wider halo.
            const std::string diamond = "M" + x + " " + N(at.y - 6) + ".5L" + N(at.x + 6) + ".5 " + y + "L" + x +
                                        " " + N(at.y + 6) + ".5L" + N(at.x - 6) + ".5 " + y + "Z";
            const std::size_t item = NewItem("<g class=\"click\" data-code=\"" + Html(a.codes) + "\" data-x=\"" +
                                             N(at.x) + "\" data-y=\"" + N(at.y) + "\"><title>" + HtmlLines(tip) +
                                             "</title>");
            Marker(item, Around(at, 8),
                   "<path d=\"" + diamond + "\" fill=\"none\" stroke=\"" + kHalo + "\" stroke-width=\"4\"/><path d=\"" +
                       diamond + "\" fill=\"none\" stroke=\"" + kClick + "\" stroke-width=\"2\"/>");
            OneLine(item, Around(at, 8), a.codes, Html(a.codes));
        }
    }

    void Sequences() {
        // Clicks of sequences that share a place (their circles would overlap)
        // are drawn without numbers and named together in one label.
        struct Stop {
            // Both are indexes: sequence counts within the local list of sequences, not within
            // map_.actions.
            std::size_t sequence, click;
        };
        // A group of clicks close to each other. at is the first one found and stays the reference
        // for the rest.
        struct Place {
            Pixel at;
            std::vector<Stop> stops;
        };
        // Pointers into the map's own actions, which stay put because the map is held as const and
        // outlives the page.
        std::vector<const MapAction*> sequences;
        for (const MapAction& a : map_.actions)
            if (a.sequence) sequences.push_back(&a);
        std::vector<Place> places;
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            for (std::size_t i = 0; i < sequences[s]->clicks.size(); ++i) {
                const Pixel at = sequences[s]->clicks[i];
                // Distance is measured to the group's first click, so groups do not grow in
                // chains: at the same height, clicks at x 100 and 115 share a place, but 130 is 30
                // from the first and starts a new one. Where several places are near, the last is
                // taken. Clicks of one sequence can share a place too.
                Place* near = nullptr;
                for (Place& p : places)
                    if (std::abs(p.at.x - at.x) < 20 && std::abs(p.at.y - at.y) < 20) near = &p;
                // near points into places, so it must be used before anything is added to that
                // vector; the two branches see to that.
                if (near) near->stops.push_back({s, i});
                else places.push_back({at, {{s, i}}});
            }
        }
        // Tells whether a click stands in a group of two or more, in which case its circle gets no
        // number and the shared label names it.
        auto shared = [&](std::size_t s, std::size_t i) {
            for (const Place& p : places)
                for (const Stop& stop : p.stops)
                    if (stop.sequence == s && stop.click == i) return p.stops.size() > 1;
            return false;
        };

        for (std::size_t s = 0; s < sequences.size(); ++s) {
            const MapAction& a = *sequences[s];
            // s is the same index that the stops hold, so the second loop over places below can
            // find its way back to the action.
            const char* colour = kSequenceColours[s % std::size(kSequenceColours)];
            std::string tip = a.name + ", code " + a.codes + SettingsText(a.settings) + "\n" + a.moves;
            for (std::size_t i = 0; i < a.clicks.size(); ++i) tip += std::string("\n") + N(int(i + 1)) + ": " + PointText(a.clicks[i]);
            if (a.skipped) tip += "\n" + N(int(a.skipped)) + " items skipped";
            if (a.unclicked) tip += "\nlast item \"" + *a.unclicked + "\" never clicked: end the list with \"|\"";
            // One SVG path through the clicks in order: M for the first, L for those after it. The
            // last item that is never clicked is not part of it.
            std::string path;
            for (std::size_t i = 0; i < a.clicks.size(); ++i)
                path += std::string(i ? "L" : "M") + N(a.clicks[i].x) + ".5 " + N(a.clicks[i].y) + ".5";
            std::string svg = "<g class=\"sequence\" data-key=\"" + Html(a.name) + "\"><title>" + HtmlLines(tip) + "</title>";
            // A single click has no line to draw. The line goes into the item before the circles,
            // whose black fill then covers its ends.
            if (a.clicks.size() > 1)
                svg += "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + kHalo + "\" stroke-width=\"4\"/><path d=\"" +
                       path + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>";
            const std::size_t item = NewItem(svg);
            for (std::size_t i = 0; i < a.clicks.size(); ++i) {
                const Pixel at = a.clicks[i];
                // The number is set off by 3 px for one digit and by 6 for two, so that it sits in
                // the middle; the tenth click (i = 9) is the first to take the wider offset.
                Marker(item, Around(at, 10),
                       "<circle cx=\"" + N(at.x) + ".5\" cy=\"" + N(at.y) + ".5\" r=\"8\" fill=\"#000\" stroke=\"" +
                           colour + "\" stroke-width=\"2\"/>" +
                           (shared(s, i) ? std::string()
                                         : "<text x=\"" + N(at.x - (i + 1 < 10 ? 3 : 6)) + "\" y=\"" + N(at.y + 5) +
                                               "\">" + N(int(i + 1)) + "</text>"));
            }
            // Drawn dashed and without a number, so that it does not read as one more step of the
            // sequence.
            if (a.unclickedPoint) {
                const Pixel at = *a.unclickedPoint;
                Marker(item, Around(at, 10),
                       "<circle class=\"unclicked\" cx=\"" + N(at.x) + ".5\" cy=\"" + N(at.y) +
                           ".5\" r=\"8\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\" stroke-dasharray=\"3 3\"/>");
                const std::string plain = a.name + " last item, never clicked";
                sequenceLabels_.push_back({item, Around(at, 10), plain});
            }
            // The name goes to the first click. A sequence without clicks has no place for it and
            // appears by name only in the table.
            if (!a.clicks.empty()) sequenceLabels_.push_back({item, Around(a.clicks.front(), 10), a.name});
        }
        // A place with one stop already shows its number in the circle. A shared one gets a single
        // label that lists its stops, such as "MOL1D 2, MOL1D 3", counted from 1 as in the
        // circles.
        for (const Place& p : places) {
            if (p.stops.size() < 2) continue;
            std::string names, tip = "clicks at " + PointText(p.at) + " and near it:";
            for (const Stop& stop : p.stops) {
                const MapAction& a = *sequences[stop.sequence];
                names += (names.empty() ? "" : ", ") + a.name + " " + N(int(stop.click + 1));
                tip += "\n" + a.name + " (code " + a.codes + ") click " + N(int(stop.click + 1)) + " " +
                       PointText(a.clicks[stop.click]);
            }
            const std::size_t item = NewItem("<g class=\"shared-clicks\"><title>" + HtmlLines(tip) + "</title>");
            sequenceLabels_.push_back({item, Around(p.at, 10), names});
        }
    }

    void Badges() {
        // Holds each point that already has a badge, with the number of further badges placed
        // there.
        std::vector<std::pair<Pixel, int>> used;
        for (const MapFinding& mf : map_.findings) {
            if (!mf.at) continue;
            int count = 0;
            // The reference is needed: ++c has to change the stored count. The first finding at a
            // point leaves count at 0, the second gets 1, the third 2.
            for (auto& [p, c] : used)
                if (p == *mf.at) count = ++c;
            if (count == 0) used.push_back({*mf.at, 0});
            const Pixel at = *mf.at;
            // Badges at one point line up to the left in steps of 16 px: for (200, 100) they stand
            // at x 186, 170 and 154, with y 114. The limits keep a circle of radius 7 and its edge
            // inside the picture.
            const int cx = std::min(std::max(at.x - 14 - 16 * count, 8), std::max(map_.width - 9, 8));
            const int cy = std::min(std::max(at.y + 14, 8), std::max(map_.height - 9, 8));
            const Finding& f = mf.finding;
            const std::size_t item = NewItem("<g class=\"finding\" data-code=\"" + Html(f.code) + "\"><title>" +
                                             Html(FindingLine(map_, f)) + "</title>");
            // Registered as a marker, so labels keep clear of badges as well, although a badge has
            // no label itself.
            Marker(item, Around({cx, cy}, 8),
                   "<circle cx=\"" + N(cx) + "\" cy=\"" + N(cy) + "\" r=\"7\" fill=\"" + SeverityColour(f.severity) +
                       "\" stroke=\"#fff\" stroke-width=\"1\"/><text x=\"" + N(cx - 2) + "\" y=\"" + N(cy + 4) + "\">" +
                       (f.severity == Severity::Note ? "i" : "!") + "</text>");
        }
    }

    // Every marker is known before any label is placed; the watch points'
    // labels are placed first, the overlays' names last.
    void Picture() {
        // The order of these five calls is the order of painting: frames lowest, then sequences,
        // single clicks and crosshairs, with the badges on top.
        Overlays();
        Sequences();
        Clicks();
        // At this moment labels_ holds just the clicks' labels, because Overlays and Sequences put
        // theirs into lists of their own. The count marks where the points' labels will begin.
        const std::size_t clickLabels = labels_.size();
        Points();
        Badges();
        // Points' labels first, then the clicks', then the sequences', then the windows'.
        std::vector<Label> ordered(labels_.begin() + static_cast<std::ptrdiff_t>(clickLabels), labels_.end());
        // With 5 click labels and 3 point labels, entries 5 to 7 now come first and 0 to 4 follow.
        // The order matters because it is the one in which the layout is asked for places.
        ordered.insert(ordered.end(), labels_.begin(), labels_.begin() + static_cast<std::ptrdiff_t>(clickLabels));
        labels_ = std::move(ordered);
        // Sequence names become real labels only now, after the points and clicks, so that they do
        // not take room from them.
        for (const auto& [item, anchor, plain] : sequenceLabels_) OneLine(item, anchor, plain, Html(plain));
        labels_.insert(labels_.end(), overlayLabels_.begin(), overlayLabels_.end());
        // Must follow everything that calls Marker: the layout gets markers_ as it stands, and a
        // mark added later could end up under a label.
        PlaceLabels();
        // Leaders under the labels, labels over everything.
        for (const Item& item : items_) out_ += item.svg + "</g>\n";
        // leaderSvg_ and labelSvg_ are filled by PlaceLabels alone, so this cannot be written any
        // earlier.
        out_ += "<g class=\"leaders\">" + leaderSvg_ + "</g>\n<g class=\"labels\">\n" + labelSvg_ + "</g>\n";
    }

    // A legend icon with a fixed canvas of 40 by 24 units; drawings passed in have to keep within
    // it.
    static std::string Sample(const std::string& svg) {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"24\" viewBox=\"0 0 40 24\">" + svg + "</svg>";
    }

    void Legend() {
        // The shape Arms would give for pixel (20, 12), with the upright arms cut short to fit the
        // icon's height of 24. If the gap or length in Arms changes, this has to follow by hand.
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
        // The list is opened and closed only when there is something in it; otherwise a single
        // "None." stands in its place.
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
            // Keys, roles and values are escaped one by one here, because the breaks and code tags
            // between them have to stay markup.
            std::string colours;
            for (const ColourUse& c : p.point.colours)
                colours += (colours.empty() ? "" : "<br>") + Html(c.key) + " (" + Html(c.role) + ") " +
                           (c.value ? "<code>" + Html("\"" + *c.value + "\"") + "</code>" : std::string("not given"));
            // The swatch is painted with the pixel as read, so it can be compared by eye with the
            // settings beside it.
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
        // Overlays without pixels are listed too, with "none" in the pixel column; their twips
        // show why nothing was drawn.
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
            // An action that is not given must still hold a click, as front() is read without a
            // test. The loop below is guarded by the same flag, so such a point is shown only as
            // the place it would click.
            if (!a.given) clicks = "not given: it would click " + PointText(a.clicks.front());
            else if (a.clicks.empty()) clicks = "nothing";
            for (std::size_t i = 0; a.given && i < a.clicks.size(); ++i)
                clicks += std::string(i ? ", " : "") + PointText(a.clicks[i]);
            if (a.skipped) clicks += "; " + N(int(a.skipped)) + " items skipped";
            if (a.unclicked) clicks += "; last item <code>" + Html("\"" + *a.unclicked + "\"") + "</code> never clicked";
            // The name of a single-point action already contains its code, so only a sequence has
            // the code added.
            out_ += "<tr><td>" + Html(a.sequence ? a.name + ", code " + a.codes : a.name) + "</td><td>" + clicks +
                    "</td><td>" + Html(a.moves) + "</td></tr>\n";
        }
        out_ += "</table>\n";
    }

    void Cost() {
        // Without a measurement the page has no such section at all, not even its heading.
        if (!map_.cost) return;
        out_ += "<h2>Pixel reads on this station</h2>\n<p>One read " + N(map_.cost->oneReadMs) +
                " ms (median of " + N(map_.cost->oneReadRuns) + "); a state watcher tick of " + N(kTickReads) +
                " reads with its screen context " + N(map_.cost->tickMs) + " ms (median of " +
                N(map_.cost->tickRuns) + ").</p>\n";
        // The comparison of the two ways of reading can be missing although the reads were timed;
        // wayRuns of 0 tells so.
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
    // In painting order, and addressed by index from the marker calls.
    std::vector<Item> items_;
    // Boxes that labels must keep clear of, handed to the layout and then copied into laidOut_.
    std::vector<Box> markers_;
    // During Picture first the clicks' and points' labels, and from the reordering on the full
    // list in order of precedence.
    std::vector<Label> labels_;
    std::vector<Label> overlayLabels_;
    struct SequenceLabel {
        std::size_t item;
        Box anchor;
        std::string text;
    };
    std::vector<SequenceLabel> sequenceLabels_;
    // Texts of labels without room, in raw form; Render escapes them when it lists them under the
    // picture.
    std::vector<std::string> unplaced_;
    std::string leaderSvg_, labelSvg_;
    // What Labels returns: filled by PlaceLabels, and during Render simply left unused.
    MapLabels laidOut_;
};

}  // namespace

// A fresh Page for this one call, since its lists cannot be used twice.
std::string RenderMapHtml(const StationMap& map, const Image& image) { return Page(map, image).Render(); }

// The image is passed only because the constructor wants it; the layout depends on the map's
// width, height and items alone.
MapLabels MapLabelsOf(const StationMap& map, const Image& image) { return Page(map, image).Labels(); }

}  // namespace korvane_check
