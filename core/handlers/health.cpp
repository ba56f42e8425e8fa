#include "core/handlers/health.h"

#include <cmath>
#include <string>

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
    std::string line = std::to_string(n) + "\r\n";
    if (!desktop.writeFile(kHealthTempFileName, line).ok ||
        !desktop.replaceFile(kHealthTempFileName, kHealthFileName).ok) {
        desktop.removeFile(kHealthTempFileName);
    }
}

}  // namespace vantrel
