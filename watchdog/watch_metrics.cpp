#include "watch_metrics.h"

#include <charconv>

namespace vantrelwatch {
namespace {

std::string Number(double value) {
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("NaN");
}

std::string Seconds(std::int64_t ms) { return Number(static_cast<double>(ms) / 1000.0); }

void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string MetricsText(const Figures& f) {
    std::string out;
    Family(out, "vantrelwatch_build_info", "gauge", "VantrelWatch's version, in the label; always 1.");
    out += "vantrelwatch_build_info{version=\"" + f.version + "\"} 1\n";
    if (f.startedAtUnixMs) {
        Family(out, "vantrelwatch_start_time_seconds", "gauge",
               "When this VantrelWatch started, in seconds since 1970-01-01 00:00 UTC.");
        out += "vantrelwatch_start_time_seconds " + Seconds(*f.startedAtUnixMs) + "\n";
    }
    Family(out, "vantrelwatch_restarts_total", "counter",
           "Times Ombrel was run to restart Vantrel, by cause: health.txt not rewritten for longer "
           "than the limit, or missing.");
    out += "vantrelwatch_restarts_total{cause=\"not_rewritten\"} " + std::to_string(f.restartsNotRewritten) + "\n";
    out += "vantrelwatch_restarts_total{cause=\"missing\"} " + std::to_string(f.restartsMissing) + "\n";
    if (f.lastRestartUnixMs) {
        Family(out, "vantrelwatch_last_restart_timestamp_seconds", "gauge",
               "When Ombrel was last run, in seconds since 1970-01-01 00:00 UTC.");
        out += "vantrelwatch_last_restart_timestamp_seconds " + Seconds(*f.lastRestartUnixMs) + "\n";
    }
    if (f.healthAgeSeconds) {
        Family(out, "vantrelwatch_health_file_age_seconds", "gauge",
               "Seconds since health.txt's time stamp, at the watchdog's last look; left out while "
               "it is missing.");
        out += "vantrelwatch_health_file_age_seconds " + Number(*f.healthAgeSeconds) + "\n";
    }
    Family(out, "vantrelwatch_backoff_seconds", "gauge",
           "The back-off added to the grace time after the last restart of the row of restarts "
           "going on; 0 when none.");
    out += "vantrelwatch_backoff_seconds " + Seconds(static_cast<std::int64_t>(f.backoffMs)) + "\n";
    if (f.ombrelExitCode) {
        Family(out, "vantrelwatch_ombrel_exit_code", "gauge",
               "Ombrel's exit code at its last run: 0 restarted, 1 a running Vantrel could not be "
               "ended, 2 Vantrel.exe not found or not started.");
        out += "vantrelwatch_ombrel_exit_code " + std::to_string(*f.ombrelExitCode) + "\n";
    }
    return out;
}

double AgeSeconds(std::uint64_t fileTime, std::int64_t nowUnixMs) {
    constexpr std::int64_t k1601To1970 = 116444736000000000;  // in 100 ns
    const std::int64_t stampMs = (static_cast<std::int64_t>(fileTime) - k1601To1970) / 10000;
    return nowUnixMs > stampMs ? static_cast<double>(nowUnixMs - stampMs) / 1000.0 : 0.0;
}

}  // namespace vantrelwatch
