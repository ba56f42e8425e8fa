// korvane-check --station: each rule over the values that decide it, the
// settings it takes from korvane.ini, and the report's forms.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/korvane-check/cli.h"
#include "tools/korvane-check/station.h"

namespace korvane_check {
namespace {

// Short names keep a table row readable. In ExitCodeIsTheWorstFindings they lead to exit codes 2
// for E, 1 for W and 0 for N.
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;
constexpr Severity N = Severity::Note;

// The leading true marks the value as present, so Set("0") and kUnset are different inputs:
// AutoLogon expects AutoAdminLogon "0" quoted for the first and "is not set" for the second.
RegistryText Set(std::string text) { return {true, std::move(text)}; }
const RegistryText kUnset{};

// severity and a part of what the finding says; none expected: an empty list.
struct Expect {
    Severity severity;
    // Looked up with find, so it may begin in the middle of the sentence. An empty part would
    // match whatever the finding says.
    std::string part;
};

// Compares one rule's findings with the expected ones pairwise and in order, so a case with two
// findings has to list them in the order the rule gives them. The name is the table row's and goes
// into each failure message, because the tables run many cases from one loop.
void ExpectFindings(const std::vector<StationFinding>& found, const std::vector<Expect>& expected,
                    const std::string& name) {
    // Every finding goes into one text up front, so that a wrong count shows what the rule did
    // report and not just two numbers.
    std::string all;
    for (const StationFinding& f : found) all += f.code + " " + SeverityName(f.severity) + ": " + f.what + "\n";
    // ASSERT_EQ returns from this helper alone. That keeps the loop below from indexing past the
    // end of expected, while the caller's loop still goes on to its next case.
    ASSERT_EQ(found.size(), expected.size()) << name << "\n" << all;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].severity, expected[i].severity) << name << "\n" << all;
        EXPECT_NE(found[i].what.find(expected[i].part), std::string::npos) << name << ": " << found[i].what;
        // Holds for notes as well as errors: a finding has to say what the matter leads to and
        // what to do about it.
        EXPECT_FALSE(found[i].effect.empty() || found[i].fix.empty()) << name;
    }
}

// One row for ScreenLockRule. The three readings are separate because each can fail by itself:
// PolicyUnreadable has a policy that cannot be read beside user values that can.
struct LockCase {
    const char* name;
    Reading<ScreenSaverValues> user, policy;
    Reading<RegistryText> limit;
    std::vector<Expect> expected;
};

// Fills ScreenSaverValues by position, so the four arguments, all of one type, must keep its
// member order. Swapping two of them would still compile.
ScreenSaverValues Saver(RegistryText active, RegistryText secure, RegistryText timeout, RegistryText program) {
    return {std::move(active), std::move(secure), std::move(timeout), std::move(program)};
}

TEST(StationRules, ScreenLock) {
    using R = Reading<ScreenSaverValues>;
    // A reading that succeeded and found no values. That is not the same as R::Not, which carries
    // the reason a reading failed and makes the rule give a note.
    const R none = R::Of({});
    // 600 seconds is what the rule words as 10 minutes; the 90 in SaverThatDoesNotLock stays "90
    // s".
    const R locking = R::Of(Saver(Set("1"), Set("1"), Set("600"), Set("C:\\W\\scrnsave.scr")));
    const Reading<RegistryText> noLimit = Reading<RegistryText>::Of({});
    // A saver counts when it is active, has a program and its timeout is not 0; the rows take away
    // one of these at a time and expect nothing. A timeout that is not set still warns, with the
    // time given as unreadable. Policy replaces the user's values one by one: in
    // PolicyMakesTheUsersSaverLock only the secure value 1 comes from policy, while active, 600
    // and s.scr stay the user's.
    const std::vector<LockCase> cases = {
        {"NothingSet", none, none, noLimit, {}},
        {"LockingSaver", locking, none, noLimit,
         {{W, "starts after 10 minutes without input (ScreenSaveTimeOut 600) and locks the computer"}}},
        {"SaverThatDoesNotLock", R::Of(Saver(Set("1"), Set("0"), Set("90"), Set("s.scr"))), none, noLimit,
         {{W, "starts after 90 s without input"}}},
        {"InactiveSaver", R::Of(Saver(Set("0"), Set("1"), Set("600"), Set("s.scr"))), none, noLimit, {}},
        {"TimeOutZero", R::Of(Saver(Set("1"), Set("1"), Set("0"), Set("s.scr"))), none, noLimit, {}},
        {"NoProgramNamed", R::Of(Saver(Set("1"), Set("1"), Set("600"), kUnset)), none, noLimit, {}},
        {"TimeOutNotSet", R::Of(Saver(Set("1"), Set("1"), kUnset, Set("s.scr"))), none, noLimit,
         {{W, "a time without input that korvane-check cannot read (ScreenSaveTimeOut is not set) and locks"}}},
        {"PolicyTurnsItOff", locking, R::Of(Saver(Set("0"), kUnset, kUnset, kUnset)), noLimit, {}},
        {"PolicyForcesALock", none, R::Of(Saver(Set("1"), Set("1"), Set("300"), Set("p.scr"))), noLimit,
         {{W, "5 minutes without input (ScreenSaveTimeOut 300) and locks the computer (ScreenSaverIsSecure 1), set by policy"}}},
        {"PolicyMakesTheUsersSaverLock", R::Of(Saver(Set("1"), Set("0"), Set("600"), Set("s.scr"))),
         R::Of(Saver(kUnset, Set("1"), kUnset, kUnset)), noLimit, {{W, "locks the computer"}}},
        {"InactivityLimit", none, none, Reading<RegistryText>::Of(Set("900")),
         {{W, "Windows locks the computer after 15 minutes without input (InactivityTimeoutSecs 900"}}},
        {"InactivityLimitZero", none, none, Reading<RegistryText>::Of(Set("0")), {}},
        {"PolicyUnreadable", none, R::Not("Access is denied"), noLimit,
         {{N, "cannot tell whether a policy sets a screen saver"}}},
    };
    for (const LockCase& c : cases)
        ExpectFindings(ScreenLockRule(Reading<ScreenLockState>::Of({c.user, c.policy, c.limit})), c.expected, c.name);
    // Here the whole state is unreadable, not one of its parts, and a single note stands for all
    // of it.
    ExpectFindings(ScreenLockRule(Reading<ScreenLockState>::Not("no registry")), {{N, "cannot tell"}}, "Unreadable");
}

TEST(StationRules, Sleep) {
    // PowerTimeouts holds the plan's name, then the seconds to sleep and to hibernate, where 0
    // means never. 5400 is 1 hour 30 minutes and 3660 is 1 hour 1 minute, which also covers the
    // singular forms. When both are set, they share one finding.
    const struct {
        const char* name;
        Reading<PowerTimeouts> power;
        std::vector<Expect> expected;
    } cases[] = {
        {"Never", Reading<PowerTimeouts>::Of({"Balanced", 0, 0}), {}},
        {"Sleeps", Reading<PowerTimeouts>::Of({"Balanced", 1800, 0}),
         {{W, "on mains power the computer sleeps after 30 minutes without input (power plan \"Balanced\")"}}},
        {"Hibernates", Reading<PowerTimeouts>::Of({"Station", 0, 10800}), {{W, "hibernates after 3 hours"}}},
        {"HoursAndMinutes", Reading<PowerTimeouts>::Of({"Station", 5400, 3660}),
         {{W, "sleeps after 1 hour 30 minutes and hibernates after 1 hour 1 minute without input"}}},
        {"CannotTell", Reading<PowerTimeouts>::Not("no PowerGetActiveScheme"),
         {{N, "cannot tell whether the computer sleeps on mains power: no PowerGetActiveScheme"}}},
    };
    for (const auto& c : cases) ExpectFindings(SleepRule(c.power), c.expected, c.name);
}

TEST(StationRules, AutoLogon) {
    using User = Reading<std::string>;
    // Lower case on purpose to the first row, where the registry names "Operator" and no finding
    // is expected: account names are compared without regard to case.
    const User op = User::Of("operator"), unknown = User::Not("GetUserName: Access is denied");
    const struct {
        const char* name;
        // By position: AutoAdminLogon, the account it logs on, how many automatic logons are left,
        // and the account running the check. A count that is set gives a note even when the
        // account is the right one, since the logon stops after it.
        LogonState logon;
        std::vector<Expect> expected;
    } cases[] = {
        {"LogsOnAsTheOperator", {Set("1"), Set("Operator"), kUnset, op}, {}},
        {"NotSet", {kUnset, kUnset, kUnset, op}, {{N, "does not log on by itself (Winlogon AutoAdminLogon is not set)"}}},
        {"Zero", {Set("0"), Set("operator"), kUnset, op}, {{N, "AutoAdminLogon \"0\""}}},
        {"AnotherAccount", {Set("1"), Set("service"), kUnset, op}, {{N, "as \"service\", not as \"operator\""}}},
        {"OnlyAFewTimes", {Set("1"), Set("operator"), Set("2"), op}, {{N, "only 2 more times"}}},
        // Who runs the check cannot be read: whether the account is the operator's cannot be told.
        {"CurrentUserUnknown", {Set("1"), Set("service"), kUnset, unknown},
         {{N, "cannot tell whether the computer logs on by itself (as \"service\") as the account that runs "
              "korvane-check: that account's name cannot be read: GetUserName: Access is denied"}}},
        {"CurrentUserUnknownNoAccountNamed", {Set("1"), kUnset, kUnset, unknown}, {}},
    };
    for (const auto& c : cases) ExpectFindings(AutoLogonRule(Reading<LogonState>::Of(c.logon)), c.expected, c.name);
}

// Settings as if read from korvane.ini, with CP 3 and the given overlays in twips. Placed({})
// gives the other rules a readable file without overlays or points.
StationSettings Placed(std::vector<StationSettings::Placed> overlays) {
    StationSettings s;
    s.fileName = "korvane.ini";
    // The findings name this port: COM3 in the serial port and latency timer cases comes from
    // here.
    s.port = 3;
    s.overlays = std::move(overlays);
    return s;
}

TEST(StationRules, DisplayScale) {
    // Left, top, width and height in pixels, then the monitor's own DPI.
    const Monitor wide{0, 0, 1024, 768, 96, true};
    // The dpi argument is the scale Vantrel converts twips with, kept apart from the DPI each
    // monitor has. MonitorsDiffer needs the two to disagree: 96 here against 144 on monitor 2.
    auto at = [&](int dpi, std::vector<Monitor> monitors) { return Reading<DisplayState>::Of({dpi, std::move(monitors), true}); };
    // 12000 twips + 3000 is 1000 pixels at 96 DPI, 1250 at 120.
    const StationSettings right = Placed({{"frmMain", 12000, 1500, 3000, 1500}});
    // Its right edge is at 4500 twips, pixel 300 at 96 DPI and 375 at 120, so it fits either way.
    // A finding in a row that uses it comes from the monitors and not from the placement.
    const StationSettings small = Placed({{"frmMain", 1500, 1500, 3000, 1500}});
    // An overlay is reported when it leaves the screen at the station's scale and would fit at 96
    // DPI, because then the scale is to blame. NoScaleFits ends at 33000 twips, pixel 2200 even at
    // 96 DPI, and gives nothing; frmTwo at -30000 is left out for the same reason. Room is counted
    // over all monitors together: with a second one from 1024 to 2048, the edge at 1250 is on a
    // screen.
    const struct {
        const char* name;
        Reading<DisplayState> display;
        StationSettings settings;
        std::vector<Expect> expected;
    } cases[] = {
        {"FitsAtItsScale", at(96, {wide}), right, {}},
        {"FitsAtAnyScale", at(120, {{0, 0, 1024, 768, 120, true}}), small, {}},
        {"LargerScaleThanPlacedAt", at(120, {{0, 0, 1024, 768, 120, true}}), right,
         {{W, "at this station's scale, 120 DPI (125 %), frmMain (left 12000, top 1500, 3000 x 1500 twips in "
              "korvane.ini) reaches pixel 1250, 250, beyond the screen (1024 x 768), while at 96 DPI (100 %)"}}},
        // Ending exactly at an edge is on the screen. At 120 DPI 12 twips a pixel: frmMain
        // from 100, 50 (the monitor's top left) 100 x 100 pixels, and one ending at 1024, 768.
        {"TouchesTheTopAndLeftEdges", at(120, {{100, 50, 1024, 768, 120, true}}),
         Placed({{"frmMain", 1200, 600, 1200, 1200}}), {}},
        {"TouchesTheBottomAndRightEdges", at(120, {{0, 0, 1024, 768, 120, true}}),
         Placed({{"frmMain", 9600, 7200, 2688, 2016}}), {}},
        // At 96 DPI it ends at pixel 1024 exactly, so it fits there.
        {"FitsExactlyAtTheScalePlacedAt", at(120, {{0, 0, 1024, 768, 120, true}}),
         Placed({{"frmMain", 12000, 1500, 3360, 1500}}), {{W, "reaches pixel 1280, 250, beyond the screen "
                                                            "(1024 x 768), while at 96 DPI (100 %)"}}},
        {"SecondMonitorMakesRoom", at(120, {{0, 0, 1024, 768, 120, true}, {1024, 0, 1024, 768, 120, false}}), right, {}},
        {"MonitorsDiffer", at(96, {wide, {1024, 0, 1920, 1080, 144, false}}), small,
         {{W, "monitor 2 (1024, 0, 1920 x 1080) 144 DPI (150 %); Vantrel converts twips at 96 DPI (100 %)"}}},
        {"NoScaleFits", at(96, {wide}), Placed({{"frmMain", 30000, 0, 3000, 1500}}), {}},
        {"AnOverlayKeptOffTheScreen", at(120, {{0, 0, 1024, 768, 120, true}}),
         Placed({{"frmTwo", -30000, 0, 3000, 1500}, {"frmMain", 12000, 1500, 3000, 1500}}),
         {{W, "frmMain (left 12000"}}},
        {"CannotTell", Reading<DisplayState>::Not("GetDC(0) gave no screen context"), right, {{N, "cannot tell the monitors' scale"}}},
    };
    for (const auto& c : cases) ExpectFindings(DisplayScaleRule(c.display, c.settings), c.expected, c.name);
}

TEST(StationRules, SerialPort) {
    using Ports = Reading<std::vector<std::string>>;
    // The port list is a reading inside the reading, so it can fail while the probe still has a
    // result. The last member is the system's message for a failed open, left empty here.
    auto serial = [](Ports ports, PortProbe probe) { return Reading<SerialState>::Of({std::move(ports), probe, ""}); };
    const StationSettings com3 = Placed({});
    StationSettings com7 = com3;
    com7.port = 7;
    StationSettings noNumber = com3;
    // With no port number the rule quotes the raw CP text instead, so both members have to be
    // changed for this case.
    noNumber.port.reset();
    noNumber.cp = "COM3";
    const Ports ports = Ports::Of({"COM1", "COM3"});
    // The probe weighs more than the list. A port that opens is fine, listed or not, and NotFound
    // is an error even when the list cannot be read. Failed proves nothing by itself, so the list
    // decides: COM3 is listed and gives a note, COM7 is not and gives an error.
    const struct {
        const char* name;
        Reading<SerialState> serial;
        StationSettings settings;
        // Decides only what InUse means: Vantrel holding its own port is the normal state, while
        // the same result without Vantrel running points to another program.
        bool vantrelRuns;
        std::vector<Expect> expected;
    } cases[] = {
        {"PresentAndFree", serial(ports, PortProbe::Free), com3, false, {}},
        {"HeldByTheRunningVantrel", serial(ports, PortProbe::InUse), com3, true, {}},
        {"HeldByAnotherProgram", serial(ports, PortProbe::InUse), com3, false,
         {{E, "another program holds COM3 open now, while no Vantrel.exe runs"}}},
        {"NotOnThisComputer", serial(ports, PortProbe::NotFound), com7, false,
         {{E, "COM7, which CP names in korvane.ini, is not on this computer: its serial ports are COM1 and COM3"}}},
        {"NoPortAtAll", serial(Ports::Of({}), PortProbe::NotFound), com7, false, {{E, "it has no serial port at all"}}},
        {"OpensThoughNotListed", serial(ports, PortProbe::Free), com7, false, {}},
        {"ListUnreadableButOpens", serial(Ports::Not("denied"), PortProbe::Free), com3, false, {}},
        {"ListUnreadableAndNotFound", serial(Ports::Not("denied"), PortProbe::NotFound), com7, false,
         {{E, "opening it finds no such port"}}},
        // Not among the ports there are, and opening it fails in another way: it is not there either.
        {"NotListedAndOpenFails", serial(ports, PortProbe::Failed), com7, false,
         {{E, "COM7, which CP names in korvane.ini, is not on this computer: its serial ports are COM1 and COM3"}}},
        {"OpenFails", serial(ports, PortProbe::Failed), com3, false, {{N, "cannot tell whether another program holds COM3 open"}}},
        {"CpNoNumber", serial(ports, PortProbe::Free), noNumber, false, {{N, "CP \"COM3\" in korvane.ini is no port number"}}},
        {"FileUnreadable", serial(ports, PortProbe::Free), StationSettingsUnreadable("korvane.ini", "No such file"), false,
         {{N, "cannot tell which serial port Vantrel opens: korvane.ini cannot be read (No such file)"}}},
    };
    for (const auto& c : cases) ExpectFindings(SerialPortRule(c.serial, c.settings, c.vantrelRuns), c.expected, c.name);
}

TEST(StationRules, LatencyTimer) {
    using A = Reading<std::vector<AdapterTimer>>;
    // A timer of 1 ms passes and 16 ms gives a note. An empty list means that no USB adapter
    // serves the port, which is no finding; a failed reading is a note.
    const struct {
        const char* name;
        A adapters;
        std::vector<Expect> expected;
    } cases[] = {
        {"NoAdapter", A::Of({}), {}},
        {"AtOne", A::Of({{"FTDIBUS\\X\\0000", 1}}), {}},
        {"AtSixteen", A::Of({{"FTDIBUS\\VID_0403+PID_6001+A1\\0000", 16}}),
         {{N, "the USB adapter of COM3 (FTDIBUS\\VID_0403+PID_6001+A1\\0000) hands received bytes over only every 16 ms (LatencyTimer 16)"}}},
        {"CannotTell", A::Not("Enum: denied"), {{N, "cannot tell whether a USB adapter of COM3"}}},
    };
    for (const auto& c : cases) ExpectFindings(LatencyTimerRule(c.adapters, Placed({})), c.expected, c.name);
}

TEST(StationRules, HostElevated) {
    using I = Reading<std::uint32_t>;
    // A window found under a point. The third member is true because there is a window;
    // ClickPointOverNoWindow builds its owner by hand with false and process 0. The click flag
    // matters to the rule: a point that is only watched gives no finding, however high the owner's
    // rights.
    auto owner = [](const char* what, bool click, unsigned long pid, I level) {
        return WindowOwner{what, click, true, pid, "host.exe", std::move(level)};
    };
    // The integrity levels Windows gives to ordinary and to elevated processes. A larger number
    // means more rights, so the rule can compare them.
    const I medium = I::Of(0x2000), high = I::Of(0x3000);
    // An empty reading, not a failed one: with Not the rule would say that the running Vantrel's
    // rights cannot be read.
    const I none{};  // no Vantrel.exe runs
    // The owner's level is held against the running Vantrel's, or against korvane-check's own when
    // none runs. If korvane-check is elevated and no Vantrel runs, its own level says nothing
    // about the operator's, so the result is a note. Two points over the same process make one
    // finding that names both, as ElevatedOwner shows for process 7.
    const struct {
        const char* name;
        I own;
        I vantrel;
        std::vector<WindowOwner> owners;
        std::vector<Expect> expected;
    } cases[] = {
        {"SameLevel", medium, none, {owner("code \"10\" (600, 1000)", true, 7, medium)}, {}},
        // A click point over no window at all, beside one over an elevated host.
        {"ClickPointOverNoWindow", medium, none,
         {WindowOwner{"code \"20\" (5, 5)", true, false, 0, "", {}}, owner("code \"10\" (600, 1000)", true, 7, high)},
         {{E, "host.exe (process 7), whose window lies under code \"10\" (600, 1000), runs with high rights"}}},
        {"ElevatedOwner", medium, none,
         {owner("code \"10\" (600, 1000)", true, 7, high), owner("MOL1D click 1 (10, 10)", true, 7, high)},
         {{E, "host.exe (process 7), whose window lies under code \"10\" (600, 1000) and MOL1D click 1 (10, 10), "
              "runs with high rights (as administrator), above the medium rights (a user's) of the operator"}}},
        {"ElevatedUnderAWatchPointOnly", medium, none, {owner("mold point M1 (1, 5)", false, 7, high)}, {}},
        {"OwnerCannotBeOpened", medium, none, {owner("code \"20\" (5, 5)", true, 9, I::Not("Access is denied"))},
         {{N, "cannot tell whether host.exe (process 9), whose window lies under code \"20\" (5, 5), runs with "
              "higher rights than the operator running korvane-check: Access is denied"}}},
        {"CheckerRunsAsAdministrator", high, none, {owner("code \"10\" (600, 1000)", true, 7, high)},
         {{N, "korvane-check itself runs with high rights"}}},
        // The running Vantrel's own rights decide, whatever korvane-check's are.
        {"VantrelElevatedToo", medium, high, {owner("code \"10\" (600, 1000)", true, 7, high)}, {}},
        {"VantrelBelowTheHost", high, medium, {owner("code \"10\" (600, 1000)", true, 7, high)},
         {{E, "above the medium rights (a user's) of the running Vantrel.exe"}}},
        {"VantrelsRightsUnreadable", medium, I::Not("Access is denied"), {owner("code \"10\" (6, 1)", true, 7, high)},
         {{N, "the running Vantrel.exe's rights cannot be read: Access is denied"}}},
    };
    // RightsState takes the owners before Vantrel's level, the other way round from the members of
    // the case.
    for (const auto& c : cases)
        ExpectFindings(HostElevatedRule(Reading<RightsState>::Of({c.own, c.owners, c.vantrel})), c.expected, c.name);
}

TEST(StationRules, Watchdog) {
    using Age = Reading<long long>;
    // The state begins with the process ids of Vantrel, then those of VantrelWatch, then the
    // seconds since health.txt was rewritten. A missing process is reported whatever the age, and
    // when both are missing one finding covers them. With both running the age decides: 4 s is
    // fresh, 300 s is worded as 5 minutes and is too old.
    const struct {
        const char* name;
        WatchdogState state;
        std::vector<Expect> expected;
    } cases[] = {
        {"BothRun", {{11}, {12}, Age::Of(4), {"started"}, ""}, {}},
        {"NoWatchdog", {{11}, {}, Age::Of(4), {}, ""},
         {{W, "no VantrelWatch.exe runs; health.txt was last rewritten 4 s ago"}}},
        {"NeitherRuns", {{}, {}, Age::Not("health.txt: File not found"), {}, ""},
         {{W, "no VantrelWatch.exe runs, nor does Vantrel.exe; health.txt: File not found"}}},
        {"VantrelDoesNotRun", {{}, {12}, Age::Of(50), {}, ""}, {{W, "no Vantrel.exe runs now"}}},
        {"HealthStale", {{11}, {12}, Age::Of(300), {}, ""},
         {{W, "Vantrel.exe runs, but health.txt was last rewritten 5 minutes ago, longer than VantrelWatch's limit"}}},
    };
    for (const auto& c : cases) ExpectFindings(WatchdogRule(Reading<WatchdogState>::Of(c.state)), c.expected, c.name);
}

TEST(StationRules, HostTopmost) {
    // The window and the overlay it covers stay the same; what varies is how often it came back in
    // front during the watch and for what share of the time it stood there.
    auto over = [](int cameInFront, int inFrontPercent) {
        return TopmostWindow{"host.exe", 708, "Host", 0, 0, 800, 600, {"frmMain"}, cameInFront, inFrontPercent};
    };
    // Being topmost is no fault by itself. Either sign is enough for a warning: 2 returns at 40 %,
    // or 50 % of the time without a single return. One return at 10 % stays below both.
    const struct {
        const char* name;
        std::vector<TopmostWindow> windows;
        std::vector<Expect> expected;
    } cases[] = {
        {"NoneOver", {}, {}},
        {"StillTopmostLosesToTheOverlays", {over(0, 0)}, {}},
        {"CameBackOnceBriefly", {over(1, 10)}, {}},
        {"RaisesItselfAgain", {over(2, 40)}, {{W, "keeps itself topmost: in 7.5 s it came back in front of them 2 times"}}},
        {"StaysInFrontMostOfTheTime", {over(1, 99)}, {{W, "stood in front of them 99 % of the time"}}},
        {"HalfTheTime", {over(0, 50)}, {{W, "lies over frmMain"}}},
    };
    // The length of the watch in milliseconds, which the finding words as 7.5 s.
    for (const auto& c : cases)
        ExpectFindings(HostTopmostRule(Reading<TopmostState>::Of({7500, c.windows})), c.expected, c.name);
    ExpectFindings(HostTopmostRule(Reading<TopmostState>::Not("no window list")),
                   {{N, "cannot tell whether a program keeps itself in front"}}, "Unreadable");
}

// What the rules take from korvane.ini is what Vantrel's reader makes of it.
TEST(StationSettingsFromTheFile, PortOverlaysAndPoints) {
    // PL, PT, FW and FH place frmMain, and STRX with STRY is the click point of code "10". MOL1D
    // holds two points, and the bar at its end adds no third. COLA yields neither an overlay nor a
    // point.
    const StationSettings s = StationSettingsOf(
        "korvane.ini", "AUTOCONN:1\r\nCP:7\r\nPL:12000,PT:1500,FW:3000,FH:1500\r\nSTRX:600,STRY:700\r\n"
                       "MOL1D:10-20|30-40|\r\nCOLA:FF0000\r\nMOL1X:100,MOL1Y:900\r\n");
    EXPECT_EQ(s.port, 7);
    // Has to stop the test on a wrong count, because the next lines read the first element.
    ASSERT_EQ(s.overlays.size(), 1u);
    EXPECT_EQ(s.overlays[0].window, "frmMain");
    EXPECT_EQ(s.overlays[0].left, 12000);
    std::vector<std::string> points;
    // Flattened to strings so that one comparison covers the number of points, their order, their
    // places and whether each is clicked or watched.
    for (const auto& p : s.points) points.push_back(p.what + (p.click ? " click" : " watch"));
    EXPECT_EQ(points, (std::vector<std::string>{"code \"10\" (600, 700) click", "MOL1D click 1 (10, 20) click",
                                                "MOL1D click 2 (30, 40) click", "mold point M1 (100, 900) watch"}));
    // A UTF-16 byte order mark followed by "CP" in two-byte characters. The length 6 is needed
    // because the text holds NUL bytes and would otherwise end at the first. The literal is split
    // because the C after \xFE would be read as one more hex digit.
    const StationSettings utf16 = StationSettingsOf("korvane.ini", std::string("\xFF\xFE" "C\0P\0", 6));
    EXPECT_NE(utf16.unreadable.find("UTF-16"), std::string::npos) << utf16.unreadable;
    const StationSettings zeroed = StationSettingsOf("korvane.ini", std::string(512, '\0'));
    EXPECT_NE(zeroed.unreadable.find("only NUL bytes"), std::string::npos) << zeroed.unreadable;
}

TEST(StationReport, FormsAndExitCode) {
    // Only power and serial are filled in. The other readings stay empty and come out as notes, so
    // the one warning and the one error below are from these two.
    StationReading reading;
    reading.computer = "PRESS-2";
    reading.power = Reading<PowerTimeouts>::Of({"Balanced", 600, 0});
    // CP is 3 and the computer has just COM1, which gives the error that makes the exit code 2.
    reading.serial = Reading<SerialState>::Of({Reading<std::vector<std::string>>::Of({"COM1"}), PortProbe::NotFound, ""});
    StationSettings settings = Placed({});
    const StationReport report = CheckStation(reading, settings);
    EXPECT_EQ(ExitCode(report), 2);
    const std::string text = FormatStationText(report);
    EXPECT_NE(text.find("station PRESS-2: warning: on mains power the computer sleeps after 10 minutes"), std::string::npos) << text;
    EXPECT_NE(text.find(". Fix: Power Options, "), std::string::npos) << text;
    EXPECT_NE(text.find("[sleep]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("station PRESS-2: error: COM3, which CP names"), std::string::npos) << text;
    // The text form also lists what was read, apart from the findings, so a reader can see what a
    // finding rests on.
    EXPECT_NE(text.find("  serial ports: COM1; CP's port not found\n"), std::string::npos) << text;
    // Ends at the comma: the number of notes is left open, so that a new check with nothing to
    // read does not break this test.
    EXPECT_NE(text.find("1 error, 1 warning, "), std::string::npos) << text;
    const std::string json = FormatStationJson(report);
    EXPECT_NE(json.find("{\"station\":\"PRESS-2\",\"file\":\"korvane.ini\",\"exitCode\":2,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"severity\":\"error\",\"code\":\"serial-port\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"fix\":\"set CP to the number"), std::string::npos) << json;
    // Nothing read at all: a note for each check, never a finding it cannot back.
    const StationReport unread = CheckStation(StationReading{}, settings);
    for (const StationFinding& f : unread.findings)
        EXPECT_EQ(f.severity, Severity::Note) << f.code << ": " << f.what;
    // Notes alone leave the exit code at 0: not being able to read a station does not count as a
    // fault of it.
    EXPECT_EQ(ExitCode(unread), 0);
}

// The worst finding decides, wherever it is listed.
TEST(StationReport, ExitCodeIsTheWorstFindings) {
    // The mixed rows come in both orders, so taking the first or the last finding's severity would
    // fail: {W, E} and {E, W} both have to give 2.
    const struct {
        std::vector<Severity> findings;
        int exitCode;
    } cases[] = {
        {{}, 0}, {{N, N}, 0}, {{N, W}, 1}, {{W, N}, 1}, {{W, E}, 2}, {{E, W}, 2}, {{E, N, W}, 2}, {{N, E}, 2},
    };
    for (const auto& c : cases) {
        StationReport report;
        // Only the severity differs between findings; code and texts are fixed because the exit
        // code must not depend on them.
        for (Severity s : c.findings) report.findings.push_back({s, "sleep", "what", "effect", "fix"});
        std::string listed;
        for (Severity s : c.findings) listed += std::string(SeverityName(s)) + " ";
        EXPECT_EQ(ExitCode(report), c.exitCode) << listed;
    }
    // A port that is not there, though opening it failed otherwise: an error, whatever follows.
    StationReading reading;
    reading.serial = Reading<SerialState>::Of({Reading<std::vector<std::string>>::Of({"COM1"}), PortProbe::Failed,
                                               "A device attached to the system is not functioning"});
    // Neither process runs, which adds a warning to the serial port's error. The result must stay
    // 2 and not drop to 1.
    reading.watchdog = Reading<WatchdogState>::Of({{}, {}, Reading<long long>::Of(4), {}, ""});
    const StationReport report = CheckStation(reading, Placed({}));
    EXPECT_EQ(ExitCode(report), 2) << FormatStationText(report);
}

// Opening the port failed: what the system's error says of it.
TEST(StationRules, PortProbeOfOpenError) {
    // Only 2 and 3 say that the port does not exist. The device errors become Failed, which leaves
    // SerialPortRule to consult the port list before it calls the port missing.
    const struct {
        std::uint32_t error;
        PortProbe probe;
    } cases[] = {
        {5, PortProbe::InUse},      // access denied: another program has it open
        {32, PortProbe::InUse},     // sharing violation
        {2, PortProbe::NotFound},   // no such file
        {3, PortProbe::NotFound},   // no such path
        {31, PortProbe::Failed},    // a device attached to the system is not functioning
        {121, PortProbe::Failed},   // the semaphore timeout period has expired
        {1167, PortProbe::Failed},  // the device is not connected
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortProbeOfOpenError(c.error), c.probe) << c.error;
}

// A station where nothing could be read gives each check's note, so every code the checks
// have is here: the installer's guide and the checker's README each give it a row.
TEST(StationReport, EveryCheckHasItsRowInTheDocuments) {
    // A set, so neither the order of the checks nor several findings with one code matter.
    std::set<std::string> codes;
    for (const StationFinding& f : CheckStation(StationReading{}, Placed({})).findings) codes.insert(f.code);
    // The full list of codes. A check that is added or renamed fails here first, and then in the
    // loop below until both documents have its row.
    EXPECT_EQ(codes, (std::set<std::string>{"auto-logon", "display-scale", "host-elevated", "host-topmost",
                                            "latency-timer", "screen-lock", "serial-port", "sleep",
                                            "textfile-collector", "watchdog"}));
    for (const char* document : {"/docs/installing.md", "/tools/korvane-check/README.md"}) {
        // VANTREL_SOURCE_DIR has to come from the build as the path of the source tree. If a
        // document cannot be opened, its text stays empty and each code is reported as having no
        // row.
        std::ifstream in(std::string(VANTREL_SOURCE_DIR) + document, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The code must be the first cell of a table row at the start of a line; a mention in
        // running text does not count.
        for (const std::string& code : codes)
            EXPECT_NE(text.str().find("\n| `" + code + "` |"), std::string::npos) << document << " has no row for " << code;
    }
}

#ifndef _WIN32
// Built everywhere but on Windows, where no station can be read. The exit code 3 is kept apart
// from 0 to 2, which grade findings, so a script can tell a check that did not run from one that
// found something.
TEST(StationCommandLine, NeedsTheStation) {
    std::string out, err;
    EXPECT_EQ(RunCommandLine({"--station", "korvane.ini"}, out, err), 3);
    EXPECT_NE(err.find("--station needs the station"), std::string::npos) << err;
    // The refusal goes to err alone, so whoever reads the output for a report gets nothing instead
    // of a message.
    EXPECT_EQ(out, "");
}
#endif

}  // namespace
}  // namespace korvane_check
