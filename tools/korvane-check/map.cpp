#include "tools/korvane-check/map.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/platform.h"
#include "settings/reader.h"
#include "watch/colour.h"

namespace korvane_check {
namespace {

using vantrel::FormId;
using vantrel::KeyInfo;

constexpr FormId kForms[] = {
    FormId::frmMain,   FormId::frmTwo,    FormId::frmThree,  FormId::frmPress1, FormId::frmPress2,
    FormId::frmPress3, FormId::frmCustom, FormId::frmAddOnLogic, FormId::frmPopup,
};

// How a click action moves overlays before it clicks.
enum class Move { None, TopEdge, Corner };
struct MovedWindows {
    Move move;
    std::vector<FormId> windows;
};

// The single-point actions: code, click point keys, the window moved to the
// top edge first.
struct SingleClick {
    std::string_view code;
    std::string_view x, y;
    FormId moved;
};
constexpr SingleClick kSingleClicks[] = {
    {"10", "STRX:", "STRY:", FormId::frmMain},   {"20", "STPX:", "STPY:", FormId::frmMain},
    {"30", "STRX2:", "STRY2:", FormId::frmTwo},  {"33", "STRX3:", "STRY3:", FormId::frmThree},
    {"70", "RETX2:", "RETY2:", FormId::frmMain},
};

MovedWindows SequenceMoves(std::string_view key) {
    if (key == "ALL") return {Move::TopEdge, {FormId::frmMain}};
    if (key == "ALMMUL") return {Move::None, {}};
    return {Move::Corner,
            {FormId::frmMain, FormId::frmCustom, FormId::frmPress1, FormId::frmPress2, FormId::frmPress3}};
}

std::string Name(const KeyInfo& key) { return std::string(key.text.substr(0, key.text.size() - 1)); }

const KeyInfo& Key(std::string_view text) {
    const KeyInfo* key = vantrel::FindKey(text);
    if (!key) std::abort();  // a name of korvane-check's own tables, not of the file
    return *key;
}

std::string PointText(Pixel p) { return std::string("(") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; }

std::string RectText(const PixelRect& r) {
    return std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.width) +
           " x " + std::to_string(r.height) + " pixels";
}

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 60;
    if (text.size() > kShown) return "\"" + std::string(text.substr(0, kShown)) + "...\"";
    return "\"" + std::string(text) + "\"";
}

std::string MovesText(const MovedWindows& moved) {
    if (moved.move == Move::None || moved.windows.empty()) return "moves no overlay";
    std::string names;
    for (std::size_t i = 0; i < moved.windows.size(); ++i) {
        if (i) names += i + 1 == moved.windows.size() ? " and " : ", ";
        names += vantrel::FormName(moved.windows[i]);
    }
    return "moves " + names +
           (moved.move == Move::TopEdge ? " to the top edge" : " to the top left corner") +
           " first";
}

// What an overlay does with a click that lands on it.
std::string ClickEffect(FormId id) {
    switch (id) {
        case FormId::frmMain: return "sends \"[101]\" to the controller";
        case FormId::frmTwo: return "sends \"[202]\" to the controller";
        case FormId::frmThree: return "sends \"[303]\" to the controller";
        case FormId::frmCustom: return "relays the chosen press to the controller";
        case FormId::frmAddOnLogic: return "hides frmCustom, then passes the click on to the host";
        case FormId::frmPopup: return "takes it";
        default: return "takes it as the operator's choice of that press, then passes it on to the host";
    }
}

PixelRect Moved(PixelRect r, Move move) {
    if (move == Move::TopEdge) r.top = 0;
    if (move == Move::Corner) r.left = r.top = 0;
    return r;
}

// The setting text read leniently (blanks dropped, upper case), for telling
// how near it is to a colour; nothing when it is no RRGGBB at all.
std::optional<std::uint32_t> LenientColour(std::string_view value) {
    std::string digits;
    for (char c : value) {
        if (c == ' ' || c == '\t') continue;
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return std::nullopt;
        digits += c;
    }
    if (digits.size() != 6) return std::nullopt;
    const unsigned long rgb = std::strtoul(digits.c_str(), nullptr, 16);
    return static_cast<std::uint32_t>(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16));
}

int Distance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

class Builder {
public:
    Builder(std::string_view fileName, const std::optional<std::string>& contents,
            std::string_view openFailure, const ScreenSource& screen, int dpi)
        : screen_(screen) {
        map_.fileName = std::string(fileName);
        map_.screenName = screen.name;
        map_.live = screen.live;
        map_.width = screen.image.width;
        map_.height = screen.image.height;
        map_.dpi = dpi;
        map_.cost = screen.cost;
        if (contents) {
            map_.report = Check(fileName, *contents, dpi);
            read_ = vantrel::ReadSettings(*contents, vantrel::Settings{}, 0, 0);
            for (const vantrel::ItemEffect& effect : read_.effects)
                if (effect.key && !effect.item.unterminated) lines_[effect.key] = effect.item.line;
        } else {
            map_.report = CannotOpen(fileName, openFailure);
        }
        state_.frameTwoEnabled = read_.frameTwoEnabled;
        state_.frameThreeEnabled = read_.frameThreeEnabled;
    }

    StationMap Build() {
        Overlays();
        WatchPoints();
        Actions();
        Cost();
        PlaceReportFindings();
        std::stable_sort(map_.findings.begin(), map_.findings.end(),
                         [](const MapFinding& a, const MapFinding& b) { return a.finding.line < b.finding.line; });
        return std::move(map_);
    }

private:
    const vantrel::Settings& S() const { return read_.settings; }
    int Line(const KeyInfo& key) const {
        auto found = lines_.find(&key);
        return found == lines_.end() ? 0 : found->second;
    }
    int FirstLine(std::initializer_list<const KeyInfo*> keys) const {
        int line = 0;
        for (const KeyInfo* key : keys) {
            const int l = key ? Line(*key) : 0;
            if (l > 0 && (line == 0 || l < line)) line = l;
        }
        return line;
    }
    SettingValue Integer(const KeyInfo& key) const {
        return {Name(key), std::to_string(S().*key.integer), Line(key)};
    }
    bool InScreen(Pixel p) const { return screen_.image.Inside(p.x, p.y); }
    std::uint32_t Read(Pixel p) const {
        if (screen_.read) return screen_.read(p);
        return InScreen(p) ? screen_.image.Pixel(p.x, p.y) : vantrel::platform::kInvalidColour;
    }
    std::string ScreenText() const {
        return screen_.name + " (" + std::to_string(map_.width) + " x " + std::to_string(map_.height) +
               " pixels)";
    }
    void Add(int line, Severity severity, std::string code, std::string message, std::optional<Pixel> at) {
        map_.findings.push_back({{line, severity, std::move(code), std::move(message)}, at});
    }
    void Overlays() {
        const bool calibration = S().CONF == vantrel::kConfCalibration;
        for (FormId id : kForms) {
            MapOverlay o;
            o.id = id;
            o.window = vantrel::FormName(id);
            o.twips = vantrel::PlacementOf(S(), id);
            o.rect = OverlayRect(S(), id, map_.dpi);
            o.shown = vantrel::ShownAfterStartUp(id, state_);
            o.translucent = id != FormId::frmPopup;
            if (id == FormId::frmMain && calibration) {
                o.maximised = true;
                o.rect = {0, 0, map_.width, map_.height};
            }
            o.drawn = o.rect.width > 0 && o.rect.height > 0;
            switch (id) {
                case FormId::frmMain: o.when = "an alarm brings it forward; codes \"40\" and \"41\" show it"; break;
                case FormId::frmTwo: o.when = "frame two: a zone alarm and the controller's codes show it"; break;
                case FormId::frmThree: o.when = "frame three: the frame-three colour (COLFRA3C) and the controller's codes show it"; break;
                case FormId::frmPopup: o.when = "shown when the controller's heartbeat stops"; break;
                case FormId::frmAddOnLogic: o.when = "shown by a click on a press overlay"; break;
                case FormId::frmCustom: o.when = "takes the place of the press overlays while the press panel shows COLAPPLY"; break;
                default: o.when = "hidden while the press panel shows COLAPPLY; a click on it hides it"; break;
            }
            const PlacementKeys keys = KeysPlacing(id);
            for (const KeyInfo* key : {keys.left, keys.top, keys.width, keys.height})
                if (key) o.settings.push_back(Integer(*key));
            if (id == FormId::frmPopup)
                o.settings.push_back({"size as designed", std::to_string(o.twips.width) + " x " +
                                                              std::to_string(o.twips.height) + " twips", 0});
            map_.overlays.push_back(std::move(o));
        }
    }

    void WatchPoints() {
        for (const WatchedPoint& point : map_.report.summary.points) {
            MapWatchPoint p;
            p.point = point;
            p.inScreen = InScreen(point.at);
            p.pixel = Read(point.at);
            p.key = vantrel::ColourKey(p.pixel);
            for (const ColourUse& c : point.colours) {
                if (c.value && *c.value == p.key) {
                    p.match = Match::Equal;
                    p.matchedKey = c.key;
                    break;
                }
            }
            if (p.match != Match::Equal) {
                for (const ColourUse& c : point.colours) {
                    if (!c.value) continue;
                    const auto colour = LenientColour(*c.value);
                    if (!colour) continue;
                    const int d = Distance(*colour, p.pixel);
                    if (d <= kCloseChannel && (p.closeKey.empty() || d < p.closeDistance)) {
                        p.match = Match::Close;
                        p.closeKey = c.key;
                        p.closeDistance = d;
                    }
                }
            }
            for (const MapOverlay& o : map_.overlays)
                if (o.drawn && o.rect.Contains(point.at)) p.under.push_back(o.window);
            map_.points.push_back(std::move(p));
        }
        for (const MapWatchPoint& p : map_.points) PointFindings(p);
    }

    void PointFindings(const MapWatchPoint& p) {
        const WatchedPoint& point = p.point;
        const int line = FirstLine({&Key(point.xKey + ":"), &Key(point.yKey + ":")});
        const std::string where = point.name + " " + PointText(point.at);
        if (!p.inScreen)
            Add(line, Severity::Warning, "point-outside-screen",
                where + " lies outside " + ScreenText() +
                    (map_.live ? "; Vantrel reads " + p.key + " there"
                               : ": if that is the whole screen, Vantrel reads the invalid colour "
                                 "there, whose key " + p.key + " is that of white"),
                point.at);
        if (p.match == Match::None) {
            std::string colours;
            for (const ColourUse& c : point.colours) {
                if (!colours.empty()) colours += ", ";
                colours += c.key + " " + (c.value ? Quoted(*c.value) : std::string("not given"));
            }
            Add(line, Severity::Note, "point-matches-none",
                where + " reads " + p.key + " on " + screen_.name + ", which equals none of its colours (" +
                    colours + "): while the screen shows this, the reading counts as none of them",
                point.at);
        }
        if (p.match == Match::Close) {
            const ColourUse* close = nullptr;
            for (const ColourUse& c : point.colours)
                if (c.key == p.closeKey) close = &c;
            std::string message = close->key + " is " + Quoted(*close->value) + ", but " + where +
                                  " reads " + p.key + " on " + screen_.name +
                                  ": close to it, yet a colour counts only when it is exactly equal, "
                                  "so there it never counts as " + close->role + "; write " +
                                  close->key + ":" + p.key;
            if (!p.under.empty())
                message += " (the point lies under " + p.under.front() + ", whose blend tints the reading)";
            for (const MapWatchPoint& other : map_.points) {
                if (&other == &p || other.match != Match::Equal || other.matchedKey != close->key) continue;
                message += "; but " + other.point.name + " " + PointText(other.point.at) + " reads " +
                           other.key + " exactly, so rather move " + point.shortName +
                           " into the middle of its panel (an edge, a tint or an overlay shifts the colour)";
                break;
            }
            Add(close->line, Severity::Warning, "colour-close", message, point.at);
        }
    }

    // Where Vantrel's own shown windows stand while an action clicks.
    void ClicksOnOverlays(const MapAction& action, const MovedWindows& moved, int line,
                          const std::vector<Pixel>& clicks) {
        for (std::size_t i = 0; i < clicks.size(); ++i) {
            const Pixel at = clicks[i];
            const std::string what = action.sequence
                                         ? action.name + " (code " + action.codes + "): click " +
                                               std::to_string(i + 1) + " " + PointText(at)
                                         : action.name + " clicks " + PointText(at);
            if (!InScreen(at))
                Add(line, Severity::Warning, "click-outside-screen",
                    what + " lies outside " + ScreenText() + ", so it lands on none of the host's buttons",
                    at);
            for (const MapOverlay& o : map_.overlays) {
                if (!o.drawn || !o.shown || o.maximised) continue;
                const bool isMoved = std::find(moved.windows.begin(), moved.windows.end(), o.id) != moved.windows.end();
                const PixelRect r = isMoved ? Moved(o.rect, moved.move) : o.rect;
                if (!r.Contains(at)) continue;
                Add(line, Severity::Warning, "click-on-overlay",
                    what + " lies on " + o.window + " (" + RectText(r) + " at " + std::to_string(map_.dpi) +
                        " DPI" + std::string(isMoved ? ", where the action has moved it" : "") + "), which " +
                        std::string(isMoved ? "still covers the point" : "the action does not move out of the way") +
                        ": the click lands on Vantrel's own overlay, which " + ClickEffect(o.id) +
                        ", instead of on the host application's button",
                    at);
                break;
            }
        }
    }

    void NoteMoves(const MapAction& a, const MovedWindows& moved) {
        for (MapOverlay& o : map_.overlays)
            if (std::find(moved.windows.begin(), moved.windows.end(), o.id) != moved.windows.end())
                o.movedBy.push_back(a.sequence ? a.name + " (code " + a.codes + ")" : a.name);
    }

    void Actions() {
        for (const SingleClick& single : kSingleClicks) {
            const KeyInfo& x = Key(single.x);
            const KeyInfo& y = Key(single.y);
            MapAction a;
            a.name = "code \"" + std::string(single.code) + "\"";
            a.codes = "\"" + std::string(single.code) + "\"";
            a.given = Line(x) > 0 || Line(y) > 0;
            a.settings = {Integer(x), Integer(y)};
            a.clicks = {Pixel{S().*x.integer, S().*y.integer}};
            const MovedWindows moved{Move::TopEdge, {single.moved}};
            a.moves = MovesText(moved);
            a.moved = moved.windows;
            a.movedToCorner = moved.move == Move::Corner;
            if (a.given) NoteMoves(a, moved);
            if (a.given) ClicksOnOverlays(a, moved, FirstLine({&x, &y}), a.clicks);
            map_.actions.push_back(std::move(a));
        }
        for (const SequenceUse& use : map_.report.summary.sequences) {
            MapAction a;
            a.name = use.key;
            a.codes = use.codes;
            a.sequence = true;
            a.given = true;
            const KeyInfo& key = Key(use.key + ":");
            const auto& list = S().*key.list;
            std::string value;
            for (std::size_t i = 0; i < list.size(); ++i) value += std::string(i ? "|" : "") + list[i];
            a.settings = {{use.key, value, use.line}};
            a.clicks = use.clicks;
            a.skipped = use.skipped;
            a.unclicked = use.unclicked;
            a.unclickedPoint = use.unclickedPoint;
            const MovedWindows moved = SequenceMoves(use.key);
            a.moves = MovesText(moved);
            a.moved = moved.windows;
            a.movedToCorner = moved.move == Move::Corner;
            NoteMoves(a, moved);
            ClicksOnOverlays(a, moved, use.line, a.clicks);
            map_.actions.push_back(std::move(a));
        }
    }

    void Cost() {
        if (!map_.cost || map_.cost->tickMs <= kSlowTickMs) return;
        char figure[32];
        std::snprintf(figure, sizeof figure, "%.1f", map_.cost->tickMs);
        Add(0, Severity::Warning, "slow-pixel-reads",
            "on this station a state watcher tick's " + std::to_string(kTickReads) + " pixel reads take " +
                figure + " ms (median of " + std::to_string(map_.cost->tickRuns) +
                "), more than 50 ms: every tick holds up the controller's commands that long",
            std::nullopt);
    }

    // korvane-check's own findings, drawn at the item whose line they name.
    void PlaceReportFindings() {
        for (const Finding& f : map_.report.findings) {
            std::optional<Pixel> at;
            // A covered point is drawn at the point rather than at the overlay.
            if (f.code == "overlay-covers-point")
                for (const MapWatchPoint& p : map_.points)
                    if (!at && f.message.find(" covers " + p.point.name + " " + PointText(p.point.at)) != std::string::npos)
                        at = p.point.at;
            if (!at && f.line > 0) {
                for (const MapWatchPoint& p : map_.points)
                    if (!at && (p.point.xLine == f.line || p.point.yLine == f.line)) at = p.point.at;
                for (const MapOverlay& o : map_.overlays) {
                    if (at || !o.drawn) continue;
                    for (const SettingValue& s : o.settings)
                        if (s.line == f.line) at = Pixel{o.rect.left, o.rect.top};
                }
                for (const MapAction& a : map_.actions) {
                    if (at || !a.given || a.clicks.empty()) continue;
                    for (const SettingValue& s : a.settings)
                        if (s.line == f.line) at = a.clicks.front();
                }
            }
            map_.findings.push_back({f, at});
        }
    }

    const ScreenSource& screen_;
    StationMap map_;
    vantrel::ReadOutcome read_;
    vantrel::RuntimeState state_;
    std::map<const KeyInfo*, int> lines_;
};

}  // namespace

StationMap MakeStationMap(std::string_view fileName, const std::optional<std::string>& contents,
                          std::string_view openFailure, const ScreenSource& screen, int dpi) {
    return Builder(fileName, contents, openFailure, screen, dpi).Build();
}

Report CheckWithClicks(std::string_view fileName, std::string_view contents, int dpi) {
    Report report = Check(fileName, contents, dpi);
    ScreenSource none;  // no screen: only the findings that need none are taken
    const StationMap map = MakeStationMap(fileName, std::string(contents), "", none, dpi);
    for (const MapFinding& f : map.findings)
        if (f.finding.code == "click-on-overlay") report.findings.push_back(f.finding);
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return report;
}

int ExitCode(const StationMap& map) {
    int code = 0;
    for (const MapFinding& f : map.findings) {
        if (f.finding.severity == Severity::Error) return 2;
        if (f.finding.severity == Severity::Warning) code = 1;
    }
    return code;
}

}  // namespace korvane_check
