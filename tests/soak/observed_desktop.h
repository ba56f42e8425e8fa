// A desktop that passes every call on to the simulated desktop and tells an
// observer when each event handler begins and ends and what goes out on the
// serial line. The soak and the dispatcher fuzz target check their
// invariants from these hooks, once per event.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"

namespace vantrel::soak {

// What the observer is told about one handler call. The creation sites fill it by position, as in
// Event{Event::Tick, *self, {}}, so a field added or moved here shifts their arguments. Fields
// that do not belong to the kind keep their empty defaults, and the Result of an Opened event is
// not carried.
struct Event {
    enum Kind { Start, Tick, Click, Comm, LineGone, OtherWindowRose, Opened } kind = Start;
    // Borrowed from the window code's unique_ptr, so it identifies a timer only while that timer
    // exists.
    const platform::Timer* timer = nullptr;  // Tick: which timer
    std::string window;                      // Click: the window's design name
    platform::Point at{};                    // Click: where it was made
};

// Receives the hooks from runEvent and from ObservedSerial::output. As long as the observer stays
// set and does not throw, a beginEvent is followed by exactly one of endEvent or endedInEvent with
// the same event.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void beginEvent(const Event& event) = 0;
    // Not called for a handler that ended the program.
    virtual void endEvent(const Event& event) = 0;
    // Reached when any exception leaves the handler, not only one that ends the program. It runs
    // inside the catch block, before the exception travels on.
    virtual void endedInEvent(const Event& event) = 0;
    // Every write to the serial control, with its outcome.
    virtual void written(std::string_view text, bool ok) = 0;
};

// Stands in front of the simulated serial control. Settings and input pass straight through;
// output is reported, and the three handler setters wrap what they are given so that it runs
// through run.
class ObservedSerial : public platform::SerialControl {
public:
    // The observer is taken as a reference to the desktop's pointer, not as a copy, so a later
    // setObserver takes effect here without further wiring. Both the inner control and that
    // pointer must outlive this object.
    ObservedSerial(platform::SerialControl& inner, Observer*& observer)
        : inner_(inner), observer_(observer) {}

    std::int16_t commPort() const override { return inner_.commPort(); }
    void setCommPort(std::int16_t port) override { inner_.setCommPort(port); }
    const std::string& settings() const override { return inner_.settings(); }
    void setSettings(const std::string& s) override { inner_.setSettings(s); }
    std::int16_t rThreshold() const override { return inner_.rThreshold(); }
    void setRThreshold(std::int16_t c) override { inner_.setRThreshold(c); }
    std::int16_t sThreshold() const override { return inner_.sThreshold(); }
    void setSThreshold(std::int16_t c) override { inner_.setSThreshold(c); }
    bool portOpen() const override { return inner_.portOpen(); }
    bool openPort() override { return inner_.openPort(); }
    bool output(std::string_view text) override {
        // The write comes first because the observer is also told its outcome; a failed write is
        // therefore reported too, with ok false.
        const bool ok = inner_.output(text);
        if (observer_) observer_->written(text, ok);
        return ok;
    }
    std::string input() override { return inner_.input(); }
    std::int16_t commEvent() const override { return inner_.commEvent(); }
    void setOnComm(std::function<void()> handler) override;
    void setOnLineGone(std::function<void()> handler) override;
    void setOnOpened(std::function<void(const platform::Result&)> handler) override;

    // Set by the ObservedDesktop constructor to its runEvent. It must be filled before any serial
    // event arrives, since calling an empty std::function throws std::bad_function_call.
    std::function<void(const Event&, const std::function<void()>&)> run;

private:
    platform::SerialControl& inner_;
    Observer*& observer_;
};

// Holds the simulator by reference and hands it callbacks that capture this, so the object has to
// stay at one address and outlive any callback the simulator may still call.
class ObservedDesktop : public platform::Platform {
public:
    explicit ObservedDesktop(sim::SimDesktop& sim) : sim_(sim), serial_(sim.serial(), observer_) {
        // Lends the serial wrapper this desktop's runEvent, so that serial events get the same
        // begin and end hooks as clicks and ticks. The captured this is another reason not to copy
        // or move the desktop.
        serial_.run = [this](const Event& e, const std::function<void()>& h) { runEvent(e, h); };
    }

    // The observer is not owned. Null switches reporting off, while handlers and writes go on as
    // before.
    void setObserver(Observer* observer) { observer_ = observer; }

    // The program start as one event of the simulated desktop.
    void start(const std::function<void()>& startUp) {
        // startUp is captured by copy, so the delivered callback does not depend on the caller's
        // function object still existing.
        sim_.deliver([this, startUp] { runEvent(Event{Event::Start, nullptr, {}}, startUp); });
    }

    // The single path for all observed handlers. An empty handler passed here still yields a begin
    // and an end, so the event is counted though nothing ran.
    void runEvent(const Event& event, const std::function<void()>& handler) {
        if (observer_) observer_->beginEvent(event);
        try {
            if (handler) handler();
        } catch (...) {
            if (observer_) observer_->endedInEvent(event);
            // Rethrown unchanged, so the simulator sees the same exception as it would without an
            // observer.
            throw;
        }
        // Outside the try block, so an exception thrown by endEvent itself is not reported as
        // endedInEvent.
        if (observer_) observer_->endEvent(event);
    }

    platform::DeviceContext getWindowDC(platform::WindowHandle h) override {
        return sim_.getWindowDC(h);
    }
    int releaseDC(platform::WindowHandle h, platform::DeviceContext dc) override {
        return sim_.releaseDC(h, dc);
    }
    std::uint32_t getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) override {
        return sim_.getPixel(dc, x, y);
    }
    bool screenReadable(platform::DeviceContext dc) override { return sim_.screenReadable(dc); }
    std::vector<platform::StackedWindow> ownWindowsFrontToBack() override {
        return sim_.ownWindowsFrontToBack();
    }
    void setOnOtherWindowRose(std::function<void()> handler) override {
        sim_.setOnOtherWindowRose([this, handler = std::move(handler)] {
            runEvent(Event{Event::OtherWindowRose, nullptr, {}}, handler);
        });
    }
    bool getCursorPos(platform::Point& p) override { return sim_.getCursorPos(p); }
    bool getMessagePos(platform::Point& p) override { return sim_.getMessagePos(p); }
    bool setCursorPos(std::int32_t x, std::int32_t y) override { return sim_.setCursorPos(x, y); }
    platform::WindowHandle windowFromPoint(std::int32_t x, std::int32_t y) override {
        return sim_.windowFromPoint(x, y);
    }
    bool mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy, std::int32_t data,
                    std::uintptr_t extraInfo) override {
        return sim_.mouseEvent(flags, dx, dy, data, extraInfo);
    }
    bool setWindowPos(platform::WindowHandle h, std::intptr_t after, std::int32_t x,
                      std::int32_t y, std::int32_t cx, std::int32_t cy,
                      std::uint32_t flags) override {
        return sim_.setWindowPos(h, after, x, y, cx, cy, flags);
    }
    std::int32_t getWindowLongA(platform::WindowHandle h, std::int32_t index) override {
        return sim_.getWindowLongA(h, index);
    }
    std::int32_t setWindowLongA(platform::WindowHandle h, std::int32_t index,
                                std::int32_t value) override {
        return sim_.setWindowLongA(h, index, value);
    }
    bool setLayeredWindowAttributes(platform::WindowHandle h, std::uint32_t key,
                                    std::uint8_t alpha, std::uint32_t flags) override {
        return sim_.setLayeredWindowAttributes(h, key, alpha, flags);
    }
    void sleep(std::uint32_t ms) override { sim_.sleep(ms); }

    std::unique_ptr<platform::Window> createWindow(const platform::WindowDesign& design,
                                                   std::function<void()> onClick) override {
        // The design name is copied now and kept in the callback, so clicks do not depend on the
        // design object living on.
        Event event{Event::Click, nullptr, design.name};
        return sim_.createWindow(design, [this, event, onClick = std::move(onClick)]() mutable {
            // Must come before runEvent so that beginEvent already sees the position. The one
            // stored event is reused, hence the mutable lambda: a click at (10, 20) followed by
            // one at (30, 5) overwrites at with the second point.
            sim_.getMessagePos(event.at);
            runEvent(event, onClick);
        });
    }
    std::unique_ptr<platform::Timer> createTimer(std::int32_t ms, bool enabled,
                                                 std::function<void()> onTick) override {
        // The tick callback has to name its timer, but the timer exists only once createTimer
        // returns. This shared cell bridges the gap: copies of the callback share it, and it is
        // filled below. A tick before then would carry a null timer.
        auto self = std::make_shared<const platform::Timer*>(nullptr);
        auto timer = sim_.createTimer(ms, enabled, [this, self, onTick = std::move(onTick)] {
            runEvent(Event{Event::Tick, *self, {}}, onTick);
        });
        *self = timer.get();
        return timer;
    }
    // Hands out the wrapper; writes made directly on the simulator's own serial control would not
    // reach the observer.
    platform::SerialControl& serial() override { return serial_; }
    void messageBox(const std::string& text) override { sim_.messageBox(text); }
    // closeNow is passed on unwrapped, so its calls are not reported as events.
    bool messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                         const std::function<bool()>& closeNow) override {
        return sim_.messageBoxUntil(text, everyMs, closeNow);
    }
    [[noreturn]] void endProgram() override {
        sim_.endProgram();
        std::abort();  // not reached: the sim's program end does not return
    }
    platform::Result readFile(const std::string& name, std::string& contents) override {
        return sim_.readFile(name, contents);
    }
    platform::Result writeFile(const std::string& name, std::string_view contents) override {
        return sim_.writeFile(name, contents);
    }
    platform::Result replaceFile(const std::string& from, const std::string& to) override {
        return sim_.replaceFile(from, to);
    }
    void removeFile(const std::string& name) override { sim_.removeFile(name); }
    void randomize() override { sim_.randomize(); }
    float rnd() override { return sim_.rnd(); }
    std::uint64_t tickCountMs() override { return sim_.tickCountMs(); }
    std::int64_t unixTimeMs() override { return sim_.unixTimeMs(); }
    std::optional<platform::PixelReadCosts> pixelReadCosts() override {
        return sim_.pixelReadCosts();
    }

private:
    sim::SimDesktop& sim_;
    Observer* observer_ = nullptr;
    ObservedSerial serial_;
};

inline void ObservedSerial::setOnComm(std::function<void()> handler) {
    // The inner control receives a callable wrapper even when handler is empty; runEvent then
    // skips the call but still reports the Comm event.
    inner_.setOnComm([this, handler = std::move(handler)] { run(Event{Event::Comm, nullptr, {}}, handler); });
}

inline void ObservedSerial::setOnLineGone(std::function<void()> handler) {
    inner_.setOnLineGone(
        [this, handler = std::move(handler)] { run(Event{Event::LineGone, nullptr, {}}, handler); });
}

inline void ObservedSerial::setOnOpened(std::function<void(const platform::Result&)> handler) {
    inner_.setOnOpened([this, handler = std::move(handler)](const platform::Result& opened) {
        // run takes a handler without arguments, so this inner lambda binds the result. Capturing
        // by reference is enough because runEvent calls it before returning and does not store it.
        run(Event{Event::Opened, nullptr, {}}, [&] { handler(opened); });
    });
}

}  // namespace vantrel::soak
