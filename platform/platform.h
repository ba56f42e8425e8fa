// The seam between Vantrel's own logic and the desktop it runs on.
//
// Everything the core needs of the Windows desktop, of its window toolkit and
// of the serial control goes through this header; nothing else. Two backends
// implement it: platform/win32 (the real desktop) and platform/sim (a
// simulated desktop with a virtual clock, used by the tests).
//
// Values that cross the seam are the desktop's own: pixels are 0x00BBGGRR,
// flags and indexes are the Win32 numbers, window geometry is in twips.
// Method names are lower camel case so that windows.h macros (MessageBox,
// GetWindowLong...) never rename them.
//
// Threading: every call is made on the user-interface thread, and every
// callback (click, timer tick, serial notification, text change) is delivered
// there, one at a time; no callback starts while another is running.
//
// Focus: Vantrel never takes the keyboard focus from the host application.
// No call of this seam activates one of Vantrel's windows: not a show, not a
// click on a window, not setWindowPos, whatever flags the core passes (the
// backends add SWP_NOACTIVATE, see EffectiveWindowPosFlags).
//
// Stacking: one z-order with a topmost band above the rest, as on Windows.
// Showing a hidden window brings it to the top of its band without
// activating it; showing a visible window changes nothing; hiding and every
// geometry change leave the order alone; setWindowPos changes it as
// SetWindowPos does (HWND_TOPMOST: to the top of the topmost band). Other
// programs' windows share that order: a topmost one made later stands in
// front of Vantrel's until Vantrel raises its own again.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::platform {

using WindowHandle = std::uintptr_t;   // hWnd; 0 is the whole screen
using DeviceContext = std::uintptr_t;  // hDC; 0 is no context

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Win32 values, under names windows.h does not define as macros.
inline constexpr std::int32_t kGwlExStyle = -20;                 // GWL_EXSTYLE
inline constexpr std::int32_t kWsExLayered = 0x80000;            // WS_EX_LAYERED
inline constexpr std::uint32_t kLwaAlpha = 2;                    // LWA_ALPHA
inline constexpr std::intptr_t kHwndTopmost = -1;                // HWND_TOPMOST
inline constexpr std::uint32_t kSwpNoSize = 1;                   // SWP_NOSIZE
inline constexpr std::uint32_t kSwpNoMove = 2;                   // SWP_NOMOVE
inline constexpr std::uint32_t kSwpNoZOrder = 4;                 // SWP_NOZORDER
inline constexpr std::uint32_t kSwpNoActivate = 0x10;            // SWP_NOACTIVATE
inline constexpr std::uint32_t kMouseEventLeftDown = 2;          // MOUSEEVENTF_LEFTDOWN
inline constexpr std::uint32_t kMouseEventLeftUp = 4;            // MOUSEEVENTF_LEFTUP
inline constexpr std::uint32_t kInvalidColour = 0xFFFFFFFF;      // CLR_INVALID
// No colour: getPixel's answer for a point on the screen that cannot be read
// now. No pixel of the desktop has a top byte, so it is never a reading.
inline constexpr std::uint32_t kUnreadablePixel = 0xFE000000;
inline constexpr std::int16_t kWindowStateNormal = 0;
inline constexpr std::int16_t kWindowStateMaximised = 2;
inline constexpr std::int16_t kCommEventSend = 1;                // comEvSend
inline constexpr std::int16_t kCommEventReceive = 2;             // comEvReceive

// The flags a backend hands to the desktop for the core's setWindowPos:
// the core's own, never activating. Records keep the flags as passed.
constexpr std::uint32_t EffectiveWindowPosFlags(std::uint32_t flags) {
    return flags | kSwpNoActivate;
}

// A window's edge or extent in twips (1/1440 inch) as screen pixels at `dpi`,
// to the nearest pixel: how the Windows backend places windows, and how
// korvane-check draws them.
inline int TwipsToPixels(double twips, int dpi) {
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

// A colour as the toolkit takes it: 0x00BBGGRR.
constexpr std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t(r) | (std::uint32_t(g) << 8) | (std::uint32_t(b) << 16);
}

// One of Vantrel's windows in the desktop's z-order.
struct StackedWindow {
    WindowHandle hWnd = 0;
    bool coveredByOtherProgram = false;  // another program's window in front, overlapping
};

// A label control drawn on a window (frmPopup's Label1).
struct LabelDesign {
    std::string caption;
    double left = 0, top = 0, width = 0, height = 0;  // twips, in the window
    std::uint32_t background = 0;                     // 0x00BBGGRR
    std::uint32_t foreground = 0;
    std::string fontName;
    double fontPoints = 0;
};

// What a window is as designed. Every window is borderless, has no caption
// bar and is not shown in the task bar; `caption` is only its title text.
struct WindowDesign {
    std::string name;                  // "frmMain"...: for records and messages
    std::string caption;
    double width = 0, height = 0;      // designed size, twips
    bool hasBackground = false;        // false: the platform's default colour
    std::uint32_t background = 0;      // 0x00BBGGRR when hasBackground
    bool hasImage = false;             // an Image1 picture control at 0,0
    double imageWidth = 0, imageHeight = 0;  // Image1 as designed, twips
    bool hasLabel = false;
    LabelDesign label;
};

// A top-level window of the toolkit. Created hidden, at the platform's
// default position and its designed size. Never destroyed while Vantrel runs.
class Window {
public:
    virtual ~Window() = default;

    // Geometry in twips. Each setter changes that one edge or extent at once;
    // none of them changes visibility, z-order or activation.
    virtual double left() const = 0;
    virtual double top() const = 0;
    virtual double width() const = 0;
    virtual double height() const = 0;
    virtual void setLeft(double twips) = 0;
    virtual void setTop(double twips) = 0;
    virtual void setWidth(double twips) = 0;
    virtual void setHeight(double twips) = 0;

    // Visible true shows the window, false hides it; neither moves it,
    // changes its topmost state or activates it. Showing a hidden window
    // brings it to the top of its band; showing a visible one does nothing.
    // show()/hide() are the toolkit's Show and Hide methods: the same, named
    // as the core calls them.
    virtual bool visible() const = 0;
    virtual void setVisible(bool visible) = 0;
    void show() { setVisible(true); }
    void hide() { setVisible(false); }

    // kWindowStateNormal or kWindowStateMaximised (covers the whole screen).
    virtual std::int16_t windowState() const = 0;
    virtual void setWindowState(std::int16_t state) = 0;

    // The native handle passed to the desktop calls of Platform. Never 0.
    virtual WindowHandle hWnd() const = 0;

    // Image1. loadPicture returns false when the file is missing or is no
    // picture; the control then stays empty, which is not an error.
    virtual bool loadPicture(const std::string& relativeFile) = 0;
    virtual void setImageSize(double widthTwips, double heightTwips) = 0;
    virtual void setImageVisible(bool visible) = 0;
};

// A toolkit timer. While enabled it raises its tick every interval. Setting
// Enabled true on a disabled timer starts a fresh interval; setting it true
// on an enabled timer changes nothing. Setting the interval of an enabled
// timer starts a fresh interval too. A disabled timer raises nothing, also
// not a tick that was already due.
class Timer {
public:
    virtual ~Timer() = default;
    virtual std::int32_t interval() const = 0;
    virtual void setInterval(std::int32_t milliseconds) = 0;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

// Outcome of opening the serial port or of a file operation; `reason` is the
// system's own text when it failed.
struct Result {
    bool ok = false;
    std::string reason;
};

// The serial communications control (MSComm1). Properties as the control
// has them; a port is opened as \\.\COMn with n = commPort().
class SerialControl {
public:
    virtual ~SerialControl() = default;
    virtual std::int16_t commPort() const = 0;
    virtual void setCommPort(std::int16_t port) = 0;
    virtual const std::string& settings() const = 0;   // "9600,n,8,1"
    virtual void setSettings(const std::string& lineSettings) = 0;
    virtual std::int16_t rThreshold() const = 0;
    virtual void setRThreshold(std::int16_t characters) = 0;
    virtual std::int16_t sThreshold() const = 0;
    virtual void setSThreshold(std::int16_t characters) = 0;

    virtual bool portOpen() const = 0;
    // Starts opening the port with the current CommPort and Settings and
    // returns at once: no driver, however long it takes to open or to let go
    // of a port, holds the user-interface thread. The outcome comes as
    // OnOpened. Returns false, starting nothing, while the port is open or an
    // opening is under way.
    virtual bool openPort() = 0;

    // Places the text in the transmit buffer and returns without waiting
    // for it to be sent. Returns false if the port is not open or the write
    // failed; a failed write leaves the port closed (portOpen() false).
    virtual bool output(std::string_view text) = 0;
    // Everything received and not yet read; reading empties the buffer.
    // Bytes that arrived within about two character times of each other are
    // never split across two reads, and a lone byte is handed over only when
    // kLoneByteWaitMs have passed without another (which then joins it).
    virtual std::string input() = 0;
    // The kind of notification being handled: kCommEventSend (the transmit
    // buffer has emptied, with SThreshold 1) or kCommEventReceive.
    virtual std::int16_t commEvent() const = 0;
    // The OnComm handler: called on the user-interface thread for each
    // notification, never while another handler runs.
    virtual void setOnComm(std::function<void()> handler) = 0;
    // Called on the user-interface thread, like OnComm, when the port has
    // closed by itself because the device went away (the backend found it
    // gone while reading, or a write it had taken failed later); portOpen()
    // is false by then. A write that fails within output() raises nothing:
    // output() returning false says so. A write that is not done within
    // kWriteDeadlineMs means the device is gone too. openPort() may open the
    // port again later, with the same CommPort and Settings.
    virtual void setOnLineGone(std::function<void()> handler) = 0;
    // Called on the user-interface thread, like OnComm, when an opening has
    // ended; on success portOpen() is true by then, and `reason` says why it
    // failed otherwise. The port is open as soon as the opening ends, also
    // while a handler runs (a message box's) and the call waits.
    virtual void setOnOpened(std::function<void(const Result&)> handler) = 0;
};

// USB serial adapters hand received bytes over when their latency timer runs
// out, 16 ms by default: a lone byte waits two such periods for its partner,
// so that a two-character code is never split by the adapter.
inline constexpr std::uint32_t kLoneByteWaitMs = 32;
// A write that the port has taken and not sent within this long means the
// device is gone: the port closes and OnLineGone follows.
inline constexpr std::uint32_t kWriteDeadlineMs = 2000;

// The text box whose Change event runs synchronously inside the assignment.
// A hidden control needs nothing of the desktop, so it is the same for every
// backend. Change is raised only when the text really changes.
class TextBox {
public:
    const std::string& text() const { return text_; }
    void setText(std::string text) {
        if (text == text_) return;
        text_ = std::move(text);
        if (onChange_) onChange_();
    }
    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    std::string text_;
    std::function<void()> onChange_;
};

// How the screen watchers' pixel reads are served, for the station's metrics:
// the way in use for the kind of tick that reads the most points, and what
// its last measurement found one such tick's reads to cost each way.
struct PixelReadCosts {
    bool capture = false;  // one capture of the points' area; false: one GetPixel a point
    double pointByPointSeconds = 0;
    std::optional<double> captureSeconds;  // none when the capture could not be taken
};

// The desktop, the toolkit and the files. Files are named relative to the
// working directory.
class Platform {
public:
    virtual ~Platform() = default;

    // --- Desktop calls (user32, gdi32, kernel32) -------------------------
    // hWnd 0: a context for reading any pixel of the screen. Every context
    // obtained is released with releaseDC before the handler returns; a
    // backend may keep the system's own context for the screen from one
    // tick to the next, so that a tick makes nothing anew.
    virtual DeviceContext getWindowDC(WindowHandle hWnd) = 0;
    virtual int releaseDC(WindowHandle hWnd, DeviceContext dc) = 0;
    // 0x00BBGGRR; kInvalidColour for a point outside the screen, as GetPixel
    // gives it; kUnreadablePixel for a point on the screen for which the
    // desktop gave the invalid colour. While the screen cannot be read (see
    // screenReadable) a pixel is whatever the system gives then, often black.
    virtual std::uint32_t getPixel(DeviceContext dc, std::int32_t x, std::int32_t y) = 0;
    // Whether what this context reads is the screen the operator sees: false
    // while Vantrel's desktop is not the input desktop (the station is locked,
    // the secure desktop is shown) or its session is disconnected or not the
    // active one. Meant to be asked only when a reading differs from the last
    // one, so that an unchanged screen costs nothing more.
    virtual bool screenReadable(DeviceContext dc) = 0;
    // The cursor in screen pixels; false when it cannot be read (Vantrel's
    // desktop is not the input desktop).
    virtual bool getCursorPos(Point& point) = 0;
    // In a window's click handler, the screen pixel where that click was made
    // (GetMessagePos of its button release). The cursor may have left it
    // since: a click that came while another handler ran is handled later,
    // where the operator's hand may be elsewhere. False outside a click's
    // handler.
    virtual bool getMessagePos(Point& point) = 0;
    // Moves the cursor to x, y (screen pixels; the desktop keeps it on the
    // screen) and makes x, y the point of the button events that follow in
    // the running handler (see mouseEvent). False when the cursor cannot be
    // moved (Vantrel's desktop is not the input desktop): a click meant for
    // x, y is then not made at all.
    virtual bool setCursorPos(std::int32_t x, std::int32_t y) = 0;
    // The top-level window that a click at x, y would reach (WindowFromPoint,
    // taken to its root); 0 when it is none of this program's windows.
    virtual WindowHandle windowFromPoint(std::int32_t x, std::int32_t y) = 0;
    // A left click is kMouseEventLeftDown then kMouseEventLeftUp, the other
    // arguments 0, acting on whatever window lies under its point.
    // A click carries its point: once the running handler has called
    // setCursorPos, each button event acts at the point it last gave, wherever
    // the cursor has gone since (the operator's hand, input the desktop hands
    // over late): the event goes to the system with that position in it, and
    // the cursor is there afterwards. In a handler that has not set the cursor
    // (a click passed through to what lies beneath) it acts at the cursor.
    // False when the system refused the event (Vantrel's desktop is not the
    // input desktop): nothing was clicked.
    virtual bool mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy,
                            std::int32_t data, std::uintptr_t extraInfo) = 0;
    // As SetWindowPos, with EffectiveWindowPosFlags(flags): never activates.
    virtual bool setWindowPos(WindowHandle hWnd, std::intptr_t insertAfter, std::int32_t x,
                              std::int32_t y, std::int32_t cx, std::int32_t cy,
                              std::uint32_t flags) = 0;
    virtual std::int32_t getWindowLongA(WindowHandle hWnd, std::int32_t index) = 0;
    virtual std::int32_t setWindowLongA(WindowHandle hWnd, std::int32_t index,
                                        std::int32_t value) = 0;
    virtual bool setLayeredWindowAttributes(WindowHandle hWnd, std::uint32_t colourKey,
                                            std::uint8_t alpha, std::uint32_t flags) = 0;
    // Vantrel's visible top-level windows, from the front of the z-order to
    // the back, each with whether a visible top-level window of another
    // program stands in front of it and overlaps it.
    virtual std::vector<StackedWindow> ownWindowsFrontToBack() = 0;
    // Called on the user-interface thread, as every handler, after a
    // top-level window of another program was shown, created or brought to
    // the foreground: it may now stand in front of Vantrel's windows, as a
    // topmost window made later does on Windows, and as any window mapped
    // later does under Wine without a window manager, whatever its list
    // says. Vantrel's own windows never raise it; such events that come
    // before the handler has run, or while another handler runs, are one call.
    virtual void setOnOtherWindowRose(std::function<void()> handler) = 0;
    // Holds the user-interface thread; no handler runs meanwhile. Serial
    // bytes that arrive are kept; timer ticks that fall due are raised
    // afterwards, at most once per timer.
    virtual void sleep(std::uint32_t milliseconds) = 0;

    // --- Toolkit ---------------------------------------------------------
    // A new window, hidden. `onClick` runs for a left click on the window or
    // on its Image1.
    virtual std::unique_ptr<Window> createWindow(const WindowDesign& design,
                                                 std::function<void()> onClick) = 0;
    virtual std::unique_ptr<Timer> createTimer(std::int32_t intervalMs, bool enabled,
                                               std::function<void()> onTick) = 0;
    virtual SerialControl& serial() = 0;
    // Modal, one OK button, titled "Vantrel"; returns when dismissed. While
    // it is open no handler runs: ticks and clicks are dropped, serial bytes
    // wait in the receive buffer.
    virtual void messageBox(const std::string& text) = 0;
    // As messageBox, except that every `everyMs` while the box is open, and
    // as soon as a serial opening opens the port meanwhile, `closeNow` is called on the
    // user-interface thread (the only call into Vantrel meanwhile); once it
    // returns true the box closes by itself.
    // Returns true when it closed so, false when the operator dismissed it.
    virtual bool messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                                 const std::function<bool()>& closeNow) = 0;
    // Ends the program at once: nothing after it runs, no handler is called
    // again. Never returns.
    [[noreturn]] virtual void endProgram() = 0;

    // --- Files and random numbers ---------------------------------------
    virtual Result readFile(const std::string& name, std::string& contents) = 0;
    // Creates or empties the file, writes `contents` and flushes them to the disk.
    virtual Result writeFile(const std::string& name, std::string_view contents) = 0;
    // Moves `from` over `to`, replacing it in one step. A `to` that a reader holds open cannot
    // be replaced so: it is then rewritten in place from `from` if the reader shares writing,
    // or replaced while held if it shares deletion; `from` is gone after a success.
    virtual Result replaceFile(const std::string& from, const std::string& to) = 0;
    virtual void removeFile(const std::string& name) = 0;
    // Reseeds from the system timer.
    virtual void randomize() = 0;
    // Uniform in [0, 1).
    virtual float rnd() = 0;

    // --- Clocks and figures ------------------------------------------------
    // Milliseconds since a moment of the backend's, never going back and not
    // moved by a change of the wall clock (GetTickCount64). The simulated
    // desktop's virtual clock.
    virtual std::uint64_t tickCountMs() = 0;
    // The wall clock: milliseconds since 1970-01-01 00:00 UTC
    // (GetSystemTimeAsFileTime); the simulated desktop's is set by the test.
    virtual std::int64_t unixTimeMs() = 0;
    // Nothing until a watcher's tick was measured both ways.
    virtual std::optional<PixelReadCosts> pixelReadCosts() = 0;
};

}  // namespace vantrel::platform
