#include "core/record/counts.h"

#include <utility>

namespace vantrel {

bool Counts::lineLost(std::uint64_t now) {
    if (lineLostSince) return false;
    lineLostSince = now;
    return true;
}

bool Counts::lineFound(std::uint64_t now) {
    if (!lineLostSince) return false;
    lineLostMs += now - *lineLostSince;
    lineLostSince.reset();
    ++lineReopens;
    return true;
}

void Counts::screenRead(bool readable, std::uint64_t now) {
    if (!readable && !screenUnreadableSince) screenUnreadableSince = now;
    if (readable && screenUnreadableSince) {
        screenUnreadableMs += now - *screenUnreadableSince;
        screenUnreadableSince.reset();
    }
}

void Counts::settingsReloaded(std::string text, bool refused, std::int64_t unixMs) {
    settingsText = std::move(text);
    reloadedAtUnixMs = unixMs;
    reloadRefused = refused;
}

}  // namespace vantrel
