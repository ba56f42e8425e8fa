/*
 * Turns the command line of korvane-check into one run and gives back an exit code, with all text
 * appended to two strings instead of printed. The arguments are read into one set of options,
 * which then picks a path: a check of the computer, a map drawn over a screenshot or the live
 * screen, or a plain check of the settings file. The computer check runs first when combined with
 * a map, because its report goes into the page and into the output. A settings file that cannot be
 * read ends none of these paths; it becomes part of the report.
 */
#include "tools/korvane-check/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/korvane-check/check.h"
#include "tools/korvane-check/image.h"
#include "tools/korvane-check/live_screen.h"
#include "tools/korvane-check/map.h"
#include "tools/korvane-check/station.h"
#include "tools/korvane-check/station_reader.h"

#ifndef KORVANE_CHECK_VERSION
// Stands in when the build defines no version, so --version still prints a line.
#define KORVANE_CHECK_VERSION "unknown"
#endif

namespace korvane_check {
namespace {

constexpr int kUsageExit = 3;
// The same number as the exit code for errors in the settings, so a script sees a failed
// screenshot or map as an error and not as a bad command line.
constexpr int kReadFailure = 2;
constexpr int kMinDpi = 24;
constexpr int kMaxDpi = 960;
constexpr std::uintmax_t kMaxScreenshotBytes = std::uintmax_t{1} << 30;

const char kUsage[] =
    "usage: korvane-check [--json] [--dpi N] [FILE]\n"
    "       korvane-check --map SCREEN [--dpi N] [-o MAP.html] [--json] [FILE]\n"
    "       korvane-check.exe --map [--dpi N] [-o MAP.html] [--json] [FILE]\n"
    "       korvane-check.exe --station [--json] [--map [SCREEN] [-o MAP.html]] [FILE]\n"
    "       korvane-check --version\n"
    "Checks FILE (korvane.ini in the working directory when none is given) with Vantrel's own\n"
    "settings reader. Exit code: 0 clean, 1 warnings only, 2 errors, 3 a bad command line.\n"
    "--map draws FILE over SCREEN, a PNG or BMP screenshot of the host screen, into MAP.html\n"
    "(korvane-map.html by default), with the colour Vantrel reads at each watch point; on Windows\n"
    "without SCREEN it reads the live screen as Vantrel does. --dpi: overlays at N DPI (default\n"
    "96; for the live screen, the screen's). --station checks the Windows computer itself for what\n"
    "silently stops a station (screen lock, sleep, logon, scale, port, rights, watchdog).\n";

// Opening with "wb" empties an existing file at once, so a failure later leaves a partial file
// behind. The reason is set only when false is returned.
bool WriteWholeFile(const std::string& path, const std::string& contents, std::string& reason) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // Saved before fclose, which may change errno and hide why the write failed.
    const int error = errno;
    // fwrite may leave data in the stream's buffer, so a full disk can show only here; success
    // needs both results.
    const bool closed = std::fclose(file) == 0;
    if (written && closed) return true;
    reason = error ? std::strerror(error) : "write error";
    return false;
}

// Takes digits only, with no sign or blank, and leaves dpi untouched on failure. The limit of four
// characters keeps the sum at 9999 or below, so it cannot overflow: "0096" gives 96, while "00096"
// is refused.
bool ParseDpi(const std::string& text, int& dpi) {
    if (text.empty() || text.size() > 4) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < kMinDpi || value > kMaxDpi) return false;
    dpi = value;
    return true;
}

// The optional members keep "not given" apart from a value, since the default depends on the path:
// without a dpi, a map of the live screen takes the screen's and other maps take 96.
struct Options {
    bool json = false;
    bool map = false;
    bool station = false;
    std::optional<std::string> screen;
    std::optional<int> dpi;
    std::optional<std::string> output;
    std::string fileName = "korvane.ini";
};

// The station's findings for the file, or false with the exit code in `code`.
bool RunStation(const Options& options, StationReport& report, std::string& err, int& code) {
    std::string contents, reason;
    // An unreadable settings file still yields settings, carrying the reason, so the computer is
    // checked all the same.
    const StationSettings settings = ReadWholeFile(options.fileName, contents, reason)
                                         ? StationSettingsOf(options.fileName, contents)
                                         : StationSettingsUnreadable(options.fileName, reason);
    StationReading reading;
    std::string error;
    // For a bare name such as korvane.ini the parent path is an empty string.
    if (!ReadStation(settings, std::filesystem::path(options.fileName).parent_path().string(), reading, error)) {
        err += "korvane-check: " + error + "\n";
        code = kUsageExit;
        return false;
    }
    report = CheckStation(reading, settings);
    return true;
}

// Returns the exit code. The map is made even when the settings file cannot be opened, but a
// screen that cannot be had or a page that cannot be written ends the run before any report is
// added to out.
int RunMap(const Options& options, std::string& out, std::string& err, const StationReport* station) {
    std::string contents, reason;
    const bool opened = ReadWholeFile(options.fileName, contents, reason);
    int dpi = options.dpi.value_or(96);

    ScreenSource screen;
    if (options.screen) {
        const std::string& name = *options.screen;
        std::error_code ec;
        // With an error code, file_size does not throw. If the size cannot be had, the read below
        // goes ahead and reports its own reason.
        const std::uintmax_t size = std::filesystem::file_size(name, ec);
        if (!ec && size > kMaxScreenshotBytes) {
            err += "korvane-check: " + Printable(name) + ": a file of more than 1 GB, larger than any screenshot\n";
            return kReadFailure;
        }
        std::string bytes, why, error;
        if (!ReadWholeFile(name, bytes, why)) {
            err += "korvane-check: cannot open the screenshot " + Printable(name) + ": " + why + "\n";
            return kReadFailure;
        }
        if (!DecodeScreenshot(Printable(name), bytes, screen.image, error)) {
            err += "korvane-check: " + error + "\n";
            return kReadFailure;
        }
        screen.name = name;
    } else {
        // The capture needs the watch points' places beforehand, so the file is checked once just
        // for them; the list stays empty when it could not be opened.
        std::vector<Pixel> points;
        if (opened)
            for (const WatchedPoint& p : Check(options.fileName, contents).summary.points) points.push_back(p.at);
        int screenDpi = 96;
        std::string error;
        if (!CaptureLiveScreen(points, screen, screenDpi, error)) {
            err += "korvane-check: " + error + "\n";
            // The live flag, as the capture left it, decides whether the failure counts as a read
            // failure or as a wrong use of the command.
            return screen.live ? kReadFailure : kUsageExit;
        }
        // A --dpi on the command line wins over the screen's own.
        if (!options.dpi) dpi = screenDpi;
    }

    StationMap map = MakeStationMap(options.fileName, opened ? std::optional<std::string>(contents)
                                                             : std::nullopt,
                                    reason, screen, dpi);
    // Must come before the page is rendered, or the page would lack the section.
    if (station) map.stationSection = StationHtmlSection(*station);
    const std::string output = options.output.value_or("korvane-map.html");
    std::string why;
    if (!WriteWholeFile(output, RenderMapHtml(map, screen.image), why)) {
        err += "korvane-check: cannot write the map " + Printable(output) + ": " + why + "\n";
        return kReadFailure;
    }
    // Set only after the write succeeded, so the reports below name a file that exists.
    map.output = output;
    if (!station) {
        out += options.json ? FormatMapJson(map) : FormatMapText(map);
        return ExitCode(map);
    }
    if (options.json) {
        std::string json = FormatMapJson(map);
        // Reopens the map's object so that a member can be added: {"a":1} and {"b":2} become
        // {"a":1,"station":{"b":2}}. This relies on the map's JSON ending in exactly these two
        // characters.
        json.resize(json.size() - 2);  // "}\n"
        std::string stationJson = FormatStationJson(*station);
        // Drops the final newline, which would otherwise land inside the joined object.
        stationJson.pop_back();
        out += json + ",\"station\":" + stationJson + "}\n";
    } else {
        out += FormatMapText(map) + "\n" + FormatStationText(*station);
    }
    // Works because a higher code is a worse result: 1 from the map and 2 from the station give 2.
    return std::max(ExitCode(map), ExitCode(*station));
}

}  // namespace

// Reads in binary, so the bytes arrive unchanged on Windows too. On failure contents is empty,
// never a partial file; an empty file is a success.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& reason) {
    contents.clear();
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        reason = error ? std::strerror(error) : "read error";
        contents.clear();
        return false;
    }
    return true;
}

int RunCommandLine(const std::vector<std::string>& args, std::string& out, std::string& err) {
    Options options;
    bool optionsEnded = false;
    bool fileGiven = false;
    auto usage = [&](const std::string& what) {
        err += "korvane-check: " + what + "\n" + kUsage;
        return kUsageExit;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasNext = i + 1 < args.size();
        // Everything after "--" is a file name, even one that begins with a dash.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            options.json = true;
        } else if (!optionsEnded && arg == "--station") {
            options.station = true;
        } else if (!optionsEnded && arg == "--version") {
            // Answers at once: later arguments are not looked at, though a bad one before it has
            // already ended the run.
            out += std::string("korvane-check ") + KORVANE_CHECK_VERSION + "\n";
            return 0;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            out += kUsage;
            return 0;
        } else if (!optionsEnded && arg == "--map") {
            if (options.map) return usage("--map is given twice");
            options.map = true;
            // SCREEN is the next argument unless it is an option; the live
            // screen with a named file: korvane-check --map -- FILE.
            if (hasNext && !args[i + 1].empty() && args[i + 1][0] != '-') options.screen = args[++i];
        } else if (!optionsEnded && (arg == "--dpi" || arg.rfind("--dpi=", 0) == 0)) {
            std::string value;
            if (arg == "--dpi") {
                if (!hasNext) return usage("--dpi needs a number");
                value = args[++i];
            } else {
                // Skips the six characters of "--dpi=", so "--dpi=120" leaves "120"; an empty rest
                // is refused by ParseDpi.
                value = arg.substr(6);
            }
            int dpi = 0;
            if (!ParseDpi(value, dpi))
                return usage("--dpi " + Printable(value) + ": a whole number of dots per inch from " +
                             std::to_string(kMinDpi) + " to " + std::to_string(kMaxDpi) + " (96 is 100 percent scaling)");
            options.dpi = dpi;
        } else if (!optionsEnded && (arg == "-o" || arg == "--output")) {
            if (!hasNext) return usage(arg + " needs the file name of the map");
            options.output = args[++i];
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + Printable(arg));
        } else if (fileGiven) {
            return usage("one file at a time");
        } else {
            options.fileName = arg;
            fileGiven = true;
        }
    }
    // Checked after the loop, so -o may stand before --map.
    if (options.output && !options.map) return usage("-o names the map's file: give it with --map");
    if (options.station) {
        StationReport station;
        int code = 0;
        if (!RunStation(options, station, err, code)) return code;
        if (options.map) return RunMap(options, out, err, &station);
        out += options.json ? FormatStationJson(station) : FormatStationText(station);
        return ExitCode(station);
    }
    if (options.map) return RunMap(options, out, err, nullptr);

    std::string contents, reason;
    const Report report = ReadWholeFile(options.fileName, contents, reason)
                              ? CheckWithClicks(options.fileName, contents, options.dpi.value_or(96))
                              : CannotOpen(options.fileName, reason);
    out += options.json ? FormatJson(report) : FormatText(report);
    return ExitCode(report);
}

}  // namespace korvane_check
