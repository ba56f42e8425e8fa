#include "core/record/metrics.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/record/vantrel.h"

namespace vantrel {
namespace {

std::string Number(double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

std::string Seconds(std::uint64_t ms) { return Number(static_cast<double>(ms) / 1000.0); }

// To a tenth of a microsecond, so a measurement reads as it was taken, not as its binary double.
std::string FineSeconds(double seconds) { return Number(std::round(seconds * 1e7) / 1e7); }

// Label values are quoted; a backslash, a quote and a line feed are escaped.
std::string Quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "\"";
}

class Exposition {
public:
    // A family's samples follow until the next family; one with none is left out whole.
    void family(std::string_view name, std::string_view type, std::string_view help) {
        flush();
        name_ = name;
        head_ = "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
                std::string(name) + " " + std::string(type) + "\n";
    }
    void sample(const std::string& value) { samples_ += name_ + " " + value + "\n"; }
    void sample(std::string_view label, std::string_view labelValue, const std::string& value) {
        samples_ += name_ + "{" + std::string(label) + "=" + Quoted(labelValue) + "} " + value + "\n";
    }
    void samples(std::string_view label, const CountsBy& counts) {
        for (const auto& [key, count] : counts) sample(label, key, std::to_string(count));
    }
    std::string text() {
        flush();
        return out_;
    }

private:
    void flush() {
        if (!samples_.empty()) out_ += head_ + samples_;
        samples_.clear();
    }
    std::string name_, head_, samples_, out_;
};

}  // namespace

std::string FormatMetrics(const Counts& c, const MetricsMoment& m) {
    Exposition e;
    auto since = [&m](std::optional<std::uint64_t> from) {
        return from && m.tickMs > *from ? m.tickMs - *from : 0;
    };

    e.family("vantrel_build_info", "gauge", "Vantrel's version, in the label; always 1.");
    if (!m.version.empty()) e.sample("version", m.version, "1");
    e.family("vantrel_start_time_seconds", "gauge",
             "When this Vantrel started, in seconds since 1970-01-01 00:00 UTC.");
    if (c.startedAtUnixMs) e.sample(Seconds(static_cast<std::uint64_t>(*c.startedAtUnixMs)));

    e.family("vantrel_serial_line_open", "gauge",
             "1 while the serial line to the controller is open, 0 while it is lost or closed.");
    e.sample(m.lineOpen ? "1" : "0");
    e.family("vantrel_serial_reopens_total", "counter",
             "Times a lost serial line was opened again.");
    e.sample(std::to_string(c.lineReopens));
    e.family("vantrel_serial_line_lost_seconds_total", "counter",
             "Seconds the serial line was lost, in all, the loss going on included.");
    e.sample(Seconds(c.lineLostMs + since(c.lineLostSince)));

    e.family("vantrel_heartbeats_total", "counter", "Heartbeats \"00\" received from the controller.");
    e.sample(std::to_string(c.heartbeats));
    e.family("vantrel_heartbeat_age_seconds", "gauge",
             "Seconds since the last heartbeat; left out until the first.");
    if (c.lastHeartbeatAt) e.sample(Seconds(since(c.lastHeartbeatAt)));

    e.family("vantrel_reports_sent_total", "counter",
             "Texts written to the controller, by text.");
    e.samples("text", c.textsSent);
    e.family("vantrel_reports_unsent_total", "counter",
             "Reports not sent because the serial line was lost, by text.");
    e.samples("text", c.textsHeld);
    e.family("vantrel_codes_total", "counter", "Command codes acted on, by code.");
    e.samples("code", c.codesActed);
    e.family("vantrel_serial_bytes_without_code_total", "counter",
             "Bytes received that made no command code.");
    e.sample(std::to_string(c.bytesWithoutCode));

    e.family("vantrel_clicks_total", "counter",
             "Clicks made on the host screen by command codes' actions.");
    e.sample(std::to_string(c.clicks));
    e.family("vantrel_overlay_clicks_total", "counter",
             "Clicks on the overlays, by what was done with them: relayed to the controller, "
             "or passed through to what lies beneath.");
    e.sample("handling", "relayed", std::to_string(c.overlayClicksRelayed));
    e.sample("handling", "passed", std::to_string(c.overlayClicksPassed));
    e.family("vantrel_message_boxes_total", "counter", "Message boxes shown, by kind.");
    e.samples("kind", c.messageBoxes);

    e.family("vantrel_screen_unreadable_seconds_total", "counter",
             "Seconds the watchers found the screen unreadable, in all (a locked station, a "
             "disconnected session).");
    e.sample(Seconds(c.screenUnreadableMs + since(c.screenUnreadableSince)));
    e.family("vantrel_pixel_read_way", "gauge",
             "1 for the way the watchers' pixel reads are served: one GetPixel a point, or one "
             "capture of their area; left out until measured.");
    if (m.pixelReads) {
        e.sample("way", "get_pixel", m.pixelReads->capture ? "0" : "1");
        e.sample("way", "capture", m.pixelReads->capture ? "1" : "0");
    }
    e.family("vantrel_pixel_read_tick_seconds", "gauge",
             "What one watcher tick's pixel reads cost each way, at the last measurement.");
    if (m.pixelReads) {
        e.sample("way", "get_pixel", FineSeconds(m.pixelReads->pointByPointSeconds));
        if (m.pixelReads->captureSeconds)
            e.sample("way", "capture", FineSeconds(*m.pixelReads->captureSeconds));
    }

    e.family("vantrel_settings_reload_timestamp_seconds", "gauge",
             "When live reload last found korvane.ini changed, in seconds since 1970-01-01 "
             "00:00 UTC; left out until it did.");
    if (c.reloadedAtUnixMs) e.sample(Seconds(static_cast<std::uint64_t>(*c.reloadedAtUnixMs)));
    e.family("vantrel_settings_reload_refused", "gauge",
             "1 when that changed korvane.ini was refused for its faults, 0 when it was taken.");
    if (c.reloadedAtUnixMs) e.sample(c.reloadRefused ? "1" : "0");
    return e.text();
}

bool ReplaceWholeFile(platform::Platform& desktop, const char* name, const char* tempName,
                      std::string_view contents) {
    if (desktop.writeFile(tempName, contents).ok && desktop.replaceFile(tempName, name).ok)
        return true;
    desktop.removeFile(tempName);
    return false;
}

void WriteMetricsFile(Vantrel& v) {
    MetricsMoment moment;
    moment.tickMs = v.desktop.tickCountMs();
    moment.lineOpen = v.MSComm1.portOpen();
    moment.pixelReads = v.desktop.pixelReadCosts();
    moment.version = VANTREL_VERSION_TEXT;
    ReplaceWholeFile(v.desktop, kMetricsFileName, kMetricsTempFileName,
                     FormatMetrics(v.counts, moment));
}

}  // namespace vantrel
