// The running program: one record that holds the settings, the runtime
// state, the windows, the six timers, the relay text box and the platform.
// Handlers are free functions that take it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/record/counts.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace vantrel {

// Flags hold -1 for true and 0 for false; every test compares with -1.
inline constexpr std::int16_t kTrue = -1;
inline constexpr std::int16_t kFalse = 0;

// Slots of lastColour, 1-based as the watch points are numbered.
inline constexpr int kMoldSlot1 = 1;        // M1..M5 are slots 1..5
inline constexpr int kZoneSlot1 = 6;        // Z1..Z5 are slots 6..10
inline constexpr int kPressPanelSlot = 11;
inline constexpr int kResumeSlot = 12;
inline constexpr int kFrameThreeSlot = 13;
inline constexpr int kLastColourSlots = 13;

struct RuntimeState {
    std::int16_t frameTwoEnabled = kFalse;
    std::int16_t frameThreeEnabled = kFalse;
    std::int16_t frameThreeSuppressed = kFalse;
    std::int16_t frameThreeWanted = kFalse;
    std::int16_t selectedPress = 0;
    std::string alarmZoneLabel;
    std::int16_t heartbeatAge = 0;
    // Index 0 is unused so that slot n is lastColour[n].
    std::array<std::string, kLastColourSlots + 1> lastColour;
    // A heartbeat "00" has come since start-up: only then does a silent
    // controller raise the connection-error popup.
    bool heartbeatSeen = false;
    // Code "33" moved frmThree out of the way: Timer2 puts it back too.
    bool frameThreeMoved = false;
    // Start-up meant to open the port and it is not open (it could not be
    // opened yet, or the device went away): TimerReopen tries again, and no
    // send ends the program meanwhile.
    bool lineLost = false;
    // Start-up's opening has not ended yet: its failure is told in a box.
    bool firstOpening = false;
};

enum class FormId {
    frmMain,
    frmTwo,
    frmThree,
    frmPopup,
    frmPress1,
    frmPress2,
    frmPress3,
    frmCustom,
    frmAddOnLogic,
};
inline constexpr int kFormCount = 9;

// The clicks passed through overlays since the operator's own click. Each
// hop that lands on one of Vantrel's windows is remembered with the state it
// met; meeting that state again means the clicks would go round for ever.
// Clicks the operator makes faster than they are handled interleave with the
// passed ones, so each passed click carries its own chain.
struct PassThroughHop {
    FormId target;
    std::uint32_t visibleForms;  // bit n: the window of FormId n is visible
    std::int16_t selectedPress;
    bool operator==(const PassThroughHop&) const = default;
};
struct Vantrel;

struct PassThroughChain {
    std::vector<PassThroughHop> hops;  // its click is on its way to hops.back().target
};
struct PassThrough {
    std::vector<PassThroughHop> handling;      // the chain of the click being handled
    std::deque<PassThroughChain> onTheirWay;  // passed clicks not yet arrived, oldest first
};
// Passed clicks that landed elsewhere than aimed are never claimed; past this
// many, far more than anyone clicks before one is handled, the oldest go.
inline constexpr std::size_t kPassedClicksKept = 4096;

// The timers' intervals, in milliseconds.
inline constexpr std::int32_t kTimerStateCreatedMs = 1000;  // start-up sets kTimerStateMs
inline constexpr std::int32_t kTimerStateMs = 500;          // mold and zone states
inline constexpr std::int32_t kRestoreMs = 10;              // Timer1, Timer2: one tick a restore
inline constexpr std::int32_t kLiveReloadMs = 1000;         // Timer3
inline constexpr std::int32_t kConditionWatchMs = 1000;     // Timer4
inline constexpr std::int32_t kHealthFileMs = 10000;        // TimerWatchdog
inline constexpr std::int32_t kReopenMs = 1000;             // TimerReopen, while the line is lost
inline constexpr std::int32_t kOnTopMs = 3000;              // TimerOnTop: the overlays above the host

// What the windows raise, for layers above the windows to handle: frmMain's
// load step is the whole start-up, and a click goes to the click relay.
// Start() sets both before it creates frmMain.
struct FormHandlers {
    void (*startUp)(Vantrel&) = nullptr;
    void (*click)(Vantrel&, FormId) = nullptr;
};

struct Vantrel {
    explicit Vantrel(platform::Platform& platform) : desktop(platform), MSComm1(platform.serial()) {}
    Vantrel(const Vantrel&) = delete;
    Vantrel& operator=(const Vantrel&) = delete;

    platform::Platform& desktop;
    platform::SerialControl& MSComm1;
    Settings settings;
    RuntimeState state;
    Counts counts;
    // Created at first use by Form(), never destroyed.
    std::array<std::unique_ptr<platform::Window>, kFormCount> forms;
    // Controls of frmMain, created with it.
    std::unique_ptr<platform::Timer> Timer_State;
    std::unique_ptr<platform::Timer> Timer1;
    std::unique_ptr<platform::Timer> Timer2;
    std::unique_ptr<platform::Timer> Timer3;
    std::unique_ptr<platform::Timer> Timer4;
    std::unique_ptr<platform::Timer> TimerWatchdog;
    // Not one of frmMain's six: it runs only while the line is lost.
    std::unique_ptr<platform::Timer> TimerReopen;
    // Nor this one: the backstop that keeps the overlays above other programs.
    std::unique_ptr<platform::Timer> TimerOnTop;
    platform::TextBox txtIncoming;
    PassThrough passThrough;
    FormHandlers formHandlers;
};

const char* FormName(FormId id);

}  // namespace vantrel
