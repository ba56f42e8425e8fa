// VantrelWatch: runs Ombrel.exe when Vantrel's health.txt goes stale, with back-off and a log.
// Win32 only and without a window: GetFileAttributesEx and a shared read to look at
// health.txt, CreateProcessW by full path to run Ombrel, a named mutex for one instance,
// vantrelwatch.prom written beside health.txt and moved over the last one.
// Windows 7 and later.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "vantrel_version.h"
#include "watch_metrics.h"
#include "watch_rules.h"

namespace {

using namespace vantrelwatch;

constexpr wchar_t kTitle[] = L"VantrelWatch";
constexpr wchar_t kSettingsName[] = L"VantrelWatch.ini";
constexpr wchar_t kOmbrelName[] = L"Ombrel.exe";
constexpr wchar_t kHealthName[] = L"health.txt";
constexpr wchar_t kLogName[] = L"watchdog.log";
constexpr wchar_t kOldLogName[] = L"watchdog.old.log";
constexpr wchar_t kMetricsName[] = L"vantrelwatch.prom";
constexpr wchar_t kMetricsTempName[] = L"vantrelwatch.prom.tmp";  // not *.prom: collectors skip it
constexpr wchar_t kMutexName[] = L"Global\\VantrelWatch";  // one per computer, whoever runs it
// Also the longest one restart can hold up the watching, since RunOmbrel waits on the thread that
// makes the looks.
constexpr DWORD kOmbrelWaitMs = 120000;  // Ombrel's own waits end well before this
// Checked before the buffer is sized: a file of 65536 bytes is still read, one of 65537 is
// refused.
constexpr DWORD kMaxSettingsBytes = 64 * 1024;
// Bytes of health.txt beyond the first 256 never reach the Observation, so a change there shows
// only in the write time.
constexpr DWORD kHealthBytesRead = 256;

// Converts in two calls, the first only to measure. The length is passed explicitly, so n counts
// no terminator and the text need not have one. A failed measurement gives n = 0 and so an empty
// string.
std::wstring Wide(std::string_view text, UINT codePage = CP_UTF8) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The reverse of Wide, measured and then filled in the same way; log lines, metrics and faults are
// all kept as UTF-8 and widened again only for a message box.
std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string narrow(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr,
                        nullptr);
    return narrow;
}

// Callers pass GetLastError() straight in, because the calls made here may replace the thread's
// last error.
std::string SystemText(DWORD error) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast; LocalFree releases it. IGNORE_INSERTS is needed because no
    // arguments are given for placeholders in system messages.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : L"";
    if (buffer) LocalFree(buffer);
    // System messages usually end in a line break, which would split a log line or a sentence in a
    // box.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    // A code without a system message still gives something to look up: 12345 would become "error
    // 12345".
    if (text.empty()) return "error " + std::to_string(error);
    return Utf8(text);
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
    // A result equal to the buffer size means the path was cut off, so only a smaller one is
    // accepted. The buffer doubles from 260 through 520 and 1040 up to 33280, which is past the
    // 32768 limit; if that is too small as well, the result is empty.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// Drops the separator too: "C:\Tools\VantrelWatch.exe" gives "C:\Tools". A path without a
// separator gives an empty folder.
std::wstring FolderOf(const std::wstring& filePath) {
    const size_t cut = filePath.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : filePath.substr(0, cut);
}

std::wstring PathIn(std::wstring folder, const wchar_t* name) {
    // Adds a separator only where one is lacking, so a folder from the settings may end in either
    // kind of slash. An empty folder stays empty and leaves the bare name, which Windows resolves
    // against the current directory.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + name;
}

bool IsFolder(const std::wstring& path, DWORD& error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Written on success as well, so error means something only when the result is false. A path
    // that exists but is a plain file reports ERROR_DIRECTORY, as the attribute call itself
    // succeeded and left no error to fetch.
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The settings file as UTF-8: Notepad saves UTF-8, UTF-16 ("Unicode") or the ANSI code page.
std::string AsUtf8(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // The two mark bytes are skipped and an odd last byte is dropped: 7 bytes give (7 - 2) / 2
        // = 2 characters.
        std::wstring wide((bytes.size() - 2) / 2, L'\0');
        for (size_t i = 0; i < wide.size(); ++i) {
            // Low byte first. Without the casts to unsigned char, a byte of 0x80 or more could be
            // sign-extended and spoil the high half.
            wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                           static_cast<unsigned char>(bytes[3 + 2 * i]) << 8);
        }
        return Utf8(wide);
    }
    // The strict flag makes invalid UTF-8 fail instead of being replaced, and that failure is what
    // selects the ANSI code page below. Plain ASCII passes as UTF-8 unchanged.
    if (bytes.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                             static_cast<int>(bytes.size()), nullptr, 0) > 0) {
        return bytes;
    }
    return Utf8(Wide(bytes, CP_ACP));
}

// Reads VantrelWatch.ini; a missing file gives the defaults.
SettingsRead ReadSettingsFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file counts as "no settings". Any other failure, such as denied access,
        // becomes a fault, so the program does not run on defaults while a settings file exists
        // that it could not read.
        if (error == ERROR_FILE_NOT_FOUND) return {};
        return {{}, {"cannot read the file: " + SystemText(error)}};
    }
    std::string bytes;
    LARGE_INTEGER size{};
    std::string fault;
    if (!GetFileSizeEx(file, &size)) {
        fault = "cannot read the file: " + SystemText(GetLastError());
    } else if (size.QuadPart > kMaxSettingsBytes) {
        fault = "the file is larger than 64 KB; it is not a VantrelWatch.ini";
    } else {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        // An empty file skips the read and goes to ReadSettings as empty text.
        if (!bytes.empty() && (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                               read != bytes.size())) {
            fault = "cannot read the file: " + SystemText(GetLastError());
        }
    }
    CloseHandle(file);
    if (!fault.empty()) return {{}, {fault}};
    return ReadSettings(AsUtf8(bytes));
}

// Blocks until someone clicks, so it is used only during start-up in WinMain, after session 0 has
// been ruled out, and never from the watch loop.
void ShowBox(const std::string& text) {
    MessageBoxW(nullptr, Wide(text).c_str(), kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

LocalTime Now() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// Takes the 64-bit UTC file time that LookAt packs and splits it into its halves again. The result
// is local time, to match the log's own stamps, or empty when the time cannot be converted.
std::string StampText(std::uint64_t writeTime) {
    FILETIME utc{static_cast<DWORD>(writeTime), static_cast<DWORD>(writeTime >> 32)};
    FILETIME local;
    SYSTEMTIME t;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return {};
    return TimeText({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}

// watchdog.log in Vantrel's folder, one line per event, opened for each line so that the
// file is never held; rotated to watchdog.old.log before it would grow beyond its bound.
class Log {
public:
    Log(const std::wstring& folder, std::uint64_t boundBytes)
        : path_(PathIn(folder, kLogName)), old_(PathIn(folder, kOldLogName)), bound_(boundBytes) {}

    // Keeps no state between calls: the size is read from disk for each line, so lines added by
    // another process count towards the bound too.
    void Write(const std::string& text) const {
        std::string line = LogLine(Now(), text);
        bool startOver = false;
        WIN32_FILE_ATTRIBUTE_DATA data;
        // Fails when there is no log yet; then there is nothing to rotate and the open below
        // creates the file.
        if (GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) {
            const std::uint64_t size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
            if (ShouldRotate(size, line.size(), bound_) &&
                !MoveFileExW(path_.c_str(), old_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                // The bound holds even when watchdog.old.log cannot be replaced.
                startOver = true;
                const std::string note = LogLine(Now(), "log: watchdog.log could not become watchdog.old.log (" +
                                                            SystemText(GetLastError()) + "); it starts over");
                // The note goes in only if it fits together with the line; otherwise the line
                // alone is kept, as it is the event that matters.
                if (note.size() + line.size() <= bound_) line = note + line;
            }
        }
        // Append access puts each write at the current end of the file, so a second instance
        // reporting that another runs does not overwrite the first one's lines. Starting over
        // needs GENERIC_WRITE and CREATE_ALWAYS, which empties the file. After a successful
        // rotation the path is free and OPEN_ALWAYS makes a new file.
        HANDLE file = CreateFileW(path_.c_str(), startOver ? GENERIC_WRITE : FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  startOver ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;  // an unwritable log never stops the watching
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }

private:
    std::wstring path_, old_;
    std::uint64_t bound_;
};

// Has three outcomes: absent, present with content, and present with contentKnown left unset
// because the file could not be opened or read. A folder of that name, or attributes that cannot
// be read, count as absent.
Observation LookAt(const std::wstring& health) {
    Observation o;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(health.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return o;
    }
    o.present = true;
    o.writeTime = static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                  data.ftLastWriteTime.dwLowDateTime;
    // Every sharing, so that Vantrel's replace of the file is never refused because of us.
    HANDLE file = CreateFileW(health.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[kHealthBytesRead];
        DWORD read = 0;
        if (::ReadFile(file, buffer, sizeof buffer, &read, nullptr)) {
            o.contentKnown = true;
            o.content.assign(buffer, read);
        }
        CloseHandle(file);
    }
    return o;
}

std::int64_t UnixTimeMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const std::int64_t hundredNs = static_cast<std::int64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    // File times count 100 ns steps from 1601; the constant is the 134774 days from there to 1970
    // in those steps. Dividing by 10000 gives milliseconds, so 116444736000010000 becomes 1.
    return (hundredNs - 116444736000000000) / 10000;
}

// Beside health.txt, written whole and moved over the last one, so a collector never reads
// half of it; a failed write leaves nothing behind and the next look writes again.
void WriteMetrics(const std::wstring& folder, const Figures& figures) {
    const std::wstring path = PathIn(folder, kMetricsName), temp = PathIn(folder, kMetricsTempName);
    const std::string text = MetricsText(figures);
    // Share mode 0 keeps others from opening the temporary file while it is being written.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    // Must come before the move: while this handle is open without delete sharing, the file cannot
    // be renamed.
    CloseHandle(file);
    // If the move is refused, for instance because a reader holds the old file without delete
    // sharing, the previous figures stay in place.
    if (!ok || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) DeleteFileW(temp.c_str());
}

// Ombrel by full path in lpApplicationName, so no search path is ever consulted, with
// Vantrel's folder as its working directory. Normal priority: a task's own priority is
// below normal, and Vantrel inherits Ombrel's.
// Its exit code, when it gave one.
std::optional<unsigned long> RunOmbrel(const std::wstring& ombrel, const std::wstring& folder, const Log& log) {
    // Quoted so that a path with spaces arrives as one first argument. It is a local, writable
    // string because CreateProcessW may modify the command line buffer.
    std::wstring commandLine = L"\"" + ombrel + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const std::uint64_t started = GetTickCount64();
    if (!CreateProcessW(ombrel.c_str(), commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, folder.c_str(), &startup, &info)) {
        log.Write(OmbrelNotStartedText(Utf8(ombrel), SystemText(GetLastError())));
        return std::nullopt;
    }
    // Only the process handle is needed for the wait; both must be closed, or each restart would
    // leak a handle.
    CloseHandle(info.hThread);
    DWORD exitCode = 0;
    std::optional<unsigned long> code;
    // The exit code is fetched only after the wait has succeeded, since a running process reports
    // STILL_ACTIVE instead. When the time runs out Ombrel is left running, and the caller gets no
    // code, just as when it did not start.
    if (WaitForSingleObject(info.hProcess, kOmbrelWaitMs) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(info.hProcess, &exitCode)) {
        log.Write(OmbrelExitText(exitCode, GetTickCount64() - started));
        code = exitCode;
    } else {
        log.Write(OmbrelStillRunningText(GetTickCount64() - started));
    }
    CloseHandle(info.hProcess);
    return code;
}

// A box in session 0 would wait for a click nobody can give; the operator's console session
// gets the message instead, where Windows lets us, without waiting for it.
void TellConsoleUser(const std::string& text) {
    using SendMessageFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, DWORD, LPWSTR, DWORD, DWORD, DWORD, DWORD*, BOOL);
    const DWORD console = WTSGetActiveConsoleSessionId();
    // 0 is session 0 itself and 0xFFFFFFFF means that no session is attached to the console; in
    // both cases there is nobody to tell.
    if (console == 0 || console == 0xFFFFFFFF) return;
    HMODULE wts = LoadLibraryW(L"wtsapi32.dll");
    if (!wts) return;
    auto send = reinterpret_cast<SendMessageFn>(reinterpret_cast<void*>(GetProcAddress(wts, "WTSSendMessageW")));
    if (send) {
        std::wstring title = kTitle;
        std::wstring message = Wide(text);
        DWORD response = 0;
        // Lengths are in bytes, not characters: the 12 characters of the title are passed as 24.
        // The final FALSE makes the call return at once, so response carries no answer.
        send(nullptr, console, title.data(), static_cast<DWORD>(title.size() * sizeof(wchar_t)), message.data(),
             static_cast<DWORD>(message.size() * sizeof(wchar_t)), MB_OK | MB_ICONERROR, 0, &response, FALSE);
    }
    FreeLibrary(wts);
}

bool InSessionZero() {
    DWORD session = 0;
    // A failed query counts as an ordinary session, so start-up goes on and faults appear in a
    // box.
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

[[noreturn]] void WatchForever(const Settings& settings, const std::wstring& folder,
                               const std::wstring& ombrel, const Log& log) {
    const std::wstring health = PathIn(folder, kHealthName);
    const Timing timing = TimingOf(settings);
    log.Write(StartText(VANTREL_VERSION_STRING, GetCurrentProcessId(), Utf8(health), Utf8(ombrel), settings));
    // The watch is given GetTickCount64 times throughout, so changes to the system clock do not
    // disturb its intervals. The figures and the age of health.txt use UnixTimeMs, since they are
    // compared with file times and calendar time.
    vantrelwatch::Watch watch(timing, GetTickCount64());
    Figures figures;
    figures.version = VANTREL_VERSION_STRING;
    figures.startedAtUnixMs = UnixTimeMs();
    for (;;) {
        const Observation seen = LookAt(health);
        const Verdict v = watch.Look(GetTickCount64(), seen);
        // Cleared on each look, so that a missing health.txt yields no age instead of the last one
        // seen.
        figures.healthAgeSeconds.reset();
        if (seen.present) figures.healthAgeSeconds = AgeSeconds(seen.writeTime, UnixTimeMs());
        switch (v.event) {
            case Event::None: break;
            case Event::Late: log.Write(LateText(v, timing.graceMs)); break;
            case Event::Rewritten: log.Write(RewrittenText(v)); break;
            case Event::Steady:
                log.Write(SteadyText());
                figures.backoffMs = 0;
                break;
            case Event::Stale: {
                // Logged before Ombrel runs, because the run may take up to two minutes and the
                // log should already tell why it began.
                log.Write(StaleText(v, v.writeTime ? StampText(*v.writeTime) : ""));
                // The conditional picks one of the two counters and the increment applies to that
                // one. It counts attempts: a run that fails to start is counted too.
                ++(v.missing ? figures.restartsMissing : figures.restartsNotRewritten);
                figures.lastRestartUnixMs = UnixTimeMs();
                // Overwrites the previous exit code even when there is none, so a code from an
                // earlier run is not reported for this one.
                figures.ombrelExitCode = RunOmbrel(ombrel, folder, log);
                // The time is taken anew after RunOmbrel returns, so the time spent waiting for
                // Ombrel lies before the restart that the watch records.
                const Restart r = watch.Restarted(GetTickCount64());
                figures.backoffMs = r.backoffMs;
                if (r.backoffMs) log.Write(BackoffText(r, timing.graceMs));
                break;
            }
        }
        // Written after the event is handled, so a restart and its back-off appear in the same
        // look's figures. While Ombrel is being waited for, the file keeps the previous look's
        // figures.
        WriteMetrics(folder, figures);
        // The pause follows the work, so looks are the interval plus the time of the look apart.
        // 30 seconds become 30000 ms.
        Sleep(static_cast<DWORD>(settings.intervalS) * 1000);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // ends the busy cursor of a windowless start

    const std::wstring ownFolder = FolderOf(OwnPath());
    const std::wstring settingsPath = PathIn(ownFolder, kSettingsName);
    SettingsRead read = ReadSettingsFile(settingsPath);
    // Faults are gathered instead of stopping at the first, so that one box can show them all.
    std::vector<std::string> otherFaults;
    if (HasArguments(GetCommandLineW())) {
        otherFaults.push_back("VantrelWatch takes no command-line arguments; its settings are in " +
                              Utf8(settingsPath));
    }
    const std::wstring folder = read.settings.folder.empty() ? ownFolder : Wide(read.settings.folder);
    DWORD folderError = 0;
    const bool folderThere = IsFolder(folder, folderError);
    if (!folderThere) {
        otherFaults.push_back("Vantrel's folder " + Utf8(folder) + " cannot be used: " + SystemText(folderError));
    }
    // Creating the Log touches no file; only Write does. That is why it can be built before the
    // folder is known to be usable. The cast widens before multiplying: 512 KB become 524288
    // bytes.
    const Log log(folder, static_cast<std::uint64_t>(read.settings.logKB) * 1024);

    // Must come before the first ShowBox, which would block here unseen.
    if (InSessionZero()) {
        if (folderThere) log.Write(SessionZeroText());
        // Cuts the log's prefix for the reader: sizeof counts the terminator, so 10 - 1 = 9
        // characters go. The text from SessionZeroText has to keep starting with exactly that
        // prefix.
        TellConsoleUser(SessionZeroText().substr(sizeof "refused: " - 1));
        return kSessionZero;
    }
    if (!read.faults.empty() || !otherFaults.empty()) {
        std::vector<std::string> faults = read.faults;
        faults.insert(faults.end(), otherFaults.begin(), otherFaults.end());
        // The settings path is named only when the settings themselves have faults; a bad folder
        // or stray arguments alone leave it empty.
        ShowBox(FaultMessage(read.faults.empty() ? std::string() : Utf8(settingsPath), faults));
        return kBadSettings;
    }
    const std::wstring ombrel = PathIn(ownFolder, kOmbrelName);
    if (!IsFile(ombrel)) {
        ShowBox("VantrelWatch does not start: Ombrel.exe is not beside it.\n\n" + Utf8(ombrel) +
                "\n\nVantrelWatch restarts Vantrel with the Ombrel.exe in its own folder only. Put Ombrel.exe "
                "there and start VantrelWatch again.");
        return kNoOmbrel;
    }

    // Held until the process ends. A watchdog of another user holds it with a DACL we may
    // not open: that is one running too.
    HANDLE single = CreateMutexW(nullptr, FALSE, kMutexName);
    // An existing mutex still yields a valid handle, so the last error has to be checked too, and
    // before any other call can change it. The mutex is never acquired: its mere existence marks
    // the running instance.
    if (!single || GetLastError() == ERROR_ALREADY_EXISTS) {
        log.Write(AnotherRunsText(GetCurrentProcessId()));
        return kAlreadyRunning;
    }
    WatchForever(read.settings, folder, ombrel, log);
}
