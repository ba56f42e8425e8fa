// Rules that hold after every event of a running Vantrel on the simulated
// desktop, checked against the desktop's own records (cursor moves, button
// events, window places, writes with their times, open screen contexts).
// What is expected comes from the station's korvane.ini as the harness wrote
// it and from the rules of the controller protocol, never from the program's
// own state, apart from heartbeatAge, which is itself one of the rules.
//
// After every event:
// - no screen context is open; none was misused or left open by a handler;
// - heartbeatAge is 0 to 4;
// - every text written is one of the catalogue's, and from its sender: state
//   reports from Timer_State only, at least 300 ms apart, each at a moment
//   when its point shows the colour it reports; "[000]" for "00" only; the
//   relay text of the overlay clicked, unless the line is lost; "Q" first,
//   when the port's opening ends, and again only when a reopen's does;
// - a click action ends with the cursor where it was when the event began;
//   no other event moves the cursor; every button event is part of one
//   left click, and only click actions and pass-through overlays click; a
//   pass-through clicks once, reaching the host application or the one of
//   Vantrel's windows under the cursor, and only over one of Vantrel's
//   windows may it be withheld (a chain that would go round for ever);
// - the windows that Timer1 and Timer2 put back are at their configured
//   places unless a click action's restore is pending; a pending restore
//   comes within 20 ms of free thread time after the last action (a handler
//   that holds the thread, such as a state report's pause, postpones it, as
//   a timer cannot tick meanwhile), and each restore tick follows an action;
// - no message box and no program end, except (when allowed) the closed-port
//   rule: a failed send shows its own closed-port text and the program ends
//   when the box is dismissed, with nothing written after; a state report or
//   a "Q" whose write fails loses the line instead, with no box and no end,
//   and a send under the closed-port rule may then end it with its box;
// - time passes: not thousands of events at one moment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/platform.h"
#include "platform/sim/sim_desktop.h"
#include "tests/soak/observed_desktop.h"

namespace vantrel::soak {

using platform::rgb;

// Every text Vantrel may ever write, and the message box text that a send of
// it shows when the port is closed.
struct CatalogueEntry {
    std::string_view text;
    std::string_view closedPortText;  // empty: written without the closed-port rule
};
inline constexpr CatalogueEntry kCatalogue[] = {
    {"Q", ""},
    {"[101]", "Port is closed."},
    {"[202]", "Port is closed. Bt 2"},
    {"[303]", "Port is closed. Bt 3"},
    {"[M1:SS]", "Port is closed. Ps 1"},
    {"[M2:SS]", "Port is closed. Ps 2"},
    {"[M3:SS]", "Port is closed. Ps 3"},
    {"[000]", "Port is closed."},
    {"[M1:ALM]", "Port is closed."},
    {"[M2:ALM]", "Port is closed."},
    {"[M3:ALM]", "Port is closed."},
    {"[M4:ALM]", "Port is closed."},
    {"[M5:ALM]", "Port is closed."},
    {"[Z1:ALM]", "Port is closed."},
    {"[Z2:ALM]", "Port is closed."},
    {"[Z3:ALM]", "Port is closed."},
    {"[Z4:ALM]", "Port is closed."},
    {"[Z5:ALM]", "Port is closed."},
    {"[Z1:IDL]", "Port is closed."},
    {"[Z2:IDL]", "Port is closed."},
    {"[Z1:RUN]", "Port is closed."},
    {"[Z2:RUN]", "Port is closed."},
};

inline const CatalogueEntry* FindInCatalogue(std::string_view text) {
    for (const CatalogueEntry& e : kCatalogue)
        if (e.text == text) return &e;
    return nullptr;
}

// State reports: the point whose colour they announce and which colour
// setting that is.
struct StateReport {
    std::string_view text;
    std::string_view xKey, yKey;
    std::string_view colourKey;
};
inline constexpr StateReport kStateReports[] = {
    {"[M1:ALM]", "MOL1X", "MOL1Y", "COLA"}, {"[M2:ALM]", "MOL2X", "MOL2Y", "COLA"},
    {"[M3:ALM]", "MOL3X", "MOL3Y", "COLA"}, {"[M4:ALM]", "MOL4X", "MOL4Y", "COLA"},
    {"[M5:ALM]", "MOL5X", "MOL5Y", "COLA"}, {"[Z1:ALM]", "ZON1X", "ZON1Y", "COLA"},
    {"[Z2:ALM]", "ZON2X", "ZON2Y", "COLA"}, {"[Z3:ALM]", "ZON3X", "ZON3Y", "COLA"},
    {"[Z4:ALM]", "ZON4X", "ZON4Y", "COLA"}, {"[Z5:ALM]", "ZON5X", "ZON5Y", "COLA"},
    {"[Z1:IDL]", "ZON1X", "ZON1Y", "COLI"}, {"[Z2:IDL]", "ZON2X", "ZON2Y", "COLI"},
    {"[Z1:RUN]", "ZON1X", "ZON1Y", "COLR"}, {"[Z2:RUN]", "ZON2X", "ZON2Y", "COLR"},
};

inline const StateReport* FindStateReport(std::string_view text) {
    for (const StateReport& r : kStateReports)
        if (r.text == text) return &r;
    return nullptr;
}

// The command codes that click: the restore group whose timer they start
// (1: Timer1 puts back frmMain, frmCustom and the press overlays; 2: Timer2
// puts back frmTwo and frmThree).
struct ClickActionRow {
    std::string_view code;
    int group;
};
inline constexpr ClickActionRow kClickActions[] = {
    {"10", 1}, {"20", 1}, {"30", 2}, {"33", 2}, {"60", 1}, {"70", 1}, {"21", 1},
    {"22", 1}, {"23", 1}, {"24", 1}, {"25", 1}, {"31", 1}, {"32", 1}, {"34", 1},
    {"35", 1}, {"36", 1}, {"37", 1}, {"38", 1}, {"39", 1},
};

// What a click on an overlay sends.
struct RelayRow {
    std::string_view window;
    std::string_view text;
};
inline constexpr RelayRow kRelays[] = {
    {"frmMain", "[101]"}, {"frmTwo", "[202]"}, {"frmThree", "[303]"}};
inline constexpr std::string_view kPressRelays[] = {"[M1:SS]", "[M2:SS]", "[M3:SS]"};
inline constexpr std::string_view kPressWindows[] = {"frmPress1", "frmPress2", "frmPress3"};

// Colours the harness paints, with their keys.
struct Colour {
    std::string_view key;
    std::uint32_t pixel;
};
inline constexpr Colour kPalette[] = {
    {"FF0000", rgb(255, 0, 0)},   {"FFFF00", rgb(255, 255, 0)}, {"00FF00", rgb(0, 255, 0)},
    {"00FFFF", rgb(0, 255, 255)}, {"0000FF", rgb(0, 0, 255)},   {"FF00FF", rgb(255, 0, 255)},
    {"808080", rgb(128, 128, 128)}, {"000000", rgb(0, 0, 0)},
};

inline std::optional<std::uint32_t> PixelOfKey(std::string_view key) {
    for (const Colour& c : kPalette)
        if (c.key == key) return c.pixel;
    return std::nullopt;
}

// korvane.ini as the harness writes it, one key a line, in this order.
class Station {
public:
    void set(std::string key, std::string value) {
        for (auto& kv : items_) {
            if (kv.first == key) {
                kv.second = std::move(value);
                return;
            }
        }
        items_.emplace_back(std::move(key), std::move(value));
    }
    void set(std::string key, int value) { set(std::move(key), std::to_string(value)); }

    // The colours both the soak and the fuzzer paint with: one for each key.
    void setColours() {
        set("COLA", "FF0000");
        set("COLI", "FFFF00");
        set("COLR", "00FF00");
        set("COLM", "00FFFF");
        set("COLAPPLY", "0000FF");
        set("COLFRA3C", "FF00FF");
    }

    std::string text(std::string_view key) const {
        for (const auto& kv : items_)
            if (kv.first == key) return kv.second;
        return {};
    }
    int number(std::string_view key) const {
        const std::string t = text(key);
        return t.empty() ? 0 : std::stoi(t);
    }
    std::string ini() const {
        std::string out = "; written by the test harness\r\n";
        for (const auto& kv : items_) out += kv.first + ":" + kv.second + "\r\n";
        return out;
    }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct Counts {
    long events = 0;
    long ticks = 0;
    long commEvents = 0;
    long clickEvents = 0;
    long reports = 0;        // texts written
    long stateReports = 0;
    long relays = 0;
    long heartbeatReplies = 0;
    long clickActions = 0;   // command codes that clicked, cursor checked
    long clicks = 0;         // button press and release pairs checked
    long restores = 0;       // restore groups seen back at their places
    long overlapping = 0;    // actions that came before the previous one's restore
    long passThroughsWithheld = 0;  // cut: the chain would have gone round for ever
    std::int64_t longestRestoreIdleMs = 0;  // free thread time from action to restore
    std::int64_t longestRestoreMs = 0;      // virtual time from action to restore
};

struct Options {
    // A write that fails may end the program through the closed-port rule.
    bool allowClosedPortEnd = false;
    std::int64_t messageBoxDelayMs = sim::kDefaultMessageBoxDelayMs;
    std::int64_t restoreWithinMs = 20;
    // More events than this at one moment of virtual time: the program
    // keeps itself busy and time no longer passes.
    long eventsAtOneMoment = 10'000;
    // A failure inside a handler ends the simulated program there, so that
    // the run stops at the first broken rule.
    bool stopAtFailure = true;
};

class Checker : public Observer {
public:
    Checker(sim::SimDesktop& sim, const Vantrel& v, Station station, Options options = {})
        : sim_(sim), v_(v), station_(std::move(station)), options_(options) {
        const auto place = [&](const char* window, const char* leftKey, const char* topKey) {
            return Place{window, double(station_.number(leftKey)), double(station_.number(topKey))};
        };
        groups_[0].places = {place("frmMain", "PL", "PT"), place("frmCustom", "SSFRAX", "SSFRAY"),
                             place("frmPress1", "PRESSCLK1X", "PRESSCLK1Y"),
                             place("frmPress2", "PRESSCLK2X", "PRESSCLK2Y"),
                             place("frmPress3", "PRESSCLK3X", "PRESSCLK3Y")};
        groups_[1].places = {place("frmTwo", "PL2", "PT2"), place("frmThree", "PL3", "PT3")};
    }

    std::function<void(const std::string&)> onFailure;

    const Counts& counts() const { return counts_; }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    bool endedByClosedPort() const { return endedByClosedPort_; }

    void beginEvent(const Event&) override {
        if (sim_.ended()) fail("an event was delivered after the program ended");
        const std::int64_t now = sim_.now();
        sameMoment_ = now == lastBegin_ ? sameMoment_ + 1 : 0;
        lastBegin_ = now;
        if (sameMoment_ > options_.eventsAtOneMoment)
            fail(std::to_string(sameMoment_) + " events in a row at one moment: time no longer passes");
        for (Group& g : groups_) {
            if (!g.pending) continue;
            g.idle += now - lastEnd_;
            if (g.idle > options_.restoreWithinMs)
                fail("windows of restore group " + std::string(g.places[0].window) +
                     " not back " + std::to_string(g.idle) +
                     " ms of free thread time after the action");
        }
        begin_ = Snapshot{now,
                          sim_.cursor(),
                          sim_.cursorMoves().size(),
                          sim_.buttonEvents().size(),
                          sim_.serialControl().reads().size(),
                          sim_.writes().size(),
                          sim_.hostClicks().size(),
                          sim_.serialControl().commEvent()};
        attempted_.clear();
        failedWrite_.reset();
        failedAttempts_ = 0;
        // The device went away (or a write found it gone): a later "Q" is a reopen's.
        if (!sim_.writes().empty() && !sim_.serialControl().portOpen()) lineLost_ = true;
        // With the port closed a relay or a heartbeat reply sends nothing: a port start-up
        // never opened ends the program, a lost line is being reopened.
        portOpenAtBegin_ = sim_.serialControl().portOpen();
        greetingOwed_ = v_.state.lineLost;
    }

    void endEvent(const Event& event) override {
        ++counts_.events;
        const std::int64_t now = sim_.now();
        checkContexts();
        checkHeartbeatAge();
        if (!sim_.messageBoxes().empty())
            fail("message box \"" + sim_.messageBoxes().back().text + "\" while running");
        if (failedWrite_) fail("write of " + *failedWrite_ + " failed and the program went on");

        std::optional<int> actionGroup;
        std::string code;
        switch (event.kind) {
            case Event::Start:
                checkStartWrites();
                break;
            case Event::Tick:
                ++counts_.ticks;
                checkTickWrites(event);
                break;
            case Event::Click:
                ++counts_.clickEvents;
                checkClickWrites(event);
                break;
            case Event::LineGone:
                expectWrites({}, "the device gone");
                break;
            case Event::OtherWindowRose:
                expectWrites({}, "another program's window rose");
                break;
            case Event::Opened:
                // An opening that opened the port for a lost line greets the controller; one
                // that failed, or whose port a box's wait greeted already, writes nothing.
                if (sim_.serialControl().portOpen() && greetingOwed_)
                    expectWrites({"Q"}, "the port's opening");
                else if (!attempted_.empty() && attempted_[0] != "Q")
                    expectWrites({}, "the port's opening");
                break;
            case Event::Comm:
                ++counts_.commEvents;
                code = commCode();
                actionGroup = ClickActionGroup(code);
                checkCommWrites(code);
                break;
        }
        checkButtons(event, actionGroup.has_value());
        checkCursor(event, actionGroup.has_value());
        if (actionGroup) ++counts_.clickActions;
        checkRestores(event, actionGroup, now);
        lastEnd_ = now;
        if (sim_.writes().size() != begin_.writes + okWrites())
            fail("the line's records do not match the writes made");
    }

    void endedInEvent(const Event&) override {
        if (failed()) return;
        if (!sim_.ended()) {
            fail("a handler threw");
            return;
        }
        if (!options_.allowClosedPortEnd) {
            fail("the program ended" + boxText());
            return;
        }
        // The closed-port rule: a send found the port closed, showed its
        // text, and the program ended when the box was dismissed.
        const auto& shown = sim_.messageBoxes();
        if (!failedWrite_ && !sim_.serialControl().portOpen() && shown.size() == 1 &&
            IsClosedPortText(shown.back().text) &&
            sim_.endedAt() == shown.back().time + options_.messageBoxDelayMs) {
            endedByClosedPort_ = true;  // the port was already closed: nothing was written
            return;
        }
        if (!failedWrite_) {
            fail("the program ended without a failed send" + boxText());
            return;
        }
        const CatalogueEntry* entry = FindInCatalogue(*failedWrite_);
        const auto& boxes = sim_.messageBoxes();
        if (!entry || entry->closedPortText.empty()) {
            fail("failed write of " + *failedWrite_ + ", which has no closed-port text");
        } else if (boxes.size() != 1 || boxes.back().text != entry->closedPortText) {
            fail("after the failed write of " + *failedWrite_ + " the boxes were not just \"" +
                 std::string(entry->closedPortText) + "\"" + boxText());
        } else if (sim_.endedAt() != boxes.back().time + options_.messageBoxDelayMs) {
            fail("the program did not end when the closed-port box was dismissed");
        } else if (attempted_.back() != *failedWrite_) {
            fail("something was written after the failed write");
        }
        endedByClosedPort_ = true;
    }

    void written(std::string_view text, bool ok) override {
        attempted_.emplace_back(text);
        if (!FindInCatalogue(text)) fail("wrote \"" + Printable(text) + "\", not in the catalogue");
        if (!ok) {
            ++failedAttempts_;
            // Whatever write finds the device gone loses the line; nothing ends.
            lineLost_ = true;
            return;
        }
        ++counts_.reports;
        if (text == "Q" && sim_.writes().size() != 1 && !lineLost_)
            fail("Q written after other texts, the line not lost");
        if (text == "Q") lineLost_ = false;
        if (const StateReport* report = FindStateReport(text)) {
            ++counts_.stateReports;
            const std::int64_t now = sim_.now();
            if (lastStateReport_ && now - *lastStateReport_ < 300)
                fail("state reports " + std::to_string(now - *lastStateReport_) + " ms apart");
            lastStateReport_ = now;
            // The report comes at the moment its point was read.
            const int x = station_.number(report->xKey), y = station_.number(report->yKey);
            const auto expected = PixelOfKey(station_.text(report->colourKey));
            if (!expected || sim_.pixelAt(x, y) != *expected)
                fail(std::string(text) + " while the point " + std::to_string(x) + "," +
                     std::to_string(y) + " does not show " + station_.text(report->colourKey));
        }
    }

    // At the end of a run: nothing left half done.
    void finish() {
        std::string line;
        for (const sim::TimedText& w : sim_.writes()) {
            if (!FindInCatalogue(w.text)) fail("the line carries \"" + Printable(w.text) + "\"");
            line += w.text;
        }
        if (line != sim_.line()) fail("the line holds more than the writes");
        if (sim_.ended()) {
            if (!endedByClosedPort_) fail("the program ended" + boxText());
            return;
        }
        const std::int64_t now = sim_.now();
        for (const Group& g : groups_) {
            if (g.pending && g.idle + (now - lastEnd_) > options_.restoreWithinMs)
                fail("windows of restore group " + std::string(g.places[0].window) +
                     " never came back");
        }
        if (sim_.openContexts() != 0) fail("a screen context is open at the end");
    }

    static std::optional<int> ClickActionGroup(std::string_view code) {
        for (const ClickActionRow& row : kClickActions)
            if (row.code == code) return row.group;
        return std::nullopt;
    }

    static std::string Printable(std::string_view bytes) {
        std::string out;
        for (unsigned char c : bytes) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                static const char* hex = "0123456789ABCDEF";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

private:
    struct Place {
        const char* window;
        double left, top;
    };
    struct Group {
        std::vector<Place> places;
        bool pending = false;
        std::int64_t idle = 0;
        std::int64_t actionEnd = 0;
    };
    struct Snapshot {
        std::int64_t time = 0;
        platform::Point cursor;
        std::size_t cursorMoves = 0, buttons = 0, reads = 0, writes = 0, hostClicks = 0;
        std::int16_t commEvent = 0;
    };

    void fail(const std::string& what) {
        if (!failure_.empty()) return;
        std::ostringstream out;
        out << "at " << sim_.now() << " ms: " << what;
        failure_ = out.str();
        if (onFailure) onFailure(failure_);
        if (options_.stopAtFailure && sim_.handlerRunning() && !sim_.ended()) sim_.endProgram();
    }

    std::string boxText() const {
        std::string out;
        for (const auto& box : sim_.messageBoxes()) out += " [box \"" + box.text + "\"]";
        return out;
    }

    std::size_t okWrites() const { return attempted_.size() - failedAttempts_; }

    static bool IsClosedPortText(std::string_view text) {
        for (const CatalogueEntry& entry : kCatalogue)
            if (!entry.closedPortText.empty() && entry.closedPortText == text) return true;
        return false;
    }

    void checkContexts() {
        if (sim_.openContexts() != 0) fail("a screen context outlived its tick");
        if (sim_.mostContextsOpen() > 1) fail("more than one screen context open at once");
        if (sim_.contextMisuses() != 0) fail("a screen context was misused");
        if (sim_.contextLeaks() != 0) fail("a handler returned with a context open");
    }

    void checkHeartbeatAge() {
        const int age = v_.state.heartbeatAge;
        if (age < 0 || age > 4) fail("heartbeatAge is " + std::to_string(age));
    }

    void expectWrites(const std::vector<std::string_view>& expected, const std::string& what) {
        bool same = expected.size() == attempted_.size();
        for (std::size_t i = 0; same && i < expected.size(); ++i) same = expected[i] == attempted_[i];
        if (same) return;
        std::string got, want;
        for (const auto& t : attempted_) got.append(" ").append(t);
        for (const auto& t : expected) want.append(" ").append(t);
        fail(what + " wrote [" + got + " ] instead of [" + want + " ]");
    }

    void checkStartWrites() { expectWrites({}, "start-up"); }  // "Q" waits for the opening's end

    void checkTickWrites(const Event& event) {
        if (event.timer == v_.Timer_State.get()) {
            for (const std::string& t : attempted_)
                if (!FindStateReport(t)) fail("Timer_State wrote " + t);
            return;
        }
        expectWrites({}, "a timer other than Timer_State");
    }

    void checkClickWrites(const Event& event) {
        for (const RelayRow& row : kRelays) {
            if (event.window == row.window) {
                ++counts_.relays;
                if (!portOpenAtBegin_)
                    expectWrites({}, "a click on " + event.window + " while the line is lost");
                else
                    expectWrites({row.text}, "a click on " + event.window);
                return;
            }
        }
        for (int press = 0; press < 3; ++press) {
            if (event.window == kPressWindows[press]) {
                selectedPress_ = press + 1;
                expectWrites({}, "a click on " + event.window);
                return;
            }
        }
        if (event.window == "frmCustom" && selectedPress_ > 0) {
            ++counts_.relays;
            if (!portOpenAtBegin_)
                expectWrites({}, "a click on frmCustom while the line is lost");
            else
                expectWrites({kPressRelays[selectedPress_ - 1]}, "a click on frmCustom");
            return;
        }
        expectWrites({}, "a click on " + event.window);
    }

    // The code of a receive notification; a send notification reads nothing.
    std::string commCode() {
        const auto& reads = sim_.serialControl().reads();
        if (begin_.commEvent == platform::kCommEventSend) {
            if (reads.size() != begin_.reads) fail("a send notification read the control");
            return {};
        }
        if (reads.size() != begin_.reads + 1) {
            fail("a receive notification did not read the control once");
            return {};
        }
        return reads.back().text.substr(0, 2);
    }

    void checkCommWrites(const std::string& code) {
        if (code == "00") {
            ++counts_.heartbeatReplies;
            expectWrites(portOpenAtBegin_ ? std::vector<std::string_view>{"[000]"}
                                          : std::vector<std::string_view>{},
                         "the heartbeat");
        } else {
            expectWrites({}, "the command code \"" + Printable(code) + "\"");
        }
    }

    void checkButtons(const Event& event, bool clickAction) {
        const auto& buttons = sim_.buttonEvents();
        std::size_t pairs = 0;
        for (std::size_t i = begin_.buttons; i < buttons.size(); i += 2) {
            const sim::ButtonEvent& down = buttons[i];
            if (i + 1 >= buttons.size()) {
                fail("a button press without its release");
                return;
            }
            const sim::ButtonEvent& up = buttons[i + 1];
            if (down.flags != platform::kMouseEventLeftDown || up.flags != platform::kMouseEventLeftUp ||
                down.x != up.x || down.y != up.y || down.dx || down.dy || down.data ||
                down.extraInfo || up.dx || up.dy || up.data || up.extraInfo) {
                fail("button events that are not one left click");
                return;
            }
            ++pairs;
        }
        counts_.clicks += static_cast<long>(pairs);
        const bool passThrough = PassesThrough(event);
        if (passThrough) {
            // Passed through where the click was made, to whatever lies there.
            const platform::Point at = event.at;
            const sim::SimWindow* beneath = sim_.windowAt(at.x, at.y);
            const std::size_t hostClicks = sim_.hostClicks().size() - begin_.hostClicks;
            if (pairs > 1) fail("a click on " + event.window + " was passed on more than once");
            const sim::ButtonEvent& down = buttons[begin_.buttons];
            if (pairs == 1 && (down.x != at.x || down.y != at.y))
                fail("a click on " + event.window + " made at " + std::to_string(at.x) + "," +
                     std::to_string(at.y) + " was passed on at " + std::to_string(down.x) + "," +
                     std::to_string(down.y));
            if (!beneath && (pairs != 1 || hostClicks != 1))
                fail("a click on " + event.window + " did not reach the host application once");
            if (beneath && hostClicks != 0)
                fail("a click on " + event.window + " reached the host through " + beneath->name());
            if (beneath && pairs == 0) ++counts_.passThroughsWithheld;
        }
        if (!passThrough && !clickAction && pairs != 0) fail("an event that is no click action clicked");
    }

    static bool PassesThrough(const Event& event) {
        return event.kind == Event::Click &&
               (event.window == "frmAddOnLogic" ||
                std::find(std::begin(kPressWindows), std::end(kPressWindows), event.window) !=
                    std::end(kPressWindows));
    }

    void checkCursor(const Event& event, bool clickAction) {
        const auto& moves = sim_.cursorMoves();
        // A click passed on where it was made, the hand having moved since, puts the hand back.
        if (PassesThrough(event) && (event.at.x != begin_.cursor.x || event.at.y != begin_.cursor.y)) {
            const platform::Point at = sim_.cursor();
            if (at.x != begin_.cursor.x || at.y != begin_.cursor.y)
                fail("cursor at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                     " after a click passed on, the hand at " + std::to_string(begin_.cursor.x) +
                     "," + std::to_string(begin_.cursor.y));
            return;
        }
        if (!clickAction) {
            if (moves.size() != begin_.cursorMoves) fail("an event that is no click action moved the cursor");
            return;
        }
        const platform::Point at = sim_.cursor();
        if (moves.size() == begin_.cursorMoves) {
            fail("a click action did not put the cursor back");
        } else if (moves.back().x != begin_.cursor.x || moves.back().y != begin_.cursor.y ||
                   at.x != begin_.cursor.x || at.y != begin_.cursor.y) {
            fail("cursor at " + std::to_string(at.x) + "," + std::to_string(at.y) +
                 " after a click action that began with it at " + std::to_string(begin_.cursor.x) +
                 "," + std::to_string(begin_.cursor.y));
        }
    }

    const platform::Timer* restoreTimer(int group) const {
        return group == 1 ? v_.Timer1.get() : v_.Timer2.get();
    }

    bool timerEnabled(int group) const {
        const platform::Timer* t = restoreTimer(group);
        const sim::SimTimer* st = t ? sim_.timer(*t) : nullptr;
        return st && st->enabled;
    }

    std::string awayFromPlace(const Group& g) const {
        for (const Place& p : g.places) {
            const sim::SimWindow* w = sim_.window(p.window);
            if (!w) continue;  // never created, so never moved
            if (w->left != p.left || w->top != p.top) {
                std::ostringstream out;
                out << p.window << " at " << w->left << "," << w->top << " instead of " << p.left
                    << "," << p.top;
                return out.str();
            }
        }
        return {};
    }

    void checkRestores(const Event& event, std::optional<int> actionGroup, std::int64_t now) {
        for (int i = 0; i < 2; ++i) {
            Group& g = groups_[i];
            const int group = i + 1;
            if (actionGroup == group) {
                if (!timerEnabled(group)) fail("a click action did not start its restore timer");
                if (g.pending) ++counts_.overlapping;
                g.pending = true;
                g.idle = 0;
                g.actionEnd = now;
                continue;
            }
            const bool isRestoreTick = event.kind == Event::Tick && event.timer == restoreTimer(group);
            if (isRestoreTick && !g.pending) fail("a restore timer ticked with no action before it");
            const std::string away = awayFromPlace(g);
            if (g.pending) {
                if (timerEnabled(group)) continue;
                if (!away.empty()) fail("restore timer stopped with " + away);
                g.pending = false;
                ++counts_.restores;
                counts_.longestRestoreIdleMs = std::max(counts_.longestRestoreIdleMs, g.idle);
                counts_.longestRestoreMs = std::max(counts_.longestRestoreMs, now - g.actionEnd);
            } else if (!away.empty()) {
                fail(away + " with no restore pending");
            }
        }
    }

    sim::SimDesktop& sim_;
    const Vantrel& v_;
    Station station_;
    Options options_;
    Counts counts_;
    std::string failure_;

    Group groups_[2];
    std::int64_t lastEnd_ = 0;
    std::int64_t lastBegin_ = -1;
    long sameMoment_ = 0;
    Snapshot begin_;
    std::vector<std::string> attempted_;
    std::optional<std::string> failedWrite_;
    std::size_t failedAttempts_ = 0;
    bool lineLost_ = false;  // the port closed after it was open; no "Q" since
    bool portOpenAtBegin_ = false;
    bool greetingOwed_ = false;  // the line was lost as the event began
    std::optional<std::int64_t> lastStateReport_;
    int selectedPress_ = 0;
    bool endedByClosedPort_ = false;
};

}  // namespace vantrel::soak
