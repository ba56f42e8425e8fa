// Every text Vantrel ever writes to the serial port. Senders take their
// texts from here, so this list is the whole protocol in one direction.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace vantrel::catalogue {

// The one text without brackets.
inline constexpr std::string_view kPortOpened = "Q";
inline constexpr std::string_view kMainOverlayClicked = "[101]";
inline constexpr std::string_view kFrameTwoClicked = "[202]";
inline constexpr std::string_view kFrameThreeClicked = "[303]";
// Index 0 holds the text for M1, so a number counted from 1 needs one subtracted; the lists below
// work the same way.
inline constexpr std::array<std::string_view, 3> kPressSelected = {"[M1:SS]", "[M2:SS]", "[M3:SS]"};
// Heartbeat in the dispatcher sends this each time command "00" arrives.
inline constexpr std::string_view kHeartbeatReply = "[000]";
inline constexpr std::array<std::string_view, 5> kMoldAlarm = {"[M1:ALM]", "[M2:ALM]", "[M3:ALM]",
                                                               "[M4:ALM]", "[M5:ALM]"};
inline constexpr std::array<std::string_view, 5> kZoneAlarm = {"[Z1:ALM]", "[Z2:ALM]", "[Z3:ALM]",
                                                               "[Z4:ALM]", "[Z5:ALM]"};
// Only zones 1 and 2 report idle and run.
inline constexpr std::array<std::string_view, 2> kZoneIdle = {"[Z1:IDL]", "[Z2:IDL]"};
inline constexpr std::array<std::string_view, 2> kZoneRun = {"[Z1:RUN]", "[Z2:RUN]"};

// Gathers single texts first, then the lists: 5 + 3 + 5 + 5 + 2 + 2 = 22 entries. A constant added
// above must be added here by hand too. The views point at string literals, so they outlive the
// returned vector.
inline std::vector<std::string_view> AllTexts() {
    std::vector<std::string_view> all = {kPortOpened, kMainOverlayClicked, kFrameTwoClicked,
                                         kFrameThreeClicked, kHeartbeatReply};
    // The arrays differ in length and so in type; copying each into a vector gives the loop one
    // element type. Only views are copied, not characters.
    for (auto list : {std::vector<std::string_view>(kPressSelected.begin(), kPressSelected.end()),
                      std::vector<std::string_view>(kMoldAlarm.begin(), kMoldAlarm.end()),
                      std::vector<std::string_view>(kZoneAlarm.begin(), kZoneAlarm.end()),
                      std::vector<std::string_view>(kZoneIdle.begin(), kZoneIdle.end()),
                      std::vector<std::string_view>(kZoneRun.begin(), kZoneRun.end())})
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

}  // namespace vantrel::catalogue
