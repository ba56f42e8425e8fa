#include "tools/korvane-check/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "clicks/click_sequence.h"
#include "core/overlays/overlays.h"
#include "platform/platform.h"
#include "serial/port_messages.h"
#include "serial/serial_link.h"
#include "settings/reader.h"
#include "settings/settings.h"
#include "watch/colour.h"

namespace korvane_check {
namespace {

using vantrel::ItemEffect;
using vantrel::KeyInfo;
using vantrel::KeyKind;
using vantrel::Settings;

constexpr std::size_t kShownBytes = 60;
constexpr std::size_t kSkippedShown = 10;

std::string Clip(std::string_view text) {
    if (text.size() <= kShownBytes) return std::string(text);
    return std::string(text.substr(0, kShownBytes)) + "...";
}

std::string Quoted(std::string_view text) { return "\"" + Clip(text) + "\""; }

std::string Name(const KeyInfo& key) { return std::string(key.text.substr(0, key.text.size() - 1)); }

// The checker's tables name keys by their text; a key missing from the
// reader's table is a build mistake, not a property of the file.
const KeyInfo& Key(std::string_view text) {
    const KeyInfo* key = vantrel::FindKey(text);
    if (!key) {
        std::fprintf(stderr, "korvane-check: %.*s is missing from the key table\n",
                     static_cast<int>(text.size()), text.data());
        std::abort();
    }
    return *key;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsLower(c) || (c >= 'A' && c <= 'Z'); }
char Upper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Join(const std::vector<std::string>& parts, std::string_view last = " and ") {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? std::string(last) : std::string(", ");
        text += parts[i];
    }
    return text;
}

std::string PointText(Pixel p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}

// One pass of the state watcher sends at most three reports: zones 1 and 2 idle or run, then an
// alarm.
constexpr std::uint32_t kMostReportsInAPass = 3;

// What the colour keys are for, and what a value that never matches costs.
struct ColourSetting {
    std::string_view key;
    std::string_view role;
    std::string_view unconfigured;  // its watch points have x + y of 1 or less
    std::string_view never;   // what then never happens
};
constexpr ColourSetting kColours[] = {
    {"COLA:", "alarm", "none of the mold points M1 to M5 and zone points Z1 to Z5 is configured",
     "no mold or zone point ever reports an alarm"},
    {"COLI:", "idle", "neither zone point Z1 nor Z2 is configured", "zones 1 and 2 never report idle"},
    {"COLR:", "run", "neither zone point Z1 nor Z2 is configured", "zones 1 and 2 never report run"},
    {"COLAPPLY:", "press panel", "the press-panel point (COLAPPLYX, COLAPPLYY) is not configured",
     "frmCustom never takes the place of the press overlays"},
    {"COLM:", "resume", "the resume point (COLMX, COLMY) is not configured",
     "the resume point never starts the state watcher again"},
    {"COLFRA3C:", "frame three", "the frame-three point (FRA3VX, FRA3VY) is not configured",
     "the frame-three point never shows frmThree"},
};

const ColourSetting* FindColour(std::string_view key) {
    for (const ColourSetting& colourSetting : kColours)
        if (colourSetting.key == key) return &colourSetting;
    return nullptr;
}

// The watch points in slot order, with the colours each is compared with.
struct WatchPointKeys {
    std::string name;
    std::string shortName;
    std::string x, y;
    std::vector<std::string_view> colours;
    std::string_view silent;  // what a configured point without its colours does
};

const std::vector<WatchPointKeys>& Points() {
    static const std::vector<WatchPointKeys> points = [] {
        std::vector<WatchPointKeys> list;
        for (char n = '1'; n <= '5'; ++n)
            list.push_back({std::string("mold point M") + n, std::string("M") + n, std::string("MOL") + n + "X:",
                            std::string("MOL") + n + "Y:", {"COLA:"}, "it never reports"});
        for (char n = '1'; n <= '5'; ++n) {
            std::vector<std::string_view> colours = {"COLA:"};
            if (n <= '2') colours = {"COLA:", "COLI:", "COLR:"};
            list.push_back({std::string("zone point Z") + n, std::string("Z") + n, std::string("ZON") + n + "X:",
                            std::string("ZON") + n + "Y:", colours, "it never reports"});
        }
        list.push_back({"press-panel point", "press panel", "COLAPPLYX:", "COLAPPLYY:", {"COLAPPLY:"},
                        "every reading counts as another colour: frmCustom is hidden and the press "
                        "overlays are shown"});
        list.push_back({"resume point", "resume", "COLMX:", "COLMY:", {"COLM:"},
                        "it never starts the state watcher again"});
        list.push_back({"frame-three point", "frame three", "FRA3VX:", "FRA3VY:", {"COLFRA3C:"},
                        "every reading counts as another colour and hides frmThree while frame "
                        "three is in use"});
        return list;
    }();
    return points;
}

// The windows that lie over the host screen; frmPopup alone is opaque.
constexpr vantrel::FormId kForms[] = {
    vantrel::FormId::frmMain,   vantrel::FormId::frmTwo,    vantrel::FormId::frmThree,
    vantrel::FormId::frmPress1, vantrel::FormId::frmPress2, vantrel::FormId::frmPress3,
    vantrel::FormId::frmCustom, vantrel::FormId::frmAddOnLogic, vantrel::FormId::frmPopup,
};

struct SequenceSetting {
    std::string_view key;
    std::string_view codes;
};
constexpr SequenceSetting kSequences[] = {
    {"ALL:", "\"60\""},
    {"ALMMUL:", "\"31\", \"32\", \"34\" to \"39\""},
    {"MOL1D:", "\"21\""},
    {"MOL2D:", "\"22\""},
    {"MOL3D:", "\"23\""},
    {"MOL4D:", "\"24\""},
    {"MOL5D:", "\"25\""},
};

// Optimal string alignment distance: edits, with a swap of two neighbours as one.
std::size_t Distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The key whose name is one slip away from `word` (two for long names).
const KeyInfo* NearKey(std::string_view word) {
    constexpr std::size_t kLongestCompared = 16;
    if (word.size() > kLongestCompared) return nullptr;
    const KeyInfo* best = nullptr;
    std::size_t bestDistance = 0;
    for (const KeyInfo& key : vantrel::KeyTable()) {
        std::string name = Name(key);
        std::size_t allowed = std::max(word.size(), name.size()) >= 6 ? 2 : 1;
        std::size_t d = Distance(word, name);
        if (d > 0 && d <= allowed && (!best || d < bestDistance)) {
            best = &key;
            bestDistance = d;
        }
    }
    return best;
}

bool LooksLikeValue(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    if (end == 0) return false;
    for (char c : text.substr(0, end))
        if (!(IsDigit(c) || (Upper(c) >= 'A' && Upper(c) <= 'F') || c == '-' || c == '+' ||
              c == '.' || c == '|'))
            return false;
    return true;
}

// Why an item without a key text looks as if it meant one, or nothing.
std::optional<std::string> MissedKey(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && IsAlnum(text[i])) ++i;
    const std::string_view word = text.substr(start, i - start);
    if (word.empty()) return std::nullopt;
    std::string upper;
    for (char c : word) upper += Upper(c);
    const bool allUpper = upper == word;
    const bool hasDigit = std::any_of(word.begin(), word.end(), IsDigit);
    const KeyInfo* exact = vantrel::FindKey(upper + ":");

    std::size_t j = i;
    while (j < text.size() && IsBlank(text[j])) ++j;
    const bool colon = j < text.size() && text[j] == ':';
    const bool blankBeforeColon = colon && j > i;

    std::vector<std::string> slips;
    if (colon && exact) {
        if (blankBeforeColon) slips.push_back("a blank stands before the colon");
        if (!allUpper) slips.push_back("key texts are upper case");
        return Join(slips) + ", so it is not the key text " + std::string(exact->text);
    }
    if (colon && (allUpper || hasDigit)) {
        const KeyInfo* near = NearKey(upper);
        if (!near) return std::nullopt;
        return upper + ": is no key text (did you mean " + std::string(near->text) + "?)";
    }
    if (!colon && exact && allUpper) {
        const std::string_view rest = text.substr(j);
        const bool equals = !rest.empty() && rest[0] == '=';
        if (equals || (j > i && LooksLikeValue(rest)))
            return upper + " has no colon after it, so it is not the key text " +
                   std::string(exact->text);
    }
    return std::nullopt;
}

// Why a colour text can never equal a colour key, or nothing.
std::optional<std::string> ColourProblem(std::string_view value) {
    if (value.empty()) return "it is empty";
    auto any = [&](auto test) { return std::any_of(value.begin(), value.end(), test); };
    std::vector<std::string> problems;
    if (any(IsBlank)) problems.push_back("has a blank");
    if (any(IsLower)) problems.push_back("has lower-case letters");
    if (any([](char c) { return !IsUpperHex(c) && !IsBlank(c) && !(IsLower(c) && Upper(c) <= 'F'); }))
        problems.push_back("holds a character that is no hexadecimal digit");
    if (value.size() != 6) problems.push_back("has " + std::to_string(value.size()) + " characters, not 6");
    if (problems.empty()) return std::nullopt;
    return "it " + Join(problems);
}

// The number an installer meant, as in "COM3": the digits in the value.
std::string PortNumberToWrite(std::string_view cp) {
    const std::size_t first = cp.find_first_of("0123456789");
    if (first == std::string_view::npos) return {};
    const std::size_t end = cp.find_first_not_of("0123456789", first);
    const std::string digits(cp.substr(first, end == std::string_view::npos ? end : end - first));
    if (!vantrel::ReadPortNumber(digits)) return {};
    return "; write CP:" + digits;
}

// What a click where two pass-through overlays overlap does.
std::string OverlapEffect(vantrel::FormId a, vantrel::FormId b) {
    if (a != vantrel::FormId::frmAddOnLogic && b != vantrel::FormId::frmAddOnLogic)
        return "a click where they overlap is passed from one to the other, each selecting its press "
               "in turn, until Vantrel cuts the chain; the host application never receives it";
    return "a click where they overlap runs both overlays' clicks, one after the other (selecting "
           "the press and hiding frmCustom), before the host application receives it";
}

class Analysis {
public:
    Analysis(std::string_view contents, int dpi)
        : read_(vantrel::ReadSettings(contents, Settings{}, 0, 0)),
          utf8Mark_(contents.substr(0, vantrel::kUtf8ByteOrderMark.size()) ==
                    vantrel::kUtf8ByteOrderMark),
          dpi_(dpi) {
        for (const ItemEffect& effect : read_.effects)
            if (effect.key && !effect.item.unterminated) byKey_[effect.key].push_back(&effect);
    }

    Report Run(std::string_view fileName) {
        if (!read_.damage.empty())
            return Unreadable(fileName, "damaged",
                              std::string(vantrel::kSettingsFileName) + " is damaged: " + read_.damage);
        if (!read_.encodingFault.empty())
            return Unreadable(fileName, "encoding",
                              "Cannot open " + std::string(vantrel::kSettingsFileName) + ": " +
                                  read_.encodingFault);
        if (utf8Mark_)
            Add(1, Severity::Note, "utf8-mark",
                "the file starts with a UTF-8 byte-order mark (saved as \"UTF-8 with BOM\"); "
                "Vantrel skips it");
        Faults();
        LeftOut();
        Colours();
        Sequences();
        WatchPoints();
        Duplicates();
        ItemTexts();
        Port();
        Overlays();
        Unused();
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        Report report;
        report.fileName = std::string(fileName);
        report.findings = std::move(findings_);
        report.summary = std::move(summary_);
        report.summary.starts = read_.faults.empty();
        report.summary.faults = read_.faults.size();
        return report;
    }

private:
    // Saved as UTF-16, or zeroed: nothing of it is read, and Vantrel does not start.
    Report Unreadable(std::string_view fileName, const char* code, const std::string& box) {
        Report report;
        report.fileName = std::string(fileName);
        report.findings.push_back({1, Severity::Error, code, "Vantrel shows \"" + box + "\" and ends"});
        report.summary.starts = false;
        report.summary.encodingFault = read_.encodingFault;
        report.summary.damage = read_.damage;
        return report;
    }

    const std::vector<const ItemEffect*>& Items(const KeyInfo& key) const {
        static const std::vector<const ItemEffect*> none;
        auto found = byKey_.find(&key);
        return found == byKey_.end() ? none : found->second;
    }
    const ItemEffect* Last(const KeyInfo& key) const {
        const auto& items = Items(key);
        return items.empty() ? nullptr : items.back();
    }
    bool Given(const KeyInfo& key) const { return Last(key) != nullptr; }
    int Line(const KeyInfo& key) const {
        const ItemEffect* last = Last(key);
        return last ? last->item.line : 0;
    }
    // The first line among the given keys, 0 when none is given.
    int FirstLine(std::initializer_list<std::string_view> keys) const {
        int line = 0;
        for (std::string_view text : keys) {
            if (text.empty()) continue;
            int l = Line(Key(text));
            if (l > 0 && (line == 0 || l < line)) line = l;
        }
        return line;
    }
    int FirstLine(const PlacementKeys& keys) const {
        int line = 0;
        for (const KeyInfo* key : {keys.left, keys.top, keys.width, keys.height}) {
            const int l = key ? Line(*key) : 0;
            if (l > 0 && (line == 0 || l < line)) line = l;
        }
        return line;
    }
    std::int16_t Integer(std::string_view key) const { return read_.settings.*Key(key).integer; }
    const std::string& Text(std::string_view key) const {
        return read_.settings.*Key(key).textField;
    }

    void Add(int line, Severity severity, std::string code, std::string message) {
        findings_.push_back({line, severity, std::move(code), std::move(message)});
    }

    void Faults() {
        for (const vantrel::SettingsFault& fault : read_.faults) {
            // Vantrel's own wording, less the line number the location already gives.
            std::string text = vantrel::DescribeFaults({fault});
            if (!text.empty() && text.back() == '\n') text.pop_back();
            const std::string prefix = "line " + std::to_string(fault.line) + ": ";
            if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
            Add(fault.line, Severity::Error, "fault", text);
        }
    }

    // "; left out: M4 M5 COLAPPLY": what the station lacks on purpose, so that its finished
    // file checks clean without the warnings that would otherwise say so.
    void LeftOut() {
        for (const ItemEffect& effect : read_.effects) {
            if (effect.key) continue;
            std::string_view text = effect.item.text;
            while (!text.empty() && (text.front() == ';' || text.front() == '#' || IsBlank(text.front())))
                text.remove_prefix(1);
            if (!text.starts_with(kLeftOutMarker)) continue;
            text.remove_prefix(kLeftOutMarker.size());
            while (!text.empty()) {
                const std::size_t start = text.find_first_not_of(" \t");
                if (start == std::string_view::npos) break;
                text.remove_prefix(start);
                const std::string name(text.substr(0, text.find_first_of(" \t")));
                text.remove_prefix(name.size());
                if (KnownLeftOut(name)) {
                    if (!leftOut_.count(name)) summary_.leftOut.push_back(name);
                    leftOut_.emplace(name, effect.item.line);
                } else {
                    Add(effect.item.line, Severity::Warning, "left-out-name",
                        Quoted(name) + " is no watch point or colour that can be left out: the "
                        "names are M1 to M5, Z1 to Z5, COLAPPLY, COLM, COLFRA3C, COLA, COLI and COLR, "
                        "separated by blanks");
                }
            }
        }
    }
    static bool KnownLeftOut(const std::string& name) {
        for (const WatchPointKeys& watch : Points())
            if (LeftOutName(watch) == name) return true;
        return name == "COLA" || name == "COLI" || name == "COLR";
    }
    // M1 to Z5 by their short names, the three single points by their colour.
    static std::string LeftOutName(const WatchPointKeys& watch) {
        if (watch.shortName.size() == 2) return watch.shortName;
        const std::string_view colour = watch.colours.front();
        return std::string(colour.substr(0, colour.size() - 1));
    }
    bool IsLeftOut(const WatchPointKeys& watch) const { return leftOut_.count(LeftOutName(watch)) != 0; }

    void Colours() {
        for (const ColourSetting& colourSetting : kColours) {
            const ItemEffect* last = Last(Key(colourSetting.key));
            if (!last) continue;
            if (auto problem = ColourProblem(last->value))
                Add(last->item.line, Severity::Warning, "colour-value",
                    Name(Key(colourSetting.key)) + " value " + Quoted(last->value) +
                        " can never equal a colour key, which is six upper-case hexadecimal "
                        "digits: " + *problem + "; so " + std::string(colourSetting.never));
        }
    }

    void Sequences() {
        for (const SequenceSetting& sequenceSetting : kSequences) {
            const KeyInfo& key = Key(sequenceSetting.key);
            const ItemEffect* last = Last(key);
            if (!last) {
                summary_.sequencesNotGiven.push_back(Name(key));
                continue;
            }
            const std::vector<std::string>& list = read_.settings.*key.list;
            SequenceUse use;
            use.key = Name(key);
            use.codes = std::string(sequenceSetting.codes);
            use.line = last->item.line;
            const int line = last->item.line;
            for (std::size_t i = 0; i + 1 < list.size(); ++i) {
                ClickItem item = ReadClickItem(list[i]);
                if (item.point) {
                    use.clicks.push_back(*item.point);
                    continue;
                }
                if (++use.skipped <= kSkippedShown)
                    Add(line, Severity::Warning, "sequence-item-skipped",
                        use.key + ": item " + std::to_string(i + 1) + " " + Quoted(list[i]) +
                            " is skipped: " + item.problem + "; Vantrel clicks the other items");
            }
            if (use.skipped > kSkippedShown)
                Add(line, Severity::Warning, "sequence-item-skipped",
                    use.key + ": " + std::to_string(use.skipped - kSkippedShown) +
                        " more items are skipped");
            if (!list.empty() && !list.back().empty()) {
                use.unclicked = list.back();
                use.unclickedPoint = ReadClickItem(list.back()).point;
                Add(line, Severity::Warning, "sequence-last-item",
                    use.key + ": the last item " + Quoted(list.back()) +
                        " is never clicked, since Vantrel stops one short of the last item; end "
                        "the list with \"|\" to click it (code " + use.codes + " clicks " +
                        std::to_string(use.clicks.size()) + " of its " +
                        std::to_string(list.size()) + " items)");
            }
            summary_.sequences.push_back(std::move(use));
        }
        // "60" clicks without pauses; the others pause after each click.
        std::size_t most = 0;
        for (const SequenceUse& use : summary_.sequences) {
            if (use.key == "ALL" || use.clicks.size() <= most) continue;
            most = use.clicks.size();
            summary_.longestHoldSequence = use.key;
        }
        summary_.longestHoldMs = static_cast<std::uint32_t>(most) * vantrel::kPacedClickPauseMs +
                                 kMostReportsInAPass * vantrel::kStateReportPauseMs;
    }

    void WatchPoints() {
        std::map<std::string_view, bool> colourUsed;
        for (const WatchPointKeys& watch : Points()) {
            const KeyInfo& xKey = Key(watch.x);
            const KeyInfo& yKey = Key(watch.y);
            const Pixel at{Integer(watch.x), Integer(watch.y)};
            const bool configured = vantrel::WatchPoint{Integer(watch.x), Integer(watch.y)}.configured();
            const int line = FirstLine({watch.x, watch.y});

            std::vector<std::string> given, missing;
            WatchedPoint point;
            point.name = watch.name;
            point.at = at;
            point.shortName = watch.shortName;
            point.xKey = Name(xKey);
            point.yKey = Name(yKey);
            point.xLine = Line(xKey);
            point.yLine = Line(yKey);
            for (std::string_view colour : watch.colours) {
                const KeyInfo& key = Key(colour);
                const ColourSetting* about = FindColour(colour);
                std::optional<std::string> value;
                if (Given(key)) value = Text(colour);
                (value ? given : missing).push_back(Name(key));
                point.colours.push_back(
                    {about ? std::string(about->role) : Name(key), Name(key), value, Line(key)});
                if (configured) colourUsed[colour] = true;
            }

            if (configured) {
                summary_.points.push_back(std::move(point));
                if (given.empty())
                    Add(line, Severity::Warning, "point-without-colour",
                        std::string(watch.name) + " " + PointText(at) + " is watched, but " +
                            (missing.size() == 1 ? missing[0] + " is not given"
                                                 : "none of " + Join(missing, ", ") + " is given") +
                            ", so " + std::string(watch.silent));
            } else {
                summary_.pointsNotConfigured.push_back(std::string(watch.name));
            }
            if (configured && IsLeftOut(watch))
                Add(line, Severity::Warning, "left-out-but-watched",
                    std::string(watch.name) + " " + PointText(at) + " is left out on purpose (line " +
                        std::to_string(leftOut_.at(LeftOutName(watch))) + "), but " + Name(xKey) +
                        " and " + Name(yKey) + " make Vantrel read it: set it to 0, or take it "
                        "off the left-out line");
            if (!configured && !IsLeftOut(watch) && (Given(xKey) || Given(yKey)) && !given.empty()) {
                Add(line, Severity::Warning, "point-not-configured",
                    std::string(watch.name) + " (" + Name(xKey) + " " + std::to_string(at.x) + ", " +
                        Name(yKey) + " " + std::to_string(at.y) +
                        ") is not configured: x + y is 1 or less, so Vantrel never reads it, "
                        "although " + Join(given) + (given.size() == 1 ? " is" : " are") + " given");
            }
        }
        for (const ColourSetting& colourSetting : kColours) {
            const KeyInfo& key = Key(colourSetting.key);
            const std::string_view name = colourSetting.key.substr(0, colourSetting.key.size() - 1);
            if (leftOut_.count(std::string(name))) continue;
            bool pointsLeftOut = true;
            for (const WatchPointKeys& watch : Points())
                for (std::string_view colour : watch.colours)
                    if (colour == colourSetting.key) pointsLeftOut = pointsLeftOut && IsLeftOut(watch);
            if (pointsLeftOut) continue;
            if (Given(key) && !colourUsed[colourSetting.key])
                Add(Line(key), Severity::Warning, "colour-without-point",
                    Name(key) + " is given, but " + std::string(colourSetting.unconfigured) +
                        " (x + y of 1 or less), so Vantrel never compares a reading with it");
        }
    }

    void Duplicates() {
        for (const KeyInfo& key : vantrel::KeyTable()) {
            const auto& items = Items(key);
            if (items.size() < 2) continue;
            if (key.kind == KeyKind::Frame) {
                std::string end = std::string("in the end frame two is ") +
                                  (read_.frameTwoEnabled == -1 ? "in use" : "not in use") +
                                  " and frame three is " +
                                  (read_.frameThreeEnabled == -1 ? "in use" : "not in use");
                for (std::size_t i = 1; i < items.size(); ++i)
                    Add(items[i]->item.line, Severity::Warning, "duplicate-key",
                        "FRA: was already given on line " + std::to_string(items[0]->item.line) +
                            "; FRA: items do not replace each other but change the frame flags "
                            "in turn, so " + end);
                continue;
            }
            const int lastLine = items.back()->item.line;
            for (std::size_t i = 0; i + 1 < items.size(); ++i)
                Add(items[i]->item.line, Severity::Warning, "duplicate-key",
                    std::string(key.text) + " is given again on line " + std::to_string(lastLine) +
                        " and the last one wins, so this item has no effect");
        }
    }

    void ItemTexts() {
        for (const ItemEffect& effect : read_.effects) {
            const vantrel::Item& item = effect.item;
            if (item.unterminated) continue;
            if (!effect.key) {
                if (auto why = MissedKey(item.text))
                    Add(item.line, Severity::Warning, "not-a-key",
                        Quoted(item.text) + " is no setting: " + *why + "; Vantrel skips it");
                continue;
            }
            std::vector<std::string> others;
            for (const KeyInfo& key : vantrel::KeyTable())
                if (&key != effect.key && item.text.find(key.text) != std::string::npos)
                    others.push_back(std::string(key.text));
            if (!others.empty())
                Add(item.line, Severity::Warning, "two-keys",
                    Quoted(item.text) + " holds more than one key text: only " +
                        std::string(effect.key->text) + " counts, with the value " +
                        Quoted(effect.value) + ", and " + Join(others) +
                        (others.size() == 1 ? " is" : " are") +
                        " not set by it (a comma may be missing)");
            if (effect.key->kind == KeyKind::Frame && effect.value != "1" && effect.value != "2" &&
                effect.value != "3") {
                std::string why;
                if (effect.value.empty())
                    why = " (it is empty)";
                else if (std::any_of(effect.value.begin(), effect.value.end(), IsBlank))
                    why = " (it has a blank)";
                Add(item.line, Severity::Warning, "frame-value",
                    "FRA: value " + Quoted(effect.value) + " is not exactly 1, 2 or 3" + why +
                        ", so Vantrel leaves both frame flags as they are");
            }
        }
    }

    void Port() {
        const KeyInfo& autoconnKey = Key("AUTOCONN:");
        const KeyInfo& cpKey = Key("CP:");
        summary_.autoconn = read_.settings.AUTOCONN;
        summary_.cp = read_.settings.CP;
        if (auto port = vantrel::ReadPortNumber(read_.settings.CP)) summary_.port = *port;
        const bool opens = read_.settings.AUTOCONN == vantrel::kAutoconnOpensPort;
        const std::string closedEnd =
            "the first message it sends then shows \"Port is closed.\" and ends the program";

        if (!opens)
            Add(Line(autoconnKey), Severity::Warning, "autoconn",
                (Given(autoconnKey) ? "AUTOCONN is " + std::to_string(read_.settings.AUTOCONN) + ", not 1"
                                    : std::string("AUTOCONN is not given")) +
                    ", so Vantrel never opens the serial port: the first message it sends (a state "
                    "report, a relayed click, the answer to a heartbeat) shows \"Port is closed.\" "
                    "and ends the program");
        if (summary_.port) return;
        const std::string vantrelSays =
            "\"" + vantrel::NoPortNumberMessage(Clip(read_.settings.CP)) + "\"";
        if (Given(cpKey))
            Add(Line(cpKey), Severity::Warning, "port-number",
                "CP " + Quoted(read_.settings.CP) + " is no port number" +
                    (opens ? ", so at start-up Vantrel shows " + vantrelSays +
                                 " and goes on with the port closed; " + closedEnd
                           : std::string(" (the port stays closed anyway, as AUTOCONN is not 1)")) +
                    PortNumberToWrite(read_.settings.CP));
        else if (opens)
            Add(Line(autoconnKey), Severity::Warning, "port-number",
                "AUTOCONN is 1 but CP is not given, so at start-up Vantrel shows " + vantrelSays +
                    " and goes on with the port closed; " + closedEnd);
    }

    void Overlays() {
        const int alpha = vantrel::OverlayAlpha(read_.settings);
        summary_.conf = read_.settings.CONF;
        summary_.version = read_.settings.VERSION;
        summary_.alpha = alpha;
        summary_.frameTwo = read_.frameTwoEnabled == -1;
        summary_.frameThree = read_.frameThreeEnabled == -1;

        const std::string dpi = std::to_string(dpi_) + " DPI";
        for (vantrel::FormId id : kForms) {
            const vantrel::Placement twips = vantrel::PlacementOf(read_.settings, id);
            const PixelRect r = OverlayRect(read_.settings, id, dpi_);
            if (r.width <= 0 || r.height <= 0) continue;
            const std::string window = vantrel::FormName(id);
            const bool designed = id == vantrel::FormId::frmPopup;
            const std::string place =
                window + " (left " + std::to_string(twips.left) + ", top " +
                std::to_string(twips.top) + ", " + std::to_string(twips.width) + " x " +
                std::to_string(twips.height) + " twips" + (designed ? " as designed" : "") +
                "; at " + dpi + " " + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
                std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels)";
            const std::string reads =
                !designed
                    ? "while " + window + " is shown, that point reads it blended "
                      "over the host at alpha " + std::to_string(alpha) + " of 255, which tints the colour"
                    : std::string("while the connection-error popup is shown, that point reads its "
                                  "opaque red or yellow instead of the host's colour");
            const int line = FirstLine(KeysPlacing(id));
            for (const WatchedPoint& point : summary_.points) {
                if (r.Contains(point.at))
                    Add(line, Severity::Warning, "overlay-covers-point",
                        place + " covers " + point.name + " " + PointText(point.at) + ": " + reads);
            }
        }
        PassThroughOverlaps();
        if (read_.settings.CONF == vantrel::kConfCalibration && !summary_.points.empty())
            Add(Line(Key("CONF:")), Severity::Note, "calibration-covers-points",
                "CONF is 101: calibration mode maximises frmMain over the whole screen, so while it "
                "is shown every watch point reads it blended at alpha " + std::to_string(alpha) +
                    " of 255");
    }

    // A press or add-on overlay passes its click through to what lies beneath it;
    // where another of these overlays lies there, Vantrel does not pass it on.
    void PassThroughOverlaps() {
        struct Placed {
            vantrel::FormId id;
            PixelRect r;
        };
        std::vector<Placed> rects;
        for (vantrel::FormId id : kForms) {
            if (id != vantrel::FormId::frmPress1 && id != vantrel::FormId::frmPress2 &&
                id != vantrel::FormId::frmPress3 && id != vantrel::FormId::frmAddOnLogic)
                continue;
            const PixelRect r = OverlayRect(read_.settings, id, dpi_);
            if (r.width > 0 && r.height > 0) rects.push_back({id, r});
        }
        for (std::size_t i = 0; i < rects.size(); ++i) {
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                const PixelRect& a = rects[i].r;
                const PixelRect& b = rects[j].r;
                if (a.left >= b.left + b.width || b.left >= a.left + a.width ||
                    a.top >= b.top + b.height || b.top >= a.top + a.height)
                    continue;
                Add(FirstLine(KeysPlacing(rects[j].id)), Severity::Warning, "overlays-overlap",
                    std::string(vantrel::FormName(rects[i].id)) + " and " +
                        vantrel::FormName(rects[j].id) + " overlap (at " + std::to_string(dpi_) +
                        " DPI): " + OverlapEffect(rects[i].id, rects[j].id));
            }
        }
    }

    void Unused() {
        for (const KeyInfo& key : vantrel::KeyTable())
            if (key.withoutEffect && Given(key))
                Add(Line(key), Severity::Note, "without-effect",
                    std::string(key.text) + " is read, but nothing in Vantrel uses it");
    }

    vantrel::ReadOutcome read_;
    bool utf8Mark_ = false;
    int dpi_;
    std::map<const KeyInfo*, std::vector<const ItemEffect*>> byKey_;
    std::map<std::string, int> leftOut_;  // name, line
    std::vector<Finding> findings_;
    Summary summary_;
};

}  // namespace

ClickItem ReadClickItem(std::string_view item) {
    if (item.empty()) return {std::nullopt, "it is empty"};
    const vantrel::ClickItem read = vantrel::ReadClickItem(item);
    const std::string fault =
        " " + Quoted(read.badPart) + " " + std::string(vantrel::DescribeFault(read.fault));
    switch (read.problem) {
        case vantrel::ClickItem::Problem::None: return {Pixel{read.x, read.y}, ""};
        case vantrel::ClickItem::Problem::NoDash: return {std::nullopt, "it has no \"-\""};
        case vantrel::ClickItem::Problem::BadX: return {std::nullopt, "its x" + fault};
        case vantrel::ClickItem::Problem::BadY: return {std::nullopt, "its y" + fault};
    }
    return {std::nullopt, "it cannot be read"};
}

Report Check(std::string_view fileName, std::string_view contents, int dpi) {
    return Analysis(contents, dpi).Run(fileName);
}

bool PixelRect::Contains(Pixel p) const {
    return p.x >= left && p.x < left + width && p.y >= top && p.y < top + height;
}

PixelRect OverlayRect(const vantrel::Settings& settings, vantrel::FormId id, int dpi) {
    const vantrel::Placement twips = vantrel::PlacementOf(settings, id);
    return {vantrel::platform::TwipsToPixels(twips.left, dpi),
            vantrel::platform::TwipsToPixels(twips.top, dpi),
            vantrel::platform::TwipsToPixels(twips.width, dpi),
            vantrel::platform::TwipsToPixels(twips.height, dpi)};
}

// Asked of the placement itself, one integer key at a time, so that the keys
// named for a window can never drift from the keys that place it.
PlacementKeys KeysPlacing(vantrel::FormId id) {
    const vantrel::Placement base = vantrel::PlacementOf(Settings{}, id);
    PlacementKeys keys;
    for (const KeyInfo& key : vantrel::KeyTable()) {
        if (key.kind != KeyKind::Integer) continue;
        Settings probe;
        probe.*key.integer = 1;
        const vantrel::Placement moved = vantrel::PlacementOf(probe, id);
        if (moved.left != base.left) keys.left = &key;
        if (moved.top != base.top) keys.top = &key;
        if (moved.width != base.width) keys.width = &key;
        if (moved.height != base.height) keys.height = &key;
    }
    return keys;
}

Report CannotOpen(std::string_view fileName, std::string_view reason) {
    Report report;
    report.fileName = std::string(fileName);
    report.summary.openFailure = std::string(reason);
    report.findings.push_back({0, Severity::Error, "cannot-open",
                               "Cannot open " + std::string(fileName) + ": " + std::string(reason)});
    return report;
}

int ExitCode(const Report& report) {
    int code = 0;
    for (const Finding& finding : report.findings) {
        if (finding.severity == Severity::Error) return 2;
        if (finding.severity == Severity::Warning) code = 1;
    }
    return code;
}

}  // namespace korvane_check
