// Helper of the fault tests, a console program with one job per first argument:
//   fault_helper watch FILE S REPORT reads FILE every millisecond for S seconds, as an
//                                    ordinary reader would (fopen), and writes REPORT: reads,
//                                    changes, failed opens by error, the reads that met a
//                                    rewrite in place (spliced), and every other content that
//                                    is not one number 1..1000 and CR LF
//   fault_helper hold FILE S SHARE REPORT
//                                    holds FILE open for reading for S seconds, sharing what
//                                    SHARE names (r, rw, rd, rwd: read, write, delete), and
//                                    reads it again through that handle every 50 ms; writes
//                                    REPORT.open once it holds the file, then
//                                    REPORT: reads, changes seen through the handle (content
//                                    or write time), spliced and bad contents as for watch
//   fault_helper stubborn            stands in for a Vantrel.exe that ignores every polite
//                                    request to end; writes stubborn-PID.txt into its own
//                                    folder and logs each request it ignores there
//   fault_helper polite PID          asks process PID politely to end: WM_CLOSE to its
//                                    windows, WM_QUERYENDSESSION and WM_ENDSESSION, WM_QUIT
//                                    to its threads
#include <windows.h>
#include <mmsystem.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

bool WriteWhole(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) return false;
    return MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// What a watcher of the health file may see: one whole number 1..1000, then CR LF.
bool ValidHealth(const std::string& text) {
    if (text.size() < 3 || text.size() > 6 || text.compare(text.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    const std::string digits = text.substr(0, text.size() - 2);
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    const int n = std::atoi(digits.c_str());
    return digits[0] != '0' && n >= 1 && n <= 1000;
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A reader that reads exactly while the file is rewritten in place with a new length may get
// the number before and the number after spliced: the new one and the rest of the old (between
// the write and the new end), or the old one and the rest of the new (between two reads).
bool Spliced(const std::string& text, const std::string& before, const std::string& after) {
    if (after.size() < before.size()) return text == after + before.substr(after.size());
    if (after.size() > before.size()) return text == before + after.substr(before.size());
    return false;
}

// What one reader saw, in order: every content that is not one number is either such a splice
// of the valid contents read just before and just after it in the same file, or bad.
class Sightings {
public:
    void add(const std::string& file, const std::string& text) {
        if (!ValidHealth(text)) {
            if (pending_.size() < 1000) pending_.push_back({file, text});
            else ++bad[text];
            return;
        }
        for (const auto& [f, t] : pending_) {
            if (f == file && f == lastFile_ && Spliced(t, lastValid_, text)) ++spliced;
            else ++bad[t];
        }
        pending_.clear();
        lastFile_ = file;
        lastValid_ = text;
    }
    // Contents not followed by a valid one are bad.
    void finish() {
        for (const auto& [f, t] : pending_) ++bad[t];
        pending_.clear();
    }
    std::string report() const {
        std::string out = "spliced=" + std::to_string(spliced) + "\r\n";
        for (const auto& [text, times] : bad) {
            out += "bad=" + std::to_string(times) + " " + Escaped(text) + "\r\n";
        }
        return out;
    }

    long spliced = 0;
    std::map<std::string, long> bad;  // content -> times seen

private:
    std::string lastFile_, lastValid_;
    std::vector<std::pair<std::string, std::string>> pending_;
};

std::string FileId(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return "?";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
           ":" + std::to_string(info.nFileIndexLow);
}

// Opened as msvcrt's fopen(path, "rb") opens it: read access, sharing read and write.
int Watch(const std::string& path, int seconds, const std::string& report) {
    timeBeginPeriod(1);
    const DWORD start = GetTickCount();
    long reads = 0, changes = 0;
    std::map<DWORD, long> failures;   // error of an open or read that failed -> times
    Sightings seen;
    std::string last;
    bool haveLast = false;
    while (GetTickCount() - start < static_cast<DWORD>(seconds) * 1000) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ++failures[GetLastError()];
        } else {
            std::string text;
            char buffer[256];
            DWORD got = 0;
            bool ok;
            while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) {
                text.append(buffer, got);
            }
            if (!ok) ++failures[GetLastError()];
            const std::string id = FileId(file);
            CloseHandle(file);
            ++reads;
            seen.add(id, text);
            if (haveLast && text != last) ++changes;
            last = text;
            haveLast = true;
        }
        Sleep(1);
    }
    timeEndPeriod(1);
    seen.finish();
    std::string out = "reads=" + std::to_string(reads) + "\r\nchanges=" + std::to_string(changes) +
                      "\r\n";
    for (const auto& [error, times] : failures) {
        out += "failed=" + std::to_string(times) + " error " + std::to_string(error) + "\r\n";
    }
    out += seen.report();
    return WriteWhole(report, out) ? 0 : 1;
}

bool ShareMode(const std::string& letters, DWORD& share) {
    if (letters != "r" && letters != "rw" && letters != "rd" && letters != "rwd") return false;
    share = FILE_SHARE_READ;
    if (letters.find('w') != std::string::npos) share |= FILE_SHARE_WRITE;
    if (letters.find('d') != std::string::npos) share |= FILE_SHARE_DELETE;
    return true;
}

// A watcher that keeps the file open and reads it again now and then.
int Hold(const std::string& path, int seconds, DWORD share, const std::string& report) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        WriteWhole(report, "open failed error " + std::to_string(GetLastError()) + "\r\n");
        return 1;
    }
    WriteWhole(report + ".open", "open\r\n");  // tells the test when the hold began
    const DWORD start = GetTickCount();
    long reads = 0, changes = 0;
    Sightings seen;
    std::string first, last, lastVersion;
    std::string failure;
    while (GetTickCount() - start < static_cast<DWORD>(seconds) * 1000) {
        std::string text;
        char buffer[256];
        DWORD got = 0;
        bool ok = SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER;
        while (ok && (ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) {
            text.append(buffer, got);
        }
        if (!ok) {
            failure = "read failed error " + std::to_string(GetLastError());
            break;
        }
        // A rewrite with the same number still counts: its write time is new.
        FILETIME written{};
        GetFileTime(file, nullptr, nullptr, &written);
        const std::string version = text + "@" + std::to_string(written.dwHighDateTime) + ":" +
                                    std::to_string(written.dwLowDateTime);
        if (reads == 0) first = text;
        else if (version != lastVersion) ++changes;
        last = text;
        lastVersion = version;
        ++reads;
        seen.add("held", text);
        Sleep(50);
    }
    CloseHandle(file);
    seen.finish();
    std::string out = "reads=" + std::to_string(reads) + "\r\nchanges=" + std::to_string(changes) +
                      "\r\nfirst=" + Escaped(first) + "\r\nlast=" + Escaped(last) + "\r\n";
    if (!failure.empty()) out += "failed=" + failure + "\r\n";
    out += seen.report();
    return WriteWhole(report, out) ? 0 : 1;
}

std::string g_log;

void Log(const char* what) {
    FILE* f = std::fopen(g_log.c_str(), "ab");
    if (!f) return;
    std::fprintf(f, "%s\r\n", what);
    std::fclose(f);
}

LRESULT CALLBACK StubbornProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: Log("WM_CLOSE"); return 0;
        case WM_QUERYENDSESSION: Log("WM_QUERYENDSESSION"); return FALSE;
        case WM_ENDSESSION: Log("WM_ENDSESSION"); return 0;
        case WM_DESTROY: Log("WM_DESTROY"); return 0;
        default: return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

int Stubborn() {
    char image[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, image, MAX_PATH);
    std::string folder(image, n);
    folder.resize(folder.find_last_of("\\/"));
    const std::string pid = std::to_string(GetCurrentProcessId());
    g_log = folder + "\\stubborn-" + pid + ".log";
    SetProcessShutdownParameters(0x100, SHUTDOWN_NORETRY);

    WNDCLASSA wc{};
    wc.lpfnWndProc = StubbornProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "FaultStubborn";
    RegisterClassA(&wc);
    if (!CreateWindowExA(0, wc.lpszClassName, "Stubborn", WS_OVERLAPPEDWINDOW, 0, 0, 100, 50,
                         nullptr, nullptr, wc.hInstance, nullptr)) {
        return 3;
    }
    WriteWhole(folder + "\\stubborn-" + pid + ".txt", "pid=" + pid + "\r\n");
    MSG msg;
    for (;;) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) {
            Log("WM_QUIT");
            continue;
        }
        if (got < 0) Sleep(10);
        else DispatchMessageA(&msg);
    }
}

struct Asked {
    DWORD pid;
    int windows;
};

BOOL CALLBACK AskWindow(HWND hwnd, LPARAM param) {
    Asked& asked = *reinterpret_cast<Asked*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != asked.pid) return TRUE;
    DWORD_PTR result = 0;
    SendMessageTimeoutA(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 2000, &result);
    SendMessageTimeoutA(hwnd, WM_ENDSESSION, FALSE, 0, SMTO_ABORTIFHUNG, 2000, &result);
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    ++asked.windows;
    return TRUE;
}

int Polite(DWORD pid) {
    Asked asked{pid, 0};
    EnumWindows(AskWindow, reinterpret_cast<LPARAM>(&asked));
    int threads = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == pid &&
                PostThreadMessageA(entry.th32ThreadID, WM_QUIT, 0, 0)) {
                ++threads;
            }
        }
        CloseHandle(snapshot);
    }
    std::printf("windows=%d threads=%d\n", asked.windows, threads);
    return asked.windows > 0 && threads > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string job = argc > 1 ? argv[1] : "";
    if (job == "watch" && argc == 5) return Watch(argv[2], std::atoi(argv[3]), argv[4]);
    DWORD share = 0;
    if (job == "hold" && argc == 6 && ShareMode(argv[4], share)) {
        return Hold(argv[2], std::atoi(argv[3]), share, argv[5]);
    }
    if (job == "stubborn" && argc == 2) return Stubborn();
    if (job == "polite" && argc == 3) return Polite(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    std::fprintf(stderr,
                 "usage: fault_helper watch FILE SECONDS REPORT | hold FILE SECONDS r|rw|rd|rwd "
                 "REPORT | stubborn | polite PID\n");
    return 2;
}
