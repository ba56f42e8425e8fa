// The sim's clock and event delivery, sleep, the cursor and buttons with
// hit testing, the desktop calls on windows, and the log.
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <stdexcept>

#include "platform/sim/log_text.h"

namespace vantrel::sim {

using detail::Hex;
using detail::Point;

// --- SimDesktop: construction, clock and delivery --------------------------------

SimDesktop::SimDesktop(std::filesystem::path workDir, int screenWidth, int screenHeight)
    : workDir_(std::move(workDir)),
      screenWidth_(screenWidth),
      screenHeight_(screenHeight),
      pixels_(static_cast<std::size_t>(std::max(0, screenWidth) * std::max(0, screenHeight)), 0u),
      serial_(*this) {}

SimDesktop::~SimDesktop() = default;

// Each entry is stamped with now_ as it stands, so code that moves the clock does so before it
// records.
void SimDesktop::record(std::string what) { log_.push_back({now_, std::move(what)}); }

void SimDesktop::note(std::string what) { record("note " + std::move(what)); }

// A negative span counts as 0, which still delivers whatever is already due at the current time.
void SimDesktop::runFor(std::int64_t ms) { runUntil(now_ + std::max<std::int64_t>(ms, 0)); }

// Delivers events one at a time, asking nextEvent() afresh after each, because a handler may post
// clicks, change timers or hold the thread. An event at exactly t is still delivered. It must be
// called from outside the handlers: a nested run would deliver events in the middle of one, so
// that throws.
void SimDesktop::runUntil(std::int64_t t) {
    if (ended_) return;
    if (handlerDepth_ > 0) throw std::logic_error("SimDesktop::runUntil called inside a handler");
    while (!ended_) {
        const auto next = nextEvent();
        if (!next || next->key.time > t) break;
        // An event whose time passed while a handler held the thread is delivered late, at the
        // present time; the clock does not go back for it.
        if (next->key.time > now_) now_ = next->key.time;
        switch (next->kind) {
            case Kind::World:
                applyNextWorld();
                break;
            case Kind::Timer: {
                // The timer is moved on before its handler runs, so the handler sees the next due
                // time. With interval 100, due 100 and now_ 350, due steps through 200 and 300 to
                // 400, and one tick is delivered.
                SimTimer& tm = *timers_[static_cast<std::size_t>(next->index)];
                // Ticks missed meanwhile are one tick; the timer keeps its beat.
                while (tm.due <= now_) tm.due += tm.interval;
                // A fresh sequence number goes with the new due time, since nextEvent() keys the
                // timer by both.
                tm.dueSeq = nextSeq();
                ++tm.ticks;
                // The handler is copied so that it can replace onTick while it is running without
                // destroying the function being executed. The cases below copy theirs for the same
                // reason.
                const auto handler = tm.onTick;
                runHandler(handler, "tick " + tm.name);
                break;
            }
            case Kind::Click: {
                // The click leaves the queue before its handler runs, so clicks the handler causes
                // queue up behind the remaining ones and this one is not delivered twice.
                const PostedClick click = posted_.front();
                posted_.pop_front();
                SimWindow& w = *windows_[static_cast<std::size_t>(click.window)];
                // A window may have gone between the click and its delivery. The click is then
                // used up without a handler or a further log entry, and the loop goes on.
                if (!w.alive) break;
                ++w.clicks;
                const auto handler = w.onClick;
                // getMessagePos() answers with this point while the click handler runs. It is
                // where the click landed, which may differ from where the cursor is by now.
                messagePos_ = click.at;
                runHandler(handler, "handle click " + w.name());
                messagePos_.reset();
                break;
            }
            case Kind::Receive: {
                // Set before the handler runs: nextEvent() offers a receive event only while this
                // is false, so with bytes still waiting in rx_ the loop would otherwise deliver
                // the same event again and again.
                serial_.rxNotified_ = true;
                serial_.commEvent_ = platform::kCommEventReceive;
                ++serial_.receiveNotifications_;
                const auto handler = serial_.onComm_;
                runHandler(handler, "comm receive");
                break;
            }
            case Kind::LineGone: {
                // Cleared first, so that a line loss arising inside the handler can set it again
                // and get its own delivery.
                serial_.lineGonePending_ = false;
                ++serial_.lineGoneNotifications_;
                const auto handler = serial_.onLineGone_;
                runHandler(handler, "line gone");
                break;
            }
            case Kind::OtherWindowRose: {
                otherRosePending_ = false;
                const auto handler = onOtherWindowRose_;
                runHandler(handler, "other window rose");
                break;
            }
            case Kind::Opened: {
                serial_.openedPending_ = false;
                ++serial_.openedNotifications_;
                const auto handler = serial_.onOpened_;
                // The result is copied along with the handler, so a new opening started from
                // within the handler cannot alter the value it was given.
                const platform::Result opened = serial_.opened_;
                // A missing handler is passed on as an empty function, which runHandler() records
                // and skips. Wrapping it in the lambda would make it look callable, and calling
                // the empty function inside would throw std::bad_function_call.
                runHandler(handler ? std::function<void()>([handler, opened] { handler(opened); })
                                   : std::function<void()>(),
                           "opened");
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
    // Time with no events still passes, so the clock ends at t. If the program ended, it stays at
    // the moment of the end; if a handler held the thread beyond t, the later time stands.
    if (!ended_ && now_ < t) now_ = t;
}

// Gathers the candidates from the world events, timers, clicks and serial port and returns the one
// with the smallest key, or nothing if all are idle. It changes no state: runUntil() takes the
// chosen event off its queue or clears its flag.
std::optional<SimDesktop::Candidate> SimDesktop::nextEvent() const {
    std::optional<Candidate> best;
    auto consider = [&](Kind kind, Key key, int index) {
        // The comparison is strict, so on equal keys the candidate considered first is kept.
        if (!best || key < best->key) best = Candidate{kind, key, index};
    };
    if (!world_.empty()) consider(Kind::World, world_.begin()->first, 0);
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        const SimTimer& tm = *timers_[i];
        // An interval of 0 or less must be kept out, as the loop in runUntil() that adds the
        // interval until due passes now_ would not finish.
        if (tm.alive && tm.enabled && tm.interval > 0) {
            consider(Kind::Timer, Key{tm.due, tm.dueSeq}, static_cast<int>(i));
        }
    }
    // The front click is enough: clicks are appended with the current time and a new sequence
    // number, so the queue is already in order.
    if (!posted_.empty()) consider(Kind::Click, posted_.front().key, 0);
    if (otherRosePending_) consider(Kind::OtherWindowRose, otherRoseKey_, 0);
    const SimSerial& s = serial_;
    // The opening's end is told before anything read on the port.
    if (s.open_ && s.rThreshold_ >= 1 && !s.rx_.empty() && !s.rxNotified_ && !s.openedPending_) {
        consider(Kind::Receive, Key{s.handedAt_, s.handedSeq_}, 0);
    }
    // Like the backend, a port open again by then is not reported gone.
    if (s.lineGonePending_ && !s.open_) consider(Kind::LineGone, Key{s.lineGoneAt_, s.lineGoneSeq_}, 0);
    // Sending is reported once the transmitter's busy time is over, and a port closed before then
    // gets no send event.
    if (s.txPending_ && s.open_) consider(Kind::Send, Key{s.txBusyUntil_, s.txSeq_}, 0);
    if (s.openedPending_) consider(Kind::Opened, Key{s.openedAt_, s.openedSeq_}, 0);
    return best;
}

// Needs a non-empty world_. The node is taken out before its change runs, so the change may
// schedule further world events, even for the same moment, without disturbing the one being
// applied.
void SimDesktop::applyNextWorld() {
    auto node = world_.extract(world_.begin());
    if (node.key().time > now_) now_ = node.key().time;
    if (node.mapped().change) node.mapped().change();
}

void SimDesktop::applyWorldUntil(std::int64_t t) {
    while (!world_.empty() && world_.begin()->first.time <= t) applyNextWorld();
}

// Models a blocked program thread: the world goes on, but timers, clicks and serial handlers wait.
// From now_ 1000 with ms 200, a world event at 1150 is applied at 1150 and the clock then stops at
// 1200, while a timer due at 1100 stays due for runUntil(). Negative spans count as 0.
void SimDesktop::holdThread(std::int64_t ms) {
    const std::int64_t until = now_ + std::max<std::int64_t>(ms, 0);
    applyWorldUntil(until);
    now_ = until;
}

// Common path of the handlers. It logs the delivery even when no handler is set, and keeps
// handlerDepth_ right on every way out, since runUntil() and setCursorPos() depend on it.
// ProgramEnded stops at the outermost handler, where runUntil() then sees ended_; other exceptions
// go through to the caller.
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
    // The click point lasts for one outermost handler, so a button event in a later handler does
    // not reuse an old position.
    if (handlerDepth_ == 0) clickPoint_.reset();
    // Checked at depth 0 because an outer handler may rightly hold a device context while a nested
    // delivery runs.
    if (handlerDepth_ == 0 && !openDCs_.empty()) {
        ++contextLeaks_;
        record("context still open after the handler");
    }
}

// Runs the handler at once, past the event queue and without moving the clock. Unlike runUntil()
// it may be called inside a handler, which nests the delivery one level deeper.
void SimDesktop::deliver(std::function<void()> handler) {
    if (ended_) return;
    runHandler(handler, "deliver");
}

// A time in the past becomes now_. The sequence number keeps changes set for the same millisecond
// apart and gives them an order.
void SimDesktop::at(std::int64_t t, std::function<void()> worldChange) {
    world_.emplace(Key{std::max(t, now_), nextSeq()}, WorldEvent{{}, std::move(worldChange)});
}

// Discards the ticks and clicks that came due while a message box held the thread. Serial events
// and the other window's rise are left pending and are delivered later.
void SimDesktop::dropWaitingHandlers() {
    for (auto& tm : timers_) {
        if (tm->alive && tm->enabled && tm->interval > 0 && tm->due <= now_) {
            while (tm->due <= now_) tm->due += tm->interval;
            // As with a delivered tick, several missed beats count as one drop: with interval 500,
            // due 1500 and now_ 3200, due moves to 3500 and dropped rises by 1.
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

// --- Sleep ------------------------------------------------------------------

void SimDesktop::sleep(std::uint32_t milliseconds) {
    // Logged before the hold, so the entry carries the time the sleep began and world events
    // during it follow in the log.
    sleeps_.push_back({now_, milliseconds});
    record("sleep " + std::to_string(milliseconds));
    holdThread(milliseconds);
}

// --- Cursor and buttons -------------------------------------------------------------

bool SimDesktop::getCursorPos(platform::Point& point) {
    // On failure point keeps whatever the caller had in it.
    if (cursorReadFails_ || locked_) return false;
    point = cursor_;
    return true;
}

bool SimDesktop::getMessagePos(platform::Point& point) {
    if (!messagePos_) return false;
    point = *messagePos_;
    return true;
}

// Moves the cursor and, inside a handler, also fixes the point for the button events that follow.
// That point is set even when a locked desktop refuses the move, and the return value tells the
// two cases apart.
bool SimDesktop::setCursorPos(std::int32_t x, std::int32_t y) {
    cursorMoves_.push_back({now_, x, y});
    const bool moved = !locked_;
    if (moved) {
        setCursor(x, y);
        record("cursor " + Point(x, y));
    } else {
        record("cursor " + Point(x, y) + " refused: desktop locked");
    }
    // Kept on the screen, as the cursor would be; a test's own call outside
    // any handler sets no click point.
    if (handlerDepth_ > 0) {
        clickPoint_ = platform::Point{std::clamp(x, 0, std::max(0, screenWidth_ - 1)),
                                      std::clamp(y, 0, std::max(0, screenHeight_ - 1))};
    }
    // The hook runs after the move is done and logged, so its effects fall between this call and
    // the program's next one.
    if (hand_) hand_();
    return moved;
}

void SimDesktop::setCursor(std::int32_t x, std::int32_t y) {
    // The desktop keeps the cursor on the screen.
    cursor_.x = std::clamp(x, 0, std::max(0, screenWidth_ - 1));
    cursor_.y = std::clamp(y, 0, std::max(0, screenHeight_ - 1));
}

bool SimDesktop::mouseEvent(std::uint32_t flags, std::int32_t dx, std::int32_t dy,
                            std::int32_t data, std::uintptr_t extraInfo) {
    const bool buttons = flags & (platform::kMouseEventLeftDown | platform::kMouseEventLeftUp);
    // A left button event goes to the point the handler last set, even if the cursor has been
    // moved since. With the point at 100,200 and the cursor now at 300,300, the click lands at
    // 100,200 and the log notes the cursor's place.
    const platform::Point at = buttons && clickPoint_ ? *clickPoint_ : cursor_;
    // Kept for refused events too, so this list shows what the program asked for, not what the
    // desktop accepted.
    buttonEvents_.push_back({now_, flags, at.x, at.y, dx, dy, data, extraInfo});
    std::string what;
    if (flags & platform::kMouseEventLeftDown) what += "down ";
    // One call may carry both flags, which reads "down +up" in the log.
    if (flags & platform::kMouseEventLeftUp) what += what.empty() ? "up " : "+up ";
    if (what.empty()) what = "mouse " + Hex(flags, 1) + " ";
    what += Point(at.x, at.y);
    if (at.x != cursor_.x || at.y != cursor_.y) what += " (cursor " + Point(cursor_.x, cursor_.y) + ")";
    if (dx != 0 || dy != 0 || data != 0 || extraInfo != 0) {
        what += " args " + std::to_string(dx) + "," + std::to_string(dy) + "," +
                std::to_string(data) + "," + std::to_string(extraInfo);
    }
    const bool taken = !locked_;
    if (taken) {
        record(what);
        cursor_ = at;  // the event moved the cursor to its point
        // The release makes the click; a press alone is recorded but posts nothing to a window.
        if (flags & platform::kMouseEventLeftUp) clickAt(at.x, at.y, false);
    } else {
        record(what + " to no window: desktop locked");
    }
    if (hand_) hand_();
    return taken;
}

// Hit tests the point and queues the click for the window found. The window's handler does not run
// here but when runUntil() reaches the click. The program's own clicks pass byOperator false and
// are not stopped by an open box at this point.
void SimDesktop::clickAt(std::int32_t x, std::int32_t y, bool byOperator) {
    if (byOperator && boxOpen_) {
        record("operator click dropped " + Point(x, y) + " (message box open)");
        return;
    }
    if (const SimWindow* w = windowAt(x, y)) {
        posted_.push_back({Key{now_, nextSeq()}, w->creationIndex, {x, y}});
        record("click " + w->name());
        return;
    }
    // No window of the program took the click, either because none is there or because another
    // program's window covers it.
    hostClicks_.push_back({now_, x, y});
    record("host click " + Point(x, y));
}

// Only schedules the click. Whether the desktop is locked or a box is open is judged when the
// event is applied, which can be in the middle of a sleep or a message box.
void SimDesktop::operatorClick(std::int64_t t, std::int32_t x, std::int32_t y) {
    world_.emplace(Key{std::max(t, now_), nextSeq()},
                   WorldEvent{{},
                              [this, x, y] {
                                  if (locked_) {
                                      record("operator click dropped " + Point(x, y) +
                                             " (desktop locked)");
                                      return;
                                  }
                                  if (boxOpen_) {
                                      // clickAt() logs the drop; returning here leaves the cursor
                                      // where it was.
                                      clickAt(x, y, true);
                                      return;
                                  }
                                  setCursor(x, y);
                                  record("operator click " + Point(x, y));
                                  // Uses the cursor rather than x and y, because setCursor() may
                                  // have pulled a point off the screen back to its edge.
                                  clickAt(cursor_.x, cursor_.y, true);
                              }});
}

platform::WindowHandle SimDesktop::windowFromPoint(std::int32_t x, std::int32_t y) {
    const SimWindow* w = windowAt(x, y);
    return w ? w->hWnd : 0;
}

// Finds the front window at a point: a topmost window beats one that is not, and among equals the
// later raised one wins. Hidden and dead windows are passed over.
const SimWindow* SimDesktop::windowAt(std::int32_t x, std::int32_t y) const {
    const SimWindow* best = nullptr;
    for (const auto& w : windows_) {
        if (!w->alive || !w->visible) continue;
        bool inside;
        // A maximised window is tested against the whole screen, not its stored rectangle.
        if (w->windowState == platform::kWindowStateMaximised) {
            inside = x >= 0 && y >= 0 && x < screenWidth_ && y < screenHeight_;
        } else {
            // The right and bottom edges lie outside, so two windows that share an edge do not
            // both claim its pixels.
            inside = x >= w->pixelLeft() && x < w->pixelRight() && y >= w->pixelTop() &&
                     y < w->pixelBottom();
        }
        if (!inside) continue;
        if (!best || w->topmost > best->topmost ||
            (w->topmost == best->topmost && w->raisedAt > best->raisedAt)) {
            best = w.get();
        }
    }
    // Another program's window in front of it takes the click.
    if (const OtherWindow* o = best ? otherWindowInFront(x, y) : nullptr) {
        // The same order as among the program's windows; on a full tie the program's window keeps
        // the click.
        if (o->topmost > best->topmost || (o->topmost == best->topmost && o->raisedAt > best->raisedAt))
            return nullptr;
    }
    return best;
}

// --- Desktop calls on windows -----------------------------------------------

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
        // Arguments are in pixels while the window keeps its place and size in twips.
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
        // Showing a hidden window brings it to the front of its group; one already visible keeps
        // its place.
        if (!w->visible) raise(*w);
        w->visible = true;
        what += " show";
    }
    // Tested after show, so a call with both bits leaves the window hidden.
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
    // An unknown window and an unsupported index both give 0, the same as a window with no
    // extended style bits.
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
    // The old value is returned, as SetWindowLong does, so a return of 0 may mean failure or
    // merely a previous style of 0.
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
    // The layered bit must already be in the extended style, set through setWindowLongA(); without
    // it the attributes are left unchanged.
    if (!(w->exStyle & platform::kWsExLayered)) {
        record(w->name() + " layered refused: not a layered window");
        return false;
    }
    w->layered = {true, colourKey, alpha, flags};
    record(w->name() + " layered key " + Hex(colourKey, 6) + " alpha " + std::to_string(alpha) +
           " flags " + std::to_string(flags));
    return true;
}

// --- Log ---------------------------------------------------------------------------------

std::vector<std::string> SimDesktop::logWhat(std::string_view part) const {
    std::vector<std::string> out;
    for (const Record& r : log_) {
        if (r.what.find(part) != std::string::npos) out.push_back(r.what);
    }
    return out;
}

// Returns an index into the log, or -1 if nothing matches from there on. Passing the last result
// plus 1 finds the next match, which lets a caller check the order of events; a negative start
// counts as 0.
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
