// The Windows desktop behind the seam: user32, gdi32 and kernel32, plus the
// system's picture loader. One Desktop per process, made on the
// user-interface thread, which then runs its message loop.
//
// Every callback into Vantrel goes through Desktop::deliver, which runs one
// handler at a time: a timer tick or click that arrives while a handler runs
// (a message box's modal loop is the only way that can happen) is dropped; a
// serial notification is held and raised once the handler has returned.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/click_point.h"
#include "platform/win32/screen_reader.h"

namespace vantrel::win32 {

// Posted to the message window.
inline constexpr UINT kMsgSerialReceived = WM_APP + 1;  // the reader thread has bytes
inline constexpr UINT kMsgSerialSent = WM_APP + 2;      // a write has completed
inline constexpr UINT kMsgSerialRetry = WM_APP + 3;     // held notifications, now free to run
inline constexpr UINT kMsgSerialLineGone = WM_APP + 4;  // the reader thread lost the line
inline constexpr UINT kMsgOtherWindowRose = WM_APP + 5; // another program's window rose
inline constexpr UINT kMsgSerialOpened = WM_APP + 6;    // an opening has ended
// The message window's timer that asks whether a box closes by itself; no
// Vantrel timer is given this id.
inline constexpr UINT_PTR kBoxWatchTimerId = 0xB0C5;

// The system's text for an error code, without the trailing line end.
std::string SystemErrorText(DWORD error);

class Desktop;
class Win32Timer;
class Win32Serial;
struct SerialApi;

class Desktop final : public platform::Platform {
public:
    explicit Desktop(HINSTANCE instance);
    // With the serial control's calls going to `serialApi` (a test build's driver).
    Desktop(HINSTANCE instance, const SerialApi& serialApi);
    ~Desktop() override;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Runs `handler` as one handler of Vantrel. Returns false, without
    // running it, when another handler is running.
    bool deliver(const std::function<void()>& handler);
    // deliver, for a window's click made at `at` (screen pixels): getMessagePos says `at` meanwhile.
    bool deliverClick(const std::function<void()>& handler, POINT at);
    bool handlerRunning() const { return handlerDepth_ > 0; }
    // A serial opening has opened the port: a box that may close by itself asks now.
    void serialPortOpened() { onBoxWatch(); }

    // Until WM_QUIT; Vantrel itself only ends by endProgram.
    int runMessageLoop();

    HINSTANCE instance() const { return instance_; }
    HWND messageWindow() const { return messageWindow_; }
    HWND ownerWindow() const { return ownerWindow_; }
    int dpiX() const { return dpiX_; }
    int dpiY() const { return dpiY_; }
    // Counts message boxes shown, so that a window can forget a button press
    // that began before one of them.
    unsigned modalGeneration() const { return modalGeneration_; }

    // The watchers' screen contexts; test and benchmark programs force its way.
    ScreenReader& screenReader() { return screen_; }

    // Timers register themselves under a fresh id each time they start.
    UINT_PTR registerTimer(Win32Timer* timer);
    void unregisterTimer(UINT_PTR id);

    // --- platform::Platform ------------------------------------------------
    platform::DeviceContext getWindowDC(platform::WindowHandle hWnd) override;
    int releaseDC(platform::WindowHandle hWnd, platform::DeviceContext dc) override;
    std::uint32_t getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) override;
    bool screenReadable(platform::DeviceContext dc) override;
    std::vector<platform::StackedWindow> ownWindowsFrontToBack() override;
    void setOnOtherWindowRose(std::function<void()> handler) override;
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
    platform::SerialControl& serial() override;
    void messageBox(const std::string& text) override;
    bool messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                         const std::function<bool()>& closeNow) override;
    [[noreturn]] void endProgram() override;

    platform::Result readFile(const std::string& name, std::string& contents) override;
    platform::Result writeFile(const std::string& name, std::string_view contents) override;
    platform::Result replaceFile(const std::string& from, const std::string& to) override;
    void removeFile(const std::string& name) override;
    void randomize() override;
    float rnd() override;
    std::uint64_t tickCountMs() override;
    std::int64_t unixTimeMs() override;
    std::optional<platform::PixelReadCosts> pixelReadCosts() override;

private:
    static LRESULT CALLBACK MessageWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void onTimerMessage(UINT_PTR id);
    void onBoxWatch();
    friend void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);
    void onOtherWindowEvent();
    void onOtherWindowRoseMessage();

    HINSTANCE instance_;
    HWND messageWindow_ = nullptr;  // timers and serial notifications
    HWND ownerWindow_ = nullptr;    // never shown: keeps the overlays out of the task bar
    int dpiX_ = 96;
    int dpiY_ = 96;
    int handlerDepth_ = 0;
    // The point the running handler last set the cursor to: its clicks' point.
    std::optional<POINT> clickPoint_;
    std::optional<POINT> messagePos_;  // the click being handled
    std::optional<VirtualScreen> clickScreen_;  // the screens as that handler found them
    unsigned modalGeneration_ = 0;
    UINT_PTR nextTimerId_ = 1;
    std::map<UINT_PTR, Win32Timer*> timers_;
    std::unique_ptr<Win32Serial> serial_;
    ScreenReader screen_;
    std::mt19937 random_;
    bool comInitialised_ = false;
    // Another program's windows (stacking.cpp): Vantrel's own top-level
    // windows, the hooks, and whether a rise waits to be handled.
    std::vector<HWND> ownWindows_;
    std::function<void()> onOtherWindowRose_;
    HWINEVENTHOOK showHook_ = nullptr;
    HWINEVENTHOOK foregroundHook_ = nullptr;
    bool otherRosePosted_ = false;
    bool otherRoseHeld_ = false;
    // The box of messageBoxUntil while it is open.
    const std::function<bool()>* boxCloseNow_ = nullptr;
    bool boxClosedByItself_ = false;
};

}  // namespace vantrel::win32
