// The reference controller of examples/controller on a scripted line and clock: what it writes
// and tells for what Vantrel sends, against the rules of the protocol page.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantrel_controller.h"

namespace {

// The line and clock the controller's port functions see.
struct Line {
    std::string written;  // everything the controller wrote
    std::string pending;  // what Vantrel sent and the controller has not read
    // Moves only through Advance, so waits can be checked to the exact millisecond without real
    // time passing.
    unsigned long nowMs = 1000;
    std::vector<std::pair<vc_event, std::string>> events;
};
// The port functions are plain C functions that cannot see the fixture, so they reach the scripted
// line through this global.
Line line;

}  // namespace

extern "C" {
int vc_port_write(const char* bytes, int count) {
    line.written.append(bytes, static_cast<std::size_t>(count));
    return 0;
}
int vc_port_read(char* bytes, int room) {
    // Hands over at most what the controller has room for and leaves the rest pending for its next
    // read. With nothing pending it returns 0 at once.
    const int n = std::min<int>(room, static_cast<int>(line.pending.size()));
    line.pending.copy(bytes, static_cast<std::size_t>(n));
    line.pending.erase(0, static_cast<std::size_t>(n));
    return n;
}
unsigned long vc_clock_ms(void) { return line.nowMs; }
// The text is copied into a std::string, so a recorded event does not depend on the controller's
// buffer after the call.
void vc_on_event(struct vc*, enum vc_event event, const char* text) { line.events.emplace_back(event, text); }
}

namespace {

constexpr unsigned long kHold = 1500;

class ReferenceController : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before vc_init, which already writes the greeting: a later reset would wipe
        // it, and none at all would leave an earlier test's bytes in front of it.
        line = Line{};
        const vc_config config{kHold, 0};
        vc_init(&c, &config);
        // Vantrel runs: the greeting is answered, and the "99" that follows is paced.
        Receive("[000]");
        // By the end of this wait both 99 and its 00 are written. The [000] that follows answers
        // that 00, so a test starts with nothing unanswered and no hold to wait out.
        Advance(VC_CODE_TO_00_MS);
        Receive("[000]");
        EXPECT_EQ(Written(), "00" "99" "00");
        Forget();
    }
    // Vantrel sends `text`; the controller reads it at its next poll.
    void Receive(const std::string& text) {
        line.pending += text;
        vc_poll(&c);
    }
    // Polls after every single millisecond. One large jump would give the controller a single poll
    // for several steps that fall due, and would hide a byte written a millisecond early.
    void Advance(unsigned long ms) {
        for (unsigned long i = 0; i < ms; ++i) {
            ++line.nowMs;
            vc_poll(&c);
        }
    }
    std::string Written() const { return line.written; }
    void Forget() {
        line.written.clear();
        line.events.clear();
    }
    // Searches everything recorded since the events were last cleared, so a match says nothing
    // about order or number.
    bool Told(vc_event event, const std::string& text) const {
        for (const auto& [e, t] : line.events)
            if (e == event && t == text) return true;
        return false;
    }
    vc c{};
};

TEST_F(ReferenceController, GreetsAtBootAndAsksForZoneOne) {
    line = Line{};
    vc_init(&c, nullptr);
    EXPECT_EQ(Written(), "00") << "a board that reset when DTR rose missed the Q";
    Advance(VC_LONGEST_HOLD_MS);
    EXPECT_EQ(Written(), "0000") << "unanswered: sent again after a hold";
    Receive("[000]");
    EXPECT_TRUE(Told(VC_LINK_UP, "[000]"));
    Advance(VC_LONGEST_HOLD_MS);  // the answer may come twice: waited out
    EXPECT_EQ(Written(), "0000");
    Advance(1);
    EXPECT_EQ(Written(), "000099");
    Advance(VC_CODE_TO_00_MS);
    Receive("[000]");
    EXPECT_TRUE(Told(VC_CODE_READ, "99"));
    Advance(VC_LONGEST_HOLD_MS);
    EXPECT_TRUE(Told(VC_REPORTS_QUIET, "99")) << "no zone 1 report came";
}

TEST_F(ReferenceController, PacesCodesWithAZeroZeroAndItsAnswer) {
    vc_send_code(&c, "22");
    vc_send_code(&c, "10");
    vc_poll(&c);
    Advance(VC_CODE_TO_00_MS - 1);
    EXPECT_EQ(Written(), "22") << "its 00 comes only after the wait";
    Advance(1);
    EXPECT_EQ(Written(), "2200");
    // 1000 ms is short of kHold's 1500, so the unanswered 00 is not repeated yet either.
    Advance(1000);
    EXPECT_EQ(Written(), "2200") << "the next code waits for [000]";
    Receive("[M2:ALM][000]");
    EXPECT_TRUE(Told(VC_REPORT, "[M2:ALM]"));
    EXPECT_TRUE(Told(VC_CODE_READ, "22"));
    vc_poll(&c);
    EXPECT_EQ(Written(), "220010");
}

TEST_F(ReferenceController, ALateSecondAnswerIsNotTakenForTheNextCodes) {
    vc_send_code(&c, "22");
    vc_send_code(&c, "10");
    vc_send_code(&c, "20");
    vc_poll(&c);
    // The second 00 goes out at the end of this advance; call that time T. The answer at T
    // confirms 22, the late one comes at T+750, 10 is still held at T+1500 and goes out at T+1501.
    Advance(VC_CODE_TO_00_MS + kHold);
    EXPECT_EQ(Written(), "220000") << "the unanswered 00 sent again";
    Receive("[000]");
    EXPECT_TRUE(Told(VC_CODE_READ, "22"));
    Advance(kHold / 2);
    Receive("[000]");  // the first 00's own answer, late
    EXPECT_EQ(Written(), "220000") << "nothing sent while a second [000] may come";
    Advance(kHold / 2);
    EXPECT_EQ(Written(), "220000") << "a hold since the last 00 has only just passed";
    Advance(1);
    EXPECT_EQ(Written(), "22000010");
    Advance(VC_CODE_TO_00_MS);
    EXPECT_EQ(Written(), "2200001000");
    EXPECT_FALSE(Told(VC_CODE_READ, "10")) << "the late answer was taken for 10's";
    Receive("[000]");
    EXPECT_TRUE(Told(VC_CODE_READ, "10"));
}

TEST_F(ReferenceController, SendsNoCodeAgainAfterAQ) {
    vc_send_code(&c, "22");
    vc_poll(&c);
    Advance(VC_CODE_TO_00_MS);
    Receive("Q");
    EXPECT_TRUE(Told(VC_CODE_UNSURE, "22"));
    EXPECT_TRUE(Told(VC_START, "Q"));
    Receive("[000]");  // a 00 written just before the Q
    // Three holds would show a repeat of 22 or of its 00. The [000] read after the Q must not
    // confirm 22.
    Advance(3 * kHold);
    EXPECT_EQ(Written(), "2200") << "22 may have clicked: never sent again";
    EXPECT_FALSE(Told(VC_CODE_READ, "22"));
}

struct FramingCase {
    std::vector<std::string> pieces;  // as the reads bring them
    std::vector<std::pair<vc_event, std::string>> told;
};

TEST_F(ReferenceController, ReadsTheTextsByTheFraming) {
    const std::vector<FramingCase> cases = {
        {{"[Z1:", "IDL][M2:ALM]"}, {{VC_REPORT, "[Z1:IDL]"}, {VC_REPORT, "[M2:ALM]"}}},
        {{"[M1:AL[M2:ALM]"}, {{VC_REPORT, "[M2:ALM]"}}},    // a text cut short
        {{"[M1:ALARM][101]"}, {{VC_TEXT, "[101]"}}},        // longer than any text: noise
        {{"[XX:YY][Q]x"}, {}},                              // no text of Vantrel's; no start
        {{"[M3:SS]"}, {{VC_TEXT, "[M3:SS]"}}},
    };
    for (const FramingCase& fc : cases) {
        line.events.clear();
        for (const std::string& piece : fc.pieces) Receive(piece);
        // Compares the whole list, so an extra event fails a case as a missing one does.
        EXPECT_EQ(line.events, fc.told) << fc.pieces.front();
    }
}

TEST_F(ReferenceController, KnowsWhenReportsMayBeStopped) {
    const std::vector<std::pair<std::string, int>> reports = {
        {"[M2:ALM]", 1}, {"[Z1:IDL]", 0}, {"[Z3:ALM]", 1}, {"[Z1:ALM]", 0},
        {"[Z2:ALM]", 1}, {"Q", 0},        {"[Z2:RUN]", 0},
    };
    // The rows run in order on one controller and each builds on the state before it: the 0 after
    // Q counts because [Z2:ALM] had just made it 1.
    for (const auto& [text, stopped] : reports) {
        Receive(text);
        EXPECT_EQ(vc_reports_may_be_stopped(&c), stopped) << "after " << text;
    }
}

TEST_F(ReferenceController, HeartbeatWhileIdle) {
    c.config.heartbeat = 1;
    Advance(VC_HEARTBEAT_MS - 1);
    EXPECT_EQ(Written(), "") << "the last 00 was written when the greeting was paced";
    Advance(1);
    EXPECT_EQ(Written(), "00");
    // Queued behind the open heartbeat: the wait of one hold brings a second 00, not the 10, and
    // two 00s mean two answers may come.
    vc_send_code(&c, "10");
    Advance(kHold);
    EXPECT_EQ(Written(), "0000") << "no code while the heartbeat is unanswered";
    Receive("[000]");
    Advance(kHold);
    EXPECT_EQ(Written(), "0000") << "the answer to a repeated 00: a hold is waited out";
    Advance(1);
    EXPECT_EQ(Written(), "000010");
}

}  // namespace
