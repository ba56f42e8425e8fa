// The serial control MSComm1:
//  - PortOpen true opens \\.\COMn (n = CommPort) with CreateFile, overlapped,
//    and sets the line from the control's Settings text ("9600,n,8,1");
//    no flow control, DTR on, RTS off, as the control's defaults;
//  - a reader thread that only moves received bytes into a buffer and posts
//    a message to the user-interface thread; it hands over a burst (bytes
//    within about two character times of each other) as a whole; after a
//    read it goes by serial_read_rule.h: only a real error or a device that
//    no longer answers closes the port, never an empty read;
//  - OnComm raised on the user-interface thread: receive (RThreshold 1) and
//    send, when every write has left the transmit buffer (SThreshold 1);
//  - Output writes without waiting for transmission; a write that fails
//    closes the port, so PortOpen reads false from then on;
//  - Input returns and empties the receive buffer.
#include "platform/win32/serial_port.h"

#include <cstdlib>

#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {

static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT && kErrorTimeout == ERROR_TIMEOUT &&
              kErrorOperationAborted == ERROR_OPERATION_ABORTED);

namespace {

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
    reader_ = std::thread([this] { readerLoop(); });
    return {true, {}};
}

// --- reader thread -------------------------------------------------------

void Win32Serial::readerLoop() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string burst;
    char buffer[1024];
    bool lineGone = false;

    // A read that ends at once never waits on the stop event: ask it here as well.
    while (::WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
        DWORD got = 0;
        ::ResetEvent(overlapped.hEvent);
        BOOL ok = ::ReadFile(handle_, buffer, sizeof buffer, &got, &overlapped);
        DWORD error = ok ? 0 : ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            HANDLE events[2] = {overlapped.hEvent, stopEvent_};
            DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (which != WAIT_OBJECT_0) {
                ::CancelIo(handle_);
                ::GetOverlappedResult(handle_, &overlapped, &got, TRUE);
                break;
            }
            ok = ::GetOverlappedResult(handle_, &overlapped, &got, FALSE);
            error = ok ? 0 : ::GetLastError();
        }
        SerialReadStep step = AfterRead({ok != FALSE, got, error});
        if (step == SerialReadStep::kCheckLine) {
            COMSTAT status{};
            DWORD errors = 0;
            BOOL checked = ::ClearCommError(handle_, &errors, &status);
            step = AfterLineCheck({checked != FALSE, 0, checked ? 0 : ::GetLastError()});
        }
        if (step == SerialReadStep::kLineGone) {
            lineGone = true;
            break;
        }
        if (step == SerialReadStep::kReadAgain) {
            if (!burst.empty()) publish(burst);
            continue;
        }
        burst.append(buffer, got);
        // A full buffer ends the burst only when nothing more is waiting.
        bool more = false;
        if (got == sizeof buffer) {
            COMSTAT status{};
            DWORD errors = 0;
            more = ::ClearCommError(handle_, &errors, &status) && status.cbInQue > 0;
        }
        if (!more || burst.size() >= 65536) publish(burst);
    }
    if (!burst.empty()) publish(burst);
    ::CloseHandle(overlapped.hEvent);
    if (lineGone) ::PostMessageA(desktop_.messageWindow(), kMsgSerialLineGone, 0, 0);
}

void Win32Serial::publish(std::string& burst) {
    {
        std::lock_guard<std::mutex> lock(receivedLock_);
        received_ += burst;
    }
    burst.clear();
    if (!receivePosted_.exchange(true)) {
        ::PostMessageA(desktop_.messageWindow(), kMsgSerialReceived, 0, 0);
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
    for (auto& w : writes_) {
        DWORD written = 0;
        ::GetOverlappedResult(handle_, &w->overlapped, &written, TRUE);
        if (w->wait) ::UnregisterWaitEx(w->wait, INVALID_HANDLE_VALUE);
        ::CloseHandle(w->overlapped.hEvent);
    }
    writes_.clear();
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

void Win32Serial::onLineGone() { closeAfterFailure(); }

void Win32Serial::onSentMessage() {
    if (!portOpen()) return;
    reapWrites();
    if (portOpen() && writes_.empty() && sThreshold_ > 0) raise(platform::kCommEventSend);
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
}

bool Win32Serial::heldNotifications() const { return sendHeld_ || receiveHeld_; }

}  // namespace vantrel::win32
