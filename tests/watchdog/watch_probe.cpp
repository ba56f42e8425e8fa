// Probe of the watchdog's Wine tests, a console program.
//   watch_probe boxes         one line "box HWND PID TEXT" for every visible message box titled
//                             "VantrelWatch": its owner's process id and its text, line ends
//                             as "\n", a backslash as "\\" (UTF-8)
//   watch_probe dismiss HWND  presses OK on that box
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

BOOL CALLBACK CollectText(HWND child, LPARAM out) {
    if (ClassOf(child) == L"Static") {
        wchar_t text[4096] = {};
        SendMessageTimeoutW(child, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 1000,
                            nullptr);
        *reinterpret_cast<std::wstring*>(out) += text;
    }
    return TRUE;
}

BOOL CALLBACK ListBox(HWND hwnd, LPARAM) {
    wchar_t title[64] = {};
    GetWindowTextW(hwnd, title, 64);
    if (std::wstring(title) != L"VantrelWatch" || ClassOf(hwnd) != L"#32770" || !IsWindowVisible(hwnd)) {
        return TRUE;
    }
    std::wstring text;
    EnumChildWindows(hwnd, CollectText, reinterpret_cast<LPARAM>(&text));
    std::string escaped;
    for (char c : Utf8(text)) {
        if (c == '\r') continue;
        if (c == '\n') escaped += "\\n";
        else if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    std::printf("box %llu %lu %s\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)), pid,
                escaped.c_str());
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "boxes") {
        EnumWindows(ListBox, 0);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "dismiss") {
        const HWND box = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
        return PostMessageW(box, WM_COMMAND, IDOK, 0) ? 0 : 1;
    }
    std::fprintf(stderr, "usage: watch_probe boxes | watch_probe dismiss HWND\n");
    return 2;
}
