#include "core/handlers/health.h"

#include <cmath>
#include <string>

#include "core/record/metrics.h"
#include "core/record/vantrel.h"

namespace vantrel {

void onTimerWatchdogTick(Vantrel& v) {
    platform::Platform& desktop = v.desktop;
    desktop.randomize();
    // In double: r just below 1 times 1000 would round up to 1000 in single
    // precision and give 1001.
    double r = desktop.rnd();
    int n = static_cast<int>(std::floor(r * 1000.0 + 1.0));
    if (n < 1) n = 1;
    if (n > 1000) n = 1000;

    // Written beside the file and moved over it, so a reader never sees it
    // empty or half-written; a failed write is tried again next tick.
    ReplaceWholeFile(desktop, kHealthFileName, kHealthTempFileName, std::to_string(n) + "\r\n");
    // vantrel.prom beside it, by the same rule, so the plant's Prometheus sees
    // the station without anyone walking to it; the line's loss and return
    // rewrite it too, so a scrape learns of them within its interval.
    WriteMetricsFile(v);
}

}  // namespace vantrel
