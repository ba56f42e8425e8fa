// The command dispatcher on MSComm1's OnComm, on the simulated desktop: what
// each code does, in one table, and how reads are cut into codes.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "serial/dispatcher.h"

namespace vantrel {
namespace {

using Effects = std::vector<std::string>;

// Planted in zone 1's slot before a case runs. A code that clears the slot leaves empty text and
// the others leave this, so the text has to be non-empty.
constexpr const char* kOtherColour = "R:01 G:02 B:03";

// startProgram puts the program in a known state, receive feeds bytes through the simulated line,
// and effectsOfEvent turns the log entries of that one event into a short list to compare. An
// event's span in the log runs from its own entry to the next handler's entry, so what a restore
// timer does on its later tick is not counted as an effect of the code.
class DispatcherTest : public VantrelTest {
protected:
    // Every click point and sequence is distinct, so a click tells which ran.
    // The windows have no size, so no click lands on one of them.
    static std::string Ini(const std::string& frames = "FRA:3\r\n") {
        return "AUTOCONN:1\r\nCP:1\r\n" + frames +
               "STRX:110\r\nSTRY:10\r\nSTPX:120\r\nSTPY:20\r\nSTRX2:130\r\nSTRY2:30\r\n"
               "STRX3:140\r\nSTRY3:40\r\nRETX2:150\r\nRETY2:50\r\n"
               "ALL:160-60|161-61|\r\nALMMUL:170-70|\r\n"
               "MOL1D:201-1|\r\nMOL2D:202-2|\r\nMOL3D:203-3|\r\nMOL4D:204-4|\r\nMOL5D:205-5|\r\n";
    }

    void startProgram(const std::string& ini = Ini()) {
        start(ini);
        v.state.lastColour[kZoneSlot1] = kOtherColour;
        // A non-zero age, because a heartbeat sets it to 0: 3 still standing afterwards shows that
        // no heartbeat was taken.
        v.state.heartbeatAge = 3;
    }

    // The bytes arrive at `t`; returns what the receive event did.
    Effects receive(std::int64_t t, const std::string& bytes) {
        // The search below starts at the log's present end. Without it a second receive in the
        // same test would find the first one's entry and return the wrong effects.
        const int from = static_cast<int>(sim.log().size());
        sim.serialArrive(t, bytes);
        // A lone byte waits for a partner before it is read.
        sim.runUntil(t + sim::kBurstGapMs + (bytes.size() == 1 ? platform::kLoneByteWaitMs : 0));
        // If no receive event came, the index is negative and the result is an empty list, the
        // same as for an event that did nothing. DispatchedCode therefore counts the reads as
        // well.
        return effectsOfEvent(sim.logFind("comm receive", from));
    }

    // What one handler did, as far as it shows: visibility, topmost,
    // clicks reaching the host, writes, pauses and restore timers.
    Effects effectsOfEvent(int begin) const {
        Effects effects;
        if (begin < 0) return effects;
        const auto& log = sim.log();
        // The scan starts one past the event's own entry, which begins with "comm " or "deliver"
        // and would end the loop at once.
        for (std::size_t i = static_cast<std::size_t>(begin) + 1; i < log.size(); ++i) {
            const std::string& what = log[i].what;
            if (what.starts_with("tick ") || what.starts_with("comm ") || what.starts_with("deliver") ||
                what.starts_with("handle click"))
                break;
            // The first word names the window or timer: "Timer1 enabled 1" gives "Timer1". An
            // entry without a blank gives the whole entry, since substr accepts npos as a length.
            const std::string first = what.substr(0, what.find(' '));
            if (what.starts_with("frm") && what.find(" visible ") != std::string::npos &&
                what.find(" image ") == std::string::npos) {
                effects.push_back(what);
            } else if (what.find("topmost") != std::string::npos) {
                effects.push_back(first + " topmost");
            } else if (what.starts_with("host click") || what.starts_with("write ") ||
                       what.starts_with("sleep ")) {
                effects.push_back(what);
            } else if (what.find(" enabled ") != std::string::npos && first.starts_with("Timer")) {
                // Entries that fit no branch are dropped, so an expected list says nothing about
                // them.
                effects.push_back(what);
            }
        }
        return effects;
    }
};

// --- The table ---------------------------------------------------------------------------

struct CodeCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores, as GoogleTest requires.
    std::string name;
    std::string bytes;
    Effects effects;
    bool suppresses = false;
    bool forgetsZoneOne = false;
    bool heartbeat = false;
};

// GoogleTest finds this through the parameter's namespace and prints the name in a failure,
// instead of a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const CodeCase& c) { return os << c.name; }

std::vector<CodeCase> CodeCases() {
    const Effects none;
    const Effects suppress = {"frmThree visible 0"};
    const Effects heartbeat = {"frmPopup visible 0", "write [000]"};
    // ALMMUL holds a single point, so one click and one pause are expected. The pause marks a
    // paced sequence: the two clicks of code "60" come with no sleep between them.
    const Effects alarmList = {"host click 170,70", "sleep 200", "Timer1 enabled 1"};
    std::vector<CodeCase> cases = {
        {"Start", "10", {"host click 110,10", "Timer1 enabled 1"}},
        {"Stop", "20", {"host click 120,20", "Timer1 enabled 1"}},
        {"StartTwo", "30", {"host click 130,30", "Timer2 enabled 1"}},
        {"StartThree", "33", {"host click 140,40", "Timer2 enabled 1"}},
        {"MainAndTwoForward", "40", {"frmMain visible 1", "frmMain topmost", "frmTwo visible 1"}},
        {"MainForward", "41", {"frmMain visible 1", "frmMain topmost"}},
        {"ShowTwo", "42", {"frmTwo visible 1"}},
        {"ShowThree", "43", {"frmThree visible 1"}},
        {"HideMainAndTwo", "50", {"frmMain visible 0", "frmTwo visible 0"}},
        {"HideMain", "51", {"frmMain visible 0"}},
        {"HideTwo", "52", {"frmTwo visible 0"}},
        {"HideThree", "53", {"frmThree visible 0"}},
        {"All", "60", {"host click 160,60", "host click 161,61", "Timer1 enabled 1"}},
        {"Return", "70",
         {"host click 150,50", "Timer1 enabled 1", "Timer_State enabled 1", "frmPress1 visible 1",
          "frmPress2 visible 1", "frmPress3 visible 1"}},
        {"Suppress11", "11", suppress, true},
        {"Suppress12", "12", suppress, true},
        {"Suppress13", "13", suppress, true},
        {"Suppress14", "14", suppress, true},
        {"Suppress15", "15", suppress, true},
        {"Mold1", "21", {"host click 201,1", "sleep 200", "Timer1 enabled 1"}},
        {"Mold2", "22", {"host click 202,2", "sleep 200", "Timer1 enabled 1"}},
        {"Mold3", "23", {"host click 203,3", "sleep 200", "Timer1 enabled 1"}},
        {"Mold4", "24", {"host click 204,4", "sleep 200", "Timer1 enabled 1"}},
        {"Mold5", "25", {"host click 205,5", "sleep 200", "Timer1 enabled 1"}},
        {"Heartbeat", "00", heartbeat, false, false, true},
        {"ForgetZoneOne", "99", none, false, true},
        // Reads longer than a code: the first two characters count.
        {"ThreeCharactersActAsTheirFirstTwo", "101", {"host click 110,10", "Timer1 enabled 1"}},
        {"TwoHeartbeatsGiveOneReply", "0000", heartbeat, false, false, true},
        {"OnlyTheFirstCodeOfARead", "2199", {"host click 201,1", "sleep 200", "Timer1 enabled 1"}},
    };
    for (const char* code : {"31", "32", "34", "35", "36", "37", "38", "39"})
        cases.push_back({std::string("AlarmList") + code, code, alarmList});
    int n = 0;
    // The length 2 on the last text keeps its zero byte, which a plain literal conversion would
    // cut off. " 10" and "\r\n10" hold a valid code, but not in their first two characters, so
    // nothing is skipped to reach it.
    const std::vector<std::string> unknown = {"1",  "0",  "19", "01", "09", "26",     "44",
                                              "54", "61", "71", "98", "AB", " 10",    "\r\n10",
                                              "x",  std::string("\x10\x00", 2)};
    // The bytes cannot serve as test names, so a running number does: NoMatch0 is "1" and
    // NoMatch12 is " 10". A text put in the middle of the list renumbers those after it.
    for (const std::string& bytes : unknown) cases.push_back({"NoMatch" + std::to_string(n++), bytes, none});
    return cases;
}

class DispatchedCode : public DispatcherTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(DispatchedCode, RunsTheActionOfTheFirstMatchingRowAndNothingElse) {
    const CodeCase& c = GetParam();
    startProgram();
    const std::size_t reads = sim.serialControl().reads().size();
    EXPECT_EQ(receive(100, c.bytes), c.effects);
    ASSERT_EQ(sim.serialControl().reads().size(), reads + 1) << "Input is read once";
    // The whole burst is taken even when two characters are acted on: for "2199" the read is
    // "2199", and the "99" is gone and cannot run later.
    EXPECT_EQ(sim.serialControl().reads().back().text, c.bytes);
    EXPECT_EQ(v.state.frameThreeSuppressed, c.suppresses ? kTrue : kFalse);
    EXPECT_EQ(v.state.lastColour[kZoneSlot1], c.forgetsZoneOne ? "" : kOtherColour);
    EXPECT_EQ(v.state.heartbeatAge, c.heartbeat ? 0 : 3);
    EXPECT_EQ(v.state.heartbeatSeen, c.heartbeat);
    EXPECT_TRUE(sim.messageBoxes().empty());
    EXPECT_FALSE(sim.ended());
}

INSTANTIATE_TEST_SUITE_P(Codes, DispatchedCode, ::testing::ValuesIn(CodeCases()),
                         [](const ::testing::TestParamInfo<CodeCase>& p) { return p.param.name; });

// --- Reads and notifications ---------------------------------------------------------------

TEST_F(DispatcherTest, ACodeSplitOverTwoReadsIsLost) {
    startProgram();
    EXPECT_EQ(receive(100, "1"), Effects{});
    EXPECT_EQ(receive(300, "0"), Effects{});
    EXPECT_TRUE(sim.hostClicks().empty());
}

// An adapter hands the two characters of a code over apart when its latency timer runs out
// between them: up to the lone byte's wait they are still one read and one code.
TEST_F(DispatcherTest, ACodeHandedOverInTwoPiecesIsOneCodeUpToTheLoneByteWait) {
    struct Case {
        std::int64_t gapMs;
        bool clicks;
    };
    const std::int64_t wait = platform::kLoneByteWaitMs;
    // The wait itself is still inside: a gap equal to it joins the two, and one millisecond more
    // splits them.
    for (const Case c : {Case{1, true}, Case{16, true}, Case{wait, true}, Case{wait + 1, false},
                         Case{200, false}}) {
        SCOPED_TRACE("\"0\" " + std::to_string(c.gapMs) + " ms after \"1\"");
        auto fresh = startFresh(Ini());
        sim::SimDesktop& d = fresh->desktop;
        const std::int64_t t = d.now() + 100;
        d.serialArrive(t, "1");
        d.serialArrive(t + c.gapMs, "0");
        d.runUntil(t + 500);
        EXPECT_EQ(d.hostClicks().size(), c.clicks ? 1u : 0u);
        std::vector<std::string> reads;
        for (const auto& read : d.serialControl().reads()) reads.push_back(read.text);
        EXPECT_EQ(reads.back(), c.clicks ? "10" : "0");
    }
}

TEST_F(DispatcherTest, HeartbeatReplyGoesOutAtOnceInItsOrder) {
    startProgram();
    const int from = static_cast<int>(sim.log().size());
    receive(100, "00");
    const int hidden = sim.logFind("frmPopup visible 0", from);
    const int written = sim.logFind("write [000]", from);
    EXPECT_LT(sim.logFind("comm receive", from), hidden);
    EXPECT_LT(hidden, written);
    EXPECT_EQ(sim.writes().back().time, 100 + sim::kBurstGapMs);
    EXPECT_EQ(sim.line(), "Q[000]");
}

TEST_F(DispatcherTest, ASendNotificationReadsNothing) {
    startProgram();
    receive(100, "00");
    // The reply's send notification comes while the next code waits unread.
    const std::int64_t written = sim.writes().back().time;
    sim.serialArrive(written + 4, "51");
    sim.runFor(50);
    EXPECT_GE(sim.serialControl().notifications(platform::kCommEventSend), 1);
    const int sendEvent = sim.logFind("comm send");
    ASSERT_GE(sendEvent, 0);
    EXPECT_EQ(effectsOfEvent(sendEvent), Effects{});
    // One read per receive notification, plus the one of the open.
    const auto& reads = sim.serialControl().reads();
    // A read made by the send event would show here as one read too many; it could also take the
    // "51" before its own receive event.
    EXPECT_EQ(static_cast<int>(reads.size()),
              sim.serialControl().notifications(platform::kCommEventReceive) + 1);
    EXPECT_EQ(reads.back().text, "51");
}

TEST_F(DispatcherTest, AnEmptyReadDoesNothing) {
    startProgram();
    const int from = static_cast<int>(sim.log().size());
    // Runs the handler with no bytes waiting. The last check then shows that it did read, and got
    // an empty text, rather than leaving early.
    sim.deliver([&] { onComm(v); });
    EXPECT_EQ(effectsOfEvent(sim.logFind("deliver", from)), Effects{});
    EXPECT_EQ(sim.serialControl().reads().back().text, "");
}

// --- Frames two and three ---------------------------------------------------------------------

TEST_F(DispatcherTest, FrameTwoCodesDoNothingToFrameTwoWhileItIsNotEnabled) {
    // With FRA:1 frmTwo has no window at all, so a handler that touched it unconditionally would
    // have nothing to act on. Codes 40 and 50 must still carry out their frmMain half.
    startProgram(Ini("FRA:1\r\n"));
    EXPECT_EQ(receive(100, "42"), Effects{});
    EXPECT_EQ(receive(200, "52"), Effects{});
    EXPECT_EQ(receive(300, "40"), (Effects{"frmMain visible 1", "frmMain topmost"}));
    EXPECT_EQ(receive(400, "50"), (Effects{"frmMain visible 0"}));
    EXPECT_EQ(sim.window("frmTwo"), nullptr);
}

TEST_F(DispatcherTest, FrameThreeCodesDoNothingWhileItIsNotEnabled) {
    startProgram(Ini("FRA:2\r\n"));
    EXPECT_EQ(receive(100, "43"), Effects{});
    EXPECT_EQ(receive(200, "53"), Effects{});
    EXPECT_EQ(sim.window("frmThree"), nullptr);
}

TEST_F(DispatcherTest, ShowingASuppressedFrameThreeLeavesItSuppressed) {
    startProgram();
    // Set by hand so that the checks below can tell three things apart: wanted, suppressed and
    // visible. Codes 13, 43 and 53 change the last two at most, and wanted stays as it was set.
    v.state.frameThreeWanted = kTrue;
    receive(100, "13");
    ASSERT_EQ(v.state.frameThreeSuppressed, kTrue);
    ASSERT_FALSE(sim.window("frmThree")->visible);
    EXPECT_EQ(receive(200, "43"), (Effects{"frmThree visible 1"}));
    EXPECT_TRUE(sim.window("frmThree")->visible);
    EXPECT_EQ(v.state.frameThreeSuppressed, kTrue);
    EXPECT_EQ(v.state.frameThreeWanted, kTrue);
    receive(300, "53");
    EXPECT_FALSE(sim.window("frmThree")->visible);
    EXPECT_EQ(v.state.frameThreeWanted, kTrue);
}

TEST_F(DispatcherTest, FiftyHidesMainAndFrameTwoAndFiftyOneMainOnly) {
    startProgram();
    receive(100, "51");
    EXPECT_FALSE(sim.window("frmMain")->visible);
    EXPECT_TRUE(sim.window("frmTwo")->visible);
    receive(200, "40");
    ASSERT_TRUE(sim.window("frmMain")->visible);
    receive(300, "50");
    EXPECT_FALSE(sim.window("frmMain")->visible);
    EXPECT_FALSE(sim.window("frmTwo")->visible);
    EXPECT_TRUE(sim.window("frmThree")->visible);
}

TEST_F(DispatcherTest, NinetyNineMakesZoneOneReportAgain) {
    startProgram(Ini() + "COLI:FFFF00\r\nZON1X:10\r\nZON1Y:10\r\n");
    sim.setPixel(10, 10, platform::rgb(255, 255, 0));
    sim.runUntil(900);
    ASSERT_EQ(sim.writes().back().text, "[Z1:IDL]");
    sim.runUntil(1900);
    // Zone 1's colour has been reported and is unchanged, so the watcher has no reason to write.
    // Code 99 empties the remembered colour, the next pass sees a difference, and the count grows
    // by exactly one: one new report, not one per pass.
    const std::size_t writes = sim.writes().size();
    EXPECT_EQ(receive(2000, "99"), Effects{});
    sim.runUntil(2900);
    ASSERT_EQ(sim.writes().size(), writes + 1);
    EXPECT_EQ(sim.writes().back().text, "[Z1:IDL]");
}

}  // namespace
}  // namespace vantrel
