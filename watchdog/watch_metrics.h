// vantrelwatch.prom: what the watchdog has done, in the Prometheus text format, beside
// Vantrel's vantrel.prom for a textfile collector to read. A value it cannot know is left
// out, never written as 0. Portable, like the rest of its rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrelwatch {

struct Figures {
    std::string version;
    std::optional<std::int64_t> startedAtUnixMs;
    std::uint64_t restartsNotRewritten = 0;  // health.txt not rewritten for longer than the limit
    std::uint64_t restartsMissing = 0;       // health.txt missing for the grace time
    std::optional<std::int64_t> lastRestartUnixMs;
    std::optional<double> healthAgeSeconds;  // since health.txt's time stamp; none while missing
    std::uint64_t backoffMs = 0;             // added after the last restart of the row going on
    std::optional<unsigned long> ombrelExitCode;  // the last run's; none if it gave none
};

// The whole file, ending in a line feed.
std::string MetricsText(const Figures& f);

// The age of a file time stamp (100 ns since 1601, as the file system gives it) at nowUnixMs;
// a stamp from the future is 0 old.
double AgeSeconds(std::uint64_t fileTime, std::int64_t nowUnixMs);

}  // namespace vantrelwatch
