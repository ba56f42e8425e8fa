// The serial control MSComm1:
//  - PortOpen true opens \\.\COMn (n = CommPort) with CreateFile, overlapped, and sets every
//    field of the line's DCB from the control's Settings text ("9600,n,8,1"): no flow control,
//    DTR on, RTS off, nothing left from another program; a port that closed after a failure
//    opens again the same way;
//  - a reader thread for each opened port that only moves received bytes into a buffer and
//    posts a message to the user-interface thread; it hands over a burst (bytes within about
//    two character times of each other) as a whole, and holds a lone byte for its partner
//    (lone_byte_rule.h); after a read, and once a second while a read waits, it goes by
//    serial_read_rule.h: only a device found gone closes the port, and then OnLineGone is
//    raised;
//  - OnComm raised on the user-interface thread: receive (RThreshold 1) and send, when every
//    write has left the transmit buffer (SThreshold 1);
//  - Output writes without waiting for transmission; a write that fails closes the port, so
//    PortOpen reads false from then on, and one not done within kWriteDeadlineMs loses the line;
//  - Input returns and empties the receive buffer.
//
// No driver can hold the user-interface thread. Opening runs on a thread of its own and comes
// back as a message; closing only tells the port's reader, which cancels the port's reads and
// writes, closes its handle and waits, however long the driver takes, for them to end. All an
// opened port's I/O uses is shared with that reader and lives until it is done; the
// user-interface thread goes on at once, and a new opening fails cleanly while a driver keeps
// the old port. Every call into the serial API goes through one SerialApi table.
#include "platform/win32/serial_port.h"

#include <algorithm>
#include <cstdlib>

#include "platform/win32/lone_byte_rule.h"
#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {

static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT && kErrorTimeout == ERROR_TIMEOUT &&
              kErrorOperationAborted == ERROR_OPERATION_ABORTED &&
              kErrorAccessDenied == ERROR_ACCESS_DENIED && kErrorInvalidHandle == ERROR_INVALID_HANDLE &&
              kErrorBadCommand == ERROR_BAD_COMMAND &&
              kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED &&
              kErrorInvalidFunction == ERROR_INVALID_FUNCTION &&
              kErrorNotSupported == ERROR_NOT_SUPPORTED && kNothingHeld == INFINITE);

const SerialApi& SystemSerialApi() {
    static const SerialApi api{&::CreateFileA,      &::CloseHandle,         &::SetCommState,
                               &::SetCommTimeouts,  &::PurgeComm,           &::ReadFile,
                               &::WriteFile,        &::GetOverlappedResult, &::CancelIoEx,
                               &::ClearCommError,   &::GetCommModemStatus};
    return api;
}

// A write the port took: its OVERLAPPED and bytes stay until the write has ended.
struct PendingWrite {
    OVERLAPPED overlapped{};
    std::string data;
    HANDLE wait = nullptr;  // thread-pool wait that posts kMsgSerialSent
    HWND window = nullptr;
    WPARAM opening = 0;
    std::atomic<bool> pastDeadline{false};
};

// One opened port and everything its I/O uses, shared by the user-interface thread while the
// port is open and by its reader, which lets go last.
struct OpenedPort {
    OpenedPort(const SerialApi& serialApi, HANDLE port, WPARAM number, DWORD gap,
               std::shared_ptr<SerialInbox> bytes)
        : api(serialApi), handle(port), opening(number), gapMs(gap), inbox(std::move(bytes)) {
        stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~OpenedPort() {
        if (stop) ::CloseHandle(stop);
    }
    const SerialApi& api;
    const HANDLE handle;
    const WPARAM opening;
    const DWORD gapMs;
    const std::shared_ptr<SerialInbox> inbox;
    HANDLE stop = nullptr;  // set: the user-interface thread has let go of the port
    // The user-interface thread's until it sets `stop`, then the reader's.
    std::list<std::unique_ptr<PendingWrite>> writes;
};

// One opening, run on a thread of its own.
struct PortOpening {
    PortOpening(const SerialApi& serialApi, WPARAM number, std::int16_t comPort, std::string line,
                HWND messageWindow)
        : api(serialApi), opening(number), port(comPort), settings(std::move(line)),
          window(messageWindow) {}
    const SerialApi& api;
    const WPARAM opening;
    const std::int16_t port;
    const std::string settings;
    const HWND window;
    // The outcome, written by the opening's thread before it posts kMsgSerialOpened.
    platform::Result result;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD gapMs = 2;
};

namespace {

// How long closing gives the driver to end the cancelled read before the handle is closed
// under it; the read's buffer then waits for its end, however long it takes.
constexpr DWORD kCancelledIoWaitMs = 20;

// One read's buffer and OVERLAPPED, kept until the driver has ended the read.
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

// Every field set, none kept from GetCommState: a port another program left with XonChar equal
// to XoffChar, or with odd limits, makes SetCommState fail or the driver hang.
DCB LineDcb(const LineSettings& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = line.baud;
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != NOPARITY;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    // No Xon/Xoff flow control, but drivers check the characters and limits all the same:
    // the usual characters, and limits that fit any receive buffer.
    dcb.XonLim = 256;
    dcb.XoffLim = 256;
    dcb.ByteSize = line.dataBits;
    dcb.Parity = line.parity;
    dcb.StopBits = line.stopBits;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    return dcb;
}

// Microseconds of a monotonic clock (QueryPerformanceCounter).
std::uint64_t NowUs() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<std::uint64_t>(counter.QuadPart);
    const auto perSecond = static_cast<std::uint64_t>(frequency);
    return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

DWORD CeilMs(std::uint64_t us) { return static_cast<DWORD>(std::min<std::uint64_t>((us + 999) / 1000, 0x7FFFFFFF)); }

// Runs `body` on a thread of its own, which nobody joins.
bool StartThread(std::function<void()> body) {
    auto* heap = new std::function<void()>(std::move(body));
    HANDLE thread = ::CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* run = static_cast<std::function<void()>*>(p);
            (*run)();
            delete run;
            return 0;
        },
        heap, 0, nullptr);
    if (!thread) {
        delete heap;
        return false;
    }
    ::CloseHandle(thread);
    return true;
}

// Posts until the queue takes it, or for as long as `keepTrying` says.
template <typename KeepTrying>
void PostSurely(HWND window, UINT message, WPARAM w, KeepTrying keepTrying) {
    while (!::PostMessageA(window, message, w, 0) && ::IsWindow(window) && keepTrying()) {
    }
}

void RunOpening(PortOpening& o) {
    LineSettings line;
    if (!ParseLineSettings(o.settings, line)) {
        o.result = {false, "the line settings \"" + o.settings + "\" are not understood"};
        return;
    }
    const SerialApi& api = o.api;
    const std::string name = "\\\\.\\COM" + std::to_string(o.port);
    HANDLE h = api.createFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        o.result = {false, SystemErrorText(::GetLastError())};
        return;
    }
    auto fail = [&] {
        o.result = {false, SystemErrorText(::GetLastError())};
        api.closeHandle(h);
    };
    DCB dcb = LineDcb(line);
    if (!api.setCommState(h, &dcb)) return fail();
    api.purgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    const double bitsPerChar =
        1 + line.dataBits + (line.parity != NOPARITY ? 1 : 0) + line.stopBitCount;
    o.gapMs = BurstGapMs(line.baud, bitsPerChar);
    // A read waits for the first byte, then ends once the line has been silent for gapMs: one
    // read is one burst, unless the buffer fills. A driver that keeps its own write time-out
    // ends a write that a gone device never takes at the same deadline as Vantrel's own.
    COMMTIMEOUTS timeouts{o.gapMs, 0, 0, 0, platform::kWriteDeadlineMs};
    if (!api.setCommTimeouts(h, &timeouts)) return fail();
    o.handle = h;
    o.result = {true, {}};
}

void Publish(SerialInbox& inbox, std::string& burst) {
    {
        std::lock_guard<std::mutex> lock(inbox.lock);
        inbox.received += burst;
    }
    burst.clear();
    if (!inbox.posted.exchange(true)) {
        // A message that was never posted is not waited for: the next burst posts again.
        if (!::PostMessageA(inbox.window, kMsgSerialReceived, 0, 0)) inbox.posted = false;
    }
}

SerialIo AskLine(const SerialApi& api, HANDLE port, LineCheckCall call) {
    BOOL ok = FALSE;
    if (call == LineCheckCall::kModemStatus) {
        DWORD lines = 0;
        ok = api.getCommModemStatus(port, &lines);
    } else {
        COMSTAT status{};
        DWORD errors = 0;
        ok = api.clearCommError(port, &errors, &status);
    }
    return {ok != FALSE, 0, ok ? 0 : ::GetLastError()};
}

// The reader of one opened port, on its own thread, until the port is let go and every read
// and write of it has ended.
void RunReader(OpenedPort& p) {
    const SerialApi& api = p.api;
    auto* slot = new ReadSlot;
    HANDLE readDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slot->overlapped.hEvent = readDone;
    SerialReadRule rule;
    LoneByteHold hold;
    std::string burst;
    bool lineGone = false;
    bool readPending = false;  // the driver may still hold the read

    auto handOver = [&] {
        if (!burst.empty()) Publish(*p.inbox, burst);
        hold.handedOver();
    };
    auto handOverIfDue = [&] {
        if (hold.holding() && hold.waitMs(NowUs()) == 0) handOver();
    };
    // The pause before a read after an error or empty reads; a held byte still goes when due.
    // True when the port was let go meanwhile.
    auto pause = [&](DWORD ms) {
        const std::uint64_t until = NowUs() + std::uint64_t{ms} * 1000;
        for (;;) {
            const std::uint64_t now = NowUs();
            if (now >= until) return false;
            const DWORD wait = std::min<DWORD>(CeilMs(until - now), hold.waitMs(now));
            if (::WaitForSingleObject(p.stop, wait) == WAIT_OBJECT_0) return true;
            handOverIfDue();
        }
    };

    // A read that ends at once never waits on the stop event: ask it here as well.
    while (::WaitForSingleObject(p.stop, 0) != WAIT_OBJECT_0) {
        DWORD got = 0;
        ::ResetEvent(readDone);
        BOOL ok = api.readFile(p.handle, slot->buffer, sizeof slot->buffer, &got, &slot->overlapped);
        DWORD error = ok ? 0 : ::GetLastError();
        if (error == ERROR_IO_PENDING) {
            readPending = true;
            // A driver may never end a waiting read when its device goes: once the read has
            // waited a while its line is asked, and again every while.
            std::uint64_t checkAt = NowUs() + std::uint64_t{kWaitingLineCheckMs} * 1000;
            HANDLE events[2] = {readDone, p.stop};
            DWORD which = WAIT_TIMEOUT;
            while (which == WAIT_TIMEOUT && !lineGone) {
                std::uint64_t now = NowUs();
                const DWORD wait = std::min<DWORD>(checkAt > now ? CeilMs(checkAt - now) : 0,
                                                   hold.waitMs(now));
                which = ::WaitForMultipleObjects(2, events, FALSE, wait);
                if (which != WAIT_TIMEOUT) break;
                handOverIfDue();  // no partner came: it goes alone
                now = NowUs();
                if (now < checkAt) continue;
                const SerialIo check = AskLine(api, p.handle, rule.waitingCheckCall());
                const SerialReadNext next = rule.whileWaiting(check, ::GetTickCount());
                lineGone = next.step == SerialReadStep::kLineGone;
                checkAt = NowUs() + std::uint64_t{next.waitMs} * 1000;
            }
            if (lineGone || which != WAIT_OBJECT_0) break;  // the read is cancelled below
            readPending = false;
            ok = api.getOverlappedResult(p.handle, &slot->overlapped, &got, FALSE);
            error = ok ? 0 : ::GetLastError();
        }
        SerialReadNext next = rule.afterRead({ok != FALSE, got, error}, ::GetTickCount());
        if (next.step == SerialReadStep::kCheckLine) {
            next = rule.afterLineCheck(AskLine(api, p.handle, LineCheckCall::kClearCommError),
                                       ::GetTickCount());
        }
        if (next.step == SerialReadStep::kLineGone) {
            lineGone = true;
            break;
        }
        if (next.step == SerialReadStep::kReadAgain) {
            if (next.waitMs > 0 && pause(next.waitMs)) break;
            handOverIfDue();
            continue;
        }
        burst.append(slot->buffer, got);
        // A full buffer ends the burst only when nothing more is waiting.
        bool more = false;
        if (got == sizeof slot->buffer) {
            COMSTAT status{};
            DWORD errors = 0;
            more = api.clearCommError(p.handle, &errors, &status) && status.cbInQue > 0;
        }
        if (more && burst.size() < 65536) continue;
        if (hold.handOverAfterRead(burst.size(), NowUs())) handOver();
    }
    if (lineGone) {
        handOver();
        // The user-interface thread must learn of it; a full queue is given a moment.
        PostSurely(p.inbox->window, kMsgSerialLineGone, p.opening,
                   [&] { return ::WaitForSingleObject(p.stop, kReadBackOffMs) != WAIT_OBJECT_0; });
    }
    // The handle is closed only once the user-interface thread has let go of the port, so that
    // none of its writes meets a handle closed under it.
    ::WaitForSingleObject(p.stop, INFINITE);
    api.cancelIoEx(p.handle, nullptr);  // the read and every write
    if (readPending) readPending = ::WaitForSingleObject(readDone, kCancelledIoWaitMs) != WAIT_OBJECT_0;
    // A driver that keeps a cancelled read gets the close all the same, and keeps the port
    // until it lets go of the read: new openings fail cleanly meanwhile.
    api.closeHandle(p.handle);
    if (readPending) ::WaitForSingleObject(readDone, INFINITE);
    for (auto& w : p.writes) {
        if (w->wait) ::UnregisterWaitEx(w->wait, INVALID_HANDLE_VALUE);
        ::WaitForSingleObject(w->overlapped.hEvent, INFINITE);
        ::CloseHandle(w->overlapped.hEvent);
    }
    p.writes.clear();
    ::CloseHandle(readDone);
    delete slot;
}

void CALLBACK WriteEnded(PVOID context, BOOLEAN timedOut) {
    auto* w = static_cast<PendingWrite*>(context);
    if (timedOut) w->pastDeadline = true;
    ::PostMessageA(w->window, kMsgSerialSent, w->opening, 0);
}

}  // namespace

Win32Serial::Win32Serial(Desktop& desktop, const SerialApi& api)
    : desktop_(desktop), api_(api), inbox_(std::make_shared<SerialInbox>()) {
    inbox_->window = desktop_.messageWindow();
}

Win32Serial::~Win32Serial() { closePort(); }

bool Win32Serial::openPort() {
    if (port_ || opening_) return false;
    auto opening = std::make_shared<PortOpening>(api_, ++openings_, commPort_, settings_,
                                                 desktop_.messageWindow());
    opening_ = opening;
    const bool started = StartThread([opening] {
        RunOpening(*opening);
        PostSurely(opening->window, kMsgSerialOpened, opening->opening, [] {
            ::Sleep(kReadBackOffMs);
            return true;
        });
    });
    if (!started) {
        opening->result = {false, "no thread to open it: " + SystemErrorText(::GetLastError())};
        ::PostMessageA(desktop_.messageWindow(), kMsgSerialOpened, opening->opening, 0);
    }
    return true;
}

void Win32Serial::onOpenedMessage(WPARAM opening) {
    if (!opening_ || opening_->opening != opening) return;
    const std::shared_ptr<PortOpening> ended = std::move(opening_);
    platform::Result result = ended->result;
    if (result.ok) {
        auto port = std::make_shared<OpenedPort>(api_, ended->handle, ended->opening,
                                                 ended->gapMs, inbox_);
        if (StartThread([port] { RunReader(*port); })) {
            port_ = port;
        } else {
            // Nothing of it is in a driver yet: it can be closed here.
            result = {false, "no thread to read it: " + SystemErrorText(::GetLastError())};
            api_.closeHandle(port->handle);
        }
    }
    if (result.ok) desktop_.serialPortOpened();
    raiseOpened(result);
}

// --- user-interface thread -----------------------------------------------

std::string Win32Serial::input() {
    std::lock_guard<std::mutex> lock(inbox_->lock);
    std::string text;
    text.swap(inbox_->received);
    return text;
}

bool Win32Serial::output(std::string_view text) {
    if (!port_) return false;
    reapWrites();
    if (!port_) return false;
    if (text.empty()) return true;

    auto write = std::make_unique<PendingWrite>();
    write->data.assign(text.data(), text.size());
    write->overlapped.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    write->window = desktop_.messageWindow();
    write->opening = port_->opening;
    DWORD written = 0;
    const auto size = static_cast<DWORD>(write->data.size());
    const BOOL ok = api_.writeFile(port_->handle, write->data.data(), size, &written,
                                   &write->overlapped);
    const DWORD error = ok ? 0 : ::GetLastError();
    if (error == ERROR_IO_PENDING) {
        ::RegisterWaitForSingleObject(&write->wait, write->overlapped.hEvent, &WriteEnded,
                                      write.get(), platform::kWriteDeadlineMs, WT_EXECUTEONLYONCE);
        port_->writes.push_back(std::move(write));
        return true;
    }
    ::CloseHandle(write->overlapped.hEvent);
    if (AfterWrite({true, {ok != FALSE, written, error}, size, false}) == SerialWriteStep::kDone) {
        ::PostMessageA(desktop_.messageWindow(), kMsgSerialSent, port_->opening, 0);
        return true;
    }
    closePort();
    return false;
}

void Win32Serial::reapWrites() {
    bool gone = false;
    auto& writes = port_->writes;
    for (auto it = writes.begin(); it != writes.end();) {
        PendingWrite& w = **it;
        SerialWrite state{::WaitForSingleObject(w.overlapped.hEvent, 0) == WAIT_OBJECT_0, {},
                          static_cast<unsigned long>(w.data.size()), w.pastDeadline};
        if (state.done) {
            DWORD written = 0;
            const BOOL ok = api_.getOverlappedResult(port_->handle, &w.overlapped, &written, FALSE);
            state.io = {ok != FALSE, written, ok ? 0 : ::GetLastError()};
        }
        const SerialWriteStep step = AfterWrite(state);
        if (step != SerialWriteStep::kDone) {
            gone = gone || step == SerialWriteStep::kLineGone;
            ++it;
            continue;
        }
        if (w.wait) ::UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE);
        ::CloseHandle(w.overlapped.hEvent);
        it = writes.erase(it);
    }
    if (gone) closePort();
}

// Hands the port to its reader, which cancels, closes and waits; returns at once.
void Win32Serial::closePort() {
    if (!port_) return;
    ::SetEvent(port_->stop);
    port_.reset();
}

void Win32Serial::onReceivedMessage() {
    inbox_->posted = false;
    if (rThreshold_ <= 0) return;  // no notification; the bytes wait for Input
    {
        std::lock_guard<std::mutex> lock(inbox_->lock);
        if (inbox_->received.empty()) return;
    }
    raise(platform::kCommEventReceive);
}

void Win32Serial::onLineGone(WPARAM opening) {
    if (!port_ || port_->opening != opening) return;
    closePort();
    raiseLineGone();
}

void Win32Serial::raiseLineGone() {
    if (desktop_.handlerRunning()) {
        lineGoneHeld_ = true;
        return;
    }
    if (onLineGone_) desktop_.deliver(onLineGone_);
}

void Win32Serial::raiseOpened(const platform::Result& result) {
    if (desktop_.handlerRunning()) {
        openedHeld_ = result;
        return;
    }
    if (onOpened_) desktop_.deliver([this, &result] { onOpened_(result); });
}

void Win32Serial::onSentMessage(WPARAM opening) {
    if (!port_ || port_->opening != opening) return;
    reapWrites();
    // A write accepted earlier failed, or is past its deadline: no send tells the core, so
    // this does.
    if (!port_) {
        raiseLineGone();
        return;
    }
    if (port_->writes.empty() && sThreshold_ > 0) raise(platform::kCommEventSend);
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
    if (openedHeld_ && !desktop_.handlerRunning()) {
        const platform::Result result = *openedHeld_;
        openedHeld_.reset();
        raiseOpened(result);
    }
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

bool Win32Serial::heldNotifications() const {
    return sendHeld_ || receiveHeld_ || lineGoneHeld_ || openedHeld_.has_value();
}

}  // namespace vantrel::win32
