// The serial control on the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/records.h"

namespace vantrel::sim {

// Bytes closer together than this form one burst and one read; a burst of
// one byte waits platform::kLoneByteWaitMs more for the next.
inline constexpr std::int64_t kBurstGapMs = 2;
// Time one byte takes on the line at 9600 baud, rounded.
inline constexpr std::int64_t kByteTimeMs = 1;

struct PortOpening {
    std::int64_t requested = 0;  // when openPort() started it
    std::int64_t time = 0;       // when it ended
    std::int16_t port = 0;
    std::string settings;
    bool ok = false;
    std::string reason;
};

class SimDesktop;

// The serial control of the sim (MSComm1's stand-in).
class SimSerial : public platform::SerialControl {
public:
    explicit SimSerial(SimDesktop& desktop) : desktop_(desktop) {}

    std::int16_t commPort() const override { return commPort_; }
    void setCommPort(std::int16_t port) override;
    const std::string& settings() const override { return settings_; }
    void setSettings(const std::string& lineSettings) override;
    std::int16_t rThreshold() const override { return rThreshold_; }
    void setRThreshold(std::int16_t characters) override;
    std::int16_t sThreshold() const override { return sThreshold_; }
    void setSThreshold(std::int16_t characters) override;
    bool portOpen() const override { return open_; }
    bool openPort() override;
    bool output(std::string_view text) override;
    std::string input() override;
    std::int16_t commEvent() const override { return commEvent_; }
    void setOnComm(std::function<void()> handler) override { onComm_ = std::move(handler); }
    void setOnLineGone(std::function<void()> handler) override { onLineGone_ = std::move(handler); }
    void setOnOpened(std::function<void(const platform::Result&)> handler) override {
        onOpened_ = std::move(handler);
    }

    // --- Test control ----------------------------------------------------
    // What drivers do that Wine's does not, as the core meets it:
    // every opening ends this long after it started (a Bluetooth port whose
    // device is off takes seconds to fail);
    void setOpenTakes(std::int64_t ms) { openTakesMs_ = ms; }
    // a device gone is found only this long after it went (a read that never
    // ends, found by the line check; a write that never completes, by its
    // deadline); meanwhile writes go nowhere;
    void setLossFoundAfter(std::int64_t ms) { lossFoundAfterMs_ = ms; }
    // after the port closed because its device went, the driver keeps the old
    // port this long (a cancelled read it does not let go): openings fail.
    void setPortHeldAfterLoss(std::int64_t ms) { heldAfterLossMs_ = ms; }
    void setPortAvailable(std::int16_t port, bool available);
    // Every open fails with this reason; an empty reason undoes it.
    void setOpenFailure(std::string reason) { openFailure_ = std::move(reason); }
    // From now on every write fails and closes the port.
    void setWriteFails(bool fails) { writeFails_ = fails; }

    // --- Records ---------------------------------------------------------
    const std::string& line() const { return line_; }  // every byte written, in order
    const std::vector<TimedText>& writes() const { return writes_; }
    const std::vector<TimedText>& reads() const { return reads_; }  // every input() call
    const std::vector<PortOpening>& openings() const { return openings_; }
    const std::string& receiveBuffer() const { return rx_; }
    int notifications(std::int16_t event) const;  // OnComm calls delivered of that kind
    int lineGoneNotifications() const { return lineGoneNotifications_; }
    bool devicePresent() const { return devicePresent_; }
    bool opening() const { return opening_; }
    // The time the opening under way ends; only while opening().
    std::int64_t openingEndsAt() const { return openingEndsAt_; }
    int openedNotifications() const { return openedNotifications_; }

private:
    friend class SimDesktop;
    // The reader's side: bytes come in pieces, a burst is handed over to the
    // receive buffer as a whole once the line has been quiet long enough.
    void arrive(const std::string& bytes);
    void handOver();
    void deviceGone();
    void closeLost(const std::string& why);
    void endOpening();

    SimDesktop& desktop_;
    std::int16_t commPort_ = 1;
    std::string settings_ = "9600,n,8,1";
    std::int16_t rThreshold_ = 0;
    std::int16_t sThreshold_ = 0;
    bool open_ = false;
    std::int16_t commEvent_ = 0;
    std::function<void()> onComm_;
    std::function<void()> onLineGone_;
    std::function<void(const platform::Result&)> onOpened_;

    std::set<std::int16_t> unavailable_;
    bool devicePresent_ = true;
    std::string openFailure_;
    bool writeFails_ = false;
    std::int64_t openTakesMs_ = 0;
    std::int64_t lossFoundAfterMs_ = 0;
    std::int64_t heldAfterLossMs_ = 0;
    std::int64_t heldUntil_ = 0;     // openings fail before this
    bool lossUnnoticed_ = false;     // the device went, the port still looks open
    bool opening_ = false;
    std::int64_t openingStarted_ = 0;
    std::int64_t openingEndsAt_ = 0;
    bool openedPending_ = false;     // an OnOpened is owed
    platform::Result opened_;
    std::int64_t openedAt_ = 0;
    std::uint64_t openedSeq_ = 0;
    int openedNotifications_ = 0;

    std::string held_;         // the burst not handed over yet
    std::int64_t burstStart_ = 0;
    std::int64_t lastArrival_ = 0;
    std::uint64_t burstId_ = 0;  // a hand-over scheduled for an earlier burst is void
    std::string rx_;
    bool rxNotified_ = true;  // no receive notification owed
    std::int64_t handedAt_ = 0;
    std::uint64_t handedSeq_ = 0;
    bool lineGonePending_ = false;  // an OnLineGone is owed
    std::int64_t lineGoneAt_ = 0;
    std::uint64_t lineGoneSeq_ = 0;
    std::int64_t txBusyUntil_ = 0;
    bool txPending_ = false;  // a send notification is owed
    std::uint64_t txSeq_ = 0;

    std::string line_;
    std::vector<TimedText> writes_;
    std::vector<TimedText> reads_;
    std::vector<PortOpening> openings_;
    int receiveNotifications_ = 0;
    int sendNotifications_ = 0;
    int lineGoneNotifications_ = 0;
};

}  // namespace vantrel::sim
