// korvane-check --station: what in the computer around Vantrel silently stops
// a station. The rules are pure, over what a reader found (station_win32.cpp
// on Windows); every value the reader could not get carries the reason, and
// the rule then says it cannot tell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/korvane-check/check.h"

namespace korvane_check {

// A value read from the station, or why it could not be read.
template <typename T>
struct Reading {
    std::optional<T> value;
    std::string unreadable;  // the reason, when there is no value
    static Reading Of(T v) { return {std::move(v), {}}; }
    static Reading Not(std::string why) { return {std::nullopt, std::move(why)}; }
};

// A registry value: absent is a reading too (the setting is not made).
struct RegistryText {
    bool present = false;
    std::string text;  // REG_SZ as it is, a DWORD in decimal
};

struct ScreenSaverValues {
    RegistryText active;    // ScreenSaveActive
    RegistryText secure;    // ScreenSaverIsSecure
    RegistryText timeout;   // ScreenSaveTimeOut, seconds
    RegistryText program;   // SCRNSAVE.EXE
};

struct ScreenLockState {
    Reading<ScreenSaverValues> user;    // HKCU\Control Panel\Desktop
    Reading<ScreenSaverValues> policy;  // the same under HKCU\Software\Policies\...
    Reading<RegistryText> inactivityLimit;  // InactivityTimeoutSecs, HKLM policies
};

struct PowerTimeouts {
    std::string plan;          // the active plan's name
    std::uint32_t sleepS = 0;  // on mains power; 0: never
    std::uint32_t hibernateS = 0;
};

struct LogonState {
    RegistryText autoAdminLogon;   // Winlogon
    RegistryText defaultUserName;
    RegistryText autoLogonCount;
    Reading<std::string> currentUser;  // who runs korvane-check
};

struct Monitor {
    int left = 0, top = 0, width = 0, height = 0;
    int dpi = 96;
    bool primary = false;
};

struct DisplayState {
    int vantrelDpi = 96;  // the screen context's, at which Vantrel converts twips
    std::vector<Monitor> monitors;
    bool perMonitorScales = true;  // false: Windows before 8.1, one scale for all
};

enum class PortProbe { Free, InUse, NotFound, Failed };
// What a failed open of the port tells, from the system's error code.
PortProbe PortProbeOfOpenError(std::uint32_t error);

struct SerialState {
    Reading<std::vector<std::string>> ports;  // SERIALCOMM's "COMn" names
    PortProbe probe = PortProbe::Failed;      // opening CP's port now
    std::string probeError;                   // the system's text, for Failed
};

struct AdapterTimer {
    std::string device;  // the Enum key: "FTDIBUS\VID_0403+PID_6001+A1\0000"
    std::uint32_t latencyMs = 0;
};

// Rights are the integrity level of a process's token: 0x2000 medium (the
// operator), 0x3000 high (run as administrator), 0x4000 system.
struct WindowOwner {
    std::string what;     // "code \"10\" (600, 1000)", "mold point M1 (100, 900)"
    bool click = false;   // a click point (rights matter) or a watch point
    bool window = false;  // a window is there at all
    unsigned long pid = 0;
    std::string process;  // image name
    Reading<std::uint32_t> integrity;
};

struct RightsState {
    Reading<std::uint32_t> own;  // korvane-check's own
    std::vector<WindowOwner> owners;
    // The running Vantrel.exe's (the lowest where several run); nothing read
    // and no reason when none runs.
    Reading<std::uint32_t> vantrel;
};

struct WatchdogState {
    std::vector<unsigned long> vantrel;       // pids of Vantrel.exe
    std::vector<unsigned long> vantrelWatch;  // pids of VantrelWatch.exe
    Reading<long long> healthAgeS;            // since health.txt was last written
    std::vector<std::string> logTail;         // watchdog.log's last lines
    std::string logUnreadable;                // why, when there is none
};

// Another program's topmost window over Vantrel's overlays, watched for a
// while: a kiosk host that raises itself again and again.
struct TopmostWindow {
    std::string process;  // image name
    unsigned long pid = 0;
    std::string title;
    int left = 0, top = 0, width = 0, height = 0;  // pixels
    std::vector<std::string> overlays;  // Vantrel's windows it overlaps
    int cameInFront = 0;     // times it came back in front of them while watched
    int inFrontPercent = 0;  // of the looks, how often it stood in front of them
};

struct TopmostState {
    long long watchedMs = 0;  // 0: nothing watched, no such window was there
    std::vector<TopmostWindow> windows;
};

// windows_exporter's service, whose textfile collector hands vantrel.prom to the plant's
// Prometheus (docs/monitoring.md).
struct ExporterState {
    bool installed = false;   // a service named windows_exporter
    std::string commandLine;  // its ImagePath
    std::string folder;       // Vantrel's folder, as a full path
};

struct StationReading {
    std::string computer;
    Reading<ScreenLockState> screenLock;
    Reading<PowerTimeouts> power;
    Reading<LogonState> logon;
    Reading<DisplayState> display;
    Reading<SerialState> serial;
    Reading<std::vector<AdapterTimer>> adapters;  // for CP's port
    Reading<RightsState> rights;
    Reading<WatchdogState> watchdog;
    Reading<TopmostState> topmost;
    Reading<ExporterState> exporter;
};

// What the rules need of korvane.ini, from Vantrel's own reader.
struct StationSettings {
    std::string fileName;
    std::string unreadable;  // why korvane.ini gave nothing, when it did not
    std::optional<int> port;  // CP as a port number
    std::string cp;
    struct Placed {
        std::string window;
        std::int16_t left = 0, top = 0, width = 0, height = 0;  // twips
    };
    std::vector<Placed> overlays;  // those korvane.ini places
    struct Point {
        std::string what;
        Pixel at;
        bool click = false;
    };
    std::vector<Point> points;  // click points, then watch points
};

// korvane.ini's contents as the station rules need them.
StationSettings StationSettingsOf(std::string_view fileName, std::string_view contents);
StationSettings StationSettingsUnreadable(std::string_view fileName, std::string_view reason);

struct StationFinding {
    Severity severity = Severity::Warning;
    std::string code;    // "screen-lock", ...
    std::string what;    // what is wrong, with its figures
    std::string effect;  // what it does to the station
    std::string fix;
};

// The rules, one a check; each gives nothing on a sound station.
std::vector<StationFinding> ScreenLockRule(const Reading<ScreenLockState>& state);
std::vector<StationFinding> SleepRule(const Reading<PowerTimeouts>& power);
std::vector<StationFinding> AutoLogonRule(const Reading<LogonState>& logon);
std::vector<StationFinding> DisplayScaleRule(const Reading<DisplayState>& display,
                                             const StationSettings& settings);
std::vector<StationFinding> SerialPortRule(const Reading<SerialState>& serial,
                                           const StationSettings& settings, bool vantrelRuns);
std::vector<StationFinding> LatencyTimerRule(const Reading<std::vector<AdapterTimer>>& adapters,
                                             const StationSettings& settings);
std::vector<StationFinding> HostElevatedRule(const Reading<RightsState>& rights);
std::vector<StationFinding> WatchdogRule(const Reading<WatchdogState>& watchdog);
std::vector<StationFinding> HostTopmostRule(const Reading<TopmostState>& topmost);
std::vector<StationFinding> TextfileCollectorRule(const Reading<ExporterState>& exporter);

struct StationReport {
    std::string computer;
    std::string fileName;
    StationReading reading;
    std::vector<StationFinding> findings;  // in the order of the checks
};

StationReport CheckStation(const StationReading& reading, const StationSettings& settings);

// 0 clean (notes allowed), 1 warnings, 2 errors.
int ExitCode(const StationReport& report);
// One finding a line ("station NAME: warning: code: what; effect. Fix: fix."), then
// what was read, then the counts.
std::string FormatStationText(const StationReport& report);
std::string FormatStationJson(const StationReport& report);
// The findings and readings as a section of the station map's page.
std::string StationHtmlSection(const StationReport& report);

// The integrity level in words: "medium (the operator's)", "high (administrator)".
std::string IntegrityName(std::uint32_t level);

}  // namespace korvane_check
