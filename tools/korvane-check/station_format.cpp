// The station's findings and readings for a person, a script and the map's page.
#include <string>

#include "tools/korvane-check/station.h"

namespace korvane_check {
namespace {

// Pluralises with a bare "s", so it suits only words that take one: 1 gives "1 error", 0 gives "0
// errors".
std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The quotes keep a value that is present but empty apart from one that is absent: the first shows
// as a pair of quotes, the second as the bare words not set.
std::string Value(const RegistryText& v) { return v.present ? "\"" + v.text + "\"" : std::string("not set"); }

// An empty list gives empty text, so the callers test for that first and write "does not run"
// instead. Pids 412 and 980 give "412, 980".
std::string Pids(const std::vector<unsigned long>& pids) {
    std::string text;
    for (unsigned long pid : pids) text += (text.empty() ? "" : ", ") + std::to_string(pid);
    return text;
}

// The account is a reading of its own inside the logon state, so it can fail while the Winlogon
// values beside it were read; the logon line then still shows those and ends with this reason.
std::string RunsAs(const Reading<std::string>& user) {
    return user.value ? "korvane-check runs as \"" + *user.value + "\""
                      : "the account korvane-check runs as cannot be read: " + user.unreadable;
}

// The switch has no default label, so a compiler can warn when a new PortProbe value is not
// handled here.
const char* ProbeName(PortProbe probe) {
    switch (probe) {
        case PortProbe::Free: return "free";
        case PortProbe::InUse: return "held open";
        case PortProbe::NotFound: return "not found";
        case PortProbe::Failed: return "cannot be opened";
    }
    // Reached only by a value that is none of the enumerators; it reads the same as Failed.
    return "cannot be opened";
}

// One line a thing read, each saying it could not be read where it could not.
std::vector<std::pair<std::string, std::string>> Readings(const StationReading& r) {
    // A list of pairs and not a map: labels repeat (each watchdog.log line carries the same one),
    // and the order of pushing is the order in the text, the JSON and the page. The values are
    // left unescaped here, because each of the three formatters applies its own escaping
    // (Printable, Json or Html); escaping here as well would do it twice.
    std::vector<std::pair<std::string, std::string>> lines;
    // Serves both the user's key and the policy's, so the two lines name the same four values in
    // the same order and can be compared by eye.
    auto savers = [](const Reading<ScreenSaverValues>& v) {
        if (!v.value) return "cannot be read: " + v.unreadable;
        return "ScreenSaveActive " + Value(v.value->active) + ", ScreenSaverIsSecure " + Value(v.value->secure) +
               ", ScreenSaveTimeOut " + Value(v.value->timeout) + ", SCRNSAVE.EXE " + Value(v.value->program);
    };
    // Readings are nested: the outer one covers the whole check, the inner ones a single key or
    // value. An inner failure spoils only its own line; an outer one replaces all three lines with
    // one.
    if (r.screenLock.value) {
        lines.push_back({"screen saver", savers(r.screenLock.value->user)});
        lines.push_back({"screen saver by policy", savers(r.screenLock.value->policy)});
        const auto& limit = r.screenLock.value->inactivityLimit;
        lines.push_back({"inactivity lock by policy",
                         limit.value ? "InactivityTimeoutSecs " + Value(*limit.value) : "cannot be read: " + limit.unreadable});
    } else {
        lines.push_back({"screen saver", "cannot be read: " + r.screenLock.unreadable});
    }
    // Zero is printed as it was read, and the closing "(0: never)" explains it: "sleep after 0 s"
    // means that the plan does not put the computer to sleep.
    lines.push_back({"power", r.power.value ? "plan \"" + r.power.value->plan + "\", on mains power sleep after " +
                                                  std::to_string(r.power.value->sleepS) + " s, hibernate after " +
                                                  std::to_string(r.power.value->hibernateS) + " s (0: never)"
                                            : "cannot be read: " + r.power.unreadable});
    lines.push_back({"logon", r.logon.value ? "AutoAdminLogon " + Value(r.logon.value->autoAdminLogon) +
                                                  ", DefaultUserName " + Value(r.logon.value->defaultUserName) +
                                                  ", AutoLogonCount " + Value(r.logon.value->autoLogonCount) +
                                                  "; " + RunsAs(r.logon.value->currentUser)
                                            : "cannot be read: " + r.logon.unreadable});
    if (r.display.value) {
        std::string text = "Vantrel converts twips at " + std::to_string(r.display.value->vantrelDpi) + " DPI";
        // Monitors are numbered from 1 in list order. ReadDisplay sorts the primary monitor to the
        // front, so that one normally appears as monitor 1.
        int n = 0;
        for (const Monitor& m : r.display.value->monitors)
            text += "; monitor " + std::to_string(++n) + (m.primary ? " (primary)" : "") + " at " +
                    std::to_string(m.left) + ", " + std::to_string(m.top) + ", " + std::to_string(m.width) + " x " +
                    std::to_string(m.height) + ", " + std::to_string(m.dpi) + " DPI";
        // Without per-monitor scales the reader gave each monitor Vantrel's own DPI, so equal
        // figures say nothing about the screens; the note tells the reader of the report why they
        // agree.
        if (!r.display.value->perMonitorScales) text += " (one scale for every monitor on this Windows)";
        lines.push_back({"displays", text});
    } else {
        lines.push_back({"displays", "cannot be read: " + r.display.unreadable});
    }
    if (r.serial.value) {
        const SerialState& s = *r.serial.value;
        std::string ports;
        // Settles the two cases without names, unreadable and empty. The loop below then adds
        // nothing, and it fills the text only when there are names.
        if (!s.ports.value) ports = "cannot be read: " + s.ports.unreadable;
        else if (s.ports.value->empty()) ports = "none";
        // The test of ports.value stands in the loop condition, ahead of the size, so an
        // unreadable list is not dereferenced.
        for (std::size_t i = 0; s.ports.value && i < s.ports.value->size(); ++i)
            ports += (i ? ", " : "") + (*s.ports.value)[i];
        // ReadSerial stores the system's text only for a probe that ended as Failed, so the
        // brackets are left out for a port that is free, held open or not found.
        lines.push_back({"serial ports", ports + "; CP's port " + ProbeName(s.probe) +
                                             (s.probeError.empty() ? "" : " (" + s.probeError + ")")});
    } else {
        lines.push_back({"serial ports", "cannot be read: " + r.serial.unreadable});
    }
    if (r.adapters.value) {
        // The sentence is chosen only for an empty list, where the loop adds nothing. Otherwise
        // the text starts empty, which is also how the loop knows to put no "; " before the first
        // adapter.
        std::string text = r.adapters.value->empty() ? "no USB adapter publishes a latency timer for CP's port" : "";
        for (const AdapterTimer& a : *r.adapters.value)
            text += (text.empty() ? "" : "; ") + a.device + " LatencyTimer " + std::to_string(a.latencyMs);
        lines.push_back({"serial adapter", text});
    } else {
        lines.push_back({"serial adapter", "cannot be read: " + r.adapters.unreadable});
    }
    if (r.rights.value) {
        const RightsState& rs = *r.rights.value;
        lines.push_back({"korvane-check's rights", rs.own.value ? IntegrityName(*rs.own.value) : "cannot be read: " + rs.own.unreadable});
        // Neither a value nor a reason means that no Vantrel.exe was running. The line is then
        // left out, since "cannot be read: " with nothing after it would report a failure that did
        // not happen.
        if (rs.vantrel.value || !rs.vantrel.unreadable.empty())
            lines.push_back({"Vantrel.exe's rights", rs.vantrel.value ? IntegrityName(*rs.vantrel.value)
                                                                      : "cannot be read: " + rs.vantrel.unreadable});
        // One line a point, in the order of the settings. Without a window the process fields hold
        // only their defaults and are not shown; with one, unreadable rights replace only the
        // level, and the process name still appears.
        for (const WindowOwner& o : rs.owners)
            lines.push_back({"window at " + o.what,
                             !o.window ? std::string("none")
                                       : o.process + " (process " + std::to_string(o.pid) + "), " +
                                             (o.integrity.value ? IntegrityName(*o.integrity.value)
                                                                : "rights cannot be read: " + o.integrity.unreadable)});
    } else {
        lines.push_back({"windows at the points", "cannot be read: " + r.rights.unreadable});
    }
    if (r.topmost.value) {
        const TopmostState& t = *r.topmost.value;
        if (t.windows.empty())
            lines.push_back({"topmost windows over the overlays", "none"});
        // The percentage counts looks, not measured time: a window in front at 3 of 4 looks shows
        // 75 %, whatever time passed between them.
        for (const TopmostWindow& w : t.windows)
            lines.push_back({"topmost window over the overlays",
                             w.process + " (process " + std::to_string(w.pid) + ") \"" + w.title + "\", in front " +
                                 std::to_string(w.inFrontPercent) + " % of " + std::to_string(t.watchedMs) +
                                 " ms, came back in front " + std::to_string(w.cameInFront) + " times"});
    } else {
        lines.push_back({"topmost windows over the overlays", "cannot be read: " + r.topmost.unreadable});
    }
    if (r.watchdog.value) {
        const WatchdogState& w = *r.watchdog.value;
        // Several processes of one name are all listed, as in "runs (process 412, 980)", so a
        // second copy of Vantrel.exe can be seen here.
        lines.push_back({"processes", std::string("Vantrel.exe ") +
                                          (w.vantrel.empty() ? "does not run" : "runs (process " + Pids(w.vantrel) + ")") +
                                          ", VantrelWatch.exe " +
                                          (w.vantrelWatch.empty() ? "does not run"
                                                                  : "runs (process " + Pids(w.vantrelWatch) + ")")});
        lines.push_back({"health.txt", w.healthAgeS.value ? "last rewritten " + std::to_string(*w.healthAgeS.value) + " s ago"
                                                          : "cannot be read: " + w.healthAgeS.unreadable});
        // ReadWatchdog gives a reason whenever the tail is empty, for a log that cannot be opened
        // and for an empty one, so this line does not end in a bare colon. Otherwise the lines
        // follow oldest first.
        if (w.logTail.empty()) lines.push_back({"watchdog.log", "cannot be read: " + w.logUnreadable});
        for (const std::string& line : w.logTail) lines.push_back({"watchdog.log", line});
    } else {
        lines.push_back({"processes", "cannot be read: " + r.watchdog.unreadable});
    }
    if (r.exporter.value)
        lines.push_back({"windows_exporter", r.exporter.value->installed ? r.exporter.value->commandLine
                                                                         : std::string("not installed")});
    else
        lines.push_back({"windows_exporter", "cannot be read: " + r.exporter.unreadable});
    return lines;
}

struct Counts {
    std::size_t errors = 0, warnings = 0, notes = 0;
};
// Whatever is neither an error nor a warning counts as a note, so the three counts add up to the
// number of findings. A new severity would be counted as a note until it gets a branch here.
Counts Count(const StationReport& report) {
    Counts c;
    for (const StationFinding& f : report.findings) {
        if (f.severity == Severity::Error) ++c.errors;
        else if (f.severity == Severity::Warning) ++c.warnings;
        else ++c.notes;
    }
    return c;
}

}  // namespace

std::string FormatStationText(const StationReport& report) {
    const std::string where = "station " + Printable(report.computer);
    std::string out;
    for (const StationFinding& f : report.findings)
        out += where + ": " + SeverityName(f.severity) + ": " + Printable(f.what) + "; " + Printable(f.effect) +
               ". Fix: " + Printable(f.fix) + ". [" + f.code + "]\n";
    // The blank line parts the findings from the readings; without findings the text starts
    // directly with what was read.
    if (!report.findings.empty()) out += "\n";
    out += "What korvane-check read on " + where + " for " + Printable(report.fileName) + ":\n";
    for (const auto& [what, value] : Readings(report.reading)) out += "  " + what + ": " + Printable(value) + "\n";
    const Counts c = Count(report);
    // Zero counts are written too, so the last line has the same shape on each run, as in "0
    // errors, 2 warnings, 1 note".
    out += Plural(c.errors, "error") + ", " + Plural(c.warnings, "warning") + ", " + Plural(c.notes, "note") + "\n";
    return out;
}

// The JSON is put together by hand. Json() has to supply the quotes around a text, as none are
// written here, while SeverityName goes between literal quotes unescaped and so must stay a plain
// word. The exit code comes from ExitCode, so a script finds in the output the same verdict that
// function gives.
std::string FormatStationJson(const StationReport& report) {
    const Counts c = Count(report);
    std::string out = "{\"station\":" + Json(report.computer) + ",\"file\":" + Json(report.fileName) +
                      ",\"exitCode\":" + std::to_string(ExitCode(report)) + ",\"counts\":{\"errors\":" +
                      std::to_string(c.errors) + ",\"warnings\":" + std::to_string(c.warnings) +
                      ",\"notes\":" + std::to_string(c.notes) + "},\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const StationFinding& f = report.findings[i];
        // The comma goes before each element but the first, because JSON allows none after the
        // last. It is wrapped in std::string since two character pointers cannot be added.
        // "message" repeats "what" and "effect" joined, for a consumer that shows a single text.
        out += std::string(i ? "," : "") + "{\"severity\":\"" + SeverityName(f.severity) + "\",\"code\":" +
               Json(f.code) + ",\"message\":" + Json(f.what + "; " + f.effect) + ",\"what\":" + Json(f.what) +
               ",\"effect\":" + Json(f.effect) + ",\"fix\":" + Json(f.fix) + "}";
    }
    out += "],\"read\":[";
    // Kept in a variable because each call of Readings builds the whole list anew, and the loop
    // needs both its size and its elements.
    const auto lines = Readings(report.reading);
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += std::string(i ? "," : "") + "{\"what\":" + Json(lines[i].first) + ",\"value\":" + Json(lines[i].second) + "}";
    out += "]}\n";
    return out;
}

// Returns a fragment to be placed in a page, not a page of its own. The severity name is also the
// class of its table row, so changing a name also changes which style rules match.
std::string StationHtmlSection(const StationReport& report) {
    std::string out = "<section id=\"station\"><h2>The station: " + Html(report.computer) + "</h2>\n";
    // The findings table is opened here and closed after the loop under the same condition; the
    // two tests must stay alike or the tags no longer match.
    if (report.findings.empty()) out += "<p>No finding.</p>\n";
    else out += "<table><tr><th></th><th>code</th><th>what is wrong</th><th>what it does</th><th>the fix</th></tr>\n";
    for (const StationFinding& f : report.findings)
        out += std::string("<tr class=\"") + SeverityName(f.severity) + "\"><td>" + SeverityName(f.severity) +
               "</td><td><code>" + Html(f.code) + "</code></td><td>" + Html(f.what) + "</td><td>" + Html(f.effect) +
               "</td><td>" + Html(f.fix) + "</td></tr>\n";
    if (!report.findings.empty()) out += "</table>\n";
    // The readings follow even when nothing was found, so the page still shows what the verdict
    // rests on.
    out += "<table><tr><th>read</th><th></th></tr>\n";
    for (const auto& [what, value] : Readings(report.reading))
        out += "<tr><td>" + Html(what) + "</td><td>" + Html(value) + "</td></tr>\n";
    out += "</table></section>\n";
    return out;
}

}  // namespace korvane_check
