// vantrel.prom: what this Vantrel has done, in the Prometheus text format,
// for a textfile collector (windows_exporter's, the node exporter's) to hand
// to the plant's Prometheus. It is rewritten at every health tick and when
// the line is lost or found, by the health file's rule, so a reader never
// sees it half-written. A value that cannot be known is left out, never
// written as 0; the file's age tells that Vantrel stopped rewriting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record/counts.h"
#include "platform/platform.h"

namespace vantrel {

struct Vantrel;

inline constexpr const char* kMetricsFileName = "vantrel.prom";
// Not a *.prom name: a collector that lists the folder meanwhile skips it.
inline constexpr const char* kMetricsTempFileName = "vantrel.prom.tmp";

// What the counts are read against.
struct MetricsMoment {
    std::uint64_t tickMs = 0;
    bool lineOpen = false;
    std::optional<platform::PixelReadCosts> pixelReads = {};
    std::string_view version;
};

// The file's text: every family with its HELP and TYPE, ending in a line feed.
std::string FormatMetrics(const Counts& counts, const MetricsMoment& moment);

// Writes vantrel.prom now; a failed write leaves nothing behind and the next
// one tries again.
void WriteMetricsFile(Vantrel& v);

// Writes `contents` to `tempName` beside `name` and moves it over `name`, so
// a reader never sees the file empty or half-written; on failure nothing is
// left behind. False when it failed.
bool ReplaceWholeFile(platform::Platform& desktop, const char* name, const char* tempName,
                      std::string_view contents);

}  // namespace vantrel
