/*
 * Turns facts read from a Windows computer, and the settings parsed from a station's file, into
 * findings on what would keep Vantrel from seeing the screen, clicking or answering the
 * controller. Each rule takes a Reading, which holds either a value or the reason it could not be
 * read, and returns findings that give severity, code, fact, effect and remedy. StationSettingsOf
 * or StationSettingsUnreadable prepares the settings first; CheckStation then runs the rules and
 * joins their findings, and ExitCode reduces the report to a number. The rules keep no state
 * between them.
 */
#include "tools/korvane-check/station.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "core/record/vantrel.h"
#include "platform/platform.h"
#include "tools/korvane-check/map.h"
#include "watch_rules.h"

namespace korvane_check {
namespace {

// These key names go only into the text of findings. The rules work on values that were read
// beforehand, so changing a name here changes the message and not the key that is looked at.
constexpr const char* kUserDesktop = "HKCU\\Control Panel\\Desktop";
constexpr const char* kPolicyDesktop = "HKCU\\Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop";
constexpr const char* kSystemPolicies = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
// The integrity level Windows gives to elevated programs. IntegrityName uses it as the limit of a
// band, and HostElevatedRule as the point from which korvane-check's own rights no longer stand
// for the operator's.
constexpr std::uint32_t kHighIntegrity = 0x3000;
// The scales Windows offers, at which an installer may have placed the overlays.
constexpr int kScaleDpis[] = {96, 120, 144, 168, 192};

// Three parts give "a, b and c", two give "a and b", and one comes back alone. An empty list gives
// an empty text, so SleepRule and SerialPortRule test for that before they build a sentence on it.
std::string Join(const std::vector<std::string>& parts, const char* last = " and ") {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? last : ", ";
        text += parts[i];
    }
    return text;
}

// Only adds an s, so the word must form its plural that way and the noun must stand last, as in
// "more point".
std::string Plural(long long n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "90 s", "10 minutes", "1 hour 30 minutes".
std::string Duration(long long s) {
    // Below two minutes, a time that is no whole minute stays in seconds: 90 gives "90 s", but 60
    // gives "1 minute". From 120 on, leftover seconds are dropped, so 150 gives "2 minutes".
    if (s < 120 && s % 60 != 0) return std::to_string(s) + " s";
    const long long minutes = s / 60;
    if (minutes < 60) return Plural(minutes, "minute");
    const std::string hours = Plural(minutes / 60, "hour");
    return minutes % 60 ? hours + " " + Plural(minutes % 60, "minute") : hours;
}

// Accepts decimal digits only: a sign, a space or a hexadecimal prefix gives nullopt, as do an
// absent and an empty value. The limit of 12 characters keeps n at or below 999,999,999,999, so it
// cannot overflow. Callers can tell 0 from "no number", which ScreenLockRule relies on.
std::optional<long long> Number(const RegistryText& value) {
    if (!value.present || value.text.empty() || value.text.size() > 12) return std::nullopt;
    long long n = 0;
    for (char c : value.text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Adding 48, half of 96, rounds to the nearest percent instead of down: 110 DPI gives 11048 / 96 =
// 115, where plain division would give 114.
std::string Percent(int dpi) { return std::to_string((dpi * 100 + 48) / 96) + " %"; }
std::string DpiText(int dpi) { return std::to_string(dpi) + " DPI (" + Percent(dpi) + ")"; }

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences stay intact. Names that differ in the case of an accented letter still compare
// as different.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Makes the finding for something that could not be read. It is a Note, so a failed reading shows
// in the report without raising the exit code. The text in whether continues the sentence
// "korvane-check cannot tell ...", so it begins in lower case and has no full stop.
StationFinding CannotTell(std::string code, std::string whether, const std::string& why, std::string fix = {}) {
    return {Severity::Note, std::move(code), "korvane-check cannot tell " + std::move(whether) + ": " + why,
            "it has not been checked", fix.empty() ? "check it by hand" : std::move(fix)};
}

// A screen-saver value as Windows takes it: the policy's where it sets one.
struct Effective {
    RegistryText value;
    // Carried along so that ScreenLockRule can send the user to whoever manages the policies
    // instead of to Control Panel.
    bool byPolicy = false;
};
// The choice is made for each value on its own, so a policy that sets just the timeout leaves the
// user's program in force. A null policy means that it could not be read, and the user's value
// then stands.
Effective Pick(const RegistryText& user, const RegistryText* policy) {
    if (policy && policy->present) return {*policy, true};
    return {user, false};
}

}  // namespace

// The limits are tested from the top down, and a level between two of them belongs to the lower
// band: 0x2100 still counts as medium rights. Testing the lowest limit first would call 0x4000
// medium as well.
std::string IntegrityName(std::uint32_t level) {
    if (level >= 0x4000) return "system rights";
    if (level >= kHighIntegrity) return "high rights (as administrator)";
    if (level >= 0x2000) return "medium rights (a user's)";
    return "low rights";
}

// Looks at two separate causes, the screen saver and the inactivity limit, and can report both. If
// the policy is unreadable, that is noted and the user's values are still judged; only when
// neither can be read does the screen saver go unjudged.
std::vector<StationFinding> ScreenLockRule(const Reading<ScreenLockState>& state) {
    std::vector<StationFinding> findings;
    if (!state.value) {
        findings.push_back(CannotTell("screen-lock", "whether a screen saver or a lock hides the screen",
                                      state.unreadable,
                                      "Control Panel, Personalization, Screen Saver: see that it is (None)"));
        return findings;
    }
    const ScreenLockState& s = *state.value;
    // Null only when the policy could not be read. A policy that was read but sets nothing is not
    // null, and Pick then falls back on the user's values one by one.
    const ScreenSaverValues* policy = s.policy.value ? &*s.policy.value : nullptr;
    if (!s.policy.value)
        findings.push_back(CannotTell("screen-lock", "whether a policy sets a screen saver (" +
                                                         std::string(kPolicyDesktop) + ")",
                                      s.policy.unreadable));
    if (s.user.value || policy) {
        // Takes the place of the user's values when only the policy could be read, so that Pick
        // still has something to fall back on.
        const ScreenSaverValues none;
        const ScreenSaverValues& user = s.user.value ? *s.user.value : none;
        const Effective active = Pick(user.active, policy ? &policy->active : nullptr);
        const Effective secure = Pick(user.secure, policy ? &policy->secure : nullptr);
        const Effective timeout = Pick(user.timeout, policy ? &policy->timeout : nullptr);
        const Effective program = Pick(user.program, policy ? &policy->program : nullptr);
        // Needs the text "1", a program and a timeout other than 0. A timeout that is missing or
        // is no number counts as 1 here, so the screen saver is still reported and the message
        // says that the time cannot be read.
        const bool runs = active.value.present && active.value.text == "1" && program.value.present &&
                          !program.value.text.empty() && Number(timeout.value).value_or(1) > 0;
        if (runs) {
            const bool locks = secure.value.present && secure.value.text == "1";
            const auto seconds = Number(timeout.value);
            // One value from the policy is enough to change the advice, because switching the
            // screen saver off in Control Panel does not undo what a policy sets.
            const bool byPolicy = active.byPolicy || secure.byPolicy || timeout.byPolicy || program.byPolicy;
            std::string what = "the screen saver \"" + program.value.text + "\" starts after " +
                               (seconds ? Duration(*seconds) + " without input (ScreenSaveTimeOut " +
                                              timeout.value.text + ")"
                                        : std::string("a time without input that korvane-check cannot read (ScreenSaveTimeOut ") +
                                              (timeout.value.present ? "\"" + timeout.value.text + "\"" : "is not set") +
                                              ")") +
                               (locks ? " and locks the computer (ScreenSaverIsSecure 1)" : "") +
                               (byPolicy ? ", set by policy (" + std::string(kPolicyDesktop) + ")" : "");
            std::string effect =
                locks ? "from then on the host's screen is hidden behind the logon screen: Vantrel reads no "
                        "colour and its clicks reach nothing until someone logs on again"
                      : "from then on the screen saver covers the host's screen: Vantrel reads none of the "
                        "host's colours and its clicks do not reach the host until someone moves the mouse";
            std::string fix = byPolicy ? "have whoever manages this computer's policies turn the screen saver "
                                         "off for the operator's account"
                                       : "Control Panel, Personalization, Screen Saver: (None)";
            findings.push_back({Severity::Warning, "screen-lock", what, effect, fix});
        }
    } else {
        findings.push_back(CannotTell("screen-lock", "whether a screen saver runs (" + std::string(kUserDesktop) + ")",
                                      s.user.unreadable,
                                      "Control Panel, Personalization, Screen Saver: see that it is (None)"));
    }
    // Judged apart from the screen saver, since this limit locks the computer without one. An
    // absent value, 0 and a text that is no number give no finding; 900 gives "after 15 minutes".
    if (!s.inactivityLimit.value) {
        findings.push_back(CannotTell("screen-lock", "whether a policy locks the computer after inactivity (" +
                                                         std::string(kSystemPolicies) + ")",
                                      s.inactivityLimit.unreadable));
    } else if (const auto limit = Number(*s.inactivityLimit.value); limit && *limit > 0) {
        findings.push_back(
            {Severity::Warning, "screen-lock",
             "Windows locks the computer after " + Duration(*limit) + " without input (InactivityTimeoutSecs " +
                 s.inactivityLimit.value->text + " under " + kSystemPolicies + ")",
             "from then on the host's screen is hidden behind the logon screen: Vantrel reads no colour and its "
             "clicks reach nothing until someone logs on again",
             "set the policy \"Interactive logon: Machine inactivity limit\" to 0 (Local Security Policy, "
             "Security Options), or have whoever manages the computer's policies do so"});
    }
    return findings;
}

// A timeout of 0 means never, so parts holds only what is switched on, and an empty list is the
// good case. Sleep and hibernation share one finding: 1800 and 10800 give "sleeps after 30 minutes
// and hibernates after 3 hours".
std::vector<StationFinding> SleepRule(const Reading<PowerTimeouts>& power) {
    if (!power.value)
        return {CannotTell("sleep", "whether the computer sleeps on mains power", power.unreadable,
                           "Power Options, Change plan settings: see that Put the computer to sleep is Never")};
    const PowerTimeouts& p = *power.value;
    std::vector<std::string> parts;
    if (p.sleepS > 0) parts.push_back("sleeps after " + Duration(p.sleepS));
    if (p.hibernateS > 0) parts.push_back("hibernates after " + Duration(p.hibernateS));
    if (parts.empty()) return {};
    return {{Severity::Warning, "sleep",
             "on mains power the computer " + Join(parts) + " without input (power plan \"" + p.plan + "\")",
             "Vantrel, VantrelWatch and the serial line stop with it: the controller gets no answer and no "
             "report until someone wakes the computer",
             "Power Options, Change plan settings: Put the computer to sleep: Never, and in the advanced "
             "settings Sleep, Hibernate after: Never (or powercfg /change standby-timeout-ac 0 and "
             "powercfg /change hibernate-timeout-ac 0)"}};
}

// Without automatic logon this returns at once, since the account and the logon count matter only
// when it is on. Otherwise the two are judged separately and both may be reported. Everything here
// is a Note: it concerns what happens after a power cut or a restart, not the station as it runs
// now.
std::vector<StationFinding> AutoLogonRule(const Reading<LogonState>& logon) {
    if (!logon.value)
        return {CannotTell("auto-logon", "whether the computer logs on by itself", logon.unreadable)};
    const LogonState& l = *logon.value;
    const std::string fix =
        "set up automatic logon of the operator's account (Windows 7: netplwiz, clear \"Users must enter a "
        "user name and password to use this computer\"), and set the computer's firmware to power on when "
        "power returns";
    if (!(l.autoAdminLogon.present && l.autoAdminLogon.text == "1"))
        return {{Severity::Note, "auto-logon",
                 "the computer does not log on by itself (Winlogon AutoAdminLogon " +
                     (l.autoAdminLogon.present ? "\"" + l.autoAdminLogon.text + "\"" : std::string("is not set")) +
                     ")",
                 "after a power cut or a restart it waits at the logon screen, and Vantrel and VantrelWatch, "
                 "which start at logon, do not run until someone logs on",
                 fix}};
    std::vector<StationFinding> findings;
    // When the current account's name is unreadable, the finding names the account that logs on
    // and leaves the comparison to the reader. Where both names are known they compare through
    // Lower, so OPERATOR and operator are the same account. Without a DefaultUserName neither
    // branch applies.
    if (l.defaultUserName.present && !l.currentUser.value)
        findings.push_back(CannotTell("auto-logon",
                                      "whether the computer logs on by itself (as \"" + l.defaultUserName.text +
                                          "\") as the account that runs korvane-check",
                                      "that account's name cannot be read: " + l.currentUser.unreadable,
                                      "see that \"" + l.defaultUserName.text +
                                          "\" is the operator's account, at whose logon Vantrel and VantrelWatch start"));
    else if (l.defaultUserName.present && Lower(l.defaultUserName.text) != Lower(*l.currentUser.value))
        findings.push_back({Severity::Note, "auto-logon",
                            "the computer logs on by itself as \"" + l.defaultUserName.text + "\", not as \"" +
                                *l.currentUser.value + "\", who runs korvane-check",
                            "after a power cut only the tasks of \"" + l.defaultUserName.text +
                                "\" start: Vantrel and VantrelWatch must start at that account's logon",
                            "start Vantrel's and VantrelWatch's tasks at the logon of \"" +
                                l.defaultUserName.text + "\", or log on by itself as the operator"});
    // Windows counts this value down at each automatic logon and stops logging on by itself when
    // it runs out. Its mere presence is therefore worth a note, and its text is shown as read,
    // without being parsed.
    if (l.autoLogonCount.present)
        findings.push_back({Severity::Note, "auto-logon",
                            "Windows logs on by itself only " + l.autoLogonCount.text +
                                " more times (Winlogon AutoLogonCount " + l.autoLogonCount.text + ")",
                            "after that a power cut leaves the computer at the logon screen, with neither "
                            "Vantrel nor VantrelWatch running",
                            "remove AutoLogonCount, or set up automatic logon again without a count"});
    return findings;
}

// Makes two checks: whether the monitors' scales differ, and whether an overlay that would fit at
// another scale runs off the screen at the one Vantrel uses. The second rests on twips being a
// physical unit, 1440 to the inch: the same numbers in the file take more pixels at a higher DPI.
// Trying the scales Windows offers then shows which one the settings suit.
std::vector<StationFinding> DisplayScaleRule(const Reading<DisplayState>& display, const StationSettings& settings) {
    if (!display.value)
        return {CannotTell("display-scale", "the monitors' scale", display.unreadable)};
    const DisplayState& d = *display.value;
    std::vector<StationFinding> findings;
    std::set<int> dpis;
    std::vector<std::string> monitors;
    for (std::size_t i = 0; i < d.monitors.size(); ++i) {
        const Monitor& m = d.monitors[i];
        dpis.insert(m.dpi);
        monitors.push_back("monitor " + std::to_string(i + 1) + " (" + std::to_string(m.left) + ", " +
                           std::to_string(m.top) + ", " + std::to_string(m.width) + " x " +
                           std::to_string(m.height) + ") " + DpiText(m.dpi));
    }
    if (dpis.size() > 1)
        findings.push_back({Severity::Warning, "display-scale",
                            "the monitors have different scales: " + Join(monitors) +
                                "; Vantrel converts twips at " + DpiText(d.vantrelDpi) + " on all of them",
                            "an overlay on a monitor of another scale is not where the host's windows are "
                            "drawn at that scale, and the scale Vantrel converts at is the primary monitor's "
                            "at logon, so it changes when another monitor is made the primary one",
                            "give every monitor the same scale (Display settings), then log off and on"});
    // A finding on mixed scales stands even without usable settings. The rest needs a first
    // monitor to start the bounds from and overlays to judge. An unreadable file is passed over
    // silently here because SerialPortRule reports it.
    if (d.monitors.empty() || !settings.unreadable.empty() || settings.overlays.empty()) return findings;

    // The screen is taken as the rectangle round all monitors. It can begin at negative
    // coordinates, when a monitor stands left of or above the primary one, so the bounds start
    // from the first monitor and not from 0. A gap inside the rectangle, such as beside a shorter
    // monitor, counts as screen.
    int left = d.monitors[0].left, top = d.monitors[0].top, right = left, bottom = top;
    for (const Monitor& m : d.monitors) {
        left = std::min(left, m.left);
        top = std::min(top, m.top);
        right = std::max(right, m.left + m.width);
        bottom = std::max(bottom, m.top + m.height);
    }
    struct Beyond {
        // Null means that the overlay fits, and that is what the callers test. Otherwise it points
        // into settings.overlays, and right and bottom hold the pixel its far corner reaches.
        const StationSettings::Placed* overlay = nullptr;
        int right = 0, bottom = 0;
    };
    auto beyond = [&](const StationSettings::Placed& o, int dpi) {
        using vantrel::platform::TwipsToPixels;
        // Position and size are converted separately and then added. With left 12000 and width
        // 7200 twips, 96 DPI gives 800 + 480 = 1280, which still fits a screen 1280 pixels wide,
        // since touching the edge is allowed; 120 DPI gives 1000 + 600 = 1600, which is beyond it.
        const int x = TwipsToPixels(o.left, dpi), y = TwipsToPixels(o.top, dpi);
        const int r = x + TwipsToPixels(o.width, dpi), b = y + TwipsToPixels(o.height, dpi);
        return x < left || y < top || r > right || b > bottom ? Beyond{&o, r, b} : Beyond{};
    };
    // An overlay off the screen at every scale is kept out of sight on purpose.
    std::vector<const StationSettings::Placed*> judged;
    // Keeps an overlay if it fits at one or more of the offered scales. Left in, an overlay parked
    // off the screen would make every scale fail, and the check would end without a finding for
    // the others.
    for (const StationSettings::Placed& o : settings.overlays)
        if (std::any_of(std::begin(kScaleDpis), std::end(kScaleDpis), [&](int dpi) { return !beyond(o, dpi).overlay; }))
            judged.push_back(&o);
    // Stops at the first overlay that sticks out, so the finding names one even if several do. An
    // empty Beyond means that all the judged overlays fit at this scale.
    auto firstBeyond = [&](int dpi) {
        for (const StationSettings::Placed* o : judged)
            if (const Beyond b = beyond(*o, dpi); b.overlay) return b;
        return Beyond{};
    };
    const Beyond now = firstBeyond(d.vantrelDpi);
    if (!now.overlay) return findings;
    // 0 stands for "none found yet". Of the scales at which all judged overlays fit, the one
    // nearest to Vantrel's wins: at 192 DPI with 96 and 120 fitting, 96 is taken first and then
    // gives way to 120, which is 72 away instead of 96.
    int fitting = 0;
    for (int dpi : kScaleDpis)
        if (!firstBeyond(dpi).overlay &&
            (fitting == 0 || std::abs(dpi - d.vantrelDpi) < std::abs(fitting - d.vantrelDpi)))
            fitting = dpi;
    // This can happen although each judged overlay fits somewhere, because they may need different
    // scales.
    if (fitting == 0) return findings;  // no scale fits: a matter of the file, not of the scale
    const StationSettings::Placed& o = *now.overlay;
    char factor[16];
    // The return above guarantees that fitting is not 0. For 120 DPI against 96 the factor reads
    // "1.25".
    std::snprintf(factor, sizeof factor, "%.2f", static_cast<double>(d.vantrelDpi) / fitting);
    findings.push_back(
        {Severity::Warning, "display-scale",
         "at this station's scale, " + DpiText(d.vantrelDpi) + ", " + o.window + " (left " + std::to_string(o.left) +
             ", top " + std::to_string(o.top) + ", " + std::to_string(o.width) + " x " + std::to_string(o.height) +
             " twips in " + settings.fileName + ") reaches pixel " + std::to_string(now.right) + ", " +
             std::to_string(now.bottom) + ", beyond the screen (" + std::to_string(right - left) + " x " +
             std::to_string(bottom - top) + "), while at " + DpiText(fitting) +
             " every overlay it places on the screen fits: the settings were made at that scale",
         "Vantrel places every overlay at " + std::string(factor) +
             " times the pixels it was placed for, so the overlays cover other parts of the host than they "
             "were set for, while watch and click points, in pixels, stay where they were",
         "set the scale back to " + Percent(fitting) + " (Display settings) and log off and on, or place the "
         "overlays again at " + Percent(d.vantrelDpi)});
    return findings;
}

// Sorts the Windows error of a failed open by what it says about the port. In SerialPortRule InUse
// proves that the port exists and NotFound speaks against it, while Failed says neither, and there
// the list of ports has to decide.
PortProbe PortProbeOfOpenError(std::uint32_t error) {
    switch (error) {
        case 5:   // ERROR_ACCESS_DENIED: a serial port is opened by one program at a time
        case 32:  // ERROR_SHARING_VIOLATION
            return PortProbe::InUse;
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return PortProbe::NotFound;
        default: return PortProbe::Failed;
    }
}

// Goes from the settings to the computer: without a readable file or a port number there is
// nothing to look for, so those cases return first. Whether the port exists is judged before
// whether it is taken, because a missing port also explains a failed opening. At most one finding
// comes back.
std::vector<StationFinding> SerialPortRule(const Reading<SerialState>& serial, const StationSettings& settings,
                                           bool vantrelRuns) {
    if (!settings.unreadable.empty())
        return {CannotTell("serial-port", "which serial port Vantrel opens",
                           settings.fileName + " cannot be read (" + settings.unreadable + ")")};
    if (!settings.port)
        return {{Severity::Note, "serial-port",
                 "CP \"" + Printable(settings.cp) + "\" in " + settings.fileName + " is no port number",
                 "Vantrel opens no port (korvane-check " + settings.fileName + " says what it does instead)",
                 "write the port's number, CP:3 for COM3"}};
    const std::string port = "COM" + std::to_string(*settings.port);
    if (!serial.value) return {CannotTell("serial-port", "whether " + port + " is on this computer", serial.unreadable)};
    const SerialState& s = *serial.value;
    bool listed = false;
    if (s.ports.value)
        for (const std::string& p : *s.ports.value) listed = listed || Lower(p) == Lower(port);
    // A port that opens, or that a program holds, exists even if the list leaves it out, so the
    // probe outweighs the list.
    const bool opens = s.probe == PortProbe::Free || s.probe == PortProbe::InUse;
    const std::string vantrelShows = "at start-up Vantrel shows \"Cannot open serial port " + port +
                                     ": ...\" and runs with the port closed: nothing reaches the controller";
    // An Error needs evidence: either opening found no such port, or the list was read and lacks
    // it. If the probe failed for another reason and the list is unreadable, neither holds, and
    // the check goes on to the note further down.
    if (!listed && !opens && (s.probe == PortProbe::NotFound || s.ports.value)) {
        std::string what = port + ", which CP names in " + settings.fileName + ", is not on this computer: ";
        if (!s.ports.value) what += "opening it finds no such port (the list of ports cannot be read: " + s.ports.unreadable + ")";
        else if (s.ports.value->empty()) what += "it has no serial port at all";
        else what += "its serial ports are " + Join(*s.ports.value);
        return {{Severity::Error, "serial-port", what, vantrelShows,
                 "set CP to the number of the controller's port (Device Manager, Ports (COM & LPT)), or plug "
                 "its adapter in"}};
    }
    // While Vantrel runs it may be the holder itself, so a port in use is reported only when it
    // does not.
    if (s.probe == PortProbe::InUse && !vantrelRuns)
        return {{Severity::Error, "serial-port",
                 "another program holds " + port + " open now, while no Vantrel.exe runs",
                 "Vantrel cannot open it: " + vantrelShows,
                 "end the program that holds the port (a terminal program, a vendor's tool), or keep it from "
                 "starting at logon"}};
    if (s.probe == PortProbe::Failed)
        return {CannotTell("serial-port", "whether another program holds " + port + " open",
                           "opening it failed: " + s.probeError)};
    return {};
}

// Stays silent without a port number, since SerialPortRule already reports that. Timers of 1 ms or
// less are left alone, as there is nothing to gain. With a timer of 16 the text says that a code
// arrives up to 16 ms late, and up to 15 ms sooner at 1 ms.
std::vector<StationFinding> LatencyTimerRule(const Reading<std::vector<AdapterTimer>>& adapters,
                                             const StationSettings& settings) {
    if (!settings.port) return {};
    const std::string port = "COM" + std::to_string(*settings.port);
    if (!adapters.value)
        return {CannotTell("latency-timer", "whether a USB adapter of " + port + " publishes a latency timer",
                           adapters.unreadable)};
    std::vector<StationFinding> findings;
    for (const AdapterTimer& a : *adapters.value) {
        if (a.latencyMs <= 1) continue;
        const std::string ms = std::to_string(a.latencyMs) + " ms";
        findings.push_back(
            {Severity::Note, "latency-timer",
             "the USB adapter of " + port + " (" + a.device + ") hands received bytes over only every " + ms +
                 " (LatencyTimer " + std::to_string(a.latencyMs) + ")",
             "each command code from the controller reaches Vantrel up to " + ms + " after it was sent; at 1 ms "
             "it reaches Vantrel up to " + std::to_string(a.latencyMs - 1) + " ms sooner",
             "Device Manager, " + port + ", Properties, Port Settings, Advanced, Latency Timer (msec): 1; then "
             "restart Vantrel with Ombrel"});
    }
    return findings;
}

// Compares the integrity level of each program whose window lies under a click point with
// Vantrel's. It first settles the level to compare with, then groups the points by process, and
// then writes one finding a process: an Error where the level is higher, a Note where it cannot be
// read. Equal levels give no finding, because Windows blocks input only towards higher rights.
std::vector<StationFinding> HostElevatedRule(const Reading<RightsState>& rights) {
    if (!rights.value)
        return {CannotTell("host-elevated", "which programs own the windows at the click points", rights.unreadable)};
    const RightsState& r = *rights.value;
    // Windows drops input sent to a window of higher rights than the sender's:
    // the running Vantrel's rights are what count, else the operator's.
    std::uint32_t reference = 0;
    std::string whose;
    // Three cases are told apart: a value when Vantrel's rights were read, a reason when it runs
    // but they could not be, and neither when it does not run. Only in the last case may
    // korvane-check's own level stand in, on the assumption that the operator is the one running
    // it.
    if (r.vantrel.value) {
        reference = *r.vantrel.value;
        whose = "the running Vantrel.exe";
    } else if (!r.vantrel.unreadable.empty()) {
        return {CannotTell("host-elevated", "whether the host runs with higher rights than Vantrel",
                           "the running Vantrel.exe's rights cannot be read: " + r.vantrel.unreadable,
                           "run korvane-check as administrator once to read them, or see in Task Manager that the "
                           "host runs with no more rights than Vantrel")};
    } else if (!r.own.value) {
        return {CannotTell("host-elevated", "whether the host runs with higher rights than the operator",
                           "korvane-check's own rights cannot be read: " + r.own.unreadable)};
    } else if (*r.own.value >= kHighIntegrity) {
        // With an administrator's level as the reference, an elevated host would pass as equal and
        // go unreported, so the rule declines to judge.
        return {CannotTell("host-elevated", "whether the host runs with higher rights than the operator",
                           "korvane-check itself runs with " + IntegrityName(*r.own.value) +
                               " and no Vantrel.exe runs to compare with",
                           "start Vantrel, or run korvane-check as the operator, not as administrator")};
    } else {
        reference = *r.own.value;
        whose = "the operator running korvane-check";
    }
    // One finding a process, naming the click points on its windows.
    struct Group {
        // Points into the reading, which outlives the groups. The first window owner seen for a
        // process stands for all of them, so its name and level are the ones reported.
        const WindowOwner* owner;
        std::vector<std::string> points;
    };
    std::vector<Group> higher, unknown;
    auto add = [](std::vector<Group>& groups, const WindowOwner& o) {
        // The search keeps the groups in the order in which their processes first appear. The
        // return leaves the lambda, so a point that joined a group does not open a second one.
        for (Group& g : groups)
            if (g.owner->pid == o.pid) return g.points.push_back(o.what);
        groups.push_back({&o, {o.what}});
    };
    for (const WindowOwner& o : r.owners) {
        // Only points that are clicked and have a window under them count, as the rights matter
        // for input and not for reading colours.
        if (!o.click || !o.window) continue;
        if (!o.integrity.value) add(unknown, o);
        else if (*o.integrity.value > reference) add(higher, o);
    }
    // Names at most four points and counts the rest, so that a host under many click points does
    // not swell the report. Seven points give the first four "and 3 more points"; the count is
    // added as a last part, so Join puts the "and" before it.
    auto where = [](const Group& g) {
        constexpr std::size_t kNamed = 4;
        std::vector<std::string> named(g.points.begin(), g.points.begin() + std::min(g.points.size(), kNamed));
        if (g.points.size() > kNamed) named.push_back(Plural(static_cast<long long>(g.points.size() - kNamed), "more point"));
        return Join(named);
    };
    const std::string fix = "run Vantrel's task with highest privileges (Task Scheduler, the task's Properties, "
                            "General: Run with highest privileges), or start the host without them";
    std::vector<StationFinding> findings;
    for (const Group& g : higher)
        findings.push_back({Severity::Error, "host-elevated",
                            g.owner->process + " (process " + std::to_string(g.owner->pid) +
                                "), whose window lies under " + where(g) + ", runs with " +
                                IntegrityName(*g.owner->integrity.value) + ", above the " +
                                IntegrityName(reference) + " of " + whose,
                            "Windows drops Vantrel's clicks on it without a word, unless Vantrel runs with the "
                            "same rights",
                            fix});
    for (const Group& g : unknown)
        findings.push_back(CannotTell("host-elevated",
                                      "whether " + g.owner->process + " (process " + std::to_string(g.owner->pid) +
                                          "), whose window lies under " + where(g) +
                                          ", runs with higher rights than " + whose,
                                      g.owner->integrity.unreadable,
                                      "if it runs as administrator, Windows drops Vantrel's clicks on it: " + fix));
    return findings;
}

// A missing VantrelWatch is reported ahead of a missing Vantrel, because it is what would start
// Vantrel again; that message mentions both when neither runs. The age of health.txt is judged
// separately, so a stale file beside a running Vantrel can add a second finding.
std::vector<StationFinding> WatchdogRule(const Reading<WatchdogState>& watchdog) {
    if (!watchdog.value)
        return {CannotTell("watchdog", "whether VantrelWatch and Vantrel run", watchdog.unreadable)};
    const WatchdogState& w = *watchdog.value;
    std::vector<StationFinding> findings;
    // Shared by the messages below. If the age is unreadable the reason takes its place, and a
    // negative age, as when the file's time lies ahead of the clock, is shown as "0 minutes".
    const std::string health = w.healthAgeS.value
                                   ? "health.txt was last rewritten " + Duration(std::max(0LL, *w.healthAgeS.value)) + " ago"
                                   : w.healthAgeS.unreadable;
    if (w.vantrelWatch.empty())
        findings.push_back({Severity::Warning, "watchdog",
                            "no VantrelWatch.exe runs" +
                                std::string(w.vantrel.empty() ? ", nor does Vantrel.exe" : "") + "; " + health,
                            "when Vantrel hangs, ends or waits at a box, nothing restarts it: the station stays "
                            "silent until someone comes",
                            "start VantrelWatch at the operator's logon as a task (installing.md, section 3), "
                            "run the task now and check again"});
    else if (w.vantrel.empty())
        findings.push_back({Severity::Warning, "watchdog", "no Vantrel.exe runs now; " + health,
                            "nothing watches the host's screen or answers the controller until VantrelWatch "
                            "finds health.txt stale and starts Vantrel again",
                            "start Vantrel's task, then check again"});
    // The default limit from VantrelWatch's own settings type, so the two cannot drift apart; a
    // running VantrelWatch may have been given another, hence "by default" in the text. An age
    // equal to the limit still passes.
    const long long limit = vantrelwatch::Settings{}.limitS;
    if (!w.vantrel.empty() && w.healthAgeS.value && *w.healthAgeS.value > limit)
        findings.push_back({Severity::Warning, "watchdog",
                            "Vantrel.exe runs, but " + health + ", longer than VantrelWatch's limit of " +
                                Duration(limit) + " by default",
                            "Vantrel hangs or waits at a box (its handlers do not run while a box is open), or "
                            "it runs in another folder, where it writes another health.txt",
                            "look at the station's screen for a box titled Vantrel; see that Vantrel's task "
                            "starts it in this folder"});
    return findings;
}

// Judges windows that were watched over a span of time, by how often each came back in front of
// the overlays and what share of the time it stood there. Each window that passes a threshold gets
// its own finding, even when several belong to one process.
std::vector<StationFinding> HostTopmostRule(const Reading<TopmostState>& topmost) {
    if (!topmost.value)
        return {CannotTell("host-topmost", "whether a program keeps itself in front of Vantrel's overlays",
                           topmost.unreadable)};
    const TopmostState& t = *topmost.value;
    std::vector<StationFinding> findings;
    // Vantrel raises its overlays again once for each event and at its backstop ticks:
    // a window that comes back in front more often than that raises itself. One that
    // stands in front most of the time takes the operator's clicks however seldom it
    // had to come back.
    for (const TopmostWindow& w : t.windows) {
        // Both figures must be low for a window to be let go. Back once and in front 10 % of the
        // time is ignored; back once with 60 %, or back twice with 10 %, is reported.
        if (w.cameInFront < 2 && w.inFrontPercent < 50) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(t.watchedMs) / 1000.0);
        const std::string overlays = Join(w.overlays);
        findings.push_back(
            {Severity::Warning, "host-topmost",
             w.process + " (process " + std::to_string(w.pid) + "), whose window \"" + w.title + "\" at " +
                 std::to_string(w.left) + ", " + std::to_string(w.top) + " (" + std::to_string(w.width) + " x " +
                 std::to_string(w.height) + ") lies over " + overlays +
                 ", keeps itself topmost: in " + seconds + " it came back in front of them " +
                 std::to_string(w.cameInFront) + " times and stood in front of them " +
                 std::to_string(w.inFrontPercent) + " % of the time",
             "while it stands in front of " + overlays + ", the operator's clicks there reach it, not Vantrel: "
             "they are not relayed to the controller, and the host acts on clicks the overlays were there to "
             "stop. Vantrel puts its overlays back in front at least every " +
                 std::to_string(vantrel::kOnTopMs / 1000) + " s, once, and never fights, so the two take turns",
             "turn off the host's keep-on-top or kiosk setting, so that it stays topmost without raising itself "
             "again (ask its maker how); or, if the host must be topmost, place the overlays where it has no "
             "window"});
    }
    return findings;
}

namespace {

// A command line's arguments, as Windows programs split them (quotes grouped, no escapes).
std::vector<std::string> Arguments(std::string_view line) {
    std::vector<std::string> args;
    std::string arg;
    // any marks that an argument has begun, even if it holds no character yet: a pair of quotes
    // with nothing between them yields an empty argument, while a run of spaces yields none.
    bool quoted = false, any = false;
    for (char c : line) {
        // Quotes switch the grouping on and off and are dropped, and they may open in the middle
        // of an argument: --name="a b" becomes the single argument --name=a b. A quote that is not
        // closed takes in the rest of the line.
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
            any = true;
        }
    }
    if (any) args.push_back(arg);
    return args;
}

// The value of --name=VALUE or --name VALUE; the last one given wins.
std::optional<std::string> Flag(const std::vector<std::string>& args, std::string_view name) {
    std::optional<std::string> value;
    // Starts at 1 because the first argument is the program itself. A bare name at the very end
    // has no value and changes nothing; elsewhere the next argument is consumed as its value,
    // whatever it looks like.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // In the form with an equals sign, the character right after the name is checked too, so a
        // longer option that merely begins with the same name does not match.
        const std::string& a = args[i];
        if (a == name && i + 1 < args.size()) value = args[++i];
        else if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=')
            value = a.substr(name.size() + 1);
    }
    return value;
}

// Splits at commas and drops items that are empty once trimmed: "a, ,b" gives a and b, and an
// empty text gives an empty list. Blanks inside an item stay, as folder names may contain them.
std::vector<std::string> ListOf(std::string_view text) {
    std::vector<std::string> items;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        std::string item(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        item.erase(0, item.find_first_not_of(" \t\""));
        // If nothing is left, find_last_not_of returns npos, and npos + 1 wraps to 0, which is a
        // valid position in an empty string.
        item.erase(item.find_last_not_of(" \t\"") + 1);
        if (!item.empty()) items.push_back(item);
        if (comma == std::string_view::npos) return items;
        from = comma + 1;
    }
}

// Folders as Windows compares them: letter case and a closing backslash do not count.
std::string FolderKey(std::string folder) {
    for (char& c : folder) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (folder.size() > 3 && folder.back() == '\\') folder.pop_back();
    return folder;
}

}  // namespace

// Judges from the service's command line whether the textfile collector is turned on and whether
// its folders include Vantrel's. The two are tested separately, so both may be reported. Nothing
// here goes beyond a Note, so this rule does not affect the exit code.
std::vector<StationFinding> TextfileCollectorRule(const Reading<ExporterState>& exporter) {
    const std::string whether = "whether windows_exporter's textfile collector reads Vantrel's folder";
    const std::string see = "; monitoring.md says how";
    if (!exporter.value) return {CannotTell("textfile-collector", whether, exporter.unreadable)};
    const ExporterState& e = *exporter.value;
    const std::string effect = "the plant's Prometheus does not see this station's vantrel.prom and vantrelwatch.prom";
    if (!e.installed)
        return {{Severity::Note, "textfile-collector", "no windows_exporter service is installed",
                 "if the plant watches its computers with Prometheus, " + effect,
                 "install windows_exporter with its textfile collector on " + e.folder + see}};
    const std::vector<std::string> args = Arguments(e.commandLine);
    const auto enabled = Flag(args, "--collectors.enabled");
    auto directories = Flag(args, "--collector.textfile.directories");
    if (!directories) directories = Flag(args, "--collector.textfile.directory");  // older versions
    // A configuration file matters only when the command line leaves one of the two options open;
    // with both given, the command line is judged by itself. The file's contents are not looked
    // at, so the answer is a request to check them.
    if ((!enabled || !directories) && Flag(args, "--config.file"))
        return {CannotTell("textfile-collector", whether,
                           "windows_exporter takes its settings from " + *Flag(args, "--config.file"),
                           "see that its collectors include textfile and its textfile directories " + e.folder)};
    const std::string service = "windows_exporter's service (" + e.commandLine + ")";
    const std::string fix = "add --collectors.enabled with textfile among them and --collector.textfile.directories \"" +
                            e.folder + "\" to its command line" + see;
    std::vector<StationFinding> findings;
    const std::vector<std::string> collectors = enabled ? ListOf(*enabled) : std::vector<std::string>{};
    if (!enabled)
        findings.push_back({Severity::Note, "textfile-collector",
                            service + " does not turn on the textfile collector with --collectors.enabled, "
                                      "which recent versions leave off",
                            effect, fix});
    else if (std::find(collectors.begin(), collectors.end(), "textfile") == collectors.end())
        findings.push_back({Severity::Note, "textfile-collector",
                            service + " leaves the textfile collector out of --collectors.enabled", effect, fix});
    bool reads = false;
    // One matching folder among several is enough. Without the option the list is empty and reads
    // stays false, and the message then names the exporter's own default folder.
    for (const std::string& d : directories ? ListOf(*directories) : std::vector<std::string>{})
        reads = reads || FolderKey(d) == FolderKey(e.folder);
    if (!reads)
        findings.push_back({Severity::Note, "textfile-collector",
                            service + (directories ? " reads the textfile folders " + *directories + ", not "
                                                   : " reads only its own textfile_inputs folder, not ") +
                                e.folder,
                            effect, fix});
    return findings;
}

// Runs every rule whatever the others found. The list in braces is evaluated from left to right,
// so the findings come in the order in which the rules stand here and not by severity. vantrelRuns
// carries a fact from the watchdog reading over to SerialPortRule, which needs it to judge who may
// be holding the port.
StationReport CheckStation(const StationReading& reading, const StationSettings& settings) {
    StationReport report;
    report.computer = reading.computer;
    report.fileName = settings.fileName;
    report.reading = reading;
    const bool vantrelRuns = reading.watchdog.value && !reading.watchdog.value->vantrel.empty();
    for (auto&& part : {ScreenLockRule(reading.screenLock), SleepRule(reading.power), AutoLogonRule(reading.logon),
                        DisplayScaleRule(reading.display, settings),
                        SerialPortRule(reading.serial, settings, vantrelRuns),
                        LatencyTimerRule(reading.adapters, settings), HostElevatedRule(reading.rights),
                        WatchdogRule(reading.watchdog), HostTopmostRule(reading.topmost),
                        TextfileCollectorRule(reading.exporter)})
        report.findings.insert(report.findings.end(), part.begin(), part.end());
    return report;
}

// The worst finding decides: 2 for an Error, 1 for a Warning, and 0 when there are only Notes or
// nothing at all. An Error ends the search, while a Warning is only remembered, because an Error
// may still follow.
int ExitCode(const StationReport& report) {
    int code = 0;
    for (const StationFinding& f : report.findings) {
        if (f.severity == Severity::Error) return 2;
        if (f.severity == Severity::Warning) code = 1;
    }
    return code;
}

// The reason must not be empty: the rules recognise an unreadable file by a non-empty unreadable.
// With an empty one, SerialPortRule would take the file as read and complain about its CP instead.
StationSettings StationSettingsUnreadable(std::string_view fileName, std::string_view reason) {
    StationSettings s;
    s.fileName = std::string(fileName);
    s.unreadable = std::string(reason);
    return s;
}

// Parses the file through MakeStationMap and takes over only what the rules and the point readings
// need. On an encoding fault or other damage it returns with just fileName and unreadable set, so
// that no rule judges settings that were only partly understood.
StationSettings StationSettingsOf(std::string_view fileName, std::string_view contents) {
    StationSettings s;
    s.fileName = std::string(fileName);
    const StationMap map = MakeStationMap(fileName, std::string(contents), "", ScreenSource{}, 96);
    const Summary& summary = map.report.summary;
    if (!summary.encodingFault.empty()) {
        s.unreadable = summary.encodingFault;
        return s;
    }
    if (!summary.damage.empty()) {
        s.unreadable = summary.damage;
        return s;
    }
    s.cp = summary.cp;
    s.port = summary.port;
    for (const MapOverlay& o : map.overlays) {
        // An overlay is taken over only if at least one of its settings has a line number above 0
        // and both its width and height are positive. One without an area covers nothing, so its
        // position is not worth judging.
        const bool given = std::any_of(o.settings.begin(), o.settings.end(),
                                       [](const SettingValue& v) { return v.line > 0; });
        if (given && o.twips.width > 0 && o.twips.height > 0)
            s.overlays.push_back({o.window, o.twips.left, o.twips.top, o.twips.width, o.twips.height});
    }
    auto point = [](Pixel p) { return " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")"; };
    // Clicks of a sequence are numbered from 1 so that they can be told apart in a finding: an
    // action named Next gives "Next click 2 (640, 480)" in a sequence and "Next (640, 480)"
    // otherwise.
    for (const MapAction& a : map.actions) {
        if (!a.given) continue;
        for (std::size_t i = 0; i < a.clicks.size(); ++i)
            s.points.push_back({a.sequence ? a.name + " click " + std::to_string(i + 1) + point(a.clicks[i])
                                           : a.name + point(a.clicks[i]),
                                a.clicks[i], true});
    }
    // The last field is false here and true for the clicks above, which is how watched points and
    // click points are told apart in the one list.
    for (const WatchedPoint& p : summary.points) s.points.push_back({p.name + point(p.at), p.at, false});
    return s;
}

}  // namespace korvane_check
