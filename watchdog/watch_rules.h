// The decisions VantrelWatch takes, kept apart from the Win32 calls that act on them:
// reading its settings, judging health.txt, the back-off, the lines of its log.
// Portable C++20 that never includes <windows.h>, so the native tree tests it.
// Times are milliseconds of a clock that only runs forward; texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelwatch {

// --- settings: the [VantrelWatch] section of VantrelWatch.ini beside the program -------

struct Settings {
    std::string folder;      // Vantrel's working directory; empty: the watchdog's own folder
    int limitS = 35;         // health.txt not rewritten for longer than this is stale
    int graceS = 60;         // after the start and after each restart, before judging
    int intervalS = 5;       // how often health.txt is looked at
    int backoffS = 60;       // the first back-off; each further restart in a row doubles it
    int backoffMaxS = 1800;  // the back-off never grows beyond this
    int logKB = 1024;        // watchdog.log is rotated before it grows beyond this
};

struct SettingsRead {
    Settings settings;
    std::vector<std::string> faults;  // one text per fault, "line N: ..." where it has a line
};

// text is the whole file, UTF-8 (a byte-order mark allowed). An empty text, or one without
// a [VantrelWatch] section, gives the defaults.
SettingsRead ReadSettings(std::string_view text);

// "C:\Station", "C:/Station", "\\server\share\Station"; not "Station", "C:Station" or "\x".
bool IsFullPath(std::string_view path);

// The message box text for faults found in the file at path (or elsewhere: path may be "").
std::string FaultMessage(std::string_view path, const std::vector<std::string>& faults);

// True when a command line holds anything after the program's own name.
bool HasArguments(std::wstring_view commandLine);

// --- health.txt ---------------------------------------------------------------------

struct Observation {
    bool present = false;       // health.txt exists and is a file
    std::uint64_t writeTime = 0;  // its last-write time stamp, as the file system gives it
    bool contentKnown = false;  // its content could be read
    std::string content;
};

struct Timing {
    std::uint64_t limitMs, graceMs, backoffMs, backoffMaxMs;
};
Timing TimingOf(const Settings& settings);

// Restarts not separated by this much time of health.txt being rewritten count as in a row.
constexpr std::uint64_t kSteadyMs = 10 * 60 * 1000;
// Restarts in a row that come without back-off.
constexpr int kRestartsWithoutBackoff = 2;

// The back-off after the restart that is number inARow in a row: none for the first
// kRestartsWithoutBackoff, then first, twice first, four times ..., at most most.
std::uint64_t BackoffAfter(int inARow, std::uint64_t firstMs, std::uint64_t mostMs);

enum class Event {
    None,
    Late,       // no look for longer than the limit (the computer slept): judged afresh
    Rewritten,  // the first rewrite seen since the start, the last restart or a late look
    Steady,     // rewritten for kSteadyMs since the last restart: restarts in a row start over
    Stale,      // run Ombrel now
};

enum class Since { Start, Restart, Pause };

struct Verdict {
    Event event = Event::None;
    Since since = Since::Start;      // what the times below count from, when no rewrite was seen
    bool missing = false;            // Stale: health.txt is missing
    bool rewriteSeen = false;        // Stale: a rewrite was seen since the start or restart
    std::uint64_t ageMs = 0;         // Stale: since the last rewrite seen, or since `since`;
                                     // Rewritten: since `since`; Late: since the look before
    std::optional<std::uint64_t> writeTime;  // Stale: the file's time stamp, when present
};

struct Restart {
    int inARow = 0;                  // this restart's number in the current row
    std::uint64_t backoffMs = 0;     // added to the grace time before the next judgement
    std::uint64_t nextJudgementMs = 0;  // from now: grace plus back-off
};

// Judges health.txt from looks at it. A look counts as a rewrite when the time stamp or the
// content differs from the look before, so a rewrite that gives the same number still
// counts. Until the grace time has passed since the start or the last restart (plus the
// back-off) nothing is stale; after it health.txt is stale when it is missing for the
// grace time, or present and not rewritten for longer than the limit. A look that comes
// longer than the limit after the one before (the computer slept; the clock counts on)
// starts the grace time afresh, as Vantrel has been held up just as long.
class Watch {
public:
    Watch(const Timing& timing, std::uint64_t nowMs);

    Verdict Look(std::uint64_t nowMs, const Observation& observation);

    // Ombrel has been run (whatever its exit code); nowMs is when it returned.
    Restart Restarted(std::uint64_t nowMs);

    int RestartsInARow() const { return inARow_; }

private:
    Timing timing_;
    std::optional<Observation> last_;
    std::uint64_t base_;          // the start, when the last restart returned, or a late look
    Since since_ = Since::Start;
    std::optional<std::uint64_t> lastLook_;
    std::uint64_t judgeFrom_;
    std::uint64_t lastRewrite_;   // the last rewrite seen, or base_ when none since it
    std::optional<std::uint64_t> firstRewrite_;  // the first rewrite seen since base_
    int inARow_ = 0;
};

// --- Ombrel's exit codes, for the log ---------------------------------------------

std::string OmbrelOutcome(unsigned long exitCode);

// --- the log --------------------------------------------------------------------------

struct LocalTime {
    int year, month, day, hour, minute, second;
};

std::string TimeText(const LocalTime& t);  // "2024-06-11 10:42:03"

// One log line with its CR LF, at most kMaxLineBytes long (cut at a whole character).
constexpr std::size_t kMaxLineBytes = 1000;
std::string LogLine(const LocalTime& t, std::string_view text);

// Whether the log, size bytes long now, is to be rotated before line is appended.
bool ShouldRotate(std::uint64_t size, std::size_t lineBytes, std::uint64_t boundBytes);

// The texts of the log's lines, after the time.
std::string StartText(std::string_view version, unsigned long pid, std::string_view health,
                      std::string_view ombrel, const Settings& settings);
std::string RewrittenText(const Verdict& v);
std::string LateText(const Verdict& v, std::uint64_t graceMs);
std::string SteadyText();
// writeTimeText: the file's time stamp as local time, or "" when missing.
std::string StaleText(const Verdict& v, std::string_view writeTimeText);
std::string OmbrelExitText(unsigned long exitCode, std::uint64_t tookMs);
std::string OmbrelNotStartedText(std::string_view path, std::string_view reason);
std::string OmbrelStillRunningText(std::uint64_t waitedMs);
std::string BackoffText(const Restart& r, std::uint64_t graceMs);
std::string AnotherRunsText(unsigned long pid);
std::string SessionZeroText();

// --- exit codes -----------------------------------------------------------------------

enum ExitCode : int {
    kBadSettings = 1,     // VantrelWatch.ini has faults, the folder is not there, or arguments
    kNoOmbrel = 2,        // Ombrel.exe is not beside VantrelWatch.exe
    kSessionZero = 3,     // started in session 0, where nobody sees Vantrel
    kAlreadyRunning = 4,  // another VantrelWatch runs
};

}  // namespace vantrelwatch
