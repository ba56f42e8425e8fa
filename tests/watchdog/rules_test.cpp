// VantrelWatch's rules: its settings file, the judgement of health.txt, the back-off, the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "watch_rules.h"

using namespace vantrelwatch;

namespace {

// --- settings ---------------------------------------------------------------------------

TEST(WatchSettings, NoFileOrNoSectionGivesTheDefaults) {
    // Limit=5 would be out of range in the program's own section; under [Other] it is neither
    // applied nor reported. A byte order mark on its own counts as an empty file.
    for (const char* text : {"", "\r\n\r\n", "; only a comment\r\n", "[Other]\r\nLimit=5\r\n", "\xEF\xBB\xBF"}) {
        const SettingsRead read = ReadSettings(text);
        EXPECT_TRUE(read.faults.empty()) << text;
        EXPECT_EQ(read.settings.folder, "");
        EXPECT_EQ(read.settings.limitS, 35);
        EXPECT_EQ(read.settings.graceS, 60);
        EXPECT_EQ(read.settings.intervalS, 5);
        EXPECT_EQ(read.settings.backoffS, 60);
        EXPECT_EQ(read.settings.backoffMaxS, 1800);
        EXPECT_EQ(read.settings.logKB, 1024);
    }
}

TEST(WatchSettings, EveryKeyWithBlanksCommentsAndAnyLetterCase) {
    // Limit = 99 in the first [Other] is a valid value, so reading it by mistake would show as a
    // wrong limit or as a key set twice. Grace = nonsense in the second shows that leaving the
    // section ends the checking too.
    const SettingsRead read = ReadSettings(
        "\xEF\xBB\xBF; VantrelWatch's settings\r\n"
        "[Other]\r\n"
        "Limit = 99\r\n"
        "[ vantrelwatch ]\r\n"
        "  folder = \"D:\\Station One\\\"  \r\n"
        "# a comment\r\n"
        "LIMIT=40\r\n"
        "\tGrace\t=\t20\t\r\n"
        "interval=2\r\n"
        "Backoff = 10\r\n"
        "backoffmax = 80\r\n"
        "LogKb = 4\r\n"
        "[Other]\r\n"
        "Grace = nonsense\r\n");
    // The message is evaluated only when the check fails, that is when faults is not empty, so
    // front() has an element to return.
    EXPECT_TRUE(read.faults.empty()) << read.faults.front();
    EXPECT_EQ(read.settings.folder, "D:\\Station One");
    EXPECT_EQ(read.settings.limitS, 40);
    EXPECT_EQ(read.settings.graceS, 20);
    EXPECT_EQ(read.settings.intervalS, 2);
    EXPECT_EQ(read.settings.backoffS, 10);
    EXPECT_EQ(read.settings.backoffMaxS, 80);
    EXPECT_EQ(read.settings.logKB, 4);
}

TEST(WatchSettings, LineEndsOfEveryKind) {
    for (const char* text : {"[VantrelWatch]\nLimit=30\nGrace=16\n", "[VantrelWatch]\rLimit=30\rGrace=16",
                             "[VantrelWatch]\r\nLimit=30\r\nGrace=16"}) {
        const SettingsRead read = ReadSettings(text);
        EXPECT_TRUE(read.faults.empty());
        EXPECT_EQ(read.settings.limitS, 30);
        EXPECT_EQ(read.settings.graceS, 16);
    }
    // A fault's line number counts CR alone, LF alone and CR LF as one line end each.
    const SettingsRead read = ReadSettings("[VantrelWatch]\rLimit=30\nGrace=16\r\nBad\r\n");
    // Stops the test here if the count is wrong, because the next line indexes the list.
    ASSERT_EQ(read.faults.size(), 1u);
    EXPECT_EQ(read.faults[0].rfind("line 4: ", 0), 0u) << read.faults[0];
}

TEST(WatchSettings, RangesAtTheirEdges) {
    struct Case { const char* line; bool ok; };
    // Each number is tried on its bound and one past it. Some cases depend on a second key:
    // Backoff=1800 passes because it equals the default BackoffMax, while Backoff=3600 needs
    // BackoffMax raised along with it. The later cases fix the number format: digits only, without
    // sign, fraction, hex prefix or unit, though quotes round the value are allowed.
    const std::vector<Case> cases = {
        {"Limit=25", true},       {"Limit=24", false},     {"Limit=3600", true},   {"Limit=3601", false},
        {"Grace=15", true},       {"Grace=14", false},     {"Grace=3600", true},   {"Grace=3601", false},
        {"Interval=1", true},     {"Interval=0", false},   {"Interval=15", true},  {"Interval=16", false},
        {"Backoff=1", true},      {"Backoff=0", false},    {"Backoff=1800", true}, {"Backoff=3601", false},
        {"Backoff=3600\nBackoffMax=3600", true},
        {"BackoffMax=86400", true}, {"BackoffMax=86401", false},
        {"LogKB=1", true},        {"LogKB=0", false},      {"LogKB=102400", true}, {"LogKB=102401", false},
        {"Limit=999999999999", false}, {"Limit=-30", false}, {"Limit=+30", false}, {"Limit=30.0", false},
        {"Limit=3 0", false},     {"Limit=", false},       {"Limit=0x20", false},  {"Limit=30 s", false},
        {"Limit=\"30\"", true},
        {"Limit=4294967321", false},  // 2^32 + 25: refused, not wrapped round to 25
    };
    for (const Case& c : cases) {
        const SettingsRead read = ReadSettings(std::string("[VantrelWatch]\n") + c.line + "\n");
        EXPECT_EQ(read.faults.empty(), c.ok) << c.line << (read.faults.empty() ? "" : ": " + read.faults[0]);
    }
}

TEST(WatchSettings, EachFaultSaysWhatAndWhere) {
    struct Case { const char* text; const char* fault; };
    // The fault quotes the line as written but names the key in its standard spelling, so "limit =
    // 40" is reported as Limit. The comparison of BackoffMax with Backoff quotes no line, since it
    // concerns two values; it points at the BackoffMax line, even when Backoff is only the default
    // of 60 s.
    const std::vector<Case> cases = {
        {"Limit=30\n", "line 1: \"Limit=30\": outside the [VantrelWatch] section; put a line \"[VantrelWatch]\" above it"},
        {"[VantrelWatch]\nLimt = 30\n",
         "line 2: \"Limt = 30\": no such key; the keys are Folder, Limit, Grace, Interval, Backoff, BackoffMax, LogKB"},
        {"[VantrelWatch]\nLimit = 10\n", "line 2: \"Limit = 10\": Limit is a whole number of seconds from 25 to 3600"},
        {"[VantrelWatch]\nLogKB = lots\n", "line 2: \"LogKB = lots\": LogKB is a whole number of kilobytes from 1 to 102400"},
        {"[VantrelWatch]\nLimit = 30\n\nlimit = 40\n", "line 4: \"limit = 40\": Limit is set twice (first on line 2)"},
        {"[VantrelWatch]\nFolder = C:\\a\nFolder = C:\\b\n", "line 3: \"Folder = C:\\b\": Folder is set twice (first on line 2)"},
        {"[VantrelWatch]\nFolder = Station\n", "line 2: \"Folder = Station\": Folder is a full path such as C:\\Station"},
        {"[VantrelWatch]\nFolder =\n", "line 2: \"Folder =\": Folder is a full path such as C:\\Station"},
        {"[VantrelWatch]\nLimit 30\n", "line 2: \"Limit 30\": not KEY = VALUE"},
        {"[VantrelWatch\nLimit = 30\n", "line 1: \"[VantrelWatch\": a section name ends with \"]\""},
        {"[VantrelWatch]\nBackoff = 120\nBackoffMax = 60\n", "line 3: BackoffMax (60 s) is less than Backoff (120 s)"},
        {"[VantrelWatch]\nBackoffMax = 30\n", "line 2: BackoffMax (30 s) is less than Backoff (60 s)"},
    };
    for (const Case& c : cases) {
        const SettingsRead read = ReadSettings(c.text);
        // Exactly one fault is required: a wrong line must not cause follow-up faults, such as the
        // Limit line under the unclosed section header in the "[VantrelWatch" case.
        ASSERT_EQ(read.faults.size(), 1u) << c.text;
        EXPECT_EQ(read.faults[0], c.fault);
    }
}

TEST(WatchSettings, EveryFaultOfAFileIsListedInOrderAndGoodLinesStillCount) {
    const SettingsRead read = ReadSettings(
        "[VantrelWatch]\nLimit = 5\nGrace = 20\nColour = red\nInterval = x\n");
    ASSERT_EQ(read.faults.size(), 3u);
    EXPECT_EQ(read.faults[0].rfind("line 2: ", 0), 0u);
    EXPECT_EQ(read.faults[1].rfind("line 4: ", 0), 0u);
    EXPECT_EQ(read.faults[2].rfind("line 5: ", 0), 0u);
    // Grace stands between two faulty lines and is still taken over.
    EXPECT_EQ(read.settings.graceS, 20);
    // A Backoff that was itself faulty is not compared with BackoffMax.
    EXPECT_EQ(ReadSettings("[VantrelWatch]\nBackoff = 0\nBackoffMax = 30\n").faults.size(), 1u);
}

TEST(WatchSettings, LongLinesAreCutInTheFaultAtAWholeCharacter) {
    // The key is 58 + 3 * 2 = 64 bytes long, so the cut falls among the two-byte characters.
    std::string key(58, 'x');
    key += "\xC3\xA9\xC3\xA9\xC3\xA9";  // three two-byte characters across the cut
    const SettingsRead read = ReadSettings("[VantrelWatch]\n" + key + " = 1\n");
    ASSERT_EQ(read.faults.size(), 1u);
    // What is kept is 58 + 2 = 60 bytes, then the dots. Half a character there would make the
    // message invalid UTF-8.
    EXPECT_NE(read.faults[0].find("\"" + std::string(58, 'x') + "\xC3\xA9...\""), std::string::npos) << read.faults[0];
}

TEST(WatchSettings, FolderForms) {
    struct Case { const char* value; const char* folder; };
    // Trailing separators are dropped, even two of them, but "C:\" keeps its own: without it, "C:"
    // would no longer be a full path. Slashes stay as they were typed, and quotes are taken off.
    const std::vector<Case> cases = {
        {"C:\\Station", "C:\\Station"},   {"c:/Station/", "c:/Station"},  {"C:\\", "C:\\"},
        {"\\\\server\\share\\station\\", "\\\\server\\share\\station"}, {"\\\\server\\share", "\\\\server\\share"},
        {"\"C:\\With Blanks\"", "C:\\With Blanks"}, {"C:\\Station\\\\", "C:\\Station"},
    };
    for (const Case& c : cases) {
        const SettingsRead read = ReadSettings(std::string("[VantrelWatch]\nFolder = ") + c.value + "\n");
        EXPECT_TRUE(read.faults.empty()) << c.value;
        EXPECT_EQ(read.settings.folder, c.folder);
    }
}

TEST(WatchSettings, FullPaths) {
    struct Case { const char* path; bool full; };
    // A full path must not depend on the current drive or directory. "C:Station" is relative to
    // the current directory of drive C, and "\Station" to the current drive. A network path needs
    // both a host and a share, so "\\host\" is refused.
    const std::vector<Case> cases = {
        {"C:\\Station", true}, {"z:/tmp", true},      {"C:\\", true},        {"\\\\host\\share", true},
        {"//host/share", true}, {"C:", false},        {"C:Station", false},  {"Station", false},
        {"\\Station", false},  {"\\\\host", false},   {"\\\\host\\", false}, {"\\\\\\share", false},
        {"1:\\x", false},      {"", false},           {".\\Station", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsFullPath(c.path), c.full) << c.path;
}

TEST(WatchSettings, CommandLineArguments) {
    struct Case { const wchar_t* line; bool arguments; };
    // The line is the raw command line, beginning with the program's own name. Blanks inside the
    // quoted name do not separate arguments, and blanks after it do not count as one. An unclosed
    // quote takes the rest of the line into the name, so nothing is left over.
    const std::vector<Case> cases = {
        {L"VantrelWatch.exe", false},
        {L"\"C:\\Program Files\\Vantrel\\VantrelWatch.exe\"", false},
        {L"\"C:\\Program Files\\Vantrel\\VantrelWatch.exe\"  \t", false},
        {L"C:\\Vantrel\\VantrelWatch.exe   ", false},
        {L"\"C:\\Program Files\\Vantrel\\VantrelWatch.exe\" /limit 20", true},
        {L"C:\\Vantrel\\VantrelWatch.exe x", true},
        {L"\"C:\\unclosed quote", false},
        {L"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasArguments(c.line), c.arguments);
}

TEST(WatchSettings, FaultMessageListsTenThenCounts) {
    std::vector<std::string> faults;
    // Two more than the ten that are listed, so the rest must be given as a count.
    for (int i = 1; i <= 12; ++i) faults.push_back("fault " + std::to_string(i));
    const std::string text = FaultMessage("C:\\Vantrel\\VantrelWatch.ini", faults);
    // The line end after "fault 1" matters: without it, "fault 10" would match as well.
    EXPECT_EQ(text.rfind("VantrelWatch does not start: its settings have faults.\n\nC:\\Vantrel\\VantrelWatch.ini\n"
                         "fault 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("fault 10\nand 2 more\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("fault 11"), std::string::npos);
    // With an empty path the line for the path is left out altogether, not printed as an empty
    // line.
    EXPECT_EQ(FaultMessage("", {"one"}),
              "VantrelWatch does not start: its settings have faults.\n\none\n\nCorrect them and start VantrelWatch again.");
}

// --- back-off ---------------------------------------------------------------------------

TEST(WatchBackoff, DoublesFromTheThirdRestartInARowUpToItsMost) {
    const std::uint64_t s = 1000;
    struct Case { int inARow; std::uint64_t first, most, expected; };
    // The first two restarts wait for nothing, the third waits first, and each one after that
    // doubles it up to most. With 60 s, restart 7 gives 60 * 2^4 = 960 s, and restart 8 would give
    // 1920 s, so it is held at 1800 s. Restarts 60 and 1000 would overflow 64 bits if the doubling
    // were done before the comparison with most.
    const std::vector<Case> cases = {
        {1, 60 * s, 1800 * s, 0},          {2, 60 * s, 1800 * s, 0},          {3, 60 * s, 1800 * s, 60 * s},
        {4, 60 * s, 1800 * s, 120 * s},    {5, 60 * s, 1800 * s, 240 * s},    {7, 60 * s, 1800 * s, 960 * s},
        {8, 60 * s, 1800 * s, 1800 * s},   {9, 60 * s, 1800 * s, 1800 * s},   {1000, 60 * s, 1800 * s, 1800 * s},
        {3, 60 * s, 60 * s, 60 * s},       {4, 60 * s, 90 * s, 90 * s},       {3, 2 * s, 4 * s, 2 * s},
        {4, 2 * s, 4 * s, 4 * s},          {5, 2 * s, 4 * s, 4 * s},          {60, 3600 * s, 86400 * s, 86400 * s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackoffAfter(c.inARow, c.first, c.most), c.expected) << "restart " << c.inARow;
    }
}

// --- judging health.txt ---------------------------------------------------------------

constexpr std::uint64_t kS = 1000;

// A file whose stamp and content could both be read. Stamps here are small arbitrary numbers,
// since the judgement only needs to see whether they differ.
Observation File(std::uint64_t stamp, const std::string& content) {
    Observation o;
    o.present = true;
    o.writeTime = stamp;
    o.contentKnown = true;
    o.content = content;
    return o;
}
// Relies on the default values of Observation standing for a file that is not there.
Observation Missing() { return {}; }
// The file exists and its stamp is known, but contentKnown keeps its default, so the content must
// not be compared.
Observation Unreadable(std::uint64_t stamp) {
    Observation o;
    o.present = true;
    o.writeTime = stamp;
    return o;
}

// Taken from default Settings, so the times in the tests follow from them: limit 35 s, grace 60 s,
// back-off 60 s up to 1800 s.
Timing Defaults() { return TimingOf(Settings{}); }

// Looks every five seconds from `from` up to, not including, `to`; none of them has an event.
void Quiet(Watch& watch, std::uint64_t from, std::uint64_t to, const Observation& o) {
    // The end is left out so that the caller can make the deciding look at that very time itself.
    // Steps of 5 s stay far below the limit, so no look counts as late.
    for (std::uint64_t now = from; now < to; now += 5 * kS) {
        EXPECT_EQ(watch.Look(now, o).event, Event::None) << "look at " << now;
    }
}

// Looks every five seconds from `from` up to, not including, `to` at a health.txt that is
// rewritten every ten seconds; returns the events.
std::vector<Event> Healthy(Watch& watch, std::uint64_t from, std::uint64_t to) {
    std::vector<Event> events;
    for (std::uint64_t now = from; now < to; now += 5 * kS) {
        // The stamp is the number of whole ten seconds, so it changes at every second look: 0, 0,
        // 1, 1, 2. The content stays the same, which leaves the stamp alone to tell a rewrite.
        const Event e = watch.Look(now, File(now / (10 * kS), "1\r\n")).event;
        if (e != Event::None) events.push_back(e);
    }
    return events;
}

// A Vantrel that rewrites health.txt every ten seconds, first 10 s after it starts, always
// with the same number, until it hangs; the watchdog looks every interval. A restart either
// gives a Vantrel that never hangs or one that writes nothing.
struct Timeline {
    // The time of the look and its verdict, for looks that had an event; those with Event::None
    // are left out.
    std::vector<std::pair<std::uint64_t, Verdict>> verdicts;
    std::vector<std::uint64_t> restarts;
};

Timeline Simulate(const Timing& timing, std::uint64_t intervalMs, std::uint64_t untilMs, std::uint64_t hangsAtMs,
             bool restartHelps) {
    Timeline t;
    Watch watch(timing, 0);
    // Empty until the first write, and looked at as a missing file until then.
    std::optional<Observation> file;
    std::uint64_t nextWrite = 10 * kS;
    std::uint64_t hangs = hangsAtMs;
    std::string number = "417\r\n";
    for (std::uint64_t now = 0; now <= untilMs; now += intervalMs) {
        // Catches up on the writes due since the last look, up to and including the moment of the
        // hang. After that the file stays as it was last written, which is how a hang appears to
        // the watchdog.
        for (; nextWrite <= now && nextWrite <= hangs; nextWrite += 10 * kS) file = File(nextWrite, number);
        const Verdict v = watch.Look(now, file ? *file : Missing());
        if (v.event != Event::None) t.verdicts.emplace_back(now, v);
        // The simulated restart takes no time: Restarted gets the same clock value as the look.
        // The old file is not removed, so the watchdog goes on seeing its last stamp until a new
        // write comes.
        if (v.event == Event::Stale) {
            t.restarts.push_back(now);
            watch.Restarted(now);
            nextWrite = now + 10 * kS;
            // With 0 the write loop never runs again, because nextWrite is already later. With
            // untilMs the writes go on to the end of the run.
            hangs = restartHelps ? untilMs : 0;
            number = "23\r\n";
        }
    }
    return t;
}

TEST(WatchHealth, AHealthyVantrelIsNeverStaleEvenWhenItsNumberRepeats) {
    // The hang is set 1 ms after the end of the run, so it never happens within the 24 hours.
    const Timeline t = Simulate(Defaults(), 5 * kS, 24 * 3600 * kS, 24 * 3600 * kS + 1, true);
    EXPECT_TRUE(t.restarts.empty());
    // Only the first rewrite is an event; the thousands that follow return None. Steady does not
    // appear either, as there was no row of restarts to end.
    ASSERT_EQ(t.verdicts.size(), 1u);
    EXPECT_EQ(t.verdicts[0].second.event, Event::Rewritten);
    EXPECT_EQ(t.verdicts[0].first, 10 * kS);
    EXPECT_EQ(t.verdicts[0].second.since, Since::Start);
}

TEST(WatchHealth, AHungVantrelIsRestartedAfterTheLimitAndNotBefore) {
    // 100 and 1000 hang on a write, which still happens; 103 and 107 hang between two writes.
    for (std::uint64_t hangs : {100 * kS, 103 * kS, 107 * kS, 1000 * kS}) {
        const Timeline t = Simulate(Defaults(), 5 * kS, hangs + 120 * kS, hangs, true);
        ASSERT_FALSE(t.restarts.empty());
        // Integer division rounds down to the last ten seconds: a hang at 107 s leaves the write
        // at 100 s as the last. The look at 135 s is then exactly 35 s later and not yet stale,
        // and the one at 140 s is.
        const std::uint64_t lastWrite = hangs / (10 * kS) * 10 * kS;
        // Stale is judged at the first look more than the limit after the last rewrite seen,
        // which is at most one interval after the rewrite itself.
        EXPECT_GT(t.restarts[0], lastWrite + 35 * kS) << hangs;
        EXPECT_LE(t.restarts[0], lastWrite + 35 * kS + 2 * 5 * kS) << hangs;
    }
}

TEST(WatchHealth, SameStampOrSameContentAloneIsStillARewrite) {
    Watch watch({35 * kS, 60 * kS, 60 * kS, 1800 * kS}, 0);
    // The first file seen only gives something to compare with; it is not a rewrite.
    EXPECT_EQ(watch.Look(0, File(1, "5\r\n")).event, Event::None);
    // Same number, new time stamp.
    EXPECT_EQ(watch.Look(10 * kS, File(2, "5\r\n")).event, Event::Rewritten);
    // Same time stamp (a coarse clock), new number.
    EXPECT_EQ(watch.Look(40 * kS, File(2, "6\r\n")).event, Event::None);
    EXPECT_EQ(watch.Look(70 * kS, File(2, "6\r\n")).event, Event::None);  // 30 s since the last
    const Verdict v = watch.Look(76 * kS, File(2, "6\r\n"));
    EXPECT_EQ(v.event, Event::Stale);
    EXPECT_EQ(v.ageMs, 36 * kS);
    EXPECT_TRUE(v.rewriteSeen);
    EXPECT_FALSE(v.missing);
    ASSERT_TRUE(v.writeTime.has_value());
    // The verdict carries the stamp of the file as last seen, for the log line.
    EXPECT_EQ(*v.writeTime, 2u);
}

TEST(WatchHealth, TheLimitIsExclusiveAndMissingNeedsTheWholeGrace) {
    Watch present({35 * kS, 60 * kS, 60 * kS, 1800 * kS}, 0);
    present.Look(0, File(1, "1\r\n"));
    Quiet(present, 5 * kS, 35 * kS, File(1, "1\r\n"));
    present.Look(35 * kS, File(2, "2\r\n"));
    // Rewritten exactly 35 s after the rewrite before, which is still in time.
    present.Look(70 * kS, File(3, "2\r\n"));
    Quiet(present, 75 * kS, 105 * kS, File(3, "2\r\n"));
    // 105 - 70 is exactly the limit and still passes; one millisecond more does not.
    EXPECT_EQ(present.Look(105 * kS, File(3, "2\r\n")).event, Event::None);
    EXPECT_EQ(present.Look(105 * kS + 1, File(3, "2\r\n")).event, Event::Stale);

    Watch missing({35 * kS, 60 * kS, 60 * kS, 1800 * kS}, 0);
    Quiet(missing, 0, 60 * kS, Missing());
    // The grace works the other way round from the limit: a file is stale as soon as the whole 60
    // s have passed, not only after them.
    EXPECT_EQ(missing.Look(60 * kS - 1, Missing()).event, Event::None);
    const Verdict v = missing.Look(60 * kS, Missing());
    EXPECT_EQ(v.event, Event::Stale);
    EXPECT_TRUE(v.missing);
    EXPECT_FALSE(v.rewriteSeen);
    EXPECT_EQ(v.ageMs, 60 * kS);
    EXPECT_FALSE(v.writeTime.has_value());
}

TEST(WatchHealth, AnOldFileAtTheStartIsNoRewriteAndWaitsForTheGrace) {
    Watch watch(Defaults(), 0);
    for (std::uint64_t now = 0; now < 60 * kS; now += 5 * kS) {
        // The file never changes, yet the limit of 35 s does not apply: until a first rewrite has
        // been seen, only the grace counts. A file left by an earlier run must not cause a restart
        // while the program is still starting.
        EXPECT_EQ(watch.Look(now, File(12345, "999\r\n")).event, Event::None) << now;
    }
    const Verdict v = watch.Look(60 * kS, File(12345, "999\r\n"));
    EXPECT_EQ(v.event, Event::Stale);
    EXPECT_FALSE(v.rewriteSeen);
    EXPECT_EQ(v.since, Since::Start);
    EXPECT_EQ(v.ageMs, 60 * kS);
}

TEST(WatchHealth, AFileGoneInSteadyRunningIsStaleOnlyAfterTheGrace) {
    Watch watch(Defaults(), 0);
    EXPECT_EQ(Healthy(watch, 0, 105 * kS), std::vector<Event>{Event::Rewritten});
    // The last rewrite was at 100 s, because Healthy leaves out 105 s. The 60 s run from that
    // rewrite and not from the first look that found no file, which makes the file stale at 160 s
    // and not at 165 s.
    Quiet(watch, 105 * kS, 160 * kS, Missing());
    const Verdict v = watch.Look(160 * kS, Missing());
    EXPECT_EQ(v.event, Event::Stale);
    EXPECT_TRUE(v.missing && v.rewriteSeen);
    EXPECT_EQ(v.ageMs, 60 * kS);
    // Back before the grace ran out: a rewrite, nothing stale.
    Watch back(Defaults(), 0);
    Healthy(back, 0, 105 * kS);
    back.Look(105 * kS, Missing());
    EXPECT_EQ(back.Look(110 * kS, File(11, "2\r\n")).event, Event::None);  // a rewrite, but not the first
    // The last look is at 140 s, 30 s after the rewrite at 110 s, so the file's return has started
    // the limit anew.
    Quiet(back, 115 * kS, 145 * kS, File(11, "2\r\n"));
}

TEST(WatchHealth, AnUnreadableLookNeitherCountsNorHidesARewrite) {
    Watch watch(Defaults(), 0);
    watch.Look(0, File(7, "1\r\n"));
    // This look must not replace the remembered content, or the change from "1" to "2" at the next
    // look would be lost.
    EXPECT_EQ(watch.Look(5 * kS, Unreadable(7)).event, Event::None);
    // Same stamp, and the content differs from the one read before the unreadable look.
    EXPECT_EQ(watch.Look(10 * kS, File(7, "2\r\n")).event, Event::Rewritten);
    EXPECT_EQ(watch.Look(15 * kS, Unreadable(7)).event, Event::None);
    // 40 s after the last rewrite and past the limit, but a file that cannot be read is not called
    // stale. The gap of 35 s since the look before is just short of a late one.
    EXPECT_EQ(watch.Look(50 * kS, Unreadable(7)).event, Event::None);
    // The first readable look shows the same stamp and content as at 10 s, so the time that passed
    // meanwhile counts in full: 51 s.
    EXPECT_EQ(watch.Look(61 * kS, File(7, "2\r\n")).event, Event::Stale);
    // The stamp alone still tells a rewrite when the content cannot be read.
    Watch stamps(Defaults(), 0);
    stamps.Look(0, Unreadable(1));
    EXPECT_EQ(stamps.Look(10 * kS, Unreadable(2)).event, Event::Rewritten);
}

TEST(WatchHealth, AfterARestartTheGraceRunsAgainAndTheFirstRewriteIsReported) {
    Watch watch(Defaults(), 0);
    Quiet(watch, 0, 60 * kS, Missing());
    ASSERT_EQ(watch.Look(60 * kS, Missing()).event, Event::Stale);
    // The first restart in a row has no back-off, so the next judgement comes after the grace
    // alone. nextJudgementMs is a length of time from the restart, not a point on the clock.
    const Restart r = watch.Restarted(62 * kS);
    EXPECT_EQ(r.inARow, 1);
    EXPECT_EQ(r.backoffMs, 0u);
    EXPECT_EQ(r.nextJudgementMs, 60 * kS);
    Quiet(watch, 65 * kS, 75 * kS, Missing());
    const Verdict v = watch.Look(75 * kS, File(9, "3\r\n"));
    EXPECT_EQ(v.event, Event::Rewritten);
    EXPECT_EQ(v.since, Since::Restart);
    // Counted from Restarted at 62 s and not from the stale look at 60 s: 75 - 62 = 13.
    EXPECT_EQ(v.ageMs, 13 * kS);
}

TEST(WatchHealth, AVantrelThatCannotStartBacksOffOneTwoFourMinutesThenItsMost) {
    Timing timing = Defaults();
    // Lowered from 1800 s so that the bound already shows at the sixth restart.
    timing.backoffMaxMs = 300 * kS;
    const Timeline t = Simulate(timing, 5 * kS, 3 * 3600 * kS, 0, false);
    // Eight restarts give the seven gaps that are indexed below.
    ASSERT_GE(t.restarts.size(), 8u);
    std::vector<std::uint64_t> gaps;
    for (size_t i = 1; i < t.restarts.size(); ++i) gaps.push_back(t.restarts[i] - t.restarts[i - 1]);
    // Missing after each restart: stale at the grace plus the back-off.
    const std::vector<std::uint64_t> expected = {60 * kS,  60 * kS,  120 * kS, 180 * kS,
                                                 300 * kS, 360 * kS, 360 * kS};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(gaps[i], expected[i]) << "gap " << i;
    // The hang at 0 means that no file is ever written, so a stale verdict must name it as missing
    // and not as old.
    for (const auto& [at, v] : t.verdicts) {
        if (v.event == Event::Stale) {
            EXPECT_TRUE(v.missing) << at;
        }
    }
}

TEST(WatchHealth, TenMinutesOfRewritesStartTheRowOver) {
    Watch watch(Defaults(), 0);
    std::uint64_t now = 0;
    watch.Look(now, Missing());
    for (int i = 1; i <= 4; ++i) {
        // Moves the clock on until the verdict falls, whatever back-off has built up by then.
        do now += 5 * kS; while (watch.Look(now, Missing()).event != Event::Stale);
        const Restart r = watch.Restarted(now);
        EXPECT_EQ(r.inARow, i);
    }
    EXPECT_EQ(watch.RestartsInARow(), 4);
    // The fourth restart worked: rewrites every ten seconds for ten minutes.
    const std::uint64_t restarted = now;
    std::vector<Event> events;
    std::uint64_t stamp = 1;
    // Eleven minutes, so that the ten minutes needed for Steady are surely passed. The clock moves
    // inside the body and the stamp after it, so stamp is one ahead of the last file seen when the
    // loop ends.
    for (; now < restarted + 11 * 60 * kS; ++stamp) {
        now += 10 * kS;
        const Event e = watch.Look(now, File(stamp, "1\r\n")).event;
        if (e != Event::None) events.push_back(e);
    }
    // Steady comes once and not again at later looks; with it the row goes back to 0.
    EXPECT_EQ(events, (std::vector<Event>{Event::Rewritten, Event::Steady}));
    EXPECT_EQ(watch.RestartsInARow(), 0);
    const std::uint64_t hung = now;
    // stamp - 1 is the file of the last look above. Passing stamp would be one more rewrite and
    // would shift the time by 5 s.
    do now += 5 * kS; while (watch.Look(now, File(stamp - 1, "1\r\n")).event != Event::Stale);
    // At 35 s the limit is only reached; the next look, at 40 s, is the first one past it.
    EXPECT_EQ(now, hung + 40 * kS);
    const Restart r = watch.Restarted(now);
    EXPECT_EQ(r.inARow, 1);
    EXPECT_EQ(r.backoffMs, 0u);
}

TEST(WatchHealth, RewritesForLessThanTenMinutesKeepTheRowGoing) {
    Watch watch(Defaults(), 0);
    std::uint64_t now = 0;
    std::uint64_t stamp = 1;
    watch.Look(now, File(stamp, "1\r\n"));
    for (int i = 1; i <= 4; ++i) {
        // Rewritten for nine minutes, then hung.
        const std::uint64_t from = now;
        // One minute short of what ends the row, so the count carries on from one round to the
        // next.
        while (now < from + 9 * 60 * kS) {
            now += 10 * kS;
            // The first rewrite after a restart does return an event, so the check is only that it
            // is not Steady. The stamp is raised before use and therefore still names the last
            // file when the loop below looks at it.
            EXPECT_NE(watch.Look(now, File(++stamp, "1\r\n")).event, Event::Steady);
        }
        do now += 5 * kS; while (watch.Look(now, File(stamp, "1\r\n")).event != Event::Stale);
        const Restart r = watch.Restarted(now);
        EXPECT_EQ(r.inARow, i);
        // In the four rounds this is 0, 0, 60 and 120 s: rewrites that last less than ten minutes
        // do not lower the back-off.
        EXPECT_EQ(r.backoffMs, BackoffAfter(i, 60 * kS, 1800 * kS));
    }
}

TEST(WatchHealth, ALateLookStartsTheGraceAfresh) {
    // The computer slept for an hour: Vantrel did not run either, so health.txt is old.
    Watch watch(Defaults(), 0);
    watch.Look(0, File(1, "1\r\n"));
    watch.Look(10 * kS, File(2, "2\r\n"));
    const Verdict late = watch.Look(3610 * kS, File(2, "2\r\n"));
    EXPECT_EQ(late.event, Event::Late);
    // The time since the look before, at 10 s. With an hour without looks, an old file proves
    // nothing about a hang, so this look does not judge it.
    EXPECT_EQ(late.ageMs, 3600 * kS);
    for (std::uint64_t now = 3615 * kS; now < 3670 * kS; now += 5 * kS) {
        EXPECT_EQ(watch.Look(now, File(2, "2\r\n")).event, Event::None) << now;
    }
    // 3670 - 3610 is the whole grace counted from the late look, and the age starts there too: 60
    // s and not an hour.
    const Verdict stale = watch.Look(3670 * kS, File(2, "2\r\n"));
    EXPECT_EQ(stale.event, Event::Stale);
    EXPECT_EQ(stale.ageMs, 60 * kS);
    // An empty time stamp leaves out the brackets altogether.
    EXPECT_EQ(StaleText(stale, ""), "stale: health.txt not rewritten in the 60 s since the pause; running Ombrel");
    EXPECT_EQ(watch.RestartsInARow(), 0);

    // Vantrel woke up too and rewrites: nothing stale, and the rewrite is reported.
    Watch woke(Defaults(), 0);
    woke.Look(0, File(1, "1\r\n"));
    EXPECT_EQ(woke.Look(3600 * kS, File(1, "1\r\n")).event, Event::Late);
    const Verdict again = woke.Look(3605 * kS, File(2, "1\r\n"));
    EXPECT_EQ(again.event, Event::Rewritten);
    EXPECT_EQ(RewrittenText(again), "rewritten: health.txt rewritten 5 s after the pause");
    // A look just within the limit is not late.
    Watch onTime(Defaults(), 0);
    onTime.Look(0, File(1, "1\r\n"));
    // The gap between looks may be as long as the limit itself; only a longer one is late.
    EXPECT_EQ(onTime.Look(35 * kS, File(1, "1\r\n")).event, Event::None);
}

TEST(WatchHealth, ALongOmbrelRunIsNoLateLook) {
    Watch watch(Defaults(), 0);
    Quiet(watch, 0, 60 * kS, Missing());
    ASSERT_EQ(watch.Look(60 * kS, Missing()).event, Event::Stale);
    // The looks at 60 s and 185 s are 125 s apart, more than the limit. Restarted must therefore
    // also count as a look, or the next one would be called late. The grace runs from 180 s, which
    // puts the next stale verdict at 240 s.
    watch.Restarted(180 * kS);  // Ombrel took two minutes
    Quiet(watch, 185 * kS, 240 * kS, Missing());
    EXPECT_EQ(watch.Look(240 * kS, Missing()).event, Event::Stale);
}

// --- log --------------------------------------------------------------------------------

TEST(WatchLog, OneLineWithTimeAndCrLf) {
    const LocalTime t{2024, 6, 1, 9, 5, 3};
    EXPECT_EQ(LogLine(t, "start: x"), "2024-06-01 09:05:03 start: x\r\n");
    // CR and LF become one blank each, so CR LF leaves two. A text with line ends in it can thus
    // never break one log entry into several lines.
    EXPECT_EQ(LogLine(t, "two\r\nlines\n"), "2024-06-01 09:05:03 two  lines \r\n");
}

TEST(WatchLog, ALongLineIsCutAtAWholeCharacter) {
    // The text alone already fills the bound, so the time and the line end force a cut. With
    // one-byte characters the result fits the bound exactly.
    std::string text(kMaxLineBytes, 'x');
    const std::string line = LogLine({2024, 1, 1, 0, 0, 0}, text);
    EXPECT_EQ(line.size(), kMaxLineBytes);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    std::string wide;
    while (wide.size() < 2 * kMaxLineBytes) wide += "\xE2\x82\xAC";  // three bytes each
    const std::string cut = LogLine({2024, 1, 1, 0, 0, 0}, wide);
    // May fall short of the bound by up to two bytes, where a three-byte character no longer fits
    // whole.
    EXPECT_LE(cut.size(), kMaxLineBytes);
    // The time takes 19 bytes and the blank one, which makes 20; with CR LF at the end, 22 bytes
    // are not text.
    const std::string body = cut.substr(20, cut.size() - 22);
    EXPECT_EQ(body.size() % 3, 0u);
    EXPECT_EQ(body.substr(0, 3), "\xE2\x82\xAC");
}

TEST(WatchLog, RotatesBeforeALineWouldPassTheBound) {
    struct Case { std::uint64_t size; std::size_t line; std::uint64_t bound; bool rotate; };
    // The bound may be reached but not passed: 924 + 100 = 1024 stays, 925 + 100 rotates. An empty
    // log is not rotated even for a line longer than the bound, since a fresh file would have no
    // more room for it.
    const std::vector<Case> cases = {
        {0, 100, 1024, false},   {924, 100, 1024, false}, {925, 100, 1024, true},
        {0, 2000, 1024, false},  {1, 2000, 1024, true},   {5000, 1, 1024, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ShouldRotate(c.size, c.line, c.bound), c.rotate) << c.size << "+" << c.line;
}

TEST(WatchLog, TheTextsOfItsEvents) {
    // One verdict is changed step by step through the wordings, so each check depends on the
    // fields set before it.
    Verdict v;
    v.event = Event::Stale;
    v.rewriteSeen = true;
    // Seconds are rounded down: 36.999 s is written as 36 s.
    v.ageMs = 36 * kS + 999;
    EXPECT_EQ(StaleText(v, "2024-06-11 10:41:27"),
              "stale: health.txt not rewritten for 36 s (time stamp 2024-06-11 10:41:27); running Ombrel");
    // Without a rewrite there is no age to give, so the text counts from the start or the restart,
    // as since says.
    v.rewriteSeen = false;
    v.since = Since::Restart;
    v.ageMs = 60 * kS;
    EXPECT_EQ(StaleText(v, "2024-06-11 10:41:27"),
              "stale: health.txt not rewritten in the 60 s since the restart (time stamp 2024-06-11 10:41:27); "
              "running Ombrel");
    v.missing = true;
    EXPECT_EQ(StaleText(v, ""), "stale: health.txt missing 60 s after the restart; running Ombrel");
    v.since = Since::Start;
    EXPECT_EQ(StaleText(v, ""), "stale: health.txt missing 60 s after the start; running Ombrel");
    // A missing file that was once rewritten is dated from that rewrite, and since no longer
    // matters.
    v.rewriteSeen = true;
    v.ageMs = 61 * kS;
    EXPECT_EQ(StaleText(v, ""), "stale: health.txt missing, last rewritten 61 s ago; running Ombrel");

    Verdict r;
    r.event = Event::Rewritten;
    r.ageMs = 11 * kS;
    r.since = Since::Restart;
    EXPECT_EQ(RewrittenText(r), "rewritten: health.txt rewritten 11 s after the restart");

    // The run time is given to a tenth of a second: 1234 ms becomes 1.2 s, and 10 ms below becomes
    // 0.0 s.
    EXPECT_EQ(OmbrelExitText(0, 1234), "ombrel: exit code 0 after 1.2 s: restarted");
    EXPECT_EQ(OmbrelExitText(1, 5000),
              "ombrel: exit code 1 after 5.0 s: a running Vantrel.exe could not be ended; nothing started");
    EXPECT_EQ(OmbrelExitText(2, 400), "ombrel: exit code 2 after 0.4 s: Vantrel.exe not found or could not be started");
    // A code outside the known ones is written in hex, the form in which Windows error statuses
    // are usually given.
    EXPECT_EQ(OmbrelExitText(0xC0000005, 10), "ombrel: exit code 0xC0000005 after 0.0 s: not one of Ombrel's exit codes");

    Restart b;
    b.inARow = 4;
    b.backoffMs = 120 * kS;
    // The sum of the two parts named in the text: 60 s of grace and 120 s of back-off.
    b.nextJudgementMs = 180 * kS;
    EXPECT_EQ(BackoffText(b, 60 * kS),
              "back-off: restart 4 in a row without 10 minutes of rewrites; next judgement in 180 s "
              "(grace 60 s + back-off 120 s)");
    EXPECT_EQ(AnotherRunsText(77), "refused: another VantrelWatch runs; this one (pid 77) ends with exit code 4");
    Verdict late;
    late.event = Event::Late;
    late.ageMs = 3600 * kS;
    EXPECT_EQ(LateText(late, 60 * kS),
              "late: no look at health.txt for 3600 s (the computer slept?); judging it again after the grace "
              "time, in 60 s");
    // Only the two facts a reader needs are checked, which leaves the rest of the wording free to
    // change.
    EXPECT_NE(SessionZeroText().find("session 0"), std::string::npos);
    EXPECT_NE(SessionZeroText().find("(exit code 3)"), std::string::npos);
}

}  // namespace
