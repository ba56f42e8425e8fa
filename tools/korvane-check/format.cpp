// Printing a report for a person (compiler-style lines) or for a script (JSON).
#include <cstdio>
#include <string>

#include "serial/catalogue.h"
#include "tools/korvane-check/check.h"

namespace korvane_check {

// A NUL, a stray CR or a non-breaking space in the file shows up in the message.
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

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

namespace {

constexpr std::size_t kClicksShown = 20;

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

// Bytes that are not well-formed UTF-8 become the code point of the same
// number (as if Latin-1), so the output is always valid.
std::string Json(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8Length(text, i);
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        ++i;
        if (b == '"') out += "\\\"";
        else if (b == '\\') out += "\\\\";
        else if (b == '\n') out += "\\n";
        else if (b == '\r') out += "\\r";
        else if (b == '\t') out += "\\t";
        else if (b < 0x20 || n == 0) {
            char hex[7];
            std::snprintf(hex, sizeof hex, "\\u%04X", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out + "\"";
}

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::Error: return "error";
        case Severity::Warning: return "warning";
        case Severity::Note: return "note";
    }
    return "warning";
}

namespace {

struct Counts {
    std::size_t errors = 0, warnings = 0, notes = 0;
};

Counts Count(const Report& report) {
    Counts counts;
    for (const Finding& f : report.findings) {
        if (f.severity == Severity::Error) ++counts.errors;
        else if (f.severity == Severity::Warning) ++counts.warnings;
        else ++counts.notes;
    }
    return counts;
}

std::string Plural(std::size_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string PointText(Pixel p) {
    std::string text = "(";
    text += std::to_string(p.x);
    text += ", ";
    text += std::to_string(p.y);
    text += ")";
    return text;
}

// A value from the file, clipped and made printable.
std::string Quote(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string shown = Printable(text.substr(0, kShown));
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

void SummaryText(const Summary& s, std::string& out) {
    if (!s.openFailure.empty()) {
        out += "  start-up: Vantrel shows \"Cannot open korvane.ini: " + Printable(s.openFailure) +
               "\" and ends\n";
        return;
    }
    if (!s.damage.empty()) {
        out += "  start-up: Vantrel shows \"korvane.ini is damaged: " + Printable(s.damage) +
               "\" and ends; it reads nothing of the file, so nothing else is checked\n";
        return;
    }
    if (!s.encodingFault.empty()) {
        out += "  start-up: Vantrel shows \"Cannot open korvane.ini: " + Printable(s.encodingFault) +
               "\" and ends; it reads nothing of the file, so nothing else is checked\n";
        return;
    }
    if (s.starts)
        out += "  start-up: the file reads without faults\n";
    else
        out += "  start-up: Vantrel shows \"korvane.ini has faults, so Vantrel cannot start:\" with " +
               Plural(s.faults, "fault") + " and ends; the rest tells what the other items set\n";

    if (s.autoconn == 1 && s.port)
        out += "  serial port: COM" + std::to_string(*s.port) +
               " is opened at start-up (AUTOCONN 1) at 9600,n,8,1 and \"" +
               std::string(vantrel::catalogue::kPortOpened) + "\" is sent\n";
    else if (s.autoconn == 1)
        out += "  serial port: not opened, as CP " + Quote(s.cp) +
               " is no port number; the first message ends the program\n";
    else
        out += "  serial port: never opened (AUTOCONN " + std::to_string(s.autoconn) +
               "); the first message ends the program\n";

    out += "  modes: ";
    if (s.conf == vantrel::kConfCalibration)
        out += "calibration (CONF 101): frmMain is maximised and a click on it shows its coordinates";
    else if (s.conf == vantrel::kConfLiveReload)
        out += "live reload (CONF 102): the file is read again every second";
    else
        out += "neither calibration nor live reload (CONF " + std::to_string(s.conf) + ")";
    out += "; overlays at alpha " + std::to_string(s.alpha) + " of 255 (VERSION " +
           std::to_string(s.version) + ")\n";

    out += std::string("  frames: frame two ") + (s.frameTwo ? "in use" : "not in use") +
           ", frame three " + (s.frameThree ? "in use" : "not in use") + "\n";

    if (s.points.empty()) out += "  watch points: none configured\n";
    else out += "  watch points:\n";
    for (const WatchedPoint& p : s.points) {
        out += "    " + p.name + " " + PointText(p.at) + ":";
        for (std::size_t i = 0; i < p.colours.size(); ++i) {
            const ColourUse& c = p.colours[i];
            out += (i ? ", " : " ") + c.role + " " + c.key + " " +
                   (c.value ? Quote(*c.value) : std::string("not given"));
        }
        out += "\n";
    }
    if (!s.leftOut.empty()) {
        out += "  left out on purpose:";
        for (std::size_t i = 0; i < s.leftOut.size(); ++i) out += (i ? ", " : " ") + s.leftOut[i];
        out += "\n";
    }

    out += "  click sequences:";
    out += s.sequences.empty() ? " none given\n" : "\n";
    for (const SequenceUse& q : s.sequences) {
        out += "    " + q.key + ", code " + q.codes + ", clicks ";
        if (q.clicks.empty()) out += "nothing";
        for (std::size_t i = 0; i < q.clicks.size() && i < kClicksShown; ++i)
            out += (i ? ", " : "") + PointText(q.clicks[i]);
        if (q.clicks.size() > kClicksShown)
            out += " and " + std::to_string(q.clicks.size() - kClicksShown) + " more";
        if (q.skipped) out += "; " + Plural(q.skipped, "item") + " skipped";
        if (q.unclicked) out += "; last item " + Quote(*q.unclicked) + " not clicked";
        out += "\n";
    }
    if (!s.sequences.empty() && !s.sequencesNotGiven.empty()) {
        out += "    not given:";
        for (std::size_t i = 0; i < s.sequencesNotGiven.size(); ++i)
            out += (i ? ", " : " ") + s.sequencesNotGiven[i];
        out += "\n";
    }
    std::string longest = "no paced sequence clicks";
    for (const SequenceUse& q : s.sequences)
        if (q.key == s.longestHoldSequence) longest = q.key + "'s " + Plural(q.clicks.size(), "click");
    out += "  longest hold of the line: " + std::to_string(s.longestHoldMs) + " ms (" + longest +
           ", after a pass of reports), plus the pixel reads that --map measures on the station\n";
}

void SummaryJson(const Summary& s, std::string& out) {
    out += "{\"starts\":" + std::string(s.starts ? "true" : "false");
    if (!s.openFailure.empty()) {
        out += ",\"openFailure\":" + Json(s.openFailure) + "}";
        return;
    }
    if (!s.encodingFault.empty()) {
        out += ",\"encoding\":" + Json(s.encodingFault) + "}";
        return;
    }
    if (!s.damage.empty()) {
        out += ",\"damaged\":" + Json(s.damage) + "}";
        return;
    }
    out += ",\"faults\":" + std::to_string(s.faults);
    out += ",\"port\":{\"autoconn\":" + std::to_string(s.autoconn) + ",\"cp\":" + Json(s.cp) +
           ",\"number\":" + (s.port ? std::to_string(*s.port) : std::string("null")) +
           ",\"opensAtStartUp\":" + (s.autoconn == 1 && s.port ? "true" : "false") + "}";
    out += ",\"modes\":{\"conf\":" + std::to_string(s.conf) +
           ",\"calibration\":" + (s.conf == vantrel::kConfCalibration ? "true" : "false") +
           ",\"liveReload\":" + (s.conf == vantrel::kConfLiveReload ? "true" : "false") +
           ",\"version\":" + std::to_string(s.version) + ",\"alpha\":" + std::to_string(s.alpha) + "}";
    out += std::string(",\"frames\":{\"two\":") + (s.frameTwo ? "true" : "false") +
           ",\"three\":" + (s.frameThree ? "true" : "false") + "}";
    out += ",\"watchPoints\":[";
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        const WatchedPoint& p = s.points[i];
        out += (i ? ",{" : "{") + std::string("\"name\":") + Json(p.name) +
               ",\"x\":" + std::to_string(p.at.x) + ",\"y\":" + std::to_string(p.at.y) +
               ",\"colours\":[";
        for (std::size_t k = 0; k < p.colours.size(); ++k) {
            const ColourUse& c = p.colours[k];
            out += (k ? ",{" : "{") + std::string("\"role\":") + Json(c.role) + ",\"key\":" +
                   Json(c.key) + ",\"value\":" + (c.value ? Json(*c.value) : std::string("null")) +
                   "}";
        }
        out += "]}";
    }
    out += "],\"sequences\":[";
    for (std::size_t i = 0; i < s.sequences.size(); ++i) {
        const SequenceUse& q = s.sequences[i];
        out += (i ? ",{" : "{") + std::string("\"key\":") + Json(q.key) + ",\"codes\":" +
               Json(q.codes) + ",\"line\":" + std::to_string(q.line) + ",\"clicks\":[";
        for (std::size_t k = 0; k < q.clicks.size(); ++k)
            out += (k ? ",[" : "[") + std::to_string(q.clicks[k].x) + "," +
                   std::to_string(q.clicks[k].y) + "]";
        out += "],\"skipped\":" + std::to_string(q.skipped) +
               ",\"unclicked\":" + (q.unclicked ? Json(*q.unclicked) : std::string("null")) + "}";
    }
    out += "],\"sequencesNotGiven\":[";
    for (std::size_t i = 0; i < s.sequencesNotGiven.size(); ++i)
        out += (i ? "," : "") + Json(s.sequencesNotGiven[i]);
    out += "],\"longestHoldMs\":" + std::to_string(s.longestHoldMs) + ",\"leftOut\":[";
    for (std::size_t i = 0; i < s.leftOut.size(); ++i) out += (i ? "," : "") + Json(s.leftOut[i]);
    out += "]}";
}

}  // namespace

std::string FormatText(const Report& report) {
    const std::string file = Printable(report.fileName);
    std::string out;
    for (const Finding& f : report.findings) {
        out += file;
        if (f.line > 0) {
            out += ':';
            out += std::to_string(f.line);
        }
        out += std::string(": ") + SeverityName(f.severity) + ": " + Printable(f.message) + "\n";
    }
    if (!report.findings.empty()) out += "\n";
    out += "What Vantrel will do with " + file + ":\n";
    SummaryText(report.summary, out);
    const Counts counts = Count(report);
    out += Plural(counts.errors, "error") + ", " + Plural(counts.warnings, "warning") + ", " +
           Plural(counts.notes, "note") + "\n";
    return out;
}

std::string FormatJson(const Report& report) {
    const Counts counts = Count(report);
    std::string out = "{\"file\":" + Json(report.fileName) +
                      ",\"exitCode\":" + std::to_string(ExitCode(report)) +
                      ",\"counts\":{\"errors\":" + std::to_string(counts.errors) +
                      ",\"warnings\":" + std::to_string(counts.warnings) +
                      ",\"notes\":" + std::to_string(counts.notes) + "},\"findings\":[";
    for (std::size_t i = 0; i < report.findings.size(); ++i) {
        const Finding& f = report.findings[i];
        out += (i ? ",{" : "{") + std::string("\"line\":") + std::to_string(f.line) +
               ",\"severity\":\"" + SeverityName(f.severity) + "\",\"code\":" + Json(f.code) +
               ",\"message\":" + Json(f.message) + "}";
    }
    out += "],\"summary\":";
    SummaryJson(report.summary, out);
    out += "}\n";
    return out;
}

}  // namespace korvane_check
