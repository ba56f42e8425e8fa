// Ombrel: ends every running Vantrel.exe, then starts one Vantrel.exe again.
// Win32 only: Toolhelp32 to find the processes (WMI under Wine cannot terminate them), the
// image of each opened process read again (QueryFullProcessImageNameW), TerminateProcess and a
// bounded wait, CreateProcessW by full path. Windows 7 and later.
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "ombrel_rules.h"
#include "resource.h"

namespace {

using namespace ombrel;

constexpr wchar_t kImageName[] = L"Vantrel.exe";
constexpr DWORD kEndWaitMs = 5000;

// Form1 is Ombrel's only window. It keeps its designed look but is never made visible.
constexpr wchar_t kForm1Class[] = L"OmbrelForm1";
constexpr wchar_t kForm1Caption[] = L"Reset";
constexpr int kForm1ClientWidthTwips = 4530;
constexpr int kForm1ClientHeightTwips = 855;
constexpr DWORD kForm1Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;  // fixed single, no min/max

HWND CreateForm1(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_OMBREL));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kForm1Class;
    RegisterClassExW(&wc);

    HDC screen = GetDC(nullptr);
    const int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    const int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    RECT frame{0, 0, MulDiv(kForm1ClientWidthTwips, dpiX, 1440),
               MulDiv(kForm1ClientHeightTwips, dpiY, 1440)};
    AdjustWindowRectEx(&frame, kForm1Style, FALSE, 0);

    // No WS_VISIBLE and no ShowWindow: the window exists but is never shown.
    return CreateWindowExW(0, kForm1Class, kForm1Caption, kForm1Style, CW_USEDEFAULT,
                           CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                           nullptr, nullptr, instance, nullptr);
}

bool ListProcesses(std::vector<RunningProcess>& out) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    BOOL more = Process32FirstW(snapshot, &entry);
    while (more) {
        out.push_back({entry.th32ProcessID, entry.szExeFile});
        more = Process32NextW(snapshot, &entry);
    }
    const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    CloseHandle(snapshot);
    return complete;
}

// The image of an opened process: its Win32 path, else its native path (a volume without a
// drive letter has no Win32 form); "" when neither can be read.
std::wstring ImagePathOf(HANDLE process) {
    std::wstring path(32768, L'\0');
    for (DWORD form : {DWORD{0}, DWORD{PROCESS_NAME_NATIVE}}) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, form, path.data(), &size)) {
            path.resize(size);
            return path;
        }
    }
    return {};
}

// True once the process is gone, whether we ended it or it ended on its own meanwhile.
bool EndProcess(DWORD id, const std::wstring& imageName) {
    HANDLE process =
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process any more
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {  // ended meanwhile: nothing to read
        CloseHandle(process);
        return true;
    }
    switch (CheckOpenedProcess(ImagePathOf(process), imageName)) {
        case OpenedProcess::kEnd: break;
        case OpenedProcess::kOtherProgram:  // the Vantrel of the snapshot has ended
            CloseHandle(process);
            return true;
        case OpenedProcess::kUnknown:
            CloseHandle(process);
            return false;
    }
    // A process that is already exiting refuses the terminate; it gets the
    // same time to finish.
    TerminateProcess(process, 1);
    const bool ended = WaitForSingleObject(process, kEndWaitMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Ends every process of that image name but Ombrel's own; true when all of them have ended.
bool TerminateByName(const std::wstring& imageName) {
    std::vector<RunningProcess> running;
    if (!ListProcesses(running)) return false;
    bool allEnded = true;
    for (unsigned long id : ProcessesToEnd(running, imageName, GetCurrentProcessId())) {
        if (!EndProcess(id, imageName)) allEnded = false;
    }
    return allEnded;
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring WorkingDirectory() {
    std::wstring dir(GetCurrentDirectoryW(0, nullptr), L'\0');
    dir.resize(GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
    return dir;
}

std::wstring OwnPath() {
    std::wstring path(MAX_PATH, L'\0');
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

// Full path of the Vantrel.exe to start, or "" when neither folder holds one.
std::wstring FindVantrel() {
    const std::wstring inWorkingDirectory = PathIn(WorkingDirectory(), kImageName);
    const std::wstring ownFolder = FolderOf(OwnPath());
    const std::wstring inOwnFolder = ownFolder.empty() ? L"" : PathIn(ownFolder, kImageName);
    switch (ChooseStartFolder(IsFile(inWorkingDirectory), !inOwnFolder.empty() && IsFile(inOwnFolder))) {
        case StartFolder::WorkingDirectory: return inWorkingDirectory;
        case StartFolder::OwnFolder: return inOwnFolder;
        case StartFolder::None: break;
    }
    return {};
}

// The full path goes in lpApplicationName, so no search path is ever consulted.
bool StartProgram(const std::wstring& path) {
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return false;
    }
    AllowSetForegroundWindow(info.dwProcessId);  // Ombrel has no window to hand the focus on
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// One restart at a time: two Ombrels started together would each see the
// old Vantrel gone and each start a new one. Held until Ombrel ends.
bool WaitForOurTurn() {
    HANDLE restart = ::CreateMutexW(nullptr, FALSE, L"Local\\OmbrelRestart");
    if (!restart) return false;
    const DWORD waited = ::WaitForSingleObject(restart, 60000);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

ExitCode Form1Load() {
    if (!WaitForOurTurn()) return ExitCodeFor(false, false);
    // Two instances would fight over the serial port, so a survivor means no new start.
    if (!TerminateByName(kImageName)) return ExitCodeFor(false, false);
    const std::wstring vantrel = FindVantrel();
    return ExitCodeFor(true, !vantrel.empty() && StartProgram(vantrel));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    CreateForm1(instance);
    return Form1Load();
}
