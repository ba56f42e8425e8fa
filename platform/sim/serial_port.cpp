// The serial control on the virtual clock.
#include "platform/sim/sim_desktop.h"

#include <algorithm>

#include "platform/sim/log_text.h"

namespace vantrel::sim {

using detail::Printable;

// --- Serial ----------------------------------------------------------------------------

void SimDesktop::serialArrive(std::int64_t t, std::string bytes) {
    at(t, [this, bytes = std::move(bytes)] { serial_.arrive(bytes); });
}

void SimDesktop::serialDeviceGone(std::int64_t t) {
    at(t, [this] { serial_.deviceGone(); });
}

void SimDesktop::serialDeviceBack(std::int64_t t) {
    at(t, [this] {
        // Only the presence flag changes. A port closed by the loss stays closed until openPort()
        // is called again.
        serial_.devicePresent_ = true;
        record("device back");
    });
}

void SimSerial::arrive(const std::string& bytes) {
    if (!devicePresent_) {
        desktop_.record("arrive, no device: " + Printable(bytes));
        return;
    }
    desktop_.record("arrive " + Printable(bytes));
    const std::int64_t now = desktop_.now_;
    if (!held_.empty()) {
        // A lone byte is given the longer wait, counted from its own arrival. Otherwise the gap
        // since the last piece counts: after "AB" at 10 ms, a piece at 12 joins and one at 13
        // starts a new burst.
        const bool joins = held_.size() == 1 ? now - burstStart_ <= platform::kLoneByteWaitMs
                                             : now - lastArrival_ <= kBurstGapMs;
        if (!joins) handOver();
    }
    if (held_.empty()) burstStart_ = now;
    held_ += bytes;
    lastArrival_ = now;
    // The read ends two character times after the last byte; a lone byte then waits for
    // its partner before it is handed over alone.
    const std::int64_t due = held_.size() == 1 ? burstStart_ + kBurstGapMs + platform::kLoneByteWaitMs
                                               : lastArrival_ + kBurstGapMs;
    // Each piece makes the timers set before it void. With "AB" at 10 ms and "C" at 11, the timer
    // for 12 finds an old id and does nothing; the one for 13 hands over all three bytes.
    const std::uint64_t id = ++burstId_;
    desktop_.at(due, [this, id] {
        if (id == burstId_ && !held_.empty()) handOver();
    });
}

// Appends, so bytes not yet read stay ahead of the new ones. Clearing rxNotified_ marks a receive
// notification as owed, with this moment and sequence number as its place.
void SimSerial::handOver() {
    rx_ += held_;
    held_.clear();
    ++burstId_;
    handedAt_ = desktop_.now_;
    handedSeq_ = desktop_.nextSeq();
    rxNotified_ = false;
}

void SimSerial::deviceGone() {
    devicePresent_ = false;
    desktop_.record("device gone");
    if (!held_.empty()) handOver();  // the reader hands over what it has before it stops
    // With the port closed, or a loss already waiting to be found, there is nothing more to close
    // or schedule.
    if (!open_ || lossUnnoticed_) return;
    if (lossFoundAfterMs_ <= 0) {
        closeLost("port closed, device gone");
        return;
    }
    // The driver never ends its read; the backend finds the loss later.
    lossUnnoticed_ = true;
    desktop_.at(desktop_.now_ + lossFoundAfterMs_, [this] {
        if (!lossUnnoticed_) return;
        lossUnnoticed_ = false;
        // A failed write may have closed the port in the meantime; then no OnLineGone is owed for
        // this loss.
        if (open_) closeLost("port closed, device found gone");
    });
}

void SimSerial::closeLost(const std::string& why) {
    open_ = false;
    txPending_ = false;
    lineGonePending_ = true;
    lineGoneAt_ = desktop_.now_;
    lineGoneSeq_ = desktop_.nextSeq();
    // With a hold of 500 ms, a port closed at 1000 refuses openings that end before 1500.
    heldUntil_ = desktop_.now_ + heldAfterLossMs_;
    desktop_.record(why);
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
    // Consulted only when an opening ends, so a port already open stays open.
    if (available) {
        unavailable_.erase(port);
    } else {
        unavailable_.insert(port);
    }
}

bool SimSerial::openPort() {
    // True means only that an opening has started; its outcome comes later through endOpening().
    // One opening runs at a time.
    if (open_ || opening_) {
        desktop_.record(std::string("open COM") + std::to_string(commPort_) + " not started: " +
                        (open_ ? "open" : "an opening is under way"));
        return false;
    }
    opening_ = true;
    openingStarted_ = desktop_.now_;
    desktop_.record("open COM" + std::to_string(commPort_) + " started");
    // A negative duration counts as zero, so the end is not scheduled in the past.
    openingEndsAt_ = desktop_.now_ + std::max<std::int64_t>(openTakesMs_, 0);
    desktop_.at(openingEndsAt_, [this] { endOpening(); });
    return true;
}

// The serial side's opening ends: the port's state changes at once, even
// while a box holds the user-interface thread; OnOpened waits for it.
void SimSerial::endOpening() {
    opening_ = false;
    platform::Result result;
    // The first test that matches gives the reason, so an invalid port number wins over a set
    // failure. All of them look at the state when the opening ends: a device that came back in the
    // meantime lets it succeed.
    if (commPort_ < 1 || commPort_ > 255) {
        result.reason = "Invalid port number";
    } else if (!openFailure_.empty()) {
        result.reason = openFailure_;
    } else if (desktop_.now_ < heldUntil_) {
        result.reason = "Access is denied.";
    } else if (unavailable_.count(commPort_) != 0 || !devicePresent_) {
        result.reason = "The system cannot find the file specified.";
    } else {
        result.ok = true;
        open_ = true;
        // A successful opening cancels an OnLineGone still owed for the earlier loss, which would
        // otherwise be reported against the new connection.
        lineGonePending_ = false;
    }
    openings_.push_back(
        {openingStarted_, desktop_.now_, commPort_, settings_, result.ok, result.reason});
    desktop_.record("open COM" + std::to_string(commPort_) +
                    (result.ok ? std::string(" ok") : " failed: " + result.reason));
    opened_ = result;
    // Owed after a failure as well; the result carries the reason.
    openedPending_ = true;
    openedAt_ = desktop_.now_;
    openedSeq_ = desktop_.nextSeq();
    if (result.ok) desktop_.openingEnded();
}

bool SimSerial::output(std::string_view text) {
    if (!open_) {
        desktop_.record("write refused, port closed: " + Printable(text));
        return false;
    }
    // This closes the port without closeLost(), so no OnLineGone becomes owed and the port is not
    // held afterwards.
    if (writeFails_) {
        open_ = false;
        txPending_ = false;
        desktop_.record("write failed, port closed: " + Printable(text));
        return false;
    }
    // The caller is told the write succeeded, but the bytes reach neither line_ nor writes_.
    if (lossUnnoticed_) {
        desktop_.record("write taken, the device is gone: " + Printable(text));
        return true;
    }
    line_.append(text);
    writes_.push_back({desktop_.now_, std::string(text)});
    desktop_.record("write " + Printable(text));
    // Writes queue on the line: two of 10 bytes, both at 100 ms, keep it busy until 110 and then
    // 120.
    const std::int64_t start = std::max(desktop_.now_, txBusyUntil_);
    txBusyUntil_ = start + static_cast<std::int64_t>(text.size()) * kByteTimeMs;
    if (sThreshold_ >= 1) {
        // Further writes before the notification goes out leave one owed, placed by the latest
        // write.
        txPending_ = true;
        txSeq_ = desktop_.nextSeq();
    }
    return true;
}

std::string SimSerial::input() {
    std::string taken;
    // The swap takes everything and empties the buffer in one step. A call that finds nothing is
    // still recorded as a read.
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

}  // namespace vantrel::sim
