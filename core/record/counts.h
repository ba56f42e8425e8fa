// What this Vantrel has done since it started, for the station's metrics
// file. Each count is kept where the behaviour happens. Times are the
// desktop's tick count, in milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

using CountsBy = std::map<std::string, std::uint64_t, std::less<>>;

inline void Count(CountsBy& by, std::string_view key) {
    auto it = by.find(key);
    if (it == by.end()) it = by.emplace(std::string(key), 0).first;
    ++it->second;
}

// The message boxes Vantrel shows, by what they are about.
inline constexpr std::string_view kBoxSettings = "settings";        // korvane.ini unreadable or faulty
inline constexpr std::string_view kBoxSerialPort = "serial_port";   // the port cannot be opened
inline constexpr std::string_view kBoxPortClosed = "port_closed";   // a send found the port closed
inline constexpr std::string_view kBoxCalibration = "calibration";  // the coordinates of a click

struct Counts {
    std::optional<std::int64_t> startedAtUnixMs;
    std::uint64_t lineReopens = 0;
    std::uint64_t lineLostMs = 0;                 // the losses that have ended
    std::optional<std::uint64_t> lineLostSince;  // the loss going on
    std::uint64_t heartbeats = 0;
    std::optional<std::uint64_t> lastHeartbeatAt;
    CountsBy textsSent;   // by text
    CountsBy textsHeld;   // reports not sent because the line was lost, by text
    CountsBy codesActed;  // by code
    std::uint64_t bytesWithoutCode = 0;
    std::uint64_t clicks = 0;  // the clicks of command codes' actions
    std::uint64_t overlayClicksRelayed = 0;
    std::uint64_t overlayClicksPassed = 0;
    CountsBy messageBoxes;  // by kind
    std::uint64_t screenUnreadableMs = 0;
    std::optional<std::uint64_t> screenUnreadableSince;
    // korvane.ini as last read; a live reload that finds it changed is noted.
    std::string settingsText;
    std::optional<std::int64_t> reloadedAtUnixMs;
    bool reloadRefused = false;

    // Each true when it changes what the line is: lost, or found again.
    bool lineLost(std::uint64_t now);
    bool lineFound(std::uint64_t now);
    // A watcher's tick read the screen: every point, or not all of them.
    void screenRead(bool readable, std::uint64_t now);
    // A live reload met a changed korvane.ini at `unixMs`, took it or refused it.
    void settingsReloaded(std::string text, bool refused, std::int64_t unixMs);
};

}  // namespace vantrel
