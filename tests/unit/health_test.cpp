// The health file written on every tick of TimerWatchdog.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/handlers/health.h"
#include "fixture.h"
#include "platform/win32/replace_rule.h"

namespace vantrel {
namespace {

// Reads back the health file that a simulated run leaves in its working directory, so that the
// tests compare exact bytes. Binary mode keeps the "\r\n" in the comparison, and a file that is
// missing or cannot be opened reads as an empty string.
class HealthTest : public VantrelTest {
protected:
    std::string health() {
        std::ifstream in(dir / "health.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(HealthTest, FirstWriteAboutTenSecondsAfterStartUpOneLineEachTime) {
    start("PL:1\r\n");
    // The write falls on the 10000th millisecond: after 9999 there is no file, and one millisecond
    // more brings it. The random number is queued between the two steps, so that the first tick
    // draws it.
    sim.runFor(9999);
    EXPECT_FALSE(std::filesystem::exists(dir / "health.txt"));
    sim.queueRandom(0.5f);
    sim.runFor(1);
    EXPECT_EQ(health(), "501\r\n");
    sim.queueRandom(0.25f);
    sim.runFor(10000);
    // The second tick replaces the line and does not append to it: 0.25 gives 251, and the 501 of
    // the first tick is gone.
    EXPECT_EQ(health(), "251\r\n");
    EXPECT_EQ(sim.randomizeCalls(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir / kHealthTempFileName));
}

TEST_F(HealthTest, NumberStaysWithinOneToAThousand) {
    start("PL:1\r\n");
    struct Case {
        float r;
        const char* line;
    };
    // The rows agree with r times 1000, cut to a whole number, plus 1: 0.0009 gives 0 + 1 = 1,
    // 0.001 gives 1 + 1 = 2, and the largest float below 1 gives 999 + 1 = 1000, so 1001 is never
    // reached.
    const Case cases[] = {
        {0.0f, "1\r\n"},
        {std::nextafter(1.0f, 0.0f), "1000\r\n"},
        {0.999f, "1000\r\n"},
        {0.0009f, "1\r\n"},
        {0.001f, "2\r\n"},
    };
    for (const Case& c : cases) {
        sim.queueRandom(c.r);
        // Delivers the tick by hand, which spares running ten simulated seconds for each row.
        sim.deliver([&] { onTimerWatchdogTick(v); });
        EXPECT_EQ(health(), c.line) << c.r;
    }
}

TEST_F(HealthTest, UnwritableFileIsSkippedAndTheNextTickWritesAgain) {
    start("PL:1\r\n");
    // A folder of the same name stands in the way of the new file. The tick must leave the folder
    // alone, remove its temporary file and keep the program running.
    std::filesystem::create_directory(dir / "health.txt");
    sim.runFor(10000);
    EXPECT_FALSE(sim.ended());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "health.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / kHealthTempFileName));
    std::filesystem::remove(dir / "health.txt");
    sim.queueRandom(0.0f);
    sim.runFor(10000);
    EXPECT_EQ(health(), "1\r\n");
}

TEST_F(HealthTest, WrittenInTheWorkingDirectory) {
    start("PL:1\r\n");
    sim.runFor(10000);
    // The simulated desktop names files relative to its working directory,
    // which is not where the test program lies.
    EXPECT_TRUE(std::filesystem::exists(dir / "health.txt"));
    EXPECT_NE(std::filesystem::current_path(), dir);
}

// On Windows a health.txt that a reader holds open, sharing deletion, is replaced with
// ReplaceFile; what follows depends on how far that call got.
TEST(HealthReplace, EachOutcomeOfReplaceFileLeavesANewHealthFileOrTheOldOne) {
    using win32::ReplaceStep;
    struct Case {
        const char* name;
        bool ok;
        unsigned long error;
        ReplaceStep step;
    };
    // A further move is wanted in the two rows where the new file still has its temporary name and
    // the old one has left its place. In the other failures nothing has moved, so giving up keeps
    // the old file.
    const Case cases[] = {
        {"replaced", true, 0, ReplaceStep::kDone},
        {"old file gone, new one kept its name", false, win32::kErrorUnableToMoveReplacement,
         ReplaceStep::kMoveIntoPlace},
        {"old file moved aside, new one kept its name", false, win32::kErrorUnableToMoveReplacement2,
         ReplaceStep::kMoveIntoPlace},
        {"old file could not be removed: nothing moved", false, win32::kErrorUnableToRemoveReplaced,
         ReplaceStep::kGiveUp},
        {"access denied", false, 5, ReplaceStep::kGiveUp},
        {"sharing violation", false, 32, ReplaceStep::kGiveUp},
        {"no such file", false, 2, ReplaceStep::kGiveUp},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::AfterReplace(c.ok, c.error), c.step) << c.name;
    }
}

}  // namespace
}  // namespace vantrel
