// A simulated desktop with a virtual clock: the backend every unit test runs
// the real core against.
//
// Implements platform::Platform:
// - a virtual clock in milliseconds from 0; events are delivered by runFor /
//   runUntil in time order (ties in scheduling order), one handler at a time;
// - timers with the toolkit's rules (fresh interval on enabling or on a new
//   interval, ticks coalesced after a sleep or a long handler, nothing from a
//   disabled timer);
// - the screen as a pixel buffer (0x00BBGGRR, black at first), device
//   contexts, the cursor, button events with hit testing against Vantrel's
//   windows (a click outside them is a host click);
// - windows with their geometry (twips), visibility, window state, extended
//   style, topmost flag, layered attributes, picture; one z-order with a
//   topmost band, and which window is active, both as Windows keeps them
//   (a shown hidden window rises to the top of its band; nothing of the
//   seam activates);
// - the serial control, with bytes arriving at set times in pieces, bursts
//   within 2 ms read as one, a lone byte held 32 ms for its partner, a
//   transmit line at about 1 ms a byte, and a device that goes away (the port
//   closes, OnLineGone follows, opens fail) and comes back;
// - a modal message box that an operator dismisses after a set delay, or that
//   closes by itself when asked every so often says so;
// - program end that is final for the handler that calls it;
// - real files in a working directory; random numbers from a queue or a fixed
//   seed.
//
// The sim does not compose Vantrel's own windows into the screen pixels:
// getPixel reads only what the test has drawn, never an overlay.
//
// Rules of time:
// - World changes (pixels, serial bytes, operator clicks, callbacks given to
//   at()) are applied at their times, also while a handler sleeps or a
//   message box is open. Handlers (ticks, window clicks, serial
//   notifications) run only when no handler runs; one that waited runs as
//   soon as the running one returns, in the order of the times it fell due.
// - A handler takes no virtual time except by sleep() and messageBox().
// - A timer keeps its beat: ticks missed during a sleep or a long handler are
//   one tick afterwards, and the next comes at the next multiple of the
//   interval since the timer was started (as WM_TIMER does).
// - A click on one of Vantrel's windows (mouseEvent's left-up, or the
//   operator's click) is posted and handled after the running handler; a
//   click elsewhere is recorded as a host click at once.
// - While a message box is open: ticks that are due when it closes are
//   dropped and the timer goes on at its beat; posted clicks are dropped;
//   the operator's clicks are dropped, also those outside Vantrel's windows;
//   serial bytes stay in the receive buffer and are notified after the box.
// - endProgram() inside a handler ends that handler and everything after it;
//   runFor, runUntil and deliver do nothing more. Called by a test outside any
//   handler, it throws to the test.
//
// Desktop details: setCursorPos keeps the cursor on the screen (the move is
// recorded as asked); a click carries its point: once a handler has set the
// cursor, its button events act at that point, wherever the cursor has gone
// since (the operator's hand), and leave the cursor there; without one they
// act at the cursor; a maximised window covers the screen for hit testing
// while its Left/Top/Width/Height keep their values; getPixel on a context
// that is not open returns kInvalidColour and counts as a misuse; a pixel
// drawn as kInvalidColour is one the desktop gives no colour for, and reads
// kUnreadablePixel, as on Windows.
//
// Locked (the station locked, the secure desktop) or disconnected (the
// session has no console; the same to Vantrel): the screen cannot be read.
// screenReadable says false, and every point on the screen reads black, as
// captures of such a session do (a point outside it still kInvalidColour);
// getCursorPos and setCursorPos fail (the move is recorded as asked, the
// cursor stays); button events and the operator's clicks reach no window,
// Vantrel's or the host's.
//
// Other programs' windows: rectangles in the same z-order as Vantrel's, in
// their band (topmost or not), that a click in front of every window of
// Vantrel's reaches (a host click). One that appears, shows or takes the
// foreground raises the OnOtherWindowRose handler, once for all that came
// before it ran; one that raises itself with SetWindowPos raises nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/forms.h"
#include "platform/sim/records.h"
#include "platform/sim/serial_port.h"
#include "platform/sim/timers.h"

namespace vantrel::sim {

inline constexpr std::int64_t kDefaultMessageBoxDelayMs = 1000;

class SimDesktop : public platform::Platform {
public:
    explicit SimDesktop(std::filesystem::path workDir, int screenWidth = 1024,
                        int screenHeight = 768);
    ~SimDesktop() override;
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    // --- Clock and events ---------------------------------------------------
    std::int64_t now() const { return now_; }
    // Delivers every event due up to now() + ms, then the clock reads at least
    // that. Returns at once after program end.
    void runFor(std::int64_t ms);
    void runUntil(std::int64_t t);
    // Runs a handler as an event now (program start, a direct handler call).
    // Events it causes wait for the next runFor / runUntil (runFor(0) flushes
    // what is due now). Does nothing after program end.
    void deliver(std::function<void()> handler);
    // A change of the world at virtual time t (never before now()).
    void at(std::int64_t t, std::function<void()> worldChange);
    bool handlerRunning() const { return handlerDepth_ > 0; }

    // --- Program end --------------------------------------------------------
    bool ended() const { return ended_; }
    std::int64_t endedAt() const { return endedAt_; }

    // --- Screen -------------------------------------------------------------
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    void setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour);
    void fillRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  std::uint32_t colour);
    std::uint32_t pixelAt(std::int32_t x, std::int32_t y) const;  // kInvalidColour outside
    const std::vector<PixelRead>& pixelReads() const { return pixelReads_; }
    int openContexts() const { return static_cast<int>(openDCs_.size()); }
    int mostContextsOpen() const { return mostDCsOpen_; }
    // getPixel on a context that is not open, releaseDC of one that is not.
    int contextMisuses() const { return contextMisuses_; }
    // Handlers that returned with a context still open.
    int contextLeaks() const { return contextLeaks_; }
    // Locks or unlocks the desktop (see the top of this file); use at() to do
    // it while a handler sleeps.
    void setLocked(bool locked);
    bool locked() const { return lockedByOperator_; }
    void setDisconnected(bool disconnected);
    bool disconnected() const { return disconnected_; }
    // How often Vantrel asked whether the screen can be read.
    int readableChecks() const { return readableChecks_; }

    // --- Other programs' windows -------------------------------------------
    // At time t another program shows a window at x, y (pixels), w by h, at
    // the top of its band; OnOtherWindowRose follows. Its name is for zOrder.
    void otherWindowShown(std::int64_t t, std::string name, std::int32_t x, std::int32_t y,
                          std::int32_t w, std::int32_t h, bool topmost);
    // At time t that window goes (its program ended), or raises itself to
    // the top of its band as a topmost kiosk does (no event).
    void otherWindowGone(std::int64_t t, const std::string& name);
    void otherWindowRaisesItself(std::int64_t t, const std::string& name);
    // Every visible window from the front to the back, other programs' too.
    std::vector<std::string> zOrderWithOthers() const;

    // --- Cursor and buttons ---------------------------------------------------
    // Puts the cursor somewhere for a test; not recorded as Vantrel's move.
    void setCursor(std::int32_t x, std::int32_t y);
    // From now on getCursorPos fails and leaves its point untouched.
    void setCursorReadFails(bool fails) { cursorReadFails_ = fails; }
    platform::Point cursor() const { return cursor_; }
    const std::vector<CursorMove>& cursorMoves() const { return cursorMoves_; }
    const std::vector<ButtonEvent>& buttonEvents() const { return buttonEvents_; }
    const std::vector<HostClick>& hostClicks() const { return hostClicks_; }
    // At time t the operator moves the cursor to x, y and clicks.
    void operatorClick(std::int64_t t, std::int32_t x, std::int32_t y);
    // The operator's hand on the mouse: runs right after each of Vantrel's
    // setCursorPos and mouseEvent calls, where it may move the cursor
    // (setCursor), lock the desktop or do anything else a hand could do
    // between two calls. Nothing (the default) stops it.
    void setOperatorHand(std::function<void()> hand) { hand_ = std::move(hand); }
    // The topmost visible window of Vantrel at a screen point, or nullptr.
    const SimWindow* windowAt(std::int32_t x, std::int32_t y) const;

    // --- Windows --------------------------------------------------------------
    // By design name ("frmMain"); nullptr when no such window was created.
    const SimWindow* window(std::string_view name) const;
    std::vector<std::string> creationOrder() const;
    // Visible windows from the front to the back.
    std::vector<std::string> zOrder() const;
    // The one of Vantrel's windows that has the keyboard focus, or nullptr
    // while the host application keeps it (as at the start).
    const SimWindow* activeWindow() const;
    // How often one of Vantrel's windows was activated.
    int activations() const { return activations_; }

    // --- Timers ---------------------------------------------------------------
    const SimTimer* timer(const platform::Timer& t) const;  // nullptr if not the sim's
    const std::vector<std::shared_ptr<SimTimer>>& timers() const { return timers_; }
    // Gives a timer a name for the log; earlier log lines are renamed too.
    void nameTimer(const platform::Timer& t, const std::string& name);

    // --- Message box ----------------------------------------------------------
    const std::vector<TimedText>& messageBoxes() const { return boxes_; }
    void setMessageBoxDelay(std::int64_t ms) { boxDelay_ = ms; }
    bool messageBoxOpen() const { return boxOpen_; }

    // --- Serial ---------------------------------------------------------------
    SimSerial& serialControl() { return serial_; }
    const SimSerial& serialControl() const { return serial_; }
    // The bytes arrive on the line at time t, back to back, port open or not;
    // they reach the receive buffer as the reader hands their burst over.
    void serialArrive(std::int64_t t, std::string bytes);
    // At time t the device goes away: an open port closes and OnLineGone
    // follows; until serialDeviceBack the port cannot be opened and bytes
    // that arrive are lost.
    void serialDeviceGone(std::int64_t t);
    void serialDeviceBack(std::int64_t t);
    void setPortAvailable(std::int16_t port, bool available) {
        serial_.setPortAvailable(port, available);
    }
    void setOpenFailure(std::string reason) { serial_.setOpenFailure(std::move(reason)); }
    void setWriteFails(bool fails) { serial_.setWriteFails(fails); }
    const std::string& line() const { return serial_.line(); }
    const std::vector<TimedText>& writes() const { return serial_.writes(); }

    // --- Random, sleep, files -------------------------------------------------
    void queueRandom(float value) { randomQueue_.push_back(value); }
    int randomizeCalls() const { return randomizeCalls_; }
    const std::vector<SleepRecord>& sleeps() const { return sleeps_; }
    const std::filesystem::path& workDir() const { return workDir_; }
    // The wall clock reads this at virtual time 0 and runs with the virtual clock.
    void setUnixTimeAtStart(std::int64_t ms) { unixTimeAtStart_ = ms; }
    void setPixelReadCosts(std::optional<platform::PixelReadCosts> costs) { pixelReadCosts_ = costs; }

    // --- Log ------------------------------------------------------------------
    const std::vector<Record>& log() const { return log_; }
    // The log's texts that contain `part`, in order (all of them for "").
    std::vector<std::string> logWhat(std::string_view part = {}) const;
    // Index of the first log line at or after `from` that contains `part`, or -1.
    int logFind(std::string_view part, int from = 0) const;
    // One line per record, "time what", for printing on failure.
    std::string logText() const;
    void note(std::string what);  // a test's own line in the log

    // --- platform::Platform -------------------------------------------------
    platform::DeviceContext getWindowDC(platform::WindowHandle hWnd) override;
    int releaseDC(platform::WindowHandle hWnd, platform::DeviceContext dc) override;
    std::uint32_t getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) override;
    bool screenReadable(platform::DeviceContext dc) override;
    std::vector<platform::StackedWindow> ownWindowsFrontToBack() override;
    void setOnOtherWindowRose(std::function<void()> handler) override {
        onOtherWindowRose_ = std::move(handler);
    }
    bool getCursorPos(platform::Point& point) override;
    bool getMessagePos(platform::Point& point) override;
    bool setCursorPos(std::int32_t x, std::int32_t y) override;
    platform::WindowHandle windowFromPoint(std::int32_t x, std::int32_t y) override;
    bool mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                    std::uintptr_t extraInfo) override;
    bool setWindowPos(platform::WindowHandle hWnd, std::intptr_t insertAfter, std::int32_t x,
                      std::int32_t y, std::int32_t cx, std::int32_t cy,
                      std::uint32_t flags) override;
    std::int32_t getWindowLongA(platform::WindowHandle hWnd, std::int32_t index) override;
    std::int32_t setWindowLongA(platform::WindowHandle hWnd, std::int32_t index,
                                std::int32_t value) override;
    bool setLayeredWindowAttributes(platform::WindowHandle hWnd, std::uint32_t colourKey,
                                    std::uint8_t alpha, std::uint32_t flags) override;
    void sleep(std::uint32_t milliseconds) override;
    std::unique_ptr<platform::Window> createWindow(const platform::WindowDesign& design,
                                                   std::function<void()> onClick) override;
    std::unique_ptr<platform::Timer> createTimer(std::int32_t intervalMs, bool enabled,
                                                 std::function<void()> onTick) override;
    platform::SerialControl& serial() override { return serial_; }
    void messageBox(const std::string& text) override;
    // The operator dismisses it after the set delay, unless closeNow, asked
    // every everyMs from its opening and when a serial opening opens the
    // port, says true first.
    bool messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                         const std::function<bool()>& closeNow) override;
    [[noreturn]] void endProgram() override;
    platform::Result readFile(const std::string& name, std::string& contents) override;
    platform::Result writeFile(const std::string& name, std::string_view contents) override;
    platform::Result replaceFile(const std::string& from, const std::string& to) override;
    void removeFile(const std::string& name) override;
    void randomize() override;
    float rnd() override;
    std::uint64_t tickCountMs() override { return static_cast<std::uint64_t>(now_); }
    std::int64_t unixTimeMs() override { return unixTimeAtStart_ + now_; }
    std::optional<platform::PixelReadCosts> pixelReadCosts() override { return pixelReadCosts_; }

private:
    friend class SimSerial;
    friend class SimWindowHandle;
    friend class SimTimerHandle;

    // Thrown by endProgram and caught only by the sim's event delivery, so that
    // nothing after the call runs in the handler that made it.
    struct ProgramEnded {};

    struct Key {
        std::int64_t time = 0;
        std::uint64_t seq = 0;
        bool operator<(const Key& o) const {
            return time != o.time ? time < o.time : seq < o.seq;
        }
    };
    struct WorldEvent {
        Key key;
        std::function<void()> change;
    };
    struct PostedClick {
        Key key;
        int window = 0;  // index in windows_
        platform::Point at;  // where the click was made
    };
    enum class Kind { World, Timer, Click, Receive, Send, LineGone, OtherWindowRose, Opened };
    struct OtherWindow {
        std::string name;
        std::int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels
        bool topmost = false;
        std::uint64_t raisedAt = 0;
    };
    struct Candidate {
        Kind kind;
        Key key;
        int index = 0;
    };

    std::uint64_t nextSeq() { return ++seq_; }
    void record(std::string what);
    std::optional<Candidate> nextEvent() const;
    void applyWorldUntil(std::int64_t t);
    void applyNextWorld();
    void runHandler(const std::function<void()>& handler, const std::string& what);
    void holdThread(std::int64_t ms);  // the thread is busy: only the world moves
    // The serial side opened the port; a box that may close by itself asks now.
    void openingEnded() { openingEndedInBox_ = boxOpen_; }
    void clickAt(std::int32_t x, std::int32_t y, bool byOperator);
    void dropWaitingHandlers();
    void raise(SimWindow& w);
    // The other program's window in front of every window of Vantrel's at x, y.
    const OtherWindow* otherWindowInFront(std::int32_t x, std::int32_t y) const;
    void otherWindowRose();
    void activate(SimWindow& w);
    SimWindow* byHandle(platform::WindowHandle hWnd);
    std::filesystem::path pathOf(const std::string& name) const;
    void setTimerEnabled(SimTimer& t, bool enabled);
    void setTimerInterval(SimTimer& t, std::int32_t interval);

    std::filesystem::path workDir_;
    int screenWidth_, screenHeight_;
    std::vector<std::uint32_t> pixels_;

    std::int64_t now_ = 0;
    std::uint64_t seq_ = 0;
    int handlerDepth_ = 0;
    bool ended_ = false;
    std::int64_t endedAt_ = 0;
    std::multimap<Key, WorldEvent> world_;
    std::deque<PostedClick> posted_;

    std::vector<std::shared_ptr<SimWindow>> windows_;
    std::uint64_t raiseStamp_ = 0;
    platform::WindowHandle active_ = 0;
    int activations_ = 0;
    std::vector<std::shared_ptr<SimTimer>> timers_;

    std::set<platform::DeviceContext> openDCs_;
    platform::DeviceContext nextDC_ = 0x1000;
    int mostDCsOpen_ = 0;
    int contextMisuses_ = 0;
    int contextLeaks_ = 0;
    std::vector<PixelRead> pixelReads_;
    bool locked_ = false;  // either of the two below: the screen cannot be read
    bool lockedByOperator_ = false;
    bool disconnected_ = false;
    int readableChecks_ = 0;

    std::vector<OtherWindow> others_;
    std::function<void()> onOtherWindowRose_;
    bool otherRosePending_ = false;
    Key otherRoseKey_;

    platform::Point cursor_;
    // The point the running handler last set the cursor to: where its button
    // events act, as the Windows backend makes them.
    std::optional<platform::Point> clickPoint_;
    std::optional<platform::Point> messagePos_;  // the click being handled
    std::function<void()> hand_;
    std::vector<CursorMove> cursorMoves_;
    bool cursorReadFails_ = false;
    std::vector<ButtonEvent> buttonEvents_;
    std::vector<HostClick> hostClicks_;

    std::vector<TimedText> boxes_;
    std::int64_t boxDelay_ = kDefaultMessageBoxDelayMs;
    bool boxOpen_ = false;
    bool openingEndedInBox_ = false;

    SimSerial serial_;

    std::deque<float> randomQueue_;
    std::mt19937 random_{20240601u};
    int randomizeCalls_ = 0;
    std::vector<SleepRecord> sleeps_;
    std::int64_t unixTimeAtStart_ = 1'767'225'600'000;  // 2026-01-01 00:00 UTC
    std::optional<platform::PixelReadCosts> pixelReadCosts_;

    std::vector<Record> log_;
};

}  // namespace vantrel::sim
