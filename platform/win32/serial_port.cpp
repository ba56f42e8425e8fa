// The serial control MSComm1:
//  - PortOpen true opens \\.\COMn (n = CommPort) with CreateFile, overlapped,
//    and sets the line from the control's Settings text ("9600,n,8,1");
//    no flow control, DTR on, RTS off, as the control's defaults; a port that
//    closed after a failure opens again the same way;
//  - a reader thread that only moves received bytes into a buffer and posts
//    a message to the user-interface thread; it hands over a burst (bytes
//    within about two character times of each other) as a whole, and holds a
//    lone byte up to kLoneByteWaitMs for the next; after a read it goes by
//    serial_read_rule.h: only a device found gone closes the port, and then
//    OnLineGone is raised;
//  - OnComm raised on the user-interface thread: receive (RThreshold 1) and
//    send, when every write has left the transmit buffer (SThreshold 1);
//  - Output writes without waiting for transmission; a write that fails
//    closes the port, so PortOpen reads false from then on;
//  - Input returns and empties the receive buffer;
//  - closing after a failure waits a bounded time for the cancelled reads
//    and writes: a driver that never completes them cannot hold the
//    user-interface thread, and their buffers are left to it.
#include "platform/win32/serial_port.h"

#include <cstdlib>

#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {

static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT && kErrorTimeout == ERROR_TIMEOUT &&
              kErrorOperationAborted == ERROR_OPERATION_ABORTED &&
              kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
              kErrorBadCommand == ERROR_BAD_COMMAND &&
              kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED);

namespace {

// How long closing waits for a cancelled read, and for the cancelled writes.
constexpr DWORD kCancelledIoWaitMs = 20;

// One read's buffer and OVERLAPPED. Heap-allocated: when a cancelled read does not complete in
// time the driver may still write into them, so they are then never freed.
struct ReadSlot {
    OVERLAPPED overlapped{};
    char buffer[1024];
};

struct LineSettings {
    DWORD baud = 0;
    BYTE parity = NOPARITY;
    BYTE dataBits = 8;
    BYTE stopBits = ONESTOPBIT;
    double stopBitCount = 1;
};

bool ParseLineSettings(const std::string& text, LineSettings& line) {
    std::string parts[4];
    int n = 0;
    for (char c : text) {
        if (c == ',') {
            if (++n > 3) return false;
        } else if (c != ' ') {
            parts[n] += c;
        }
    }
    if (n != 3) return false;
    char* end = nullptr;
    unsigned long baud = std::strtoul(parts[0].c_str(), &end, 10);
    if (parts[0].empty() || *end || baud == 0) return false;
    line.baud = static_cast<DWORD>(baud);
    if (parts[1].size() != 1) return false;
    switch (parts[1][0]) {
        case 'n': case 'N': line.parity = NOPARITY; break;
        case 'e': case 'E': line.parity = EVENPARITY; break;
        case 'o': case 'O': line.parity = ODDPARITY; break;
        case 'm': case 'M': line.parity = MARKPARITY; break;
        case 's': case 'S': line.parity = SPACEPARITY; break;
        default: return false;
    }
    if (parts[2].size() != 1 || parts[2][0] < '4' || parts[2][0] > '8') return false;
    line.dataBits = static_cast<BYTE>(parts[2][0] - '0');
    if (parts[3] == "1") {
        line.stopBits = ONESTOPBIT;
    } else if (parts[3] == "1.5") {
        line.stopBits = ONE5STOPBITS;
        line.stopBitCount = 1.5;
    } else if (parts[3] == "2") {
        line.stopBits = TWOSTOPBITS;
        line.stopBitCount = 2;
    } else {
        return false;
    }
    return true;
}

void CALLBACK WriteCompleted(PVOID messageWindow, BOOLEAN /*timedOut*/) {
    ::PostMessageA(static_cast<HWND>(messageWindow), kMsgSerialSent, 0, 0);
}

}  // namespace

Win32Serial::Win32Serial(Desktop& desktop) : desktop_(desktop) {
    stopEvent_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Win32Serial::~Win32Serial() {
    if (portOpen()) closeAfterFailure();
    if (stopEvent_) ::CloseHandle(stopEvent_);
}

platform::Result Win32Serial::openPort() {
    if (portOpen()) return {true, {}};
    LineSettings line;
    if (!ParseLineSettings(settings_, line)) {
        return {false, "the line settings \"" + settings_ + "\" are not understood"};
    }
    std::string name = "\\\\.\\COM" + std::to_string(commPort_);
    HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {false, SystemErrorText(::GetLastError())};

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(h);
        return {false, SystemErrorText(error)};
    }
    dcb.BaudRate = line.baud;
    dcb.ByteSize = line.dataBits;
    dcb.Parity = line.parity;
    dcb.StopBits = line.stopBits;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(h);
        return {false, SystemErrorText(error)};
    }
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    double bitsPerChar = 1 + line.dataBits + (line.parity != NOPARITY ? 1 : 0) + line.stopBitCount;
    gapMs_ = BurstGapMs(line.baud, bitsPerChar);

    // A read waits for the first byte, then ends once the line has been
    // silent for gapMs_: one read is one burst, unless the buffer fills.
    COMMTIMEOUTS timeouts{gapMs_, 0, 0, 0, 0};
    if (!::SetCommTimeouts(h, &timeouts)) {
        DWORD error = ::GetLastError();
        ::CloseHandle(h);
        return {false, SystemErrorText(error)};
    }

    handle_ = h;
    ::ResetEvent(stopEvent_);
    const WPARAM opening = ++opening_;
    reader_ = std::thread([this, h, opening] { readerLoop(h, opening); });
    return {true, {}};
}

// --- reader thread -------------------------------------------------------

void Win32Serial::readerLoop(HANDLE port, WPARAM opening) {
    auto* slot = new ReadSlot;
    HANDLE readDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slot->overlapped.hEvent = readDone;
    SerialReadRule rule;
    std::string burst;
    // A lone byte waits for its partner: an adapter whose latency timer ran out between the
    // two characters of a code hands them over apart.
    bool holding = false;
    DWORD heldSince = 0;
    bool lineGone = false;
    bool abandoned = false;

    auto handOver = [&] {
        if (!burst.empty()) publish(burst);
        holding = false;
    };
    auto heldLongEnough = [&] { return ::GetTickCount() - heldSince >= platform::kLoneByteWaitMs; };

    // A read that ends at once never waits on the stop event: ask it here as well.
    while (::WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
        DWORD got = 0;
        ::ResetEvent(readDone);
        BOOL ok = ::ReadFile(port, slot->buffer, sizeof slot->buffer, &got, &slot->overlapped);
        DWORD error = ok ? 0 : ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            HANDLE events[2] = {readDone, stopEvent_};
            DWORD which = WAIT_TIMEOUT;
            while (which == WAIT_TIMEOUT) {
                DWORD wait = INFINITE;
                if (holding) {
                    const DWORD held = ::GetTickCount() - heldSince;
                    wait = held >= platform::kLoneByteWaitMs ? 0 : platform::kLoneByteWaitMs - held;
                }
                which = ::WaitForMultipleObjects(2, events, FALSE, wait);
                if (which == WAIT_TIMEOUT) handOver();  // no partner came: it goes alone
            }
            if (which != WAIT_OBJECT_0) {
                ::CancelIo(port);
                if (::WaitForSingleObject(readDone, kCancelledIoWaitMs) == WAIT_OBJECT_0) {
                    ::GetOverlappedResult(port, &slot->overlapped, &got, FALSE);
                } else {
                    abandoned = true;
                }
                break;
            }
            ok = ::GetOverlappedResult(port, &slot->overlapped, &got, FALSE);
            error = ok ? 0 : ::GetLastError();
        }
        SerialReadNext next = rule.afterRead({ok != FALSE, got, error}, ::GetTickCount());
        if (next.step == SerialReadStep::kCheckLine) {
            COMSTAT status{};
            DWORD errors = 0;
            BOOL checked = ::ClearCommError(port, &errors, &status);
            next = rule.afterLineCheck({checked != FALSE, 0, checked ? 0 : ::GetLastError()},
                                       ::GetTickCount());
        }
        if (next.step == SerialReadStep::kLineGone) {
            lineGone = true;
            break;
        }
        if (next.step == SerialReadStep::kReadAgain) {
            if (next.waitMs > 0) {
                handOver();
                if (::WaitForSingleObject(stopEvent_, next.waitMs) == WAIT_OBJECT_0) break;
            } else if (holding && heldLongEnough()) {
                handOver();
            }
            continue;
        }
        burst.append(slot->buffer, got);
        // A full buffer ends the burst only when nothing more is waiting.
        bool more = false;
        if (got == sizeof slot->buffer) {
            COMSTAT status{};
            DWORD errors = 0;
            more = ::ClearCommError(port, &errors, &status) && status.cbInQue > 0;
        }
        if (more && burst.size() < 65536) continue;
        if (burst.size() == 1) {
            holding = true;
            heldSince = ::GetTickCount();
            continue;
        }
        handOver();
    }
    handOver();
    if (!abandoned) {
        ::CloseHandle(readDone);
        delete slot;
    }
    // The user-interface thread must learn of it; a full queue is given a moment, unless
    // the port is being closed anyway.
    while (lineGone && !::PostMessageA(desktop_.messageWindow(), kMsgSerialLineGone, opening, 0)) {
        if (::WaitForSingleObject(stopEvent_, kReadBackOffMs) == WAIT_OBJECT_0) break;
    }
}

void Win32Serial::publish(std::string& burst) {
    {
        std::lock_guard<std::mutex> lock(receivedLock_);
        received_ += burst;
    }
    burst.clear();
    if (!receivePosted_.exchange(true)) {
        // A message that was never posted is not waited for: the next burst posts again.
        if (!::PostMessageA(desktop_.messageWindow(), kMsgSerialReceived, 0, 0)) {
            receivePosted_ = false;
        }
    }
}

// --- user-interface thread -----------------------------------------------

std::string Win32Serial::input() {
    std::lock_guard<std::mutex> lock(receivedLock_);
    std::string text;
    text.swap(received_);
    return text;
}

bool Win32Serial::output(std::string_view text) {
    if (!portOpen()) return false;
    reapWrites();
    if (!portOpen()) return false;
    if (text.empty()) return true;

    auto write = std::make_unique<PendingWrite>();
    write->data.assign(text.data(), text.size());
    write->overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD written = 0;
    if (::WriteFile(handle_, write->data.data(), static_cast<DWORD>(write->data.size()), &written,
                    &write->overlapped)) {
        ::CloseHandle(write->overlapped.hEvent);
        ::PostMessageA(desktop_.messageWindow(), kMsgSerialSent, 0, 0);
        return true;
    }
    if (::GetLastError() == ERROR_IO_PENDING) {
        ::RegisterWaitForSingleObject(&write->wait, write->overlapped.hEvent, &WriteCompleted,
                                      desktop_.messageWindow(), INFINITE, WT_EXECUTEONLYONCE);
        writes_.push_back(std::move(write));
        return true;
    }
    ::CloseHandle(write->overlapped.hEvent);
    closeAfterFailure();
    return false;
}

void Win32Serial::reapWrites() {
    bool failed = false;
    for (auto it = writes_.begin(); it != writes_.end();) {
        PendingWrite& w = **it;
        if (!HasOverlappedIoCompleted(&w.overlapped)) {
            ++it;
            continue;
        }
        DWORD written = 0;
        if (!::GetOverlappedResult(handle_, &w.overlapped, &written, FALSE)) failed = true;
        if (w.wait) ::UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE);
        ::CloseHandle(w.overlapped.hEvent);
        it = writes_.erase(it);
    }
    if (failed) closeAfterFailure();
}

void Win32Serial::closeAfterFailure() {
    if (!portOpen()) return;
    ::SetEvent(stopEvent_);
    ::CancelIo(handle_);  // this thread's writes
    const DWORD since = ::GetTickCount();
    for (auto& w : writes_) {
        const DWORD waited = ::GetTickCount() - since;
        const DWORD left = waited >= kCancelledIoWaitMs ? 0 : kCancelledIoWaitMs - waited;
        if (w->wait) ::UnregisterWaitEx(w->wait, INVALID_HANDLE_VALUE);
        if (::WaitForSingleObject(w->overlapped.hEvent, left) == WAIT_OBJECT_0) {
            ::CloseHandle(w->overlapped.hEvent);
        } else {
            w.release();  // the driver still holds its OVERLAPPED and data
        }
    }
    writes_.clear();
    // The reader waits no longer than kCancelledIoWaitMs for its own cancelled read.
    if (reader_.joinable()) reader_.join();
    ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

void Win32Serial::onReceivedMessage() {
    receivePosted_ = false;
    if (rThreshold_ <= 0) return;  // no notification; the bytes wait for Input
    {
        std::lock_guard<std::mutex> lock(receivedLock_);
        if (received_.empty()) return;
    }
    raise(platform::kCommEventReceive);
}

void Win32Serial::onLineGone(WPARAM opening) {
    if (opening != opening_ || !portOpen()) return;
    closeAfterFailure();
    raiseLineGone();
}

void Win32Serial::raiseLineGone() {
    if (desktop_.handlerRunning()) {
        lineGoneHeld_ = true;
        return;
    }
    if (onLineGone_) desktop_.deliver(onLineGone_);
}

void Win32Serial::onSentMessage() {
    if (!portOpen()) return;
    reapWrites();
    // A write accepted earlier failed: no send tells the core, so this does.
    if (!portOpen()) {
        raiseLineGone();
        return;
    }
    if (writes_.empty() && sThreshold_ > 0) raise(platform::kCommEventSend);
}

void Win32Serial::raise(std::int16_t event) {
    if (desktop_.handlerRunning()) {
        // A message box is open: the notification waits until it is closed.
        (event == platform::kCommEventSend ? sendHeld_ : receiveHeld_) = true;
        return;
    }
    if (!onComm_) return;
    commEvent_ = event;
    desktop_.deliver(onComm_);
}

void Win32Serial::raiseHeldNotifications() {
    if (sendHeld_) {
        sendHeld_ = false;
        if (portOpen() && sThreshold_ > 0) raise(platform::kCommEventSend);
    }
    if (receiveHeld_) {
        receiveHeld_ = false;
        onReceivedMessage();
    }
    if (lineGoneHeld_ && !desktop_.handlerRunning()) {
        lineGoneHeld_ = false;
        if (!portOpen()) raiseLineGone();
    }
}

bool Win32Serial::heldNotifications() const { return sendHeld_ || receiveHeld_ || lineGoneHeld_; }

}  // namespace vantrel::win32
