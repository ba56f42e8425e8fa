// The serial control MSComm1 on a Win32 COM port.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {

class Win32Serial final : public platform::SerialControl {
public:
    explicit Win32Serial(Desktop& desktop);
    ~Win32Serial() override;

    std::int16_t commPort() const override { return commPort_; }
    void setCommPort(std::int16_t port) override { commPort_ = port; }
    const std::string& settings() const override { return settings_; }
    void setSettings(const std::string& lineSettings) override { settings_ = lineSettings; }
    std::int16_t rThreshold() const override { return rThreshold_; }
    void setRThreshold(std::int16_t characters) override { rThreshold_ = characters; }
    std::int16_t sThreshold() const override { return sThreshold_; }
    void setSThreshold(std::int16_t characters) override { sThreshold_ = characters; }

    bool portOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
    platform::Result openPort() override;
    bool output(std::string_view text) override;
    std::string input() override;
    std::int16_t commEvent() const override { return commEvent_; }
    void setOnComm(std::function<void()> handler) override { onComm_ = std::move(handler); }
    void setOnLineGone(std::function<void()> handler) override { onLineGone_ = std::move(handler); }

    // Messages of the message window, on the user-interface thread.
    void onReceivedMessage();
    void onSentMessage();
    // The reader of the port opened `opening` found the device gone: the port
    // closes and OnLineGone is raised. A message from a reader of an earlier
    // opening is too late and changes nothing.
    void onLineGone(WPARAM opening);
    // Raises what was held back while another handler ran.
    void raiseHeldNotifications();
    bool heldNotifications() const;

private:
    struct PendingWrite {
        OVERLAPPED overlapped{};
        std::string data;
        HANDLE wait = nullptr;  // thread-pool wait that posts kMsgSerialSent
    };

    void readerLoop(HANDLE port, WPARAM opening);
    void publish(std::string& burst);
    void reapWrites();
    void closeAfterFailure();
    void raise(std::int16_t event);
    void raiseLineGone();

    Desktop& desktop_;
    std::int16_t commPort_ = 1;
    std::string settings_ = "9600,n,8,1";
    std::int16_t rThreshold_ = 0;
    std::int16_t sThreshold_ = 0;
    std::int16_t commEvent_ = 0;
    std::function<void()> onComm_;
    std::function<void()> onLineGone_;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE stopEvent_ = nullptr;
    std::thread reader_;
    WPARAM opening_ = 0;  // counts the openings, so that a late line-gone message is known
    DWORD gapMs_ = 2;  // two character times at the line's speed

    std::mutex receivedLock_;
    std::string received_;                 // guarded by receivedLock_
    std::atomic<bool> receivePosted_{false};

    std::list<std::unique_ptr<PendingWrite>> writes_;
    bool receiveHeld_ = false;
    bool sendHeld_ = false;
    bool lineGoneHeld_ = false;
};

}  // namespace vantrel::win32
