// The serial control MSComm1 on a Win32 COM port.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/win32/serial_api.h"
#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {

// Bytes the reader threads have received and the user-interface thread has not taken yet.
struct SerialInbox {
    HWND window = nullptr;  // the message window, told by kMsgSerialReceived
    std::mutex lock;
    std::string received;  // guarded by lock
    std::atomic<bool> posted{false};
};

struct PendingWrite;
struct OpenedPort;
struct PortOpening;

class Win32Serial final : public platform::SerialControl {
public:
    Win32Serial(Desktop& desktop, const SerialApi& api);
    ~Win32Serial() override;

    std::int16_t commPort() const override { return commPort_; }
    void setCommPort(std::int16_t port) override { commPort_ = port; }
    const std::string& settings() const override { return settings_; }
    void setSettings(const std::string& lineSettings) override { settings_ = lineSettings; }
    std::int16_t rThreshold() const override { return rThreshold_; }
    void setRThreshold(std::int16_t characters) override { rThreshold_ = characters; }
    std::int16_t sThreshold() const override { return sThreshold_; }
    void setSThreshold(std::int16_t characters) override { sThreshold_ = characters; }

    bool portOpen() const override { return port_ != nullptr; }
    bool openPort() override;
    bool output(std::string_view text) override;
    std::string input() override;
    std::int16_t commEvent() const override { return commEvent_; }
    void setOnComm(std::function<void()> handler) override { onComm_ = std::move(handler); }
    void setOnLineGone(std::function<void()> handler) override { onLineGone_ = std::move(handler); }
    void setOnOpened(std::function<void(const platform::Result&)> handler) override {
        onOpened_ = std::move(handler);
    }

    // Messages of the message window, on the user-interface thread. Each names the opening
    // it belongs to; one of an opening that is over changes nothing.
    void onReceivedMessage();
    void onSentMessage(WPARAM opening);
    void onLineGone(WPARAM opening);
    void onOpenedMessage(WPARAM opening);
    // Raises what was held back while another handler ran.
    void raiseHeldNotifications();
    bool heldNotifications() const;

private:
    void reapWrites();
    void closePort();
    void raise(std::int16_t event);
    void raiseLineGone();
    void raiseOpened(const platform::Result& result);

    Desktop& desktop_;
    const SerialApi& api_;
    std::int16_t commPort_ = 1;
    std::string settings_ = "9600,n,8,1";
    std::int16_t rThreshold_ = 0;
    std::int16_t sThreshold_ = 0;
    std::int16_t commEvent_ = 0;
    std::function<void()> onComm_;
    std::function<void()> onLineGone_;
    std::function<void(const platform::Result&)> onOpened_;

    std::shared_ptr<SerialInbox> inbox_;
    std::shared_ptr<OpenedPort> port_;        // the open port; its reader holds it too
    std::shared_ptr<PortOpening> opening_;    // the opening under way; its thread holds it too
    WPARAM openings_ = 0;                     // counts them, so that late messages are known

    bool receiveHeld_ = false;
    bool sendHeld_ = false;
    bool lineGoneHeld_ = false;
    std::optional<platform::Result> openedHeld_;
};

}  // namespace vantrel::win32
