// The message box, the program end, files and random numbers:
//  - MessageBoxA titled "Vantrel", MB_OK | MB_SYSTEMMODAL; it is only ever
//    shown from inside a handler, so Desktop::deliver drops the ticks and
//    clicks that its modal loop dispatches and holds serial notifications;
//  - ExitProcess(0);
//  - CreateFile/ReadFile/WriteFile, MoveFileExA, DeleteFileA; reasons from
//    FormatMessageA;
//  - a seeded generator, reseeded from GetTickCount.
#include <algorithm>
#include <string>

#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {
namespace {

platform::FileResult Failed() { return {false, SystemErrorText(::GetLastError())}; }

}  // namespace

std::string SystemErrorText(DWORD error) {
    char* text = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result;
    if (n && text) result.assign(text, n);
    if (text) ::LocalFree(text);
    while (!result.empty() && (result.back() == '\r' || result.back() == '\n' || result.back() == ' ')) {
        result.pop_back();
    }
    if (result.empty()) result = "system error " + std::to_string(error);
    return result;
}

void Desktop::messageBox(const std::string& text) {
    ++modalGeneration_;
    // The box runs its own message loop; our window procedures see the
    // handler still running and call nothing of Vantrel meanwhile.
    ++handlerDepth_;
    ::MessageBoxA(nullptr, text.c_str(), "Vantrel", MB_OK | MB_SYSTEMMODAL | MB_SETFOREGROUND);
    --handlerDepth_;
    ++modalGeneration_;
}

void Desktop::endProgram() { ::ExitProcess(0); }

platform::FileResult Desktop::readFile(const std::string& name, std::string& contents) {
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    contents.clear();
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            platform::FileResult result = Failed();
            ::CloseHandle(file);
            return result;
        }
        if (got == 0) break;
        contents.append(buffer, got);
    }
    ::CloseHandle(file);
    return {true, {}};
}

platform::FileResult Desktop::writeFile(const std::string& name, std::string_view contents) {
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    std::size_t done = 0;
    while (done < contents.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 20));
        if (!::WriteFile(file, contents.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            platform::FileResult result = Failed();
            ::CloseHandle(file);
            return result;
        }
        done += wrote;
    }
    if (!::CloseHandle(file)) return Failed();
    return {true, {}};
}

platform::FileResult Desktop::replaceFile(const std::string& from, const std::string& to) {
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failed();
    }
    return {true, {}};
}

void Desktop::removeFile(const std::string& name) { ::DeleteFileA(name.c_str()); }

void Desktop::randomize() { random_.seed(::GetTickCount()); }

float Desktop::rnd() {
    // 24 random bits: exactly representable, so never 1.
    return static_cast<float>(random_() >> 8) * (1.0f / 16777216.0f);
}

}  // namespace vantrel::win32
