// Test helper for Ombrel's tests, a console program.
//   ombrel_lister            prints "pid<TAB>image name" for every running process
//   ombrel_lister which NAME prints where a search by bare program name finds NAME
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

void PrintLine(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    std::printf("%s\n", out.c_str());
}

int ListProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "ombrel_lister: no process snapshot (error %lu)\n", GetLastError());
        return 1;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        PrintLine(std::to_wstring(entry.th32ProcessID) + L"\t" + entry.szExeFile);
    }
    CloseHandle(snapshot);
    return 0;
}

int Which(const wchar_t* name) {
    wchar_t found[32768];
    if (SearchPathW(nullptr, name, nullptr, 32768, found, nullptr) == 0) return 1;
    PrintLine(found);
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc == 1) return ListProcesses();
    if (argc == 3 && std::wstring(argv[1]) == L"which") return Which(argv[2]);
    std::fprintf(stderr, "usage: ombrel_lister [which NAME]\n");
    return 2;
}
