// Toolkit timers on the virtual clock.
#include "platform/sim/sim_desktop.h"

namespace vantrel::sim {

// --- Timers as the core holds them ------------------------------------------

class SimTimerHandle : public platform::Timer {
public:
    SimTimerHandle(SimDesktop& desktop, std::shared_ptr<SimTimer> timer)
        : d_(desktop), keep_(std::move(timer)), t_(*keep_) {}
    // The record outlives the handle: timers_ shares ownership, so a test can still read its ticks
    // and changes after the core has let the timer go.
    ~SimTimerHandle() override { t_.alive = false; }

    std::int32_t interval() const override { return t_.interval; }
    void setInterval(std::int32_t milliseconds) override { d_.setTimerInterval(t_, milliseconds); }
    bool enabled() const override { return t_.enabled; }
    void setEnabled(bool enabled) override { d_.setTimerEnabled(t_, enabled); }

    const SimTimer& state() const { return t_; }
    SimTimer& state() { return t_; }

private:
    SimDesktop& d_;
    // Declared before t_, which is bound to *keep_ during construction.
    std::shared_ptr<SimTimer> keep_;
    SimTimer& t_;
};

// --- Timers ----------------------------------------------------------------------------

std::unique_ptr<platform::Timer> SimDesktop::createTimer(std::int32_t intervalMs, bool enabled,
                                                         std::function<void()> onTick) {
    auto t = std::make_shared<SimTimer>();
    // Taken before the push_back below, so it equals the timer's position in timers_; nameTimer
    // indexes by it.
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
    // Only a change from off to on starts a fresh interval. With interval 100, enabling at 250
    // makes the tick due at 350; enabling again at 300 leaves it at 350.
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
    // A running timer restarts even when the value is unchanged: due at 350, set to 100 again at
    // 300, it is due at 400. A stopped one only stores the value, and its due time is worked out
    // on enabling.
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
    // Looked up again by index because timer() gives only a const pointer.
    SimTimer& st = *timers_[static_cast<std::size_t>(found->creationIndex)];
    const std::string old = st.name;
    for (Record& r : log_) {
        std::size_t at = 0;
        while ((at = r.what.find(old, at)) != std::string::npos) {
            const std::size_t end = at + old.size();
            // A digit after the match means a longer number: "timer#1" must not rename the start
            // of "timer#12".
            if (end < r.what.size() && r.what[end] >= '0' && r.what[end] <= '9') {
                at = end;
                continue;
            }
            r.what.replace(at, old.size(), name);
            // Continues behind the inserted name, since a new name that contains the old one would
            // otherwise match again without end.
            at += name.size();
        }
    }
    st.name = name;
}

}  // namespace vantrel::sim
