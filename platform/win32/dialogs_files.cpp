// The message box, the program end, files and random numbers:
//  - MessageBoxA titled "Vantrel", MB_OK | MB_SYSTEMMODAL; it is only ever
//    shown from inside a handler, so Desktop::deliver drops the ticks and
//    clicks that its modal loop dispatches and holds serial notifications;
//    a box that may close by itself has a timer of the message window that
//    asks, and closes it with its own OK;
//  - TerminateProcess on the own process, exit code 0: no DLL detach code
//    runs, so a lock that the serial reader thread holds cannot stall it;
//  - CreateFile/ReadFile/WriteFile with FlushFileBuffers, MoveFileExA,
//    DeleteFileA; a file that a reader holds open is rewritten in place or
//    replaced by ReplaceFileA, as its sharing allows; reasons from
//    FormatMessageA;
//  - a seeded generator, reseeded from GetTickCount;
//  - the clocks, GetTickCount64 and GetSystemTimeAsFileTime, and the pixel
//    read way the screen reader chose for its busiest kind of tick.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/win32/replace_rule.h"
#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {
namespace {

static_assert(kErrorUnableToRemoveReplaced == ERROR_UNABLE_TO_REMOVE_REPLACED &&
              kErrorUnableToMoveReplacement == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
              kErrorUnableToMoveReplacement2 == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);

platform::Result Failed() { return {false, SystemErrorText(::GetLastError())}; }

bool ReadWhole(HANDLE file, std::string& contents) {
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) return true;
        contents.append(buffer, got);
    }
}

std::string FullPath(const std::string& name) {
    char path[MAX_PATH];
    DWORD n = ::GetFullPathNameA(name.c_str(), MAX_PATH, path, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : name;
}

// `to` is held open by a reader that shares writing (as the C runtime's fopen does): the
// reader's own handle then sees the new content too. One write from the start, then the new
// end, so that a reader catches a mixed content only if it reads in between. The end is set
// only where the file must shrink: Wine sets an end at or past the size by writing a zero byte
// beyond it and cutting it off again, which a reader may catch ("196\r\n\0").
bool RewriteInPlace(const std::string& from, const std::string& to) {
    HANDLE source = ::CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) return false;
    std::string contents;
    const bool read = ReadWhole(source, contents);
    ::CloseHandle(source);
    if (!read || contents.size() > 0xFFFFFFFFu) return false;
    HANDLE target = ::CreateFileA(to.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    DWORD wrote = 0;
    const bool ok = ::GetFileSizeEx(target, &size) &&
                    ::WriteFile(target, contents.data(), static_cast<DWORD>(contents.size()),
                                &wrote, nullptr) &&
                    wrote == contents.size() &&
                    (size.QuadPart <= static_cast<LONGLONG>(contents.size()) ||
                     ::SetEndOfFile(target)) &&
                    ::FlushFileBuffers(target);
    ::CloseHandle(target);
    if (ok) ::DeleteFileA(from.c_str());
    return ok;
}

// `to` is held open by a reader that shares deletion but not writing: ReplaceFile can still
// put `from` in its place; the reader keeps the old file until it lets go.
bool ReplaceHeld(const std::string& from, const std::string& to) {
    const std::string fullFrom = FullPath(from);
    const std::string fullTo = FullPath(to);
    const bool replaced = ::ReplaceFileA(fullTo.c_str(), fullFrom.c_str(), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    switch (AfterReplace(replaced, replaced ? 0 : ::GetLastError())) {
        case ReplaceStep::kDone: return true;
        case ReplaceStep::kMoveIntoPlace:
            return ::MoveFileExA(from.c_str(), to.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        case ReplaceStep::kGiveUp: break;
    }
    return false;
}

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

namespace {

BOOL CALLBACK PressOkOfVantrelBox(HWND hwnd, LPARAM) {
    char kind[16] = {};
    char title[16] = {};
    ::GetClassNameA(hwnd, kind, sizeof kind);
    ::GetWindowTextA(hwnd, title, sizeof title);
    if (std::string_view(kind) == "#32770" && std::string_view(title) == "Vantrel") {
        ::PostMessageA(hwnd, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

}  // namespace

bool Desktop::messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                              const std::function<bool()>& closeNow) {
    boxCloseNow_ = &closeNow;
    boxClosedByItself_ = false;
    ::SetTimer(messageWindow_, kBoxWatchTimerId, everyMs, nullptr);
    messageBox(text);
    ::KillTimer(messageWindow_, kBoxWatchTimerId);
    boxCloseNow_ = nullptr;
    return boxClosedByItself_;
}

void Desktop::onBoxWatch() {
    if (!boxCloseNow_ || boxClosedByItself_ || !(*boxCloseNow_)()) return;
    boxClosedByItself_ = true;
    ::KillTimer(messageWindow_, kBoxWatchTimerId);
    ::EnumThreadWindows(::GetCurrentThreadId(), &PressOkOfVantrelBox, 0);
}

void Desktop::endProgram() {
    // Ending itself, TerminateProcess does not return; it fails only for want of a handle.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    ::ExitProcess(0);
}

platform::Result Desktop::readFile(const std::string& name, std::string& contents) {
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    contents.clear();
    if (!ReadWhole(file, contents)) {
        platform::Result result = Failed();
        ::CloseHandle(file);
        return result;
    }
    ::CloseHandle(file);
    return {true, {}};
}

platform::Result Desktop::writeFile(const std::string& name, std::string_view contents) {
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    std::size_t done = 0;
    while (done < contents.size()) {
        DWORD wrote = 0;
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size() - done, 1u << 20));
        if (!::WriteFile(file, contents.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            platform::Result result = Failed();
            ::CloseHandle(file);
            return result;
        }
        done += wrote;
    }
    if (!::FlushFileBuffers(file)) {
        platform::Result result = Failed();
        ::CloseHandle(file);
        return result;
    }
    if (!::CloseHandle(file)) return Failed();
    return {true, {}};
}

platform::Result Desktop::replaceFile(const std::string& from, const std::string& to) {
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {true, {}};
    }
    const DWORD error = ::GetLastError();
    // MoveFileEx never replaces a file that is open, whatever its sharing.
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
        const DWORD attributes = ::GetFileAttributesA(to.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_READONLY) &&
            (RewriteInPlace(from, to) || ReplaceHeld(from, to))) {
            return {true, {}};
        }
    }
    return {false, SystemErrorText(error)};
}

void Desktop::removeFile(const std::string& name) { ::DeleteFileA(name.c_str()); }

void Desktop::randomize() { random_.seed(::GetTickCount()); }

float Desktop::rnd() {
    // 24 random bits: exactly representable, so never 1.
    return static_cast<float>(random_() >> 8) * (1.0f / 16777216.0f);
}

std::uint64_t Desktop::tickCountMs() { return ::GetTickCount64(); }

std::int64_t Desktop::unixTimeMs() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const std::int64_t hundredNs =
        (static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::int64_t k1601To1970 = 116444736000000000;  // in 100 ns
    return (hundredNs - k1601To1970) / 10000;
}

std::optional<platform::PixelReadCosts> Desktop::pixelReadCosts() {
    const auto chosen = screen_.chosenForBusiest();
    if (!chosen) return std::nullopt;
    platform::PixelReadCosts costs;
    costs.capture = chosen->first == PixelWay::kCapture;
    costs.pointByPointSeconds = chosen->second.pointByPointMicros / 1e6;
    if (!chosen->second.captureFailed) costs.captureSeconds = chosen->second.captureMicros / 1e6;
    return costs;
}

}  // namespace vantrel::win32
