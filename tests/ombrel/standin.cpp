// Stand-in for Vantrel.exe in Ombrel's tests; copied under whatever name a test needs.
// At start it writes standin-<pid>.txt into its own folder (pid, image path, working
// directory, the show command it was given) and then idles until it is killed.
// Arguments: "guard" denies every access to its own process first, so it cannot be
// opened to be terminated; "show" shows a window for a moment, to prove a test can see one.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring OwnPath() {
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    return std::wstring(path, n);
}

std::wstring WorkingDirectory() {
    wchar_t dir[32768];
    const DWORD n = GetCurrentDirectoryW(32768, dir);
    return std::wstring(dir, n);
}

bool DenyAllAccessToSelf() {
    SECURITY_DESCRIPTOR sd;
    ACL acl;
    return InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
           InitializeAcl(&acl, sizeof acl, ACL_REVISION) &&
           SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE) &&
           SetKernelObjectSecurity(GetCurrentProcess(), DACL_SECURITY_INFORMATION, &sd);
}

// Written under a temporary name and moved into place: a reader sees all of it or nothing.
void WriteRecord() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::wstring image = OwnPath();
    const std::wstring folder = image.substr(0, image.find_last_of(L"\\/"));
    const DWORD pid = GetCurrentProcessId();
    std::string text = "pid=" + std::to_string(pid) + "\r\nimage=" + Utf8(image) +
                       "\r\ncwd=" + Utf8(WorkingDirectory()) + "\r\nshow=" +
                       (startup.dwFlags & STARTF_USESHOWWINDOW
                            ? std::to_string(startup.wShowWindow)
                            : std::string("none")) +
                       "\r\n";
    const std::wstring name = folder + L"\\standin-" + std::to_wstring(pid) + L".txt";
    const std::wstring temporary = name + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(temporary.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void ShowWindowForAMoment(HINSTANCE instance) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"OmbrelTestStandIn";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Stand-in", WS_OVERLAPPEDWINDOW, 10, 10,
                                  200, 60, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    const DWORD until = GetTickCount() + 300;
    MSG msg;
    while (static_cast<LONG>(until - GetTickCount()) > 0) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, until - GetTickCount(), QS_ALLINPUT);
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    DestroyWindow(window);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    if (std::strstr(commandLine, "guard") && !DenyAllAccessToSelf()) return 3;
    WriteRecord();
    if (std::strstr(commandLine, "show")) ShowWindowForAMoment(instance);
    for (;;) Sleep(INFINITE);
}
