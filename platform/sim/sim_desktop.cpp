#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vantrel::sim {

namespace {

// Thrown by endProgram and caught only by the sim's event delivery, so that
// nothing after the call runs in the handler that made it.
struct ProgramEnded {};

namespace fs = std::filesystem;

std::string Number(double value) {
    if (std::isfinite(value) && std::floor(value) == value && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string Hex(std::uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, value);
    return buffer;
}

// Bytes as the log shows them: printable ASCII as is, the rest as \xNN.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::string Point(std::int32_t x, std::int32_t y) {
    return std::to_string(x) + "," + std::to_string(y);
}

std::string ErrorText(std::errc code) { return std::make_error_code(code).message(); }

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool IsPictureFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const auto got = static_cast<std::size_t>(in.gcount());
    auto starts = [&](std::initializer_list<unsigned char> signature) {
        if (got < signature.size()) return false;
        return std::equal(signature.begin(), signature.end(), head);
    };
    return starts({0xFF, 0xD8, 0xFF}) ||                                  // JPEG
           starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||       // PNG
           starts({'B', 'M'}) ||                                          // BMP
           starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'});
}

}  // namespace

// --- Windows and timers as the core holds them -------------------------------

class SimWindowHandle : public platform::Window {
public:
    SimWindowHandle(SimDesktop& desktop, std::shared_ptr<SimWindow> window)
        : d_(desktop), keep_(std::move(window)), w_(*keep_) {}
    ~SimWindowHandle() override { w_.alive = false; }

    double left() const override { return w_.left; }
    double top() const override { return w_.top; }
    double width() const override { return w_.width; }
    double height() const override { return w_.height; }
    void setLeft(double twips) override {
        w_.left = twips;
        d_.record(w_.name() + " left " + Number(twips));
    }
    void setTop(double twips) override {
        w_.top = twips;
        d_.record(w_.name() + " top " + Number(twips));
    }
    void setWidth(double twips) override {
        w_.width = twips;
        d_.record(w_.name() + " width " + Number(twips));
    }
    void setHeight(double twips) override {
        w_.height = twips;
        d_.record(w_.name() + " height " + Number(twips));
    }
    bool visible() const override { return w_.visible; }
    void setVisible(bool visible) override {
        // Showing a hidden window brings it to the front of its band.
        if (visible && !w_.visible) d_.raise(w_);
        w_.visible = visible;
        d_.record(w_.name() + " visible " + (visible ? "1" : "0"));
    }
    std::int16_t windowState() const override { return w_.windowState; }
    void setWindowState(std::int16_t state) override {
        w_.windowState = state;
        d_.record(w_.name() + " state " + std::to_string(state));
    }
    platform::WindowHandle hWnd() const override { return w_.hWnd; }
    bool loadPicture(const std::string& relativeFile) override {
        const bool ok = IsPictureFile(d_.pathOf(relativeFile));
        w_.pictureLoaded = ok;
        w_.picture = ok ? relativeFile : std::string();
        d_.record(w_.name() + " picture " + relativeFile + (ok ? " loaded" : " not loaded"));
        return ok;
    }
    void setImageSize(double widthTwips, double heightTwips) override {
        w_.imageWidth = widthTwips;
        w_.imageHeight = heightTwips;
        d_.record(w_.name() + " image size " + Number(widthTwips) + "x" + Number(heightTwips));
    }
    void setImageVisible(bool visible) override {
        w_.imageVisible = visible;
        d_.record(w_.name() + " image visible " + (visible ? "1" : "0"));
    }

private:
    SimDesktop& d_;
    std::shared_ptr<SimWindow> keep_;  // so that destroying in any order is safe
    SimWindow& w_;
};

class SimTimerHandle : public platform::Timer {
public:
    SimTimerHandle(SimDesktop& desktop, std::shared_ptr<SimTimer> timer)
        : d_(desktop), keep_(std::move(timer)), t_(*keep_) {}
    ~SimTimerHandle() override { t_.alive = false; }

    std::int32_t interval() const override { return t_.interval; }
    void setInterval(std::int32_t milliseconds) override { d_.setTimerInterval(t_, milliseconds); }
    bool enabled() const override { return t_.enabled; }
    void setEnabled(bool enabled) override { d_.setTimerEnabled(t_, enabled); }

    const SimTimer& state() const { return t_; }
    SimTimer& state() { return t_; }

private:
    SimDesktop& d_;
    std::shared_ptr<SimTimer> keep_;
    SimTimer& t_;
};

// --- SimWindow ------------------------------------------------------------------

std::int32_t SimWindow::pixelLeft() const {
    return static_cast<std::int32_t>(std::lround(left / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelTop() const {
    return static_cast<std::int32_t>(std::lround(top / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelRight() const {
    return static_cast<std::int32_t>(std::lround((left + width) / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelBottom() const {
    return static_cast<std::int32_t>(std::lround((top + height) / kTwipsPerPixel));
}

// --- SimDesktop: construction, clock and delivery --------------------------------

SimDesktop::SimDesktop(std::filesystem::path workDir, int screenWidth, int screenHeight)
    : workDir_(std::move(workDir)),
      screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      pixels_(static_cast<std::size_t>(std::max(0, screenWidth) * std::max(0, screenHeight)), 0u),
      serial_(*this) {}

SimDesktop::~SimDesktop() = default;

void SimDesktop::record(std::string what) { log_.push_back({now_, std::move(what)}); }

void SimDesktop::note(std::string what) { record("note " + std::move(what)); }

void SimDesktop::runFor(std::int64_t ms) { runUntil(now_ + std::max<std::int64_t>(ms, 0)); }

void SimDesktop::runUntil(std::int64_t t) {
    if (ended_) return;
    if (handlerDepth_ > 0) throw std::logic_error("SimDesktop::runUntil called inside a handler");
    while (!ended_) {
        const auto next = nextEvent();
        if (!next || next->key.time > t) break;
        if (next->key.time > now_) now_ = next->key.time;
        switch (next->kind) {
            case Kind::World:
                applyNextWorld();
                break;
            case Kind::Timer: {
                SimTimer& tm = *timers_[static_cast<std::size_t>(next->index)];
                // Ticks missed meanwhile are one tick; the timer keeps its beat.
                while (tm.due <= now_) tm.due += tm.interval;
                tm.dueSeq = nextSeq();
                ++tm.ticks;
                const auto handler = tm.onTick;
                runHandler(handler, "tick " + tm.name);
                break;
            }
            case Kind::Click: {
                const PostedClick click = posted_.front();
                posted_.pop_front();
                SimWindow& w = *windows_[static_cast<std::size_t>(click.window)];
                if (!w.alive) break;
                ++w.clicks;
                const auto handler = w.onClick;
                runHandler(handler, "handle click " + w.name());
                break;
            }
            case Kind::Receive: {
                serial_.rxNotified_ = true;
                serial_.commEvent_ = platform::kCommEventReceive;
                ++serial_.receiveNotifications_;
                const auto handler = serial_.onComm_;
                runHandler(handler, "comm receive");
                break;
            }
            case Kind::Send: {
                serial_.txPending_ = false;
                serial_.commEvent_ = platform::kCommEventSend;
                ++serial_.sendNotifications_;
                const auto handler = serial_.onComm_;
                runHandler(handler, "comm send");
                break;
            }
        }
    }
    if (!ended_ && now_ < t) now_ = t;
}

std::optional<SimDesktop::Candidate> SimDesktop::nextEvent() const {
    std::optional<Candidate> best;
    auto consider = [&](Kind kind, Key key, int index) {
        if (!best || key < best->key) best = Candidate{kind, key, index};
    };
    if (!world_.empty()) consider(Kind::World, world_.begin()->first, 0);
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        const SimTimer& tm = *timers_[i];
        if (tm.alive && tm.enabled && tm.interval > 0) {
            consider(Kind::Timer, Key{tm.due, tm.dueSeq}, static_cast<int>(i));
        }
    }
    if (!posted_.empty()) consider(Kind::Click, posted_.front().key, 0);
    const SimSerial& s = serial_;
    if (s.open_ && s.rThreshold_ >= 1 && !s.rx_.empty() && !s.rxNotified_) {
        consider(Kind::Receive, Key{s.lastArrival_ + kBurstGapMs, s.arrivalSeq_}, 0);
    }
    if (s.txPending_ && s.open_) consider(Kind::Send, Key{s.txBusyUntil_, s.txSeq_}, 0);
    return best;
}

void SimDesktop::applyNextWorld() {
    auto node = world_.extract(world_.begin());
    if (node.key().time > now_) now_ = node.key().time;
    if (node.mapped().change) node.mapped().change();
}

void SimDesktop::applyWorldUntil(std::int64_t t) {
    while (!world_.empty() && world_.begin()->first.time <= t) applyNextWorld();
}

void SimDesktop::holdThread(std::int64_t ms) {
    const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
    applyWorldUntil(until);
    now_ = until;
}

void SimDesktop::runHandler(const std::function<void()>& handler, const std::string& what) {
    if (!what.empty()) record(what);
    if (!handler) return;
    ++handlerDepth_;
    try {
        handler();
    } catch (const ProgramEnded&) {
        --handlerDepth_;
        // A nested delivery passes the end on, so the outer handler stops too.
        if (handlerDepth_ > 0) throw;
        return;
    } catch (...) {
        --handlerDepth_;
        throw;
    }
    --handlerDepth_;
    if (handlerDepth_ == 0 && !openDCs_.empty()) {
        ++contextLeaks_;
        record("context still open after the handler");
    }
}

void SimDesktop::deliver(std::function<void()> handler) {
    if (ended_) return;
    runHandler(handler, "deliver");
}

void SimDesktop::at(std::int64_t t, std::function<void()> worldChange) {
    world_.emplace(Key{std::max(t, now_), nextSeq()}, WorldEvent{{}, std::move(worldChange)});
}

void SimDesktop::dropWaitingHandlers() {
    for (auto& tm : timers_) {
        if (tm->alive && tm->enabled && tm->interval > 0 && tm->due <= now_) {
            while (tm->due <= now_) tm->due += tm->interval;
            tm->dueSeq = nextSeq();
            ++tm->dropped;
            record("tick dropped " + tm->name);
        }
    }
    for (const auto& click : posted_) {
        record("click dropped " + windows_[static_cast<std::size_t>(click.window)]->name());
    }
    posted_.clear();
}

// --- Program end and message box --------------------------------------------------

void SimDesktop::endProgram() {
    if (!ended_) {
        ended_ = true;
        endedAt_ = now_;
        record("end");
    }
    throw ProgramEnded{};
}

void SimDesktop::messageBox(const std::string& text) {
    boxes_.push_back({now_, text});
    record("box " + text);
    boxOpen_ = true;
    holdThread(boxDelay_);
    boxOpen_ = false;
    record("box closed");
    dropWaitingHandlers();
}

void SimDesktop::sleep(std::uint32_t milliseconds) {
    sleeps_.push_back({now_, milliseconds});
    record("sleep " + std::to_string(milliseconds));
    holdThread(milliseconds);
}

// --- Screen ----------------------------------------------------------------------

void SimDesktop::setPixel(std::int32_t x, std::int32_t y, std::uint32_t colour) {
    if (x < 0 || y < 0 || x >= screenWidth_ || y >= screenHeight_) return;
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(screenWidth_) +
            static_cast<std::size_t>(x)] = colour;
}

void SimDesktop::fillRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                          std::uint32_t colour) {
    for (std::int32_t row = std::max(0, y); row < std::min(screenHeight_, y + h); ++row) {
        for (std::int32_t col = std::max(0, x); col < std::min(screenWidth_, x + w); ++col) {
            setPixel(col, row, colour);
        }
    }
}

std::uint32_t SimDesktop::pixelAt(std::int32_t x, std::int32_t y) const {
    if (x < 0 || y < 0 || x >= screenWidth_ || y >= screenHeight_) return platform::kInvalidColour;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(screenWidth_) +
                   static_cast<std::size_t>(x)];
}

platform::DeviceContext SimDesktop::getWindowDC(platform::WindowHandle hWnd) {
    if (hWnd != 0 && !byHandle(hWnd)) return 0;
    const platform::DeviceContext dc = nextDC_++;
    openDCs_.insert(dc);
    mostDCsOpen_ = std::max(mostDCsOpen_, static_cast<int>(openDCs_.size()));
    return dc;
}

int SimDesktop::releaseDC(platform::WindowHandle, platform::DeviceContext dc) {
    if (openDCs_.erase(dc) == 1) return 1;
    ++contextMisuses_;
    record("releaseDC of a context not open");
    return 0;
}

std::uint32_t SimDesktop::getPixel(platform::DeviceContext dc, std::int32_t x, std::int32_t y) {
    pixelReads_.push_back({now_, x, y});
    if (openDCs_.count(dc) == 0) {
        ++contextMisuses_;
        record("getPixel on a context not open");
        return platform::kInvalidColour;
    }
    return pixelAt(x, y);
}

// --- Cursor and buttons -------------------------------------------------------------

bool SimDesktop::getCursorPos(platform::Point& point) {
    if (cursorReadFails_) return false;
    point = cursor_;
    return true;
}

bool SimDesktop::setCursorPos(std::int32_t x, std::int32_t y) {
    cursorMoves_.push_back({now_, x, y});
    setCursor(x, y);
    record("cursor " + Point(x, y));
    return true;
}

void SimDesktop::setCursor(std::int32_t x, std::int32_t y) {
    // The desktop keeps the cursor on the screen.
    cursor_.x = std::clamp(x, 0, std::max(0, screenWidth_ - 1));
    cursor_.y = std::clamp(y, 0, std::max(0, screenHeight_ - 1));
}

void SimDesktop::mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy,
                            std::int32_t data, std::uintptr_t extraInfo) {
    buttonEvents_.push_back({now_, flags, cursor_.x, cursor_.y, dx, dy, data, extraInfo});
    std::string what;
    if (flags & platform::kMouseEventLeftDown) what += "down ";
    if (flags & platform::kMouseEventLeftUp) what += what.empty() ? "up " : "+up ";
    if (what.empty()) what = "mouse " + Hex(flags, 1) + " ";
    what += Point(cursor_.x, cursor_.y);
    if (dx != 0 || dy != 0 || data != 0 || extraInfo != 0) {
        what += " args " + std::to_string(dx) + "," + std::to_string(dy) + "," +
                std::to_string(data) + "," + std::to_string(extraInfo);
    }
    record(what);
    if (flags & platform::kMouseEventLeftUp) clickAt(cursor_.x, cursor_.y, false);
}

void SimDesktop::clickAt(std::int32_t x, std::int32_t y, bool byOperator) {
    if (byOperator && boxOpen_) {
        record("operator click dropped " + Point(x, y) + " (message box open)");
        return;
    }
    if (const SimWindow* w = windowAt(x, y)) {
        posted_.push_back({Key{now_, nextSeq()}, w->creationIndex});
        record("click " + w->name());
        return;
    }
    hostClicks_.push_back({now_, x, y});
    record("host click " + Point(x, y));
}

void SimDesktop::operatorClick(std::int64_t t, std::int32_t x, std::int32_t y) {
    world_.emplace(Key{std::max(t, now_), nextSeq()},
                   WorldEvent{{},
                              [this, x, y] {
                                  if (boxOpen_) {
                                      clickAt(x, y, true);
                                      return;
                                  }
                                  setCursor(x, y);
                                  record("operator click " + Point(x, y));
                                  clickAt(cursor_.x, cursor_.y, true);
                              }});
}

platform::WindowHandle SimDesktop::windowFromPoint(std::int32_t x, std::int32_t y) {
    const SimWindow* w = windowAt(x, y);
    return w ? w->hWnd : 0;
}

const SimWindow* SimDesktop::windowAt(std::int32_t x, std::int32_t y) const {
    const SimWindow* best = nullptr;
    for (const auto& w : windows_) {
        if (!w->alive || !w->visible) continue;
        bool inside;
        if (w->windowState == platform::kWindowStateMaximised) {
            inside = x >= 0 && y >= 0 && x < screenWidth_ && y < screenHeight_;
        } else {
            inside = x >= w->pixelLeft() && x < w->pixelRight() && y >= w->pixelTop() &&
                     y < w->pixelBottom();
        }
        if (!inside) continue;
        if (!best || w->topmost > best->topmost ||
            (w->topmost == best->topmost && w->raisedAt > best->raisedAt)) {
            best = w.get();
        }
    }
    return best;
}

// --- Windows ---------------------------------------------------------------------------

std::unique_ptr<platform::Window> SimDesktop::createWindow(const platform::WindowDesign& design,
                                                           std::function<void()> onClick) {
    auto w = std::make_shared<SimWindow>();
    w->design = design;
    w->creationIndex = static_cast<int>(windows_.size());
    w->hWnd = 0x10010 + static_cast<platform::WindowHandle>(windows_.size()) * 0x10;
    w->width = design.width;
    w->height = design.height;
    w->imageWidth = design.imageWidth;
    w->imageHeight = design.imageHeight;
    w->onClick = std::move(onClick);
    windows_.push_back(w);
    record(w->name() + " created");
    return std::make_unique<SimWindowHandle>(*this, std::move(w));
}

void SimDesktop::raise(SimWindow& w) { w.raisedAt = ++raiseStamp_; }

void SimDesktop::activate(SimWindow& w) {
    active_ = w.hWnd;
    ++activations_;
    record(w.name() + " activated");
}

const SimWindow* SimDesktop::activeWindow() const {
    for (const auto& w : windows_) {
        if (w->alive && w->hWnd == active_) return w.get();
    }
    return nullptr;
}

SimWindow* SimDesktop::byHandle(platform::WindowHandle hWnd) {
    for (auto& w : windows_) {
        if (w->alive && w->hWnd == hWnd) return w.get();
    }
    return nullptr;
}

const SimWindow* SimDesktop::window(std::string_view name) const {
    for (const auto& w : windows_) {
        if (w->name() == name) return w.get();
    }
    return nullptr;
}

std::vector<std::string> SimDesktop::creationOrder() const {
    std::vector<std::string> names;
    for (const auto& w : windows_) names.push_back(w->name());
    return names;
}

std::vector<std::string> SimDesktop::zOrder() const {
    std::vector<const SimWindow*> shown;
    for (const auto& w : windows_) {
        if (w->alive && w->visible) shown.push_back(w.get());
    }
    std::stable_sort(shown.begin(), shown.end(), [](const SimWindow* a, const SimWindow* b) {
        if (a->topmost != b->topmost) return a->topmost;
        return a->raisedAt > b->raisedAt;
    });
    std::vector<std::string> names;
    for (const SimWindow* w : shown) names.push_back(w->name());
    return names;
}

bool SimDesktop::setWindowPos(platform::WindowHandle hWnd, std::intptr_t insertAfter,
                              std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy,
                              std::uint32_t flags) {
    SimWindow* w = byHandle(hWnd);
    if (!w) {
        record("setWindowPos on an unknown window");
        return false;
    }
    constexpr std::uint32_t kShowWindow = 0x40, kHideWindow = 0x80;
    constexpr std::intptr_t kHwndTop = 0, kHwndNoTopmost = -2;
    // The record keeps the flags as passed; the desktop acts on the backend's.
    const std::uint32_t effective = platform::EffectiveWindowPosFlags(flags);
    std::string what = w->name() + " setWindowPos";
    if (!(effective & platform::kSwpNoZOrder)) {
        if (insertAfter == platform::kHwndTopmost) {
            w->topmost = true;
            raise(*w);
            what += " topmost";
        } else if (insertAfter == kHwndNoTopmost) {
            w->topmost = false;
            raise(*w);
            what += " not topmost";
        } else if (insertAfter == kHwndTop) {
            raise(*w);
            what += " top";
        } else {
            what += " after " + std::to_string(insertAfter);
        }
    }
    if (!(flags & platform::kSwpNoMove)) {
        w->left = x * kTwipsPerPixel;
        w->top = y * kTwipsPerPixel;
        what += " move " + Point(x, y);
    }
    if (!(flags & platform::kSwpNoSize)) {
        w->width = cx * kTwipsPerPixel;
        w->height = cy * kTwipsPerPixel;
        what += " size " + Point(cx, cy);
    }
    if (effective & kShowWindow) {
        if (!w->visible) raise(*w);
        w->visible = true;
        what += " show";
    }
    if (effective & kHideWindow) {
        w->visible = false;
        what += " hide";
    }
    what += " flags " + std::to_string(flags);
    record(what);
    // As SetWindowPos does without SWP_NOACTIVATE.
    if (!(effective & platform::kSwpNoActivate)) activate(*w);
    return true;
}

std::int32_t SimDesktop::getWindowLongA(platform::WindowHandle hWnd, std::int32_t index) {
    SimWindow* w = byHandle(hWnd);
    if (!w || index != platform::kGwlExStyle) return 0;
    return w->exStyle;
}

std::int32_t SimDesktop::setWindowLongA(platform::WindowHandle hWnd, std::int32_t index,
                                        std::int32_t value) {
    SimWindow* w = byHandle(hWnd);
    if (!w) {
        record("setWindowLongA on an unknown window");
        return 0;
    }
    if (index != platform::kGwlExStyle) {
        record(w->name() + " setWindowLongA index " + std::to_string(index) + " ignored");
        return 0;
    }
    const std::int32_t previous = w->exStyle;
    w->exStyle = value;
    record(w->name() + " exstyle " + Hex(static_cast<std::uint32_t>(value), 1));
    return previous;
}

bool SimDesktop::setLayeredWindowAttributes(platform::WindowHandle hWnd, std::uint32_t colourKey,
                                            std::uint8_t alpha, std::uint32_t flags) {
    SimWindow* w = byHandle(hWnd);
    if (!w) {
        record("setLayeredWindowAttributes on an unknown window");
        return false;
    }
    if (!(w->exStyle & platform::kWsExLayered)) {
        record(w->name() + " layered refused: not a layered window");
        return false;
    }
    w->layered = {true, colourKey, alpha, flags};
    record(w->name() + " layered key " + Hex(colourKey, 6) + " alpha " + std::to_string(alpha) +
           " flags " + std::to_string(flags));
    return true;
}

// --- Timers ----------------------------------------------------------------------------

std::unique_ptr<platform::Timer> SimDesktop::createTimer(std::int32_t intervalMs, bool enabled,
                                                         std::function<void()> onTick) {
    auto t = std::make_shared<SimTimer>();
    t->creationIndex = static_cast<int>(timers_.size());
    t->name = "timer#" + std::to_string(t->creationIndex);
    t->interval = intervalMs;
    t->enabled = enabled;
    t->due = now_ + intervalMs;
    t->dueSeq = nextSeq();
    t->changes.push_back({now_, enabled, intervalMs});
    t->onTick = std::move(onTick);
    timers_.push_back(t);
    record(t->name + " created interval " + std::to_string(intervalMs) + " enabled " +
           (enabled ? "1" : "0"));
    return std::make_unique<SimTimerHandle>(*this, std::move(t));
}

void SimDesktop::setTimerEnabled(SimTimer& t, bool enabled) {
    if (enabled && !t.enabled) {
        t.due = now_ + t.interval;
        t.dueSeq = nextSeq();
    }
    t.enabled = enabled;
    t.changes.push_back({now_, t.enabled, t.interval});
    record(t.name + " enabled " + (enabled ? "1" : "0"));
}

void SimDesktop::setTimerInterval(SimTimer& t, std::int32_t interval) {
    t.interval = interval;
    if (t.enabled) {
        t.due = now_ + interval;
        t.dueSeq = nextSeq();
    }
    t.changes.push_back({now_, t.enabled, t.interval});
    record(t.name + " interval " + std::to_string(interval));
}

const SimTimer* SimDesktop::timer(const platform::Timer& t) const {
    const auto* handle = dynamic_cast<const SimTimerHandle*>(&t);
    return handle ? &handle->state() : nullptr;
}

void SimDesktop::nameTimer(const platform::Timer& t, const std::string& name) {
    const SimTimer* found = timer(t);
    if (!found) return;
    SimTimer& st = *timers_[static_cast<std::size_t>(found->creationIndex)];
    const std::string old = st.name;
    for (Record& r : log_) {
        std::size_t at = 0;
        while ((at = r.what.find(old, at)) != std::string::npos) {
            const std::size_t end = at + old.size();
            if (end < r.what.size() && r.what[end] >= '0' && r.what[end] <= '9') {
                at = end;
                continue;
            }
            r.what.replace(at, old.size(), name);
            at += name.size();
        }
    }
    st.name = name;
}

// --- Serial ----------------------------------------------------------------------------

void SimDesktop::serialArrive(std::int64_t t, std::string bytes) {
    at(t, [this, bytes = std::move(bytes)] {
        serial_.rx_ += bytes;
        serial_.lastArrival_ = now_;
        serial_.arrivalSeq_ = nextSeq();
        serial_.rxNotified_ = false;
        record("arrive " + Printable(bytes));
    });
}

void SimSerial::setCommPort(std::int16_t port) {
    commPort_ = port;
    desktop_.record("CommPort " + std::to_string(port));
}

void SimSerial::setSettings(const std::string& lineSettings) {
    settings_ = lineSettings;
    desktop_.record("Settings " + lineSettings);
}

void SimSerial::setRThreshold(std::int16_t characters) {
    rThreshold_ = characters;
    desktop_.record("RThreshold " + std::to_string(characters));
}

void SimSerial::setSThreshold(std::int16_t characters) {
    sThreshold_ = characters;
    desktop_.record("SThreshold " + std::to_string(characters));
}

void SimSerial::setPortAvailable(std::int16_t port, bool available) {
    if (available) {
        unavailable_.erase(port);
    } else {
        unavailable_.insert(port);
    }
}

platform::Result SimSerial::openPort() {
    platform::Result result;
    if (open_) {
        result.reason = "Port already open";
    } else if (commPort_ < 1 || commPort_ > 255) {
        result.reason = "Invalid port number";
    } else if (!openFailure_.empty()) {
        result.reason = openFailure_;
    } else if (unavailable_.count(commPort_) != 0) {
        result.reason = "The system cannot find the file specified.";
    } else {
        result.ok = true;
        open_ = true;
    }
    openings_.push_back({desktop_.now_, commPort_, settings_, result.ok, result.reason});
    desktop_.record("open COM" + std::to_string(commPort_) +
                    (result.ok ? std::string(" ok") : " failed: " + result.reason));
    return result;
}

bool SimSerial::output(std::string_view text) {
    if (!open_) {
        desktop_.record("write refused, port closed: " + Printable(text));
        return false;
    }
    if (writeFails_) {
        open_ = false;
        txPending_ = false;
        desktop_.record("write failed, port closed: " + Printable(text));
        return false;
    }
    line_.append(text);
    writes_.push_back({desktop_.now_, std::string(text)});
    desktop_.record("write " + Printable(text));
    const std::int64_t start = std::max(desktop_.now_, txBusyUntil_);
    txBusyUntil_ = start + static_cast<std::int64_t>(text.size()) * kByteTimeMs;
    if (sThreshold_ >= 1) {
        txPending_ = true;
        txSeq_ = desktop_.nextSeq();
    }
    return true;
}

std::string SimSerial::input() {
    std::string taken;
    taken.swap(rx_);
    reads_.push_back({desktop_.now_, taken});
    desktop_.record("read " + Printable(taken));
    return taken;
}

int SimSerial::notifications(std::int16_t event) const {
    if (event == platform::kCommEventReceive) return receiveNotifications_;
    if (event == platform::kCommEventSend) return sendNotifications_;
    return 0;
}

// --- Files -------------------------------------------------------------------------------

std::filesystem::path SimDesktop::pathOf(const std::string& name) const { return workDir_ / name; }

platform::Result SimDesktop::readFile(const std::string& name, std::string& contents) {
    const fs::path path = pathOf(name);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    platform::Result result;
    if (!fs::exists(status)) {
        result.reason = ec && ec != std::errc::no_such_file_or_directory
                            ? ec.message()
                            : ErrorText(std::errc::no_such_file_or_directory);
    } else if (fs::is_directory(status)) {
        result.reason = ErrorText(std::errc::is_a_directory);
    } else {
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            result.reason = errno != 0 ? ErrnoText(errno) : ErrorText(std::errc::io_error);
        } else {
            contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                result.reason = ErrorText(std::errc::io_error);
            } else {
                result.ok = true;
            }
        }
    }
    record("read file " + name + (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

platform::Result SimDesktop::writeFile(const std::string& name, std::string_view contents) {
    const fs::path path = pathOf(name);
    platform::Result result;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        result.reason = ErrorText(std::errc::is_a_directory);
    } else if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const std::size_t written = std::fwrite(contents.data(), 1, contents.size(), f);
        const int writeError = written == contents.size() ? 0 : (errno != 0 ? errno : EIO);
        const int closed = std::fclose(f);
        if (writeError != 0) {
            result.reason = ErrnoText(writeError);
        } else if (closed != 0) {
            result.reason = ErrnoText(errno != 0 ? errno : EIO);
        } else {
            result.ok = true;
        }
    } else {
        result.reason = ErrnoText(errno != 0 ? errno : EIO);
    }
    record("write file " + name + (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

platform::Result SimDesktop::replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(pathOf(from), pathOf(to), ec);
    platform::Result result;
    if (ec) {
        result.reason = ec.message();
    } else {
        result.ok = true;
    }
    record("replace file " + from + " -> " + to +
           (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

void SimDesktop::removeFile(const std::string& name) {
    std::error_code ec;
    fs::remove(pathOf(name), ec);
    record("remove file " + name);
}

// --- Random ------------------------------------------------------------------------------

void SimDesktop::randomize() {
    ++randomizeCalls_;
    record("randomize");
}

float SimDesktop::rnd() {
    float value;
    if (!randomQueue_.empty()) {
        value = randomQueue_.front();
        randomQueue_.pop_front();
    } else {
        // 24 random bits: exactly representable, always below 1.
        value = static_cast<float>(random_() >> 8) * (1.0f / 16777216.0f);
    }
    record("rnd " + Number(value));
    return value;
}

// --- Log ---------------------------------------------------------------------------------

std::vector<std::string> SimDesktop::logWhat(std::string_view part) const {
    std::vector<std::string> out;
    for (const Record& r : log_) {
        if (r.what.find(part) != std::string::npos) out.push_back(r.what);
    }
    return out;
}

int SimDesktop::logFind(std::string_view part, int from) const {
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < log_.size(); ++i) {
        if (log_[i].what.find(part) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

std::string SimDesktop::logText() const {
    std::string out;
    for (const Record& r : log_) {
        out += std::to_string(r.time) + " " + r.what + "\n";
    }
    return out;
}

}  // namespace vantrel::sim
