// The Windows serial reader's decision after each read, and after the line check that an
// empty or cut-short read leads to. Error codes are the documented Win32 values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/serial_read_rule.h"

namespace vantrel::win32 {
namespace {

using Step = SerialReadStep;

}  // namespace

std::ostream& operator<<(std::ostream& os, SerialReadStep step) {
    switch (step) {
        case SerialReadStep::kDeliver: return os << "deliver";
        case SerialReadStep::kCheckLine: return os << "check the line";
        case SerialReadStep::kReadAgain: return os << "read again";
        case SerialReadStep::kLineGone: return os << "line gone";
    }
    return os << "?";
}

namespace {

struct RuleCase {
    std::string name;
    SerialIo io;
    Step expected;
};

std::ostream& operator<<(std::ostream& os, const RuleCase& c) { return os << c.name; }

std::string Name(const ::testing::TestParamInfo<RuleCase>& p) { return p.param.name; }

SerialIo Completed(unsigned long bytes) { return {true, bytes, 0}; }
SerialIo Failed(unsigned long error, unsigned long bytes = 0) { return {false, bytes, error}; }

std::vector<RuleCase> ReadCases() {
    std::vector<RuleCase> cases = {
        {"CompletedWithBytes", Completed(2), Step::kDeliver},
        {"CompletedWithAFullBuffer", Completed(1024), Step::kDeliver},
        {"CompletedEmpty", Completed(0), Step::kCheckLine},
        // The interval timeout, reported as an error by some drivers.
        {"TimeoutWithBytes", Failed(1460, 3), Step::kDeliver},
        {"TimeoutEmpty", Failed(1460), Step::kCheckLine},
        {"SemTimeoutWithBytes", Failed(121, 1), Step::kDeliver},
        {"SemTimeoutEmpty", Failed(121), Step::kCheckLine},
        // A cancel nobody here asked for: a line error with abort-on-error, a purge.
        {"CancelEmpty", Failed(995), Step::kCheckLine},
        {"CancelAfterSomeBytes", Failed(995, 2), Step::kDeliver},
    };
    // Failures that mean the device is gone or unusable.
    const std::vector<std::pair<const char*, unsigned long>> gone = {
        {"FileNotFound", 2},         {"AccessDenied", 5},   {"InvalidHandle", 6},
        {"NotReady", 21},            {"BadCommand", 22},    {"GenFailure", 31},
        {"HandleEof", 38},           {"BrokenPipe", 109},   {"NoSuchDevice", 433},
        {"DeviceNotConnected", 1167}, {"DeviceRemoved", 1617},
        {"InvalidParameter", 87},    {"NotEnoughMemory", 8},
    };
    for (const auto& [name, error] : gone) {
        cases.push_back({std::string("Gone") + name, Failed(error), Step::kLineGone});
    }
    // Bytes that a failed read reports are not trusted.
    cases.push_back({"GoneGenFailureWithBytes", Failed(31, 4), Step::kLineGone});
    cases.push_back({"GoneUnknownError", Failed(0xE0001234), Step::kLineGone});
    return cases;
}

class AfterReadTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AfterReadTable, Step) { EXPECT_EQ(AfterRead(GetParam().io), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(SerialRead, AfterReadTable, ::testing::ValuesIn(ReadCases()), Name);

class AfterLineCheckTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AfterLineCheckTable, Step) {
    EXPECT_EQ(AfterLineCheck(GetParam().io), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    SerialRead, AfterLineCheckTable,
    ::testing::Values(RuleCase{"DeviceAnswers", Completed(0), Step::kReadAgain},
                      // What Wine's ClearCommError gives on a pty whose far end hung up.
                      RuleCase{"NotReady", Failed(21), Step::kLineGone},
                      RuleCase{"GenFailure", Failed(31), Step::kLineGone},
                      RuleCase{"AccessDenied", Failed(5), Step::kLineGone},
                      RuleCase{"BadCommand", Failed(22), Step::kLineGone},
                      RuleCase{"DeviceRemoved", Failed(1617), Step::kLineGone}),
    Name);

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
