// MSComm1's OnComm: the first two characters of what has arrived are the
// command code; the first row that matches runs, everything else is dropped.
#include "serial/dispatcher.h"

#include <array>
#include <string>
#include <string_view>

#include "clicks/click_actions.h"
#include "clicks/click_sequence.h"
#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "platform/platform.h"
#include "serial/catalogue.h"
#include "serial/serial_link.h"

namespace vantrel {

namespace {

// The main window comes forward whatever the flag says; only frame two depends on it.
void ShowMainAndFrameTwo(Vantrel& v) {
    BringMainForward(v);
    if (v.state.frameTwoEnabled == kTrue) frmTwo(v).setVisible(true);
}

void ShowFrameTwo(Vantrel& v) {
    // Compared with kTrue, not tested for non-zero: any other value counts as disabled.
    if (v.state.frameTwoEnabled == kTrue) frmTwo(v).setVisible(true);
}

// Acts on frmThree alone: suppression and frameThreeWanted are left as they are.
void ShowFrameThree(Vantrel& v) {
    if (v.state.frameThreeEnabled == kTrue) frmThree(v).setVisible(true);
}

// Unlike the showing command, this sets the main window's visibility directly, and no enabled flag
// guards it.
void HideMainAndFrameTwo(Vantrel& v) {
    frmMain(v).setVisible(false);
    if (v.state.frameTwoEnabled == kTrue) frmTwo(v).setVisible(false);
}

void HideMain(Vantrel& v) { frmMain(v).setVisible(false); }

void HideFrameTwo(Vantrel& v) {
    if (v.state.frameTwoEnabled == kTrue) frmTwo(v).setVisible(false);
}

// A disabled frame is left as it stands, so one that is still visible stays visible.
void HideFrameThree(Vantrel& v) {
    if (v.state.frameThreeEnabled == kTrue) frmThree(v).setVisible(false);
}

// Resets the age and takes down frmPopup before the reply goes out, so the state is already up to
// date when SendToDevice runs.
void Heartbeat(Vantrel& v) {
    v.state.heartbeatAge = 0;
    v.state.heartbeatSeen = true;
    ++v.counts.heartbeats;
    v.counts.lastHeartbeatAt = v.desktop.tickCountMs();
    frmPopup(v).setVisible(false);
    SendToDevice(v, catalogue::kHeartbeatReply);
}

// The next reading of zone 1 then counts as a change and is reported again.
void ForgetZoneOne(Vantrel& v) { v.state.lastColour[kZoneSlot1].clear(); }

// A plain function pointer is enough because the lambdas in the table capture nothing, which also
// lets the table be constexpr. The alarm rows run from 31 to 39 but leave out 33, which is a click
// of its own.
struct Command {
    std::string_view code;
    void (*action)(Vantrel&);
};

// In the order in which the codes are tested.
constexpr std::array kCommands = {
    Command{"10", ClickStart},
    Command{"20", ClickStop},
    Command{"30", ClickStartTwo},
    Command{"33", ClickStartThree},
    Command{"40", ShowMainAndFrameTwo},
    Command{"41", BringMainForward},
    Command{"42", ShowFrameTwo},
    Command{"43", ShowFrameThree},
    Command{"50", HideMainAndFrameTwo},
    Command{"51", HideMain},
    Command{"52", HideFrameTwo},
    Command{"53", HideFrameThree},
    Command{"60", RunAllSequence},
    Command{"70", ClickReturn},
    Command{"11", SuppressFrameThree},
    Command{"12", SuppressFrameThree},
    Command{"13", SuppressFrameThree},
    Command{"14", SuppressFrameThree},
    Command{"15", SuppressFrameThree},
    Command{"21", [](Vantrel& v) { RunMoldSequence(v, 1); }},
    Command{"22", [](Vantrel& v) { RunMoldSequence(v, 2); }},
    Command{"23", [](Vantrel& v) { RunMoldSequence(v, 3); }},
    Command{"24", [](Vantrel& v) { RunMoldSequence(v, 4); }},
    Command{"25", [](Vantrel& v) { RunMoldSequence(v, 5); }},
    Command{"31", RunAlarmSequence},
    Command{"32", RunAlarmSequence},
    Command{"34", RunAlarmSequence},
    Command{"35", RunAlarmSequence},
    Command{"36", RunAlarmSequence},
    Command{"37", RunAlarmSequence},
    Command{"38", RunAlarmSequence},
    Command{"39", RunAlarmSequence},
    Command{"00", Heartbeat},
    Command{"99", ForgetZoneOne},
};

}  // namespace

// Returns the codes in the order they are tested. The views point at the table's literals, so they
// stay valid after the call.
std::vector<std::string_view> CommandCodes() {
    std::vector<std::string_view> codes;
    for (const Command& command : kCommands) codes.push_back(command.code);
    return codes;
}

// Runs at most one command per call, however much text input() returns. With "4041" the code is
// "40": ShowMainAndFrameTwo runs, "41" is not looked at, and its 2 characters go to
// bytesWithoutCode.
void onComm(Vantrel& v) {
    // A send event leaves before input() is called, so it reads nothing and changes no count.
    if (v.MSComm1.commEvent() == platform::kCommEventSend) return;
    const std::string received = v.MSComm1.input();
    // Fewer than two characters give a code that matches nothing.
    const std::string_view code = std::string_view(received).substr(0, 2);
    // No code stands in the table twice, so the order does not affect which action runs; a
    // duplicate added later would never be reached.
    for (const Command& command : kCommands) {
        if (command.code == code) {
            Count(v.counts.codesActed, code);
            // Both counts are updated before the action, so an action that reads them finds its
            // own command included.
            v.counts.bytesWithoutCode += received.size() - code.size();
            command.action(v);
            return;
        }
    }
    // Without a match the whole text counts, the two code characters too: "4" adds 1, "98x" adds 3
    // and empty input adds 0.
    v.counts.bytesWithoutCode += received.size();
}

}  // namespace vantrel
