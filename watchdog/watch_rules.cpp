#include "watch_rules.h"

#include <algorithm>
#include <cstdio>

namespace vantrelwatch {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

std::string Seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + " s"; }

std::string Quoted(std::string_view line) {
    constexpr std::size_t kShown = 60;
    std::size_t cut = line.size();
    if (cut > kShown) {
        cut = kShown;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    }
    std::string quoted(1, '"');
    quoted.append(line.substr(0, cut));
    if (cut < line.size()) quoted.append("...");
    quoted.push_back('"');
    return quoted;
}

struct NumberKey {
    const char* name;
    int Settings::*field;
    int least, most;
    const char* unit;
};

constexpr char kSection[] = "VantrelWatch";
constexpr char kFolderKey[] = "Folder";

// Limit and grace stay above Vantrel's ten-second rewrite, so that a healthy Vantrel is
// never restarted: a limit of 25 s tolerates one skipped rewrite, a grace of 15 s the first
// write ten seconds after a start.
constexpr NumberKey kNumberKeys[] = {
    {"Limit", &Settings::limitS, 25, 3600, "seconds"},
    {"Grace", &Settings::graceS, 15, 3600, "seconds"},
    {"Interval", &Settings::intervalS, 1, 15, "seconds"},
    {"Backoff", &Settings::backoffS, 1, 3600, "seconds"},
    {"BackoffMax", &Settings::backoffMaxS, 1, 86400, "seconds"},
    {"LogKB", &Settings::logKB, 1, 102400, "kilobytes"},
};

constexpr std::size_t kBackoffKey = 3, kBackoffMaxKey = 4;
static_assert(std::string_view(kNumberKeys[kBackoffKey].name) == "Backoff");
static_assert(std::string_view(kNumberKeys[kBackoffMaxKey].name) == "BackoffMax");

std::string KeyList() {
    std::string list = kFolderKey;
    for (const NumberKey& k : kNumberKeys) list += std::string(", ") + k.name;
    return list;
}

std::optional<int> WholeNumber(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string NormalisedFolder(std::string_view path) {
    std::string folder(path);
    // "C:\" keeps its separator; "C:\Station\" and "\\server\share\" lose theirs.
    while (folder.size() > 3 && IsSeparator(folder.back())) folder.pop_back();
    return folder;
}

}  // namespace

bool IsFullPath(std::string_view path) {
    if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
        path[1] == ':' && IsSeparator(path[2])) {
        return true;
    }
    // \\server\share
    if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
    const std::size_t server_end = path.find_first_of("\\/", 2);
    if (server_end == std::string_view::npos || server_end == 2) return false;
    return server_end + 1 < path.size() && !IsSeparator(path[server_end + 1]);
}

SettingsRead ReadSettings(std::string_view text) {
    SettingsRead read;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    enum class Where { BeforeAnySection, Ours, Other } where = Where::BeforeAnySection;
    int folderLine = 0;
    int setOn[std::size(kNumberKeys)] = {};        // the line that set each key
    bool badValue[std::size(kNumberKeys)] = {};
    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // CR LF, LF alone and CR alone all end a line.
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view raw = text.substr(at, end - at);
        at = end;
        if (at < text.size()) at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
        ++lineNumber;

        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        auto fault = [&](const std::string& what) {
            read.faults.push_back("line " + std::to_string(lineNumber) + ": " + Quoted(line) + ": " + what);
        };
        if (line.front() == '[') {
            if (line.back() != ']') {
                fault("a section name ends with \"]\"");
                where = Where::Other;  // one fault for the header, not one for each line below it
                continue;
            }
            where = SameWord(Trim(line.substr(1, line.size() - 2)), kSection) ? Where::Ours : Where::Other;
            continue;
        }
        if (where == Where::Other) continue;
        if (where == Where::BeforeAnySection) {
            fault("outside the [VantrelWatch] section; put a line \"[VantrelWatch]\" above it");
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            fault("not KEY = VALUE");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }

        if (SameWord(key, kFolderKey)) {
            if (folderLine) {
                fault(std::string(kFolderKey) + " is set twice (first on line " + std::to_string(folderLine) + ")");
                continue;
            }
            folderLine = lineNumber;
            if (!IsFullPath(value)) {
                fault("Folder is a full path such as C:\\Station");
                continue;
            }
            read.settings.folder = NormalisedFolder(value);
            continue;
        }
        bool known = false;
        for (std::size_t k = 0; k < std::size(kNumberKeys); ++k) {
            const NumberKey& nk = kNumberKeys[k];
            if (!SameWord(key, nk.name)) continue;
            known = true;
            if (setOn[k]) {
                fault(std::string(nk.name) + " is set twice (first on line " + std::to_string(setOn[k]) + ")");
                break;
            }
            setOn[k] = lineNumber;
            const std::optional<int> number = WholeNumber(value);
            if (!number || *number < nk.least || *number > nk.most) {
                fault(std::string(nk.name) + " is a whole number of " + nk.unit + " from " +
                      std::to_string(nk.least) + " to " + std::to_string(nk.most));
                badValue[k] = true;
                break;
            }
            read.settings.*nk.field = *number;
            break;
        }
        if (!known) fault("no such key; the keys are " + KeyList());
    }

    const Settings& s = read.settings;
    if (!badValue[kBackoffKey] && !badValue[kBackoffMaxKey] && s.backoffMaxS < s.backoffS) {
        const int line = std::max(setOn[kBackoffKey], setOn[kBackoffMaxKey]);
        read.faults.push_back((line ? "line " + std::to_string(line) + ": " : std::string()) + "BackoffMax (" +
                              std::to_string(s.backoffMaxS) + " s) is less than Backoff (" +
                              std::to_string(s.backoffS) + " s)");
    }
    return read;
}

std::string FaultMessage(std::string_view path, const std::vector<std::string>& faults) {
    constexpr std::size_t kListed = 10;
    std::string text = "VantrelWatch does not start: its settings have faults.\n\n";
    if (!path.empty()) text += std::string(path) + "\n";
    for (std::size_t i = 0; i < faults.size() && i < kListed; ++i) text += faults[i] + "\n";
    if (faults.size() > kListed) text += "and " + std::to_string(faults.size() - kListed) + " more\n";
    text += "\nCorrect them and start VantrelWatch again.";
    return text;
}

bool HasArguments(std::wstring_view commandLine) {
    std::size_t i = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const std::size_t close = commandLine.find(L'"', 1);
        i = close == std::wstring_view::npos ? commandLine.size() : close + 1;
    } else {
        while (i < commandLine.size() && commandLine[i] != L' ' && commandLine[i] != L'\t') ++i;
    }
    for (; i < commandLine.size(); ++i) {
        if (commandLine[i] != L' ' && commandLine[i] != L'\t') return true;
    }
    return false;
}

Timing TimingOf(const Settings& s) {
    return {static_cast<std::uint64_t>(s.limitS) * 1000, static_cast<std::uint64_t>(s.graceS) * 1000,
            static_cast<std::uint64_t>(s.backoffS) * 1000, static_cast<std::uint64_t>(s.backoffMaxS) * 1000};
}

std::uint64_t BackoffAfter(int inARow, std::uint64_t firstMs, std::uint64_t mostMs) {
    if (inARow <= kRestartsWithoutBackoff) return 0;
    const int doublings = inARow - kRestartsWithoutBackoff - 1;
    if (doublings >= 40 || firstMs > (mostMs >> doublings)) return mostMs;
    return std::min(firstMs << doublings, mostMs);
}

Watch::Watch(const Timing& timing, std::uint64_t nowMs)
    : timing_(timing), base_(nowMs), judgeFrom_(nowMs + timing.graceMs), lastRewrite_(nowMs) {}

Verdict Watch::Look(std::uint64_t nowMs, const Observation& seen) {
    Verdict v;
    if (lastLook_ && nowMs - *lastLook_ > timing_.limitMs) {
        v.event = Event::Late;
        v.ageMs = nowMs - *lastLook_;
        base_ = nowMs;
        since_ = Since::Pause;
        judgeFrom_ = nowMs + timing_.graceMs;
        lastRewrite_ = nowMs;
        firstRewrite_.reset();
        lastLook_ = nowMs;
        last_ = seen;
        return v;
    }
    lastLook_ = nowMs;

    Observation observation = seen;
    bool rewritten = false;
    if (last_ && observation.present) {
        if (!observation.contentKnown && last_->present && last_->contentKnown &&
            observation.writeTime == last_->writeTime) {
            // Unreadable for this look only: what it held before still stands.
            observation.contentKnown = true;
            observation.content = last_->content;
        }
        rewritten = !last_->present || observation.writeTime != last_->writeTime ||
                    (observation.contentKnown && last_->contentKnown && observation.content != last_->content);
    }
    last_ = observation;

    v.since = since_;
    if (rewritten) {
        lastRewrite_ = nowMs;
        if (!firstRewrite_) {
            firstRewrite_ = nowMs;
            v.event = Event::Rewritten;
            v.ageMs = nowMs - base_;
        } else if (inARow_ > 0 && nowMs - *firstRewrite_ >= kSteadyMs) {
            inARow_ = 0;
            v.event = Event::Steady;
        }
        return v;
    }
    if (nowMs < judgeFrom_) return v;
    const std::uint64_t age = nowMs - lastRewrite_;
    const bool stale = observation.present ? age > timing_.limitMs : age >= timing_.graceMs;
    if (!stale) return v;
    v.event = Event::Stale;
    v.missing = !observation.present;
    v.rewriteSeen = firstRewrite_.has_value();
    v.ageMs = age;
    if (observation.present) v.writeTime = observation.writeTime;
    return v;
}

Restart Watch::Restarted(std::uint64_t nowMs) {
    ++inARow_;
    Restart r;
    r.inARow = inARow_;
    r.backoffMs = BackoffAfter(inARow_, timing_.backoffMs, timing_.backoffMaxMs);
    r.nextJudgementMs = timing_.graceMs + r.backoffMs;
    base_ = nowMs;
    since_ = Since::Restart;
    lastLook_ = nowMs;
    judgeFrom_ = nowMs + r.nextJudgementMs;
    lastRewrite_ = nowMs;
    firstRewrite_.reset();
    return r;
}

std::string OmbrelOutcome(unsigned long exitCode) {
    switch (exitCode) {
        case 0: return "restarted";
        case 1: return "a running Vantrel.exe could not be ended; nothing started";
        case 2: return "Vantrel.exe not found or could not be started";
        default: return "not one of Ombrel's exit codes";
    }
}

std::string TimeText(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

std::string LogLine(const LocalTime& t, std::string_view text) {
    std::string line = TimeText(t) + " ";
    const std::size_t room = kMaxLineBytes - line.size() - 2;
    if (text.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text = text.substr(0, cut);
    }
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";
    return line;
}

bool ShouldRotate(std::uint64_t size, std::size_t lineBytes, std::uint64_t boundBytes) {
    return size > 0 && size + lineBytes > boundBytes;
}

std::string StartText(std::string_view version, unsigned long pid, std::string_view health,
                      std::string_view ombrel, const Settings& s) {
    return "start: VantrelWatch " + std::string(version) + " (pid " + std::to_string(pid) + ") watches " +
           std::string(health) + ": stale when not rewritten for " + std::to_string(s.limitS) +
           " s, or missing; judged from " + std::to_string(s.graceS) + " s after the start and each restart, every " +
           std::to_string(s.intervalS) + " s; back-off from " + std::to_string(s.backoffS) + " s up to " +
           std::to_string(s.backoffMaxS) + " s; restarts with " + std::string(ombrel);
}

namespace {

const char* SinceText(Since since) {
    switch (since) {
        case Since::Start: return "the start";
        case Since::Restart: return "the restart";
        case Since::Pause: return "the pause";
    }
    return "";
}

}  // namespace

std::string RewrittenText(const Verdict& v) {
    return "rewritten: health.txt rewritten " + Seconds(v.ageMs) + " after " + SinceText(v.since);
}

std::string LateText(const Verdict& v, std::uint64_t graceMs) {
    return "late: no look at health.txt for " + Seconds(v.ageMs) +
           " (the computer slept?); judging it again after the grace time, in " + Seconds(graceMs);
}

std::string SteadyText() {
    return "steady: health.txt rewritten for 10 minutes since the last restart; restarts in a row start over";
}

std::string StaleText(const Verdict& v, std::string_view writeTimeText) {
    const char* since = SinceText(v.since);
    std::string text = "stale: health.txt ";
    if (v.missing) {
        text += v.rewriteSeen ? "missing, last rewritten " + Seconds(v.ageMs) + " ago"
                              : "missing " + Seconds(v.ageMs) + " after " + since;
    } else {
        text += v.rewriteSeen ? "not rewritten for " + Seconds(v.ageMs)
                              : "not rewritten in the " + Seconds(v.ageMs) + " since " + since;
        if (!writeTimeText.empty()) text += " (time stamp " + std::string(writeTimeText) + ")";
    }
    return text + "; running Ombrel";
}

std::string OmbrelExitText(unsigned long exitCode, std::uint64_t tookMs) {
    char code[16];
    std::snprintf(code, sizeof code, exitCode < 256 ? "%lu" : "0x%08lX", exitCode);
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", static_cast<double>(tookMs) / 1000.0);
    return "ombrel: exit code " + std::string(code) + " after " + took + ": " + OmbrelOutcome(exitCode);
}

std::string OmbrelNotStartedText(std::string_view path, std::string_view reason) {
    return "ombrel: " + std::string(path) + " could not be started: " + std::string(reason);
}

std::string OmbrelStillRunningText(std::uint64_t waitedMs) {
    return "ombrel: still running after " + Seconds(waitedMs) + "; not waited for any longer";
}

std::string BackoffText(const Restart& r, std::uint64_t graceMs) {
    return "back-off: restart " + std::to_string(r.inARow) +
           " in a row without 10 minutes of rewrites; next judgement in " + Seconds(r.nextJudgementMs) +
           " (grace " + Seconds(graceMs) + " + back-off " + Seconds(r.backoffMs) + ")";
}

std::string AnotherRunsText(unsigned long pid) {
    return "refused: another VantrelWatch runs; this one (pid " + std::to_string(pid) + ") ends with exit code " +
           std::to_string(kAlreadyRunning);
}

std::string SessionZeroText() {
    return "refused: VantrelWatch runs in session 0 (as a service, or as a task set to run whether the user is "
           "logged on or not), where Vantrel would have no desktop; run it as a task at logon of the "
           "operator, \"Run only when user is logged on\" (exit code " +
           std::to_string(kSessionZero) + ")";
}

}  // namespace vantrelwatch
