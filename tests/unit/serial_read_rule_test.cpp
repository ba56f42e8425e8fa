// The Windows serial reader's decision after each read, and after the line check that an
// empty or failed read leads to. Error codes are the documented Win32 values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {

std::ostream& operator<<(std::ostream& os, SerialReadStep step) {
    switch (step) {
        case SerialReadStep::kDeliver: return os << "deliver";
        case SerialReadStep::kCheckLine: return os << "check the line";
        case SerialReadStep::kReadAgain: return os << "read again";
        case SerialReadStep::kLineGone: return os << "line gone";
        case SerialReadStep::kKeepWaiting: return os << "keep waiting";
    }
    return os << "?";
}

namespace {

using Step = SerialReadStep;

// One call of the rule: a read's, a line check's or a waiting read's line check's outcome at a
// time, and what comes next.
enum class Kind { kRead, kCheck, kWhileWaiting };

struct Call {
    Kind kind;
    SerialIo io;
    unsigned long atMs;
    Step step;
    unsigned long waitMs = 0;
};

struct RuleCase {
    std::string name;
    std::vector<Call> calls;
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.name; }

SerialIo Completed(unsigned long bytes) { return {true, bytes, 0}; }
SerialIo Failed(unsigned long error, unsigned long bytes = 0) { return {false, bytes, error}; }

Call Read(SerialIo io, unsigned long at, Step step) { return {Kind::kRead, io, at, step}; }
Call Check(SerialIo io, unsigned long at, Step step, unsigned long wait = 0) {
    return {Kind::kCheck, io, at, step, wait};
}
Call Waiting(SerialIo io, unsigned long at, Step step, unsigned long wait = 0) {
    return {Kind::kWhileWaiting, io, at, step, wait};
}

constexpr unsigned long kBackOff = kReadBackOffMs;

std::vector<RuleCase> Cases() {
    std::vector<RuleCase> cases = {
        {"CompletedWithBytes", {Read(Completed(2), 0, Step::kDeliver)}},
        {"CompletedWithAFullBuffer", {Read(Completed(1024), 0, Step::kDeliver)}},
        {"CompletedEmptyIsReadAgainAtOnce",
         {Read(Completed(0), 0, Step::kCheckLine), Check(Completed(0), 0, Step::kReadAgain)}},
        // The interval timeout, reported as an error by some drivers.
        {"TimeoutWithBytes", {Read(Failed(1460, 3), 0, Step::kDeliver)}},
        {"TimeoutEmpty", {Read(Failed(1460), 0, Step::kCheckLine)}},
        {"SemTimeoutWithBytes", {Read(Failed(121, 1), 0, Step::kDeliver)}},
        {"SemTimeoutEmpty", {Read(Failed(121), 0, Step::kCheckLine)}},
        // A cancel nobody here asked for: a line error with abort-on-error, a purge.
        {"CancelEmpty", {Read(Failed(995), 0, Step::kCheckLine)}},
        {"CancelAfterSomeBytes", {Read(Failed(995, 2), 0, Step::kDeliver)}},
    };

    // A driver that completes every read empty: a few go again at once, then each waits.
    RuleCase spinning{"EmptyReadsInARowBackOff", {}};
    for (unsigned i = 1; i <= kEmptyReadsAtOnce + 3; ++i) {
        spinning.calls.push_back(Read(Completed(0), i, Step::kCheckLine));
        spinning.calls.push_back(
            Check(Completed(0), i, Step::kReadAgain, i > kEmptyReadsAtOnce ? kBackOff : 0));
    }
    cases.push_back(spinning);
    RuleCase resumed{"BytesEndTheBackOff", spinning.calls};
    resumed.calls.push_back(Read(Completed(2), 50, Step::kDeliver));
    resumed.calls.push_back(Read(Completed(0), 60, Step::kCheckLine));
    resumed.calls.push_back(Check(Completed(0), 60, Step::kReadAgain));
    cases.push_back(resumed);

    // The errors that mean the device is gone close the port at once, from a read or a check.
    const std::vector<std::pair<const char*, unsigned long>> gone = {
        {"AccessDenied", 5}, {"InvalidHandle", 6}, {"BadCommand", 22}, {"DeviceNotConnected", 1167}};
    for (const auto& [name, error] : gone) {
        cases.push_back({std::string("ReadGone") + name, {Read(Failed(error), 0, Step::kLineGone)}});
        cases.push_back({std::string("CheckGone") + name,
                         {Read(Completed(0), 0, Step::kCheckLine),
                          Check(Failed(error), 0, Step::kLineGone)}});
    }
    cases.push_back({"ReadGoneWithBytesIsNotTrusted", {Read(Failed(31, 4), 0, Step::kCheckLine)}});

    // Any other error: once is a glitch, twice within the repeat time is a device gone.
    const std::vector<std::pair<const char*, unsigned long>> others = {
        {"FileNotFound", 2},   {"NotReady", 21},      {"GenFailure", 31},
        {"HandleEof", 38},     {"InvalidParameter", 87}, {"BrokenPipe", 109},
        {"NoSuchDevice", 433}, {"DeviceRemoved", 1617}, {"NotEnoughMemory", 8},
        {"Unknown", 0xE0001234},
    };
    for (const auto& [name, error] : others) {
        const std::string n = name;
        cases.push_back({"ReadFails" + n + "Once",
                         {Read(Failed(error), 0, Step::kCheckLine),
                          Check(Completed(0), 0, Step::kReadAgain, kBackOff),
                          Read(Completed(1), 20, Step::kDeliver)}});
        cases.push_back({"ReadFails" + n + "Twice",
                         {Read(Failed(error), 0, Step::kCheckLine),
                          Check(Completed(0), 0, Step::kReadAgain, kBackOff),
                          Read(Failed(error), 20, Step::kLineGone)}});
        // What Wine's ClearCommError gives on a pty whose far end hung up is NotReady.
        cases.push_back({"CheckFails" + n + "Twice",
                         {Read(Completed(0), 0, Step::kCheckLine),
                          Check(Failed(error), 0, Step::kReadAgain, kBackOff),
                          Read(Completed(0), 20, Step::kCheckLine),
                          Check(Failed(error), 20, Step::kLineGone)}});
    }
    cases.push_back({"CheckFailsOnceOnAWorkingPort",
                     {Read(Completed(0), 0, Step::kCheckLine),
                      Check(Failed(87), 0, Step::kReadAgain, kBackOff),
                      Read(Completed(2), 30, Step::kDeliver), Read(Completed(0), 40, Step::kCheckLine),
                      Check(Completed(0), 40, Step::kReadAgain)}});
    cases.push_back({"FailuresFarApartAreGlitches",
                     {Read(Failed(31), 0, Step::kCheckLine),
                      Check(Completed(0), 0, Step::kReadAgain, kBackOff),
                      Read(Failed(31), kErrorRepeatMs + 1, Step::kCheckLine)}});
    cases.push_back({"BytesBetweenFailuresMakeThemGlitches",
                     {Read(Failed(31), 0, Step::kCheckLine),
                      Check(Completed(0), 0, Step::kReadAgain, kBackOff),
                      Read(Completed(2), 20, Step::kDeliver),
                      Read(Failed(31), 40, Step::kCheckLine)}});
    cases.push_back({"RepeatTimeAcrossTheClockWrap",
                     {Read(Failed(31), 0xFFFFFFF0ul, Step::kCheckLine),
                      Check(Completed(0), 0xFFFFFFF0ul, Step::kReadAgain, kBackOff),
                      Read(Failed(31), 0x10, Step::kLineGone)}});
    // What Wine gives when the far end of its pseudo-terminal goes: the waiting read ends with
    // a broken pipe, and the check that follows fails too.
    cases.push_back({"WinePtyHungUp",
                     {Read(Failed(109), 0, Step::kCheckLine), Check(Failed(21), 0, Step::kLineGone)}});

    // The first failure at a clock as Windows gives it, far from 0 and near its wrap: the
    // repeat is timed from it.
    for (const unsigned long first : {0x7FFF0000ul, 0xFFFFFC00ul}) {
        const std::string at = first == 0x7FFF0000ul ? "FarFromZero" : "NearTheWrap";
        cases.push_back({"RepeatSoonAfterAFirstFailure" + at,
                         {Read(Failed(21), first, Step::kCheckLine),
                          Check(Completed(0), first, Step::kReadAgain, kBackOff),
                          Read(Failed(21), first + 20, Step::kLineGone)}});
        cases.push_back({"RepeatExactlyOneSecondLaterIsALoss" + at,
                         {Read(Failed(109), first, Step::kCheckLine),
                          Check(Completed(0), first, Step::kReadAgain, kBackOff),
                          Read(Failed(109), first + kErrorRepeatMs, Step::kLineGone)}});
        cases.push_back({"RepeatJustOverOneSecondLaterIsAGlitch" + at,
                         {Read(Failed(109), first, Step::kCheckLine),
                          Check(Completed(0), first, Step::kReadAgain, kBackOff),
                          Read(Failed(109), first + kErrorRepeatMs + 1, Step::kCheckLine)}});
    }
    // A failure, then bytes, then an empty read: the bytes ended the failure's back-off.
    cases.push_back({"FailureThenBytesThenAnEmptyRead",
                     {Read(Failed(31), 0x7FFF0000ul, Step::kCheckLine),
                      Check(Completed(0), 0x7FFF0000ul, Step::kReadAgain, kBackOff),
                      Read(Completed(3), 0x7FFF0014ul, Step::kDeliver),
                      Read(Completed(0), 0x7FFF0020ul, Step::kCheckLine),
                      Check(Completed(0), 0x7FFF0020ul, Step::kReadAgain, 0),
                      Read(Failed(31), 0x7FFF0030ul, Step::kCheckLine)}});

    // A read that waits for its first byte has its line asked every second; its failures
    // count as a read's.
    cases.push_back({"WaitingOnAnAnsweringLine",
                     {Waiting(Completed(0), 0x7FFF0000ul, Step::kKeepWaiting, kWaitingLineCheckMs),
                      Waiting(Completed(0), 0x7FFF03E8ul, Step::kKeepWaiting, kWaitingLineCheckMs)}});
    cases.push_back({"WaitingLineFailsTwiceSoon",
                     {Waiting(Failed(21), 0x7FFF0000ul, Step::kKeepWaiting, kBackOff),
                      Waiting(Failed(21), 0x7FFF0014ul, Step::kLineGone)}});
    cases.push_back({"WaitingLineFailsOnceIsAGlitch",
                     {Waiting(Failed(31), 0x7FFF0000ul, Step::kKeepWaiting, kBackOff),
                      Waiting(Completed(0), 0x7FFF0014ul, Step::kKeepWaiting, kWaitingLineCheckMs),
                      Read(Completed(2), 0x7FFF0100ul, Step::kDeliver),
                      Waiting(Failed(31), 0x7FFF0200ul, Step::kKeepWaiting, kBackOff)}});
    cases.push_back({"WaitingLineFailsAfterAReadFailed",
                     {Read(Failed(31), 0x7FFF0000ul, Step::kCheckLine),
                      Check(Completed(0), 0x7FFF0000ul, Step::kReadAgain, kBackOff),
                      Waiting(Failed(31), 0x7FFF0000ul + kErrorRepeatMs, Step::kLineGone)}});
    for (const auto& [name, error] : gone) {
        cases.push_back({std::string("WaitingLineGone") + name,
                         {Waiting(Failed(error), 0x7FFF0000ul, Step::kLineGone)}});
    }
    // A port that cannot tell its modem lines (Wine's pseudo-terminal, some virtual ports) is
    // asked with ClearCommError instead, at once, and that call's failures count.
    cases.push_back({"WaitingModemStatusNotSupported",
                     {Waiting(Failed(50), 0x7FFF0000ul, Step::kKeepWaiting, 0),
                      Waiting(Completed(0), 0x7FFF0000ul, Step::kKeepWaiting, kWaitingLineCheckMs),
                      Waiting(Failed(21), 0x7FFF03E8ul, Step::kKeepWaiting, kBackOff),
                      Waiting(Failed(21), 0x7FFF03FCul, Step::kLineGone)}});
    cases.push_back({"WaitingModemStatusInvalidFunction",
                     {Waiting(Failed(1), 0x7FFF0000ul, Step::kKeepWaiting, 0),
                      Waiting(Failed(1), 0x7FFF0000ul, Step::kKeepWaiting, kBackOff),
                      Waiting(Failed(1), 0x7FFF0014ul, Step::kLineGone)}});
    return cases;
}

class SerialReadRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SerialReadRuleTable, Steps) {
    SerialReadRule rule;
    int n = 0;
    for (const Call& call : GetParam().calls) {
        SCOPED_TRACE("call " + std::to_string(++n));
        // The clock as GetTickCount gives it: 32 bits.
        const auto at = static_cast<std::uint32_t>(call.atMs);
        const SerialReadNext next = call.kind == Kind::kRead    ? rule.afterRead(call.io, at)
                                    : call.kind == Kind::kCheck ? rule.afterLineCheck(call.io, at)
                                                                : rule.whileWaiting(call.io, at);
        EXPECT_EQ(next.step, call.step);
        if (call.step == Step::kReadAgain || call.step == Step::kKeepWaiting) {
            EXPECT_EQ(next.waitMs, call.waitMs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SerialRead, SerialReadRuleTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RuleCase>& p) { return p.param.name; });

// The call that asks a waiting read's line: GetCommModemStatus until the port says it cannot
// tell its modem lines.
TEST(SerialRead, WaitingLineIsAskedWithModemStatusUntilThePortCannotTellIt) {
    SerialReadRule rule;
    EXPECT_EQ(rule.waitingCheckCall(), LineCheckCall::kModemStatus);
    rule.whileWaiting(Failed(21), 1000);  // a failure of the line is no reason to change
    EXPECT_EQ(rule.waitingCheckCall(), LineCheckCall::kModemStatus);
    rule.whileWaiting(Failed(50), 3000);
    EXPECT_EQ(rule.waitingCheckCall(), LineCheckCall::kClearCommError);
    rule.whileWaiting(Completed(0), 3000);
    EXPECT_EQ(rule.waitingCheckCall(), LineCheckCall::kClearCommError);
}

// A write's end: every byte gone is done; a failure, a short end (the driver's own write
// time-out) or no end by the deadline is the device gone.
TEST(SerialRead, WriteTimeOutAndFailuresMeanTheDeviceIsGone) {
    struct Case {
        const char* name;
        SerialWrite write;
        SerialWriteStep step;
    };
    const Case cases[] = {
        {"NotDoneYet", {false, {}, 5, false}, SerialWriteStep::kPending},
        {"NotDoneByTheDeadline", {false, {}, 5, true}, SerialWriteStep::kLineGone},
        {"AllBytes", {true, Completed(5), 5, false}, SerialWriteStep::kDone},
        {"AllBytesJustAtTheDeadline", {true, Completed(5), 5, true}, SerialWriteStep::kDone},
        {"EndedShort", {true, Completed(2), 5, false}, SerialWriteStep::kLineGone},
        {"EndedShortNothing", {true, Completed(0), 1, true}, SerialWriteStep::kLineGone},
        {"Failed", {true, Failed(31), 5, false}, SerialWriteStep::kLineGone},
        {"Cancelled", {true, Failed(995), 5, false}, SerialWriteStep::kLineGone},
        {"FailedWithBytes", {true, Failed(22, 5), 5, false}, SerialWriteStep::kLineGone},
    };
    for (const Case& c : cases) EXPECT_EQ(AfterWrite(c.write), c.step) << c.name;
}

// Two character times of silence end a read; at 9600 baud that is under the floor of 2 ms.
TEST(SerialRead, BurstGapIsTwoCharacterTimesAndAtLeastTwoMilliseconds) {
    struct Case {
        unsigned long baud;
        double bits;  // start, data, parity and stop bits of one character
        unsigned long gapMs;
    };
    const Case cases[] = {
        {9600, 10, 2},    // 2.08 ms
        {115200, 10, 2},  // 0.17 ms: the floor
        {4800, 10, 4},    // 4.17 ms
        {1200, 10, 17},   // 16.7 ms
        {1200, 12, 20},   // 8 data bits, parity, 2 stop bits
        {300, 11.5, 77},  // 1.5 stop bits: 76.7 ms
    };
    for (const Case& c : cases)
        EXPECT_EQ(BurstGapMs(c.baud, c.bits), c.gapMs) << c.baud << " baud, " << c.bits << " bits";
}

}  // namespace
}  // namespace vantrel::win32
