// Vantrel.exe with a misbehaving serial driver in place of the system's calls: what real drivers
// do and Wine's never does, staged around Wine's own serial layer for the fault table.
//
//   vantrel_faulty MISBEHAVIOUR...
//
//   read-never-ends   a read that the device's going ends (with an error) never ends; a cancel
//                     still ends it
//   ignores-cancel    a cancelled read ends 10 s after its cancel; until then the driver keeps
//                     the port: its close waits, and every opening fails with "Access is denied."
//   modem-status      GetCommModemStatus answers while the device is there and fails (a general
//                     failure) once it is gone, where Wine's says it cannot tell modem lines
//   open-blocks       while a file "device-off" is in the working folder, an opening takes 4 s
//                     to fail, as a paired Bluetooth port's does while its device is off; it
//                     opens as soon as the file is gone meanwhile
//   write-stalls      while a file "stall-writes" is in the working folder, a write is not
//                     taken (a cancel ends it); once the file is gone the writes still waiting
//                     go out, as when a device takes bytes again
//
// Every staged event goes to driver.log in the working folder: "<time> <event>", the time in
// seconds since 1970 as the system clock has it (under Wine, Linux's).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/win32/serial_api.h"
#include "platform/win32/win32_desktop.h"

namespace {

using vantrel::win32::SerialApi;
using vantrel::win32::SystemSerialApi;

constexpr DWORD kCancelIgnoredMs = 10000;
constexpr DWORD kOpenBlocksMs = 4000;
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;

struct Modes {
    bool readNeverEnds = false;
    bool ignoresCancel = false;
    bool modemStatus = false;
    bool openBlocks = false;
    bool writeStalls = false;
} modes;

const SerialApi& real = SystemSerialApi();
std::mutex lock;     // the driver's state
std::mutex logLock;  // driver.log

void Log(const std::string& event) {
    std::lock_guard<std::mutex> hold(logLock);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const double unixSeconds = static_cast<double>(ticks - 116444736000000000ull) / 1e7;
    if (FILE* f = std::fopen("driver.log", "ab")) {
        std::fprintf(f, "%.3f %s\n", unixSeconds, event.c_str());
        std::fclose(f);
    }
}

// One read or write of the driver's that the program is still waiting for.
struct Op {
    HANDLE port = nullptr;
    std::string data;              // a stalled write's bytes
    OVERLAPPED* caller = nullptr;  // the program's: its event and result are the driver's to set
    OVERLAPPED inner{};            // the real call's
    HANDLE wait = nullptr;
    bool read = false;
    bool ended = false;      // the program has its result
    bool realEnded = false;  // the real call has ended
    bool kept = false;       // the real call failed and the driver keeps the read
    bool inUse = false;      // a stalled write being let go, outside the lock
    unsigned long long order = 0;  // a stalled write's place in the line of writes
};

std::set<Op*> ops;            // guarded by lock
std::set<HANDLE> heldPorts;   // ports whose cancelled read the driver keeps; guarded by lock
std::set<HANDLE> closeWaits;  // of those, the ones the program has closed
bool releasing = false;       // a thread lets go of stalled writes once the stall ends
unsigned long long writesStalled = 0;  // guarded by lock

// Hands the op's result to the program, which may reuse its OVERLAPPED from then on. Called
// with the lock held.
void EndOp(Op& op, ULONG_PTR status, ULONG_PTR bytes) {
    if (op.ended) return;
    op.ended = true;
    op.caller->InternalHigh = bytes;
    op.caller->Internal = status;
    ::SetEvent(op.caller->hEvent);
}

// Frees every op that both the program and the real call are done with, so that a driver
// staged for hours holds no more than its calls in flight. Called with the lock held.
void FreeEndedOps() {
    for (auto it = ops.begin(); it != ops.end();) {
        Op* op = *it;
        if (!op->ended || !op->realEnded || op->inUse) {
            ++it;
            continue;
        }
        // The wait has fired (the real call ended): this only frees it, also from within its
        // own callback.
        if (op->wait) ::UnregisterWait(op->wait);
        if (op->inner.hEvent) ::CloseHandle(op->inner.hEvent);
        it = ops.erase(it);
        delete op;
    }
}

void CALLBACK RealOpEnded(PVOID context, BOOLEAN) {
    auto* op = static_cast<Op*>(context);
    std::lock_guard<std::mutex> hold(lock);
    op->realEnded = true;
    const ULONG_PTR status = op->inner.Internal;
    // A failure that is not a cancel: the device went. A driver that never ends such a read
    // keeps it until it is cancelled.
    if (op->read && modes.readNeverEnds && status != 0 && status != kStatusCancelled &&
        (status & 0xC0000000) == 0xC0000000) {
        op->kept = true;
        return;
    }
    EndOp(*op, status, op->inner.InternalHigh);
    FreeEndedOps();
}

// Starts the real call of `op` on its own OVERLAPPED; the program's waits for EndOp.
template <typename Call>
BOOL Staged(Op* op, Call call) {
    op->caller->Internal = kStatusPending;
    op->caller->InternalHigh = 0;
    ::ResetEvent(op->caller->hEvent);
    op->inner.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> hold(lock);
        ops.insert(op);
    }
    call(&op->inner);
    {
        // The wait's callback, which may free the op, waits until the op knows its wait.
        std::lock_guard<std::mutex> hold(lock);
        ::RegisterWaitForSingleObject(&op->wait, op->inner.hEvent, &RealOpEnded, op, INFINITE,
                                      WT_EXECUTEONLYONCE);
    }
    ::SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

HANDLE WINAPI CreateFileStaged(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                               DWORD disposition, DWORD flags, HANDLE tmpl) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!heldPorts.empty()) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            Log("open refused: the old port is held");
            return INVALID_HANDLE_VALUE;
        }
    }
    const DWORD since = ::GetTickCount();
    auto deviceOff = [] { return ::GetFileAttributesA("device-off") != INVALID_FILE_ATTRIBUTES; };
    while (modes.openBlocks && deviceOff()) {
        if (::GetTickCount() - since >= kOpenBlocksMs) {
            Log("open failed after " + std::to_string(::GetTickCount() - since) + " ms");
            ::SetLastError(ERROR_SEM_TIMEOUT);
            return INVALID_HANDLE_VALUE;
        }
        ::Sleep(100);
    }
    HANDLE h = real.createFile(name, access, share, sa, disposition, flags, tmpl);
    const DWORD error = ::GetLastError();
    Log(h != INVALID_HANDLE_VALUE ? "open ok" : "open failed: " + std::to_string(error));
    ::SetLastError(error);
    return h;
}

BOOL WINAPI CloseHandleStaged(HANDLE port) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (heldPorts.count(port)) {
            closeWaits.insert(port);  // closed when the driver lets go of the read
            Log("close waits for the kept read");
            return TRUE;
        }
    }
    Log("close");
    return real.closeHandle(port);
}

BOOL WINAPI ReadFileStaged(HANDLE port, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED ov) {
    if (!modes.readNeverEnds) return real.readFile(port, buffer, size, got, ov);
    auto* op = new Op;
    op->port = port;
    op->caller = ov;
    op->read = true;
    return Staged(op, [&](OVERLAPPED* inner) {
        if (!real.readFile(port, buffer, size, nullptr, inner) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            // Ended at once with a failure: as if it had ended later.
            inner->Internal = 0xC0000185;  // STATUS_IO_DEVICE_ERROR
            ::SetEvent(inner->hEvent);
        }
    });
}

bool Stalling() { return ::GetFileAttributesA("stall-writes") != INVALID_FILE_ATTRIBUTES; }

// Writes the stalled writes' bytes now, each as a write that completes, and gives each its
// result; a write cancelled meanwhile keeps its cancel.
void LetGoOf(const std::vector<Op*>& waiting) {
    for (Op* op : waiting) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (op->ended) {  // cancelled meanwhile: its bytes never go
                op->inUse = false;
                continue;
            }
        }
        OVERLAPPED inner{};
        inner.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD written = 0;
        const BOOL ok =
            real.writeFile(op->port, op->data.data(), static_cast<DWORD>(op->data.size()), nullptr,
                           &inner) ||
            ::GetLastError() == ERROR_IO_PENDING;
        if (ok) real.getOverlappedResult(op->port, &inner, &written, TRUE);
        ::CloseHandle(inner.hEvent);
        std::lock_guard<std::mutex> hold(lock);
        EndOp(*op, ok ? 0 : 0xC0000185, written);
        op->inUse = false;
    }
    std::lock_guard<std::mutex> hold(lock);
    FreeEndedOps();
}

// Once the file is gone, the stalled writes that were not cancelled go out; the thread ends
// when no stalled write is left, and the next stall starts another.
DWORD WINAPI ReleaseStalledWrites(LPVOID) {
    for (;;) {
        while (Stalling()) ::Sleep(50);
        std::vector<Op*> waiting;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (Op* op : ops) {
                if (op->read || op->ended) continue;
                op->inUse = true;  // a cancel meanwhile ends it, but leaves it to be freed here
                waiting.push_back(op);
            }
            if (waiting.empty()) {
                releasing = false;
                return 0;
            }
        }
        // In the order they were made, as a driver sends them ("Q" before the reports after it).
        std::sort(waiting.begin(), waiting.end(),
                  [](const Op* a, const Op* b) { return a->order < b->order; });
        LetGoOf(waiting);
        Log("stalled writes let go");
    }
}

BOOL WINAPI WriteFileStaged(HANDLE port, LPCVOID data, DWORD size, LPDWORD written,
                            LPOVERLAPPED ov) {
    if (!modes.writeStalls || !Stalling()) return real.writeFile(port, data, size, written, ov);
    auto* op = new Op;
    op->port = port;
    op->data.assign(static_cast<const char*>(data), size);
    op->caller = ov;
    op->caller->Internal = kStatusPending;
    op->caller->InternalHigh = 0;
    ::ResetEvent(ov->hEvent);
    op->realEnded = true;  // nothing real: it never ends but by a cancel
    {
        std::lock_guard<std::mutex> hold(lock);
        op->order = ++writesStalled;
        ops.insert(op);
        if (!releasing) {
            HANDLE t = ::CreateThread(nullptr, 0, &ReleaseStalledWrites, nullptr, 0, nullptr);
            if (t) ::CloseHandle(t);
            releasing = t != nullptr;
        }
    }
    Log("write stalled");
    ::SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI GetOverlappedResultStaged(HANDLE port, LPOVERLAPPED ov, LPDWORD got, BOOL wait) {
    if (ov->Internal == kStatusPending && !wait) {
        ::SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    return real.getOverlappedResult(port, ov, got, wait);
}

DWORD WINAPI LetGoLater(LPVOID context) {
    auto port = static_cast<HANDLE>(context);
    ::Sleep(kCancelIgnoredMs);
    real.cancelIoEx(port, nullptr);
    bool close = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (Op* op : ops)
            if (op->port == port && op->read && (op->kept || op->realEnded))
                EndOp(*op, kStatusCancelled, 0);
        heldPorts.erase(port);
        close = closeWaits.erase(port) > 0;
        FreeEndedOps();
    }
    // A read still in the real call ends with the real cancel (RealOpEnded).
    Log("let go");
    if (close) {
        Log("close");
        real.closeHandle(port);
    }
    return 0;
}

BOOL WINAPI CancelIoExStaged(HANDLE port, LPOVERLAPPED) {
    std::lock_guard<std::mutex> hold(lock);
    bool keep = false;
    for (Op* op : ops) {
        if (op->port != port || op->ended) continue;
        if (op->read && modes.ignoresCancel) {
            keep = true;
            continue;
        }
        // What the real call still holds ends by the real cancel below; the rest now.
        if (op->kept || !op->read) EndOp(*op, kStatusCancelled, 0);
    }
    FreeEndedOps();
    if (keep && !heldPorts.count(port)) {
        heldPorts.insert(port);
        Log("cancel ignored");
        if (HANDLE t = ::CreateThread(nullptr, 0, &LetGoLater, port, 0, nullptr)) ::CloseHandle(t);
        return TRUE;
    }
    Log("cancel");
    return real.cancelIoEx(port, nullptr) || ::GetLastError() == ERROR_NOT_FOUND;
}

BOOL WINAPI GetCommModemStatusStaged(HANDLE port, LPDWORD lines) {
    if (!modes.modemStatus) return real.getCommModemStatus(port, lines);
    COMSTAT status{};
    DWORD errors = 0;
    if (real.clearCommError(port, &errors, &status)) {
        *lines = MS_CTS_ON | MS_DSR_ON;
        return TRUE;
    }
    Log("line check failed");
    ::SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

const SerialApi kStaged{&CreateFileStaged,  &CloseHandleStaged,
                        real.setCommState,  real.setCommTimeouts,
                        real.purgeComm,     &ReadFileStaged,
                        &WriteFileStaged,   &GetOverlappedResultStaged,
                        &CancelIoExStaged,  real.clearCommError,
                        &GetCommModemStatusStaged};

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    modes.readNeverEnds = std::strstr(commandLine, "read-never-ends") != nullptr;
    modes.ignoresCancel = std::strstr(commandLine, "ignores-cancel") != nullptr;
    modes.modemStatus = std::strstr(commandLine, "modem-status") != nullptr;
    modes.openBlocks = std::strstr(commandLine, "open-blocks") != nullptr;
    modes.writeStalls = std::strstr(commandLine, "write-stalls") != nullptr;
    Log(std::string("staged: ") + commandLine);
    vantrel::win32::Desktop desktop(instance, kStaged);
    vantrel::Vantrel v{desktop};
    desktop.deliver([&v] { vantrel::Start(v); });
    return desktop.runMessageLoop();
}
