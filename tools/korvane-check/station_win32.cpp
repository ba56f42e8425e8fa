// The station as Windows shows it to the operator's account: registry values,
// the power plan, the monitors, the serial port, the windows at the points and
// the processes. Only translation here; the rules are in station.cpp.
// Anything newer than Windows 7 (GetDpiForMonitor, a window's cloaking) and the
// power plan calls are looked up at run time, so a station without them gets a note.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/record/vantrel.h"
#include "platform/win32/win32_desktop.h"
#include "tools/korvane-check/station_reader.h"

namespace korvane_check {
namespace {

using vantrel::win32::SystemErrorText;

// A length of -1 means that the text ends at its zero. Null text and a failed conversion both give
// an empty string, so a caller cannot tell them from a name that is really empty.
std::string Utf8(const wchar_t* text, int length = -1) {
    if (!text) return {};
    // The first call has no buffer and only returns the number of bytes needed; the second one
    // fills a string of just that size.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    // With length -1 the count includes the closing zero: L"COM3" converts to 5 bytes, and the
    // last is dropped to leave "COM3". With a given length no zero is added, so there is nothing
    // to drop.
    if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
    return out;
}

// The system's text without its closing full stop, to stand inside a sentence.
std::string Error(DWORD code) {
    std::string text = SystemErrorText(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// An open registry key, closed when it goes.
struct Key {
    // Null unless the key was opened; status then says why. Callers look at missing() and the
    // handle before they ask for a value.
    HKEY handle = nullptr;
    LONG status = ERROR_SUCCESS;
    Key(HKEY root, const std::wstring& path, REGSAM access = KEY_READ) {
        // KEY_WOW64_64KEY makes a 32-bit build see the 64-bit view of the registry. Without it,
        // HKLM\SOFTWARE would be redirected to the view kept for 32-bit programs, where the
        // settings can differ.
        status = ::RegOpenKeyExW(root, path.c_str(), 0, access | KEY_WOW64_64KEY, &handle);
        if (status != ERROR_SUCCESS) handle = nullptr;
    }
    ~Key() {
        if (handle) ::RegCloseKey(handle);
    }
    // A copy would hold the same handle, and the two destructors would close it twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Kept apart from other failures because most readers take a missing key as "the setting is
    // not made", which is a proper reading, while a refused one has to be reported with its
    // reason.
    bool missing() const { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

    // A string or a DWORD as text; absent when the value is not there.
    bool Value(const wchar_t* name, RegistryText& out, std::string& why) const {
        // Cleared first, so that nothing from an earlier use remains. An absent value returns true
        // with present still false; false is left for a registry error, and why then names the
        // value.
        out = {};
        DWORD type = 0, size = 0;
        LONG r = ::RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size);
        if (r == ERROR_FILE_NOT_FOUND) return true;
        if (r != ERROR_SUCCESS) {
            why = Utf8(name) + ": " + Error(static_cast<DWORD>(r));
            return false;
        }
        // The registry does not guarantee that a stored string ends in a zero. The two spare
        // zeroed characters give Utf8 an end to stop at whatever was stored.
        std::vector<BYTE> data(size + sizeof(wchar_t) * 2, 0);
        // Passes the size found by the first call. A value that grew in between makes this call
        // fail, and it is reported as unreadable and not cut short.
        r = ::RegQueryValueExW(handle, name, nullptr, &type, data.data(), &size);
        if (r != ERROR_SUCCESS) {
            why = Utf8(name) + ": " + Error(static_cast<DWORD>(r));
            return false;
        }
        out.present = true;
        if (type == REG_DWORD && size >= sizeof(DWORD)) {
            DWORD v = 0;
            // Copied byte by byte, since the buffer is an array of bytes and not a DWORD object.
            std::memcpy(&v, data.data(), sizeof v);
            out.text = std::to_string(v);
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // REG_EXPAND_SZ stays unexpanded: a path with %SystemRoot% is shown as it is written
            // in the registry.
            out.text = Utf8(reinterpret_cast<const wchar_t*>(data.data()));
        } else {
            // A value of another type still counts as present, with its type number as the text:
            // REG_BINARY gives "(a value of type 3)".
            out.text = "(a value of type " + std::to_string(type) + ")";
        }
        return true;
    }
};

// T appears only in the return type, so each caller has to name it. The key's path goes before the
// system's text, which alone would not say what was refused.
template <typename T>
Reading<T> KeyUnreadable(const wchar_t* path, LONG status) {
    return Reading<T>::Not(Utf8(path) + ": " + Error(static_cast<DWORD>(status)));
}

// The screen-saver values of one key; a missing key sets none of them.
Reading<ScreenSaverValues> SaverValues(const wchar_t* path) {
    // Asks only for the right to query values, so an account that is refused wider access can
    // still read the key.
    Key key(HKEY_CURRENT_USER, path, KEY_QUERY_VALUE);
    if (key.missing()) return Reading<ScreenSaverValues>::Of({});
    if (!key.handle) return KeyUnreadable<ScreenSaverValues>(path, key.status);
    ScreenSaverValues v;
    std::string why;
    // The chain stops at the first value that fails, so why holds that value's reason. One failure
    // makes the whole key unreadable; a partly filled set is not returned.
    if (key.Value(L"ScreenSaveActive", v.active, why) && key.Value(L"ScreenSaverIsSecure", v.secure, why) &&
        key.Value(L"ScreenSaveTimeOut", v.timeout, why) && key.Value(L"SCRNSAVE.EXE", v.program, why))
        return Reading<ScreenSaverValues>::Of(v);
    return Reading<ScreenSaverValues>::Not(why);
}

ScreenLockState ReadScreenLock() {
    ScreenLockState s;
    s.user = SaverValues(L"Control Panel\\Desktop");
    s.policy = SaverValues(L"Software\\Policies\\Microsoft\\Windows\\Control Panel\\Desktop");
    const wchar_t* system = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    Key key(HKEY_LOCAL_MACHINE, system, KEY_QUERY_VALUE);
    RegistryText limit;
    std::string why;
    // The missing key has to be tested first: its handle is null as well, so the next branch would
    // turn "not set" into "cannot be read".
    if (key.missing()) s.inactivityLimit = Reading<RegistryText>::Of({});
    else if (!key.handle) s.inactivityLimit = KeyUnreadable<RegistryText>(system, key.status);
    else if (key.Value(L"InactivityTimeoutSecs", limit, why)) s.inactivityLimit = Reading<RegistryText>::Of(limit);
    else s.inactivityLimit = Reading<RegistryText>::Not(why);
    return s;
}

// The power plan through powrprof.dll, looked up at run time.
Reading<PowerTimeouts> ReadPower() {
    using GetActive = DWORD(WINAPI*)(HKEY, GUID**);
    using ReadAc = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, LPDWORD);
    using ReadName = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, PUCHAR, LPDWORD);
    HMODULE powrprof = ::LoadLibraryW(L"powrprof.dll");
    if (!powrprof) return Reading<PowerTimeouts>::Not("powrprof.dll cannot be loaded: " + Error(::GetLastError()));
    // GetProcAddress returns a generic function pointer, and the step through void* avoids the
    // compiler's warning about unlike function types. Nothing checks the aliases above against the
    // DLL, so they must match the real signatures exactly.
    auto getActive = reinterpret_cast<GetActive>(reinterpret_cast<void*>(::GetProcAddress(powrprof, "PowerGetActiveScheme")));
    auto readAc = reinterpret_cast<ReadAc>(reinterpret_cast<void*>(::GetProcAddress(powrprof, "PowerReadACValueIndex")));
    auto readName = reinterpret_cast<ReadName>(reinterpret_cast<void*>(::GetProcAddress(powrprof, "PowerReadFriendlyName")));
    Reading<PowerTimeouts> result;
    GUID* scheme = nullptr;
    DWORD r = 0;
    // Only the two functions that yield the time-outs are required. A missing
    // PowerReadFriendlyName costs no more than the plan's name.
    if (!getActive || !readAc) {
        result = Reading<PowerTimeouts>::Not("this Windows has no PowerGetActiveScheme or PowerReadACValueIndex");
    } else if ((r = getActive(nullptr, &scheme)) != ERROR_SUCCESS || !scheme) {
        result = Reading<PowerTimeouts>::Not("the active power plan cannot be read: " + Error(r));
    } else {
        // The first GUID names a group of settings and the other two a setting within it; the
        // calls below pass them in that order.
        static const GUID kSleep = {0x238C9FA8, 0x0AAD, 0x41ED, {0x83, 0xF4, 0x97, 0xBE, 0x24, 0x2C, 0x8F, 0x20}};
        static const GUID kStandby = {0x29F6C1DB, 0x86DA, 0x48C5, {0x9F, 0xDB, 0xF2, 0xB6, 0x7B, 0x1F, 0x44, 0xDA}};
        static const GUID kHibernate = {0x9D7815A6, 0x7EE4, 0x497E, {0x88, 0x88, 0x51, 0x5A, 0x05, 0xF0, 0x23, 0x64}};
        PowerTimeouts p;
        DWORD sleep = 0, hibernate = 0;
        // Reads the mains value only, as the report says; the plan's battery values play no part.
        // The figure is in seconds, so 1800 means half an hour.
        const DWORD rs = readAc(nullptr, scheme, &kSleep, &kStandby, &sleep);
        const DWORD rh = readAc(nullptr, scheme, &kSleep, &kHibernate, &hibernate);
        // Both time-outs are needed. If either fails the whole reading does, with the code of the
        // first one that failed.
        if (rs != ERROR_SUCCESS || rh != ERROR_SUCCESS) {
            result = Reading<PowerTimeouts>::Not("the plan's sleep time-outs cannot be read: " +
                                                 Error(rs != ERROR_SUCCESS ? rs : rh));
        } else {
            p.sleepS = sleep;
            p.hibernateS = hibernate;
            wchar_t name[256] = {};
            // The size is in bytes and holds back one character of the zeroed array, 510 of 512,
            // so the name is terminated even when it fills the rest.
            DWORD size = sizeof name - sizeof(wchar_t);
            if (readName && readName(nullptr, scheme, nullptr, nullptr, reinterpret_cast<PUCHAR>(name), &size) == ERROR_SUCCESS)
                p.plan = Utf8(name);
            // An unreadable name does not spoil the time-outs; the plan only gets a substitute
            // text for the report.
            if (p.plan.empty()) p.plan = "(without a name)";
            result = Reading<PowerTimeouts>::Of(p);
        }
        ::LocalFree(scheme);
    }
    ::FreeLibrary(powrprof);
    return result;
}

Reading<LogonState> ReadLogon() {
    const wchar_t* path = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
    LogonState l;
    wchar_t user[257] = {};
    // Counted in characters: room for a user name of 256 and its closing zero.
    DWORD size = 257;
    l.currentUser = ::GetUserNameW(user, &size) ? Reading<std::string>::Of(Utf8(user))
                                                : Reading<std::string>::Not("GetUserName: " + Error(::GetLastError()));
    Key key(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE);
    // The account was read before the key was opened, so it is still reported when there is no
    // Winlogon key; the three registry texts then stay absent.
    if (key.missing()) return Reading<LogonState>::Of(l);
    if (!key.handle) return KeyUnreadable<LogonState>(path, key.status);
    std::string why;
    if (!key.Value(L"AutoAdminLogon", l.autoAdminLogon, why) || !key.Value(L"DefaultUserName", l.defaultUserName, why) ||
        !key.Value(L"AutoLogonCount", l.autoLogonCount, why))
        return Reading<LogonState>::Not(why);
    return Reading<LogonState>::Of(l);
}

// EnumDisplayMonitors calls this once for each monitor, with the address of ReadDisplay's vector
// as list, so the cast must match that vector's type. A monitor whose data cannot be read is left
// out, and TRUE keeps the listing going.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info))
        reinterpret_cast<std::vector<std::pair<HMONITOR, MONITORINFO>>*>(list)->push_back({monitor, info});
    return TRUE;
}

Reading<DisplayState> ReadDisplay() {
    DisplayState d;
    HDC screen = ::GetDC(nullptr);
    if (!screen) return Reading<DisplayState>::Not("GetDC(0) gave no screen context: " + Error(::GetLastError()));
    d.vantrelDpi = ::GetDeviceCaps(screen, LOGPIXELSX);  // as Vantrel's desktop takes it
    ::ReleaseDC(nullptr, screen);
    // 96 DPI is Windows' 100 % scale, used when the device reports no usable figure.
    if (d.vantrelDpi <= 0) d.vantrelDpi = 96;
    std::vector<std::pair<HMONITOR, MONITORINFO>> found;
    if (!::EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(&found)))
        return Reading<DisplayState>::Not("the monitors cannot be listed: " + Error(::GetLastError()));
    // Windows 8.1 and later: each monitor's own scale.
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    // Windows 7 has no shcore.dll. The pointer then stays null, which sets perMonitorScales to
    // false and leaves each monitor at Vantrel's DPI.
    HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
    auto getDpi = shcore ? reinterpret_cast<GetDpi>(reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
                         : nullptr;
    d.perMonitorScales = getDpi != nullptr;
    for (const auto& [monitor, info] : found) {
        Monitor m;
        m.left = info.rcMonitor.left;
        m.top = info.rcMonitor.top;
        // The right and bottom edges lie just outside the monitor, so the plain difference is the
        // width: from 1920 to 3840 is 1920 pixels. The left edge is negative for a monitor to the
        // left of the primary one.
        m.width = info.rcMonitor.right - info.rcMonitor.left;
        m.height = info.rcMonitor.bottom - info.rcMonitor.top;
        m.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        m.dpi = d.vantrelDpi;
        UINT x = 0, y = 0;
        if (getDpi && SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0) m.dpi = static_cast<int>(x);
        d.monitors.push_back(m);
    }
    if (shcore) ::FreeLibrary(shcore);
    // Only the primary monitor moves, to the front; the sort is stable, so the others keep the
    // order in which Windows listed them.
    std::stable_sort(d.monitors.begin(), d.monitors.end(),
                     [](const Monitor& a, const Monitor& b) { return a.primary && !b.primary; });
    return Reading<DisplayState>::Of(d);
}

// A sort key: compared as text, "COM10" would come before "COM9". A name that does not start with
// COM or com and something after it gets a very large number and goes to the end.
int PortNumber(const std::string& name) {
    if (name.size() < 4 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0)) return 1 << 30;
    return std::atoi(name.c_str() + 3);
}

Reading<SerialState> ReadSerial(const StationSettings& settings) {
    SerialState s;
    const wchar_t* path = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
    Key key(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE);
    if (key.missing()) {
        // Windows keeps this key for the serial ports it has at the moment, so a missing key means
        // no ports and gives an empty list, not a failure.
        s.ports = Reading<std::vector<std::string>>::Of({});
    } else if (!key.handle) {
        s.ports = KeyUnreadable<std::vector<std::string>>(path, key.status);
    } else {
        std::vector<std::string> ports;
        for (DWORD i = 0;; ++i) {
            wchar_t name[512];
            // Set anew on each pass, because RegEnumValueW overwrites both sizes with the lengths
            // it found; left alone, a short name would shrink the room for the next one.
            DWORD nameSize = 512, type = 0;
            BYTE data[512] = {};
            // One character of the zeroed buffer is held back, so a name stored without its
            // closing zero still ends.
            DWORD dataSize = sizeof data - sizeof(wchar_t);
            const LONG r = ::RegEnumValueW(key.handle, i, name, &nameSize, nullptr, &type, data, &dataSize);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r == ERROR_MORE_DATA) continue;  // no port name is that long
            if (r != ERROR_SUCCESS) {
                // The reason also serves as the sign that the loop was cut short: the test below
                // then drops the names gathered so far instead of showing a partial list as
                // complete.
                s.ports = KeyUnreadable<std::vector<std::string>>(path, r);
                break;
            }
            if (type == REG_SZ) ports.push_back(Utf8(reinterpret_cast<const wchar_t*>(data)));
        }
        if (s.ports.unreadable.empty()) {
            std::sort(ports.begin(), ports.end(),
                      [](const std::string& a, const std::string& b) { return PortNumber(a) < PortNumber(b); });
            s.ports = Reading<std::vector<std::string>>::Of(ports);
        }
    }
    if (settings.port) {
        const std::wstring device = L"\\\\.\\COM" + std::to_wstring(*settings.port);
        // Really opens the port for a moment. A serial port cannot be shared, so success means
        // that nobody else holds it, and the handle is closed at once so that Vantrel can take it.
        HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // Fetched before any other call can change it; it has a meaning only when the open failed.
        const DWORD error = ::GetLastError();
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            s.probe = PortProbe::Free;
        } else {
            s.probe = PortProbeOfOpenError(error);
            if (s.probe == PortProbe::Failed) s.probeError = Error(error);
        }
    }
    return Reading<SerialState>::Of(s);
}

// Key names have at most 255 characters, so the buffer fits one with its closing zero, and size
// comes back without that zero. An error ends the list quietly with the names found so far.
std::vector<std::wstring> SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD size = 256;
        const LONG r = ::RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS || (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)) break;
        if (r == ERROR_SUCCESS) names.emplace_back(name, size);
    }
    return names;
}

// Enum\BUS\DEVICE\INSTANCE\Device Parameters, where a serial driver keeps PortName.
Reading<std::vector<AdapterTimer>> ReadAdapters(const StationSettings& settings) {
    const wchar_t* path = L"SYSTEM\\CurrentControlSet\\Enum";
    // Without a port there is nothing to match, so the long walk through the Enum key is spared.
    if (!settings.port) return Reading<std::vector<AdapterTimer>>::Of({});
    const std::string port = "COM" + std::to_string(*settings.port);
    Key root(HKEY_LOCAL_MACHINE, path, KEY_ENUMERATE_SUB_KEYS);
    if (!root.handle) return KeyUnreadable<std::vector<AdapterTimer>>(path, root.status);
    std::vector<AdapterTimer> found;
    for (const std::wstring& bus : SubKeys(root.handle)) {
        Key busKey(root.handle, bus, KEY_ENUMERATE_SUB_KEYS);
        // A branch that this account may not open is passed over at each of the three levels,
        // because one closed device key should not hide the adapter being looked for.
        if (!busKey.handle) continue;
        for (const std::wstring& device : SubKeys(busKey.handle)) {
            Key deviceKey(busKey.handle, device, KEY_ENUMERATE_SUB_KEYS);
            if (!deviceKey.handle) continue;
            for (const std::wstring& instance : SubKeys(deviceKey.handle)) {
                Key parameters(deviceKey.handle, instance + L"\\Device Parameters", KEY_QUERY_VALUE);
                if (!parameters.handle) continue;
                RegistryText name, latency;
                std::string why;
                if (!parameters.Value(L"PortName", name, why) || !name.present) continue;
                // Instances that belong to other ports drop out here; the case of the name does
                // not matter.
                if (_stricmp(name.text.c_str(), port.c_str()) != 0) continue;
                // A port whose driver keeps no LatencyTimer is left out too, so an empty result
                // means that no timer was published and not that the port has no device.
                if (!parameters.Value(L"LatencyTimer", latency, why) || !latency.present) continue;
                AdapterTimer a;
                a.device = Utf8((bus + L"\\" + device + L"\\" + instance).c_str());
                a.latencyMs = static_cast<std::uint32_t>(std::strtoul(latency.text.c_str(), nullptr, 10));
                found.push_back(a);
            }
        }
    }
    return Reading<std::vector<AdapterTimer>>::Of(found);
}

// One snapshot, taken in ReadStation and shared by the readers of rights, watchdog and topmost
// windows, so they agree on which pid is which program. When unreadable is set, names is empty.
struct Processes {
    std::map<DWORD, std::string> names;
    std::string unreadable;
};

Processes ListProcesses() {
    Processes p;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        p.unreadable = "the processes cannot be listed: " + Error(::GetLastError());
        return p;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size has been filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        p.names[entry.th32ProcessID] = Utf8(entry.szExeFile);
    ::CloseHandle(snapshot);
    return p;
}

Reading<std::uint32_t> IntegrityOfToken(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    // The first call is meant to fail: it has no buffer and only yields the size. A size still at
    // 0 means that it failed for another reason.
    if (size == 0) return Reading<std::uint32_t>::Not("its integrity level cannot be read: " + Error(::GetLastError()));
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size))
        return Reading<std::uint32_t>::Not("its integrity level cannot be read: " + Error(::GetLastError()));
    // The SID lies inside buffer, so the buffer must live until the level has been copied out of
    // it.
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    const UCHAR count = *::GetSidSubAuthorityCount(sid);
    if (count == 0) return Reading<std::uint32_t>::Not("its integrity level has no value");
    // The level is the last part of the SID: S-1-16-12288 ends in 12288, which is 0x3000, high.
    return Reading<std::uint32_t>::Of(*::GetSidSubAuthority(sid, count - 1u));
}

Reading<std::uint32_t> IntegrityOfProcess(DWORD pid) {
    constexpr DWORD kQueryLimited = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
    // The limited right is tried first because Windows grants it for more processes, among them
    // ones with higher rights than the caller's. The older, wider right is the fallback, and the
    // reason reported is that of the second attempt.
    HANDLE process = ::OpenProcess(kQueryLimited, FALSE, pid);
    if (!process) process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) return Reading<std::uint32_t>::Not("the process cannot be opened: " + Error(::GetLastError()));
    HANDLE token = nullptr;
    Reading<std::uint32_t> result;
    if (::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        result = IntegrityOfToken(token);
        ::CloseHandle(token);
    } else {
        result = Reading<std::uint32_t>::Not("its token cannot be opened: " + Error(::GetLastError()));
    }
    ::CloseHandle(process);
    return result;
}

// Windows 8 and later keep some windows "cloaked": shown to the window list,
// never on the screen. DwmGetWindowAttribute is looked up at run time.
using GetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);

// Carries the point into FindWindowAt and the window back out; found stays null when no window
// qualifies. A null attribute means that cloaking cannot be tested, and the windows are then
// judged without it.
struct Search {
    POINT at;
    HWND skip;  // korvane-check's own console
    const Processes* processes;
    GetWindowAttribute attribute = nullptr;
    HWND found = nullptr;
};

// The topmost visible window at the point that is neither Vantrel's (its
// overlays step aside before a click) nor this console, nor click-through.
BOOL CALLBACK FindWindowAt(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    // EnumWindows goes from front to back, so the first window to pass all these tests is the one
    // on top. TRUE moves on to the next window, and the FALSE at the end stops the search.
    if (hwnd == search->skip || !::IsWindowVisible(hwnd) || ::IsIconic(hwnd)) return TRUE;
    if (::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT) return TRUE;
    constexpr DWORD kCloaked = 14;  // DWMWA_CLOAKED
    DWORD cloaked = 0;
    if (search->attribute && SUCCEEDED(search->attribute(hwnd, kCloaked, &cloaked, sizeof cloaked)) && cloaked)
        return TRUE;
    RECT r;
    // The right and bottom edges do not belong to the window: one reaching from 0 to 100 covers 99
    // but not 100.
    if (!::GetWindowRect(hwnd, &r) || !::PtInRect(&r, search->at)) return TRUE;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    const auto name = search->processes->names.find(pid);
    if (name != search->processes->names.end() && _stricmp(name->second.c_str(), "Vantrel.exe") == 0) return TRUE;
    search->found = hwnd;
    return FALSE;
}

Reading<RightsState> ReadRights(const StationSettings& settings, const Processes& processes) {
    RightsState r;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        r.own = IntegrityOfToken(token);
        ::CloseHandle(token);
    } else {
        r.own = Reading<std::uint32_t>::Not("its own token cannot be opened: " + Error(::GetLastError()));
    }
    for (const auto& [pid, name] : processes.names) {
        if (_stricmp(name.c_str(), "Vantrel.exe") != 0) continue;
        const Reading<std::uint32_t> level = IntegrityOfProcess(pid);
        // Keeps the lowest level: 0x3000 followed by 0x2000 leaves 0x2000. One unreadable process
        // settles the matter, since its level might be the lowest: its reason replaces the value,
        // and the test for an empty reason then refuses later levels.
        if (!level.value) r.vantrel = Reading<std::uint32_t>::Not(level.unreadable);
        else if (r.vantrel.unreadable.empty() && (!r.vantrel.value || *level.value < *r.vantrel.value)) r.vantrel = level;
    }
    // Loaded once for all points and released after the loop, so the function pointer must not be
    // used beyond that.
    HMODULE dwmapi = ::LoadLibraryW(L"dwmapi.dll");
    const auto attribute = dwmapi ? reinterpret_cast<GetWindowAttribute>(
                                        reinterpret_cast<void*>(::GetProcAddress(dwmapi, "DwmGetWindowAttribute")))
                                  : nullptr;
    for (const StationSettings::Point& p : settings.points) {
        WindowOwner o;
        o.what = p.what;
        o.click = p.click;
        Search search{{p.at.x, p.at.y}, ::GetConsoleWindow(), &processes, attribute};
        ::EnumWindows(&FindWindowAt, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            o.window = true;
            DWORD pid = 0;
            ::GetWindowThreadProcessId(search.found, &pid);
            o.pid = pid;
            const auto name = processes.names.find(pid);
            // A program started after the snapshot has no name in it and appears by its number, as
            // "process 1234".
            o.process = name != processes.names.end() ? name->second : "process " + std::to_string(pid);
            o.integrity = IntegrityOfProcess(pid);
        }
        r.owners.push_back(std::move(o));
    }
    if (dwmapi) ::FreeLibrary(dwmapi);
    return Reading<RightsState>::Of(r);
}

std::string InFolder(const std::string& folder, const char* name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + name;
}

Reading<WatchdogState> ReadWatchdog(const std::string& folder, const Processes& processes) {
    // Without the process list, "does not run" could not be told from "not known", so the whole
    // reading gives the reason instead.
    if (!processes.unreadable.empty()) return Reading<WatchdogState>::Not(processes.unreadable);
    WatchdogState w;
    for (const auto& [pid, name] : processes.names) {
        if (_stricmp(name.c_str(), "Vantrel.exe") == 0) w.vantrel.push_back(pid);
        if (_stricmp(name.c_str(), "VantrelWatch.exe") == 0) w.vantrelWatch.push_back(pid);
    }
    const std::string health = InFolder(folder, "health.txt");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExA(health.c_str(), GetFileExInfoStandard, &data)) {
        FILETIME now;
        ::GetSystemTimeAsFileTime(&now);
        auto ticks = [](FILETIME t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
        // File times count steps of 100 nanoseconds, ten million to the second: a difference of
        // 123456789 gives 12 s, as the fraction is cut off.
        w.healthAgeS = Reading<long long>::Of((ticks(now) - ticks(data.ftLastWriteTime)) / 10000000LL);
    } else {
        w.healthAgeS = Reading<long long>::Not(health + ": " + Error(::GetLastError()));
    }
    const std::string log = InFolder(folder, "watchdog.log");
    // Shares reading, writing and deleting, so the log opens while another program is writing to
    // it, and this short look does not block that program.
    HANDLE file = ::CreateFileA(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        w.logUnreadable = log + ": " + Error(::GetLastError());
        // A missing log spoils only the log: the pids and the age of health.txt are still
        // returned.
        return Reading<WatchdogState>::Of(w);
    }
    constexpr LONG kTail = 4096;
    constexpr std::size_t kLines = 5;
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    LARGE_INTEGER from{};
    // Reads the last 4096 bytes at most, so a long log costs no more than a short one: 10000 bytes
    // start at 5904, and 1000 bytes start at 0.
    from.QuadPart = std::max<LONGLONG>(0, size.QuadPart - kTail);
    ::SetFilePointerEx(file, from, nullptr, FILE_BEGIN);
    std::string text(static_cast<std::size_t>(kTail), '\0');
    DWORD got = 0;
    ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    ::CloseHandle(file);
    text.resize(got);
    std::vector<std::string> lines;
    // When the tail holds no line break at all, find returns npos, and adding 1 wraps round to 0,
    // so the whole tail is kept as one line.
    std::size_t start = from.QuadPart > 0 ? text.find('\n') + 1 : 0;  // a cut first line is dropped
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line counts even without a closing line break.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    // Keeps the newest five: of 8 lines the first 3 go. The size test keeps end() - kLines from
    // pointing before the start.
    if (lines.size() > kLines) lines.erase(lines.begin(), lines.end() - kLines);
    w.logTail = lines;
    if (lines.empty()) w.logUnreadable = log + " is empty";
    return Reading<WatchdogState>::Of(w);
}

// Vantrel's visible windows, and other programs' visible topmost windows
// that overlap one of them, in one look at the z-order (front first).
struct StackLook {
    // The rectangles are those at the moment of the look. A lower place is nearer the front, and a
    // window without a place was hidden, empty or gone.
    std::vector<std::pair<HWND, RECT>> vantrel;
    std::vector<std::pair<HWND, RECT>> topmost;
    std::map<HWND, std::size_t> place;  // index in the z-order
};

struct LookParam {
    const Processes* processes;
    HWND skip;
    std::vector<HWND> order;
};

// Only collects the handles, front first; LookAtStack filters them once the listing is finished.
BOOL CALLBACK AddToLook(HWND hwnd, LPARAM param) {
    reinterpret_cast<LookParam*>(param)->order.push_back(hwnd);
    return TRUE;
}

bool IsVantrel(const Processes& processes, HWND hwnd) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hwnd, &pid);
    const auto name = processes.names.find(pid);
    return name != processes.names.end() && _stricmp(name->second.c_str(), "Vantrel.exe") == 0;
}

StackLook LookAtStack(const Processes& processes) {
    LookParam param{&processes, ::GetConsoleWindow(), {}};
    ::EnumWindows(&AddToLook, reinterpret_cast<LPARAM>(&param));
    StackLook look;
    for (std::size_t i = 0; i < param.order.size(); ++i) {
        HWND hwnd = param.order[i];
        RECT r{};
        if (hwnd == param.skip || !::IsWindowVisible(hwnd) || !::GetWindowRect(hwnd, &r) || ::IsRectEmpty(&r))
            continue;
        // The index counts the skipped windows as well, so places can have gaps; only their order
        // is compared.
        look.place[hwnd] = i;
        // Vantrel's windows are sorted out first, because its overlays may be topmost themselves
        // and must not be taken for another program's.
        if (IsVantrel(processes, hwnd)) look.vantrel.push_back({hwnd, r});
        else if (::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) look.topmost.push_back({hwnd, r});
    }
    return look;
}

// Watches other programs' topmost windows over Vantrel's windows for two of
// Vantrel's backstop ticks and a half, looking every 50 ms.
Reading<TopmostState> ReadTopmost(const StationSettings& settings, const Processes& processes, int dpi) {
    if (!processes.unreadable.empty()) return Reading<TopmostState>::Not(processes.unreadable);
    TopmostState state;
    // This look settles which windows are watched; one that appears later is not taken up.
    StackLook first = LookAtStack(processes);
    // Takes the window's present rectangle against Vantrel's rectangles from the given look. For a
    // window that has gone the rectangle stays empty and overlaps nothing; windows that merely
    // touch at an edge do not count either.
    auto overlapping = [](const StackLook& look, HWND window) {
        std::vector<HWND> under;
        RECT r{};
        ::GetWindowRect(window, &r);
        for (const auto& [hwnd, vr] : look.vantrel) {
            RECT both;
            if (::IntersectRect(&both, &r, &vr)) under.push_back(hwnd);
        }
        return under;
    };
    struct Watched {
        HWND hwnd;
        TopmostWindow window;
        bool inFront = false;
        int looks = 0, inFrontLooks = 0;
    };
    std::vector<Watched> watched;
    for (const auto& [hwnd, r] : first.topmost) {
        const std::vector<HWND> under = overlapping(first, hwnd);
        if (under.empty()) continue;
        Watched w{hwnd, {}};
        DWORD pid = 0;
        ::GetWindowThreadProcessId(hwnd, &pid);
        w.window.pid = pid;
        const auto name = processes.names.find(pid);
        w.window.process = name != processes.names.end() ? name->second : "process " + std::to_string(pid);
        wchar_t title[256] = {};
        ::GetWindowTextW(hwnd, title, 256);
        w.window.title = Utf8(title);
        w.window.left = r.left;
        w.window.top = r.top;
        w.window.width = r.right - r.left;
        w.window.height = r.bottom - r.top;
        for (HWND v : under) {
            RECT vr{};
            ::GetWindowRect(v, &vr);
            std::string named;
            for (const StationSettings::Placed& o : settings.overlays) {
                using vantrel::platform::TwipsToPixels;
                // An overlay is known by its top left corner alone, converted from twips at
                // Vantrel's DPI: at 96 DPI a pixel is 15 twips, so 1500 twips is pixel 100. Both
                // coordinates must match exactly; otherwise the report gives the window's position
                // instead of a name.
                if (TwipsToPixels(o.left, dpi) == vr.left && TwipsToPixels(o.top, dpi) == vr.top) named = o.window;
            }
            w.window.overlays.push_back(named.empty() ? "Vantrel's window at " + std::to_string(vr.left) + ", " +
                                                            std::to_string(vr.top)
                                                      : named);
        }
        watched.push_back(std::move(w));
    }
    // Nothing stands over an overlay, so the wait is spared and watchedMs stays 0, which marks
    // that nothing was watched.
    if (watched.empty()) return Reading<TopmostState>::Of(state);
    const ULONGLONG begin = ::GetTickCount64();
    // Multiplied before it is divided, so that the half is not lost: 1000 ms would give 2500.
    const ULONGLONG span = vantrel::kOnTopMs * 5 / 2;
    while (::GetTickCount64() - begin < span) {
        // Looked up anew on each pass, because either side may have raised its windows since the
        // last one.
        const StackLook look = LookAtStack(processes);
        for (Watched& w : watched) {
            const auto at = look.place.find(w.hwnd);
            if (at == look.place.end()) continue;  // gone or hidden meanwhile
            bool inFront = false;
            for (HWND v : overlapping(look, w.hwnd)) {
                const auto vat = look.place.find(v);
                // A smaller index is nearer the front. Being in front of one overlapped window is
                // enough.
                inFront = inFront || (vat != look.place.end() && at->second < vat->second);
            }
            // Counts only a change from behind to in front. The first look is left out, since a
            // window already in front then has not come back: front, behind, front, front counts
            // 1, with 75 % in front.
            if (inFront && !w.inFront && w.looks > 0) ++w.window.cameInFront;
            w.inFront = inFront;
            ++w.looks;
            if (inFront) ++w.inFrontLooks;
        }
        ::Sleep(50);
    }
    state.watchedMs = static_cast<long long>(::GetTickCount64() - begin);
    for (Watched& w : watched) {
        // Rounded down, so 2 of 3 looks give 66. A window that vanished before the first look has
        // no looks, and the test avoids dividing by zero.
        w.window.inFrontPercent = w.looks ? w.inFrontLooks * 100 / w.looks : 0;
        state.windows.push_back(std::move(w.window));
    }
    return Reading<TopmostState>::Of(state);
}

// The service's command line as the service manager keeps it.
Reading<ExporterState> ReadExporter(const std::string& folder) {
    ExporterState e;
    char full[MAX_PATH] = {};
    const DWORD n = ::GetFullPathNameA(folder.empty() ? "." : folder.c_str(), MAX_PATH, full, nullptr);
    // On success n is the length without the closing zero. A value of MAX_PATH or more is the room
    // that would have been needed and the buffer is of no use, so the folder is kept as it was
    // given.
    e.folder = n > 0 && n < MAX_PATH ? std::string(full, n) : folder;
    const wchar_t* path = L"SYSTEM\\CurrentControlSet\\Services\\windows_exporter";
    Key key(HKEY_LOCAL_MACHINE, path, KEY_QUERY_VALUE);
    if (key.missing()) return Reading<ExporterState>::Of(e);
    if (!key.handle)
        return Reading<ExporterState>::Not("HKLM\\SYSTEM\\CurrentControlSet\\Services\\windows_exporter: " +
                                           Error(static_cast<DWORD>(key.status)));
    RegistryText image;
    std::string why;
    if (!key.Value(L"ImagePath", image, why)) return Reading<ExporterState>::Not(why);
    // The service's key alone makes it installed; without an ImagePath the command line is simply
    // empty.
    e.installed = true;
    e.commandLine = image.text;
    return Reading<ExporterState>::Of(e);
}

}  // namespace

// Returns true even when readers fail, because each one keeps its own reason in the reading. The
// order matters in two places: the processes are listed before the three readers that share them,
// and the display is read before ReadTopmost, which needs its DPI to recognise the overlays.
// ReadTopmost also holds up the caller while it watches.
bool ReadStation(const StationSettings& settings, const std::string& folder, StationReading& reading,
                 std::string&) {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    reading.computer = ::GetComputerNameW(computer, &size) ? Utf8(computer) : "(without a name)";
    reading.screenLock = Reading<ScreenLockState>::Of(ReadScreenLock());
    reading.power = ReadPower();
    reading.logon = ReadLogon();
    reading.display = ReadDisplay();
    reading.serial = ReadSerial(settings);
    reading.adapters = ReadAdapters(settings);
    const Processes processes = ListProcesses();
    reading.rights = ReadRights(settings, processes);
    reading.watchdog = ReadWatchdog(folder, processes);
    reading.topmost = ReadTopmost(settings, processes,
                                  reading.display.value ? reading.display.value->vantrelDpi : 96);
    reading.exporter = ReadExporter(folder);
    return true;
}

}  // namespace korvane_check
