// The korvane.ini reader on its own: items, key texts, values and kinds.
#include <gtest/gtest.h>

#include <random>

#include "settings/reader.h"

namespace vantrel {
namespace {

// Starts from default settings with both frame flags at 0, so a case sees just what its file
// changed. The test that needs other start flags calls ReadSettings directly.
ReadOutcome Read(std::string_view file) { return ReadSettings(file, Settings{}, 0, 0); }

using List = std::vector<std::string>;

// One file and the checks on its outcome. The name becomes the suffix of the gtest name, so it
// must be unique in the table and hold only letters, digits and underscores. The file is a
// std::string because one case carries a NUL byte, where a C string would end.
struct ReaderCase {
    const char* name;
    std::string file;
    std::function<void(const ReadOutcome&)> expect;
};

// Lets gtest print a case by its name; without it gtest would dump the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ReaderCase& c) { return os << c.name; }

class ReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// Each of these files must read without a fault. That check is an EXPECT, so the checks of the
// case still run after it fails and show what was read instead.
TEST_P(ReaderCases, ReadsAsTheFileSays) {
    ReadOutcome out = Read(GetParam().file);
    EXPECT_TRUE(out.faults.empty()) << DescribeFaults(out.faults);
    GetParam().expect(out);
}

// An item goes to the first tested key whose text it contains, wherever that stands, and the key
// text is cut out at each place it occurs. What remains is joined to form the value: "alarm
// COLA:FF0000" gives "alarm FF0000", and "PT:1PT:2" gives 12.
INSTANTIATE_TEST_SUITE_P(
    Items, ReaderCases,
    ::testing::Values(
        ReaderCase{"TwoItemsOnOneLine", "PL:1200,PT:800\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.PL, 1200);
                       EXPECT_EQ(o.settings.PT, 800);
                   }},
        ReaderCase{"Utf8MarkIsNoPartOfTheFirstItem", "\xEF\xBB\xBFPL:1200\r\nPT:800\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.PL, 1200);
                       EXPECT_EQ(o.effects.at(0).item.text, "PL:1200");
                       EXPECT_EQ(o.effects.at(0).item.line, 1);
                   }},
        ReaderCase{"Utf8MarkOnlyAtTheStart", "COLA:\xEF\xBB\xBF" "FF0000\r\n",
                   [](const ReadOutcome& o) {
                       // Past the start of the file the same three bytes are content. The literal
                       // is in two pieces because F is a hex digit: written together, the escape
                       // would swallow the FF of the value.
                       EXPECT_EQ(o.settings.COLA, "\xEF\xBB\xBF" "FF0000");
                   }},
        ReaderCase{"ColourKeepsItsBlank", "COLA: FF0000\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.COLA, " FF0000"); }},
        ReaderCase{"IntegerIgnoresBlanks", "CONF: 102\r\n",
                   [](const ReadOutcome& o) {
                       // The blank before 102 is ignored, whereas COLA above keeps its blank: an
                       // integer is parsed, a text is taken as it stands.
                       EXPECT_EQ(o.settings.CONF, 102);
                       EXPECT_EQ(o.timer3Enabled, std::optional<bool>(true));
                   }},
        ReaderCase{"FrameWithBlankChangesNothing", "FRA: 3\r\n",
                   [](const ReadOutcome& o) {
                       // The value of FRA is compared as text, so " 3" is not "3". Without the
                       // blank both flags would have become -1.
                       EXPECT_EQ(o.frameTwoEnabled, 0);
                       EXPECT_EQ(o.frameThreeEnabled, 0);
                   }},
        ReaderCase{"FrameWithLeadingZeroChangesNothing", "FRA:03\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.frameTwoEnabled, 0);
                       EXPECT_EQ(o.frameThreeEnabled, 0);
                   }},
        ReaderCase{"KeyTextInsideTheItem", "alarm COLA:FF0000\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.COLA, "alarm FF0000"); }},
        ReaderCase{"FirstTestedKeyTakesTheItem", "COLA:FF0000 MOL1X:5\r\n",
                   [](const ReadOutcome& o) {
                       // The item contains two key texts. COLA is tested first and takes it all,
                       // so "MOL1X:5" stays behind as part of the colour and MOL1X keeps its
                       // default of 0.
                       EXPECT_EQ(o.settings.COLA, "FF0000 MOL1X:5");
                       EXPECT_EQ(o.settings.MOL1X, 0);
                   }},
        ReaderCase{"KeyTextsAreCaseSensitive", "colm:00FF00\r\nCOLM 00FF00\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.COLM, "");
                       // An item that matches no key still gets an entry in effects, with a null
                       // key. The first item fails on its case, the second on the missing colon.
                       EXPECT_EQ(o.effects.at(0).key, nullptr);
                       EXPECT_EQ(o.effects.at(1).key, nullptr);
                   }},
        ReaderCase{"EmptyListHasNoElements", "ALL:\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.ALL, List{}); }},
        ReaderCase{"OneElement", "ALL:10-20\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.ALL, List{"10-20"}); }},
        ReaderCase{"ClosingBarGivesAnEmptyLastElement", "ALL:10-20|30-40|\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.ALL, (List{"10-20", "30-40", ""}));
                   }},
        ReaderCase{"CommasCutAList", "ALL:10,20|30,40\r\n",
                   [](const ReadOutcome& o) {
                       // Commas are cut before bars, so the items are "ALL:10", "20|30" and "40".
                       // Just the first one holds the key text.
                       EXPECT_EQ(o.settings.ALL, List{"10"});
                       ASSERT_EQ(o.effects.size(), 3u);
                       EXPECT_EQ(o.effects[1].key, nullptr);
                       EXPECT_EQ(o.effects[2].key, nullptr);
                   }},
        ReaderCase{"QuotedItemKeepsItsCommasAndBars", "\"MOL1D:100-200|300-400\"\r\n",
                   [](const ReadOutcome& o) {
                       // The quotes are not part of the value, and a bar still separates elements
                       // inside them.
                       EXPECT_EQ(o.settings.MOL1D, (List{"100-200", "300-400"}));
                   }},
        ReaderCase{"QuotedItemWithComma", "\"COLA:FF,00\" trailing words,PT:5\r\n",
                   [](const ReadOutcome& o) {
                       // The comma inside the quotes stays in the value. What follows the closing
                       // quote is dropped up to the next comma, where PT begins as an item of its
                       // own.
                       EXPECT_EQ(o.settings.COLA, "FF,00");
                       EXPECT_EQ(o.settings.PT, 5);
                   }},
        ReaderCase{"HalfwayRoundsToEven", "PL:2.5\r\nPT:3.5\r\nFW:-2.5\r\nFH:2.51\r\nCX:-0.4\r\n",
                   [](const ReadOutcome& o) {
                       // Exact halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
                       // Other fractions go to the nearest number, so 2.51 gives 3 and -0.4 gives
                       // 0.
                       EXPECT_EQ(o.settings.PL, 2);
                       EXPECT_EQ(o.settings.PT, 4);
                       EXPECT_EQ(o.settings.FW, -2);
                       EXPECT_EQ(o.settings.FH, 3);
                       EXPECT_EQ(o.settings.CX, 0);
                   }},
        ReaderCase{"FractionWithoutDigitsOnOneSide", "PL:5.\r\nPT:.5\r\nFW:.51\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.PL, 5);
                       // .5 is a tie between 0 and 1 and goes to the even 0; .51 is past the tie
                       // and gives 1.
                       EXPECT_EQ(o.settings.PT, 0);
                       EXPECT_EQ(o.settings.FW, 1);
                   }},
        ReaderCase{"RangeLimitsAfterRounding", "PL:32767.4\r\nPT:-32768\r\nFW:+12\r\n",
                   [](const ReadOutcome& o) {
                       // The range is checked after rounding: 32767.4 becomes 32767 and fits,
                       // while 32767.5 in the fault table below becomes 32768 and does not.
                       EXPECT_EQ(o.settings.PL, 32767);
                       EXPECT_EQ(o.settings.PT, -32768);
                       EXPECT_EQ(o.settings.FW, 12);
                   }},
        ReaderCase{"LastOccurrenceWins", "PL:1\r\nCOLA:AAAAAA\r\nPL:2\r\nCOLA:BBBBBB\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.PL, 2);
                       EXPECT_EQ(o.settings.COLA, "BBBBBB");
                   }},
        ReaderCase{"ListIsReplacedWhole", "\"ALMMUL:1-1|2-2|3-3\"\r\nALMMUL:9-9\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.ALMMUL, List{"9-9"}); }},
        ReaderCase{"EveryOccurrenceOfTheKeyIsRemoved", "PT:1PT:2\r\n",
                   [](const ReadOutcome& o) { EXPECT_EQ(o.settings.PT, 12); }},
        ReaderCase{"BlanksAroundUnquotedItemsAreNotPartOfIt", "  COLI:FFFF00\t, COLR:00FF00 \r\n",
                   [](const ReadOutcome& o) {
                       // Blanks and tabs at the ends of an unquoted item are trimmed; a blank
                       // behind the key text would have stayed.
                       EXPECT_EQ(o.settings.COLI, "FFFF00");
                       EXPECT_EQ(o.settings.COLR, "00FF00");
                   }},
        ReaderCase{"CrOnlyAndLfOnlyLineEnds", "PL:1\rPT:2\nFW:3\r\nFH:4",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.PL, 1);
                       EXPECT_EQ(o.settings.PT, 2);
                       EXPECT_EQ(o.settings.FW, 3);
                       EXPECT_EQ(o.settings.FH, 4);
                       EXPECT_EQ(o.effects.at(3).item.line, 4);
                   }},
        ReaderCase{"NulAndNonAsciiBytesAreKept", std::string("COLA:FF\0\xE9" "00\r\n", 11),
                   [](const ReadOutcome& o) {
                       // Both strings are built with an explicit length, since a constructor
                       // taking only the literal would stop at the NUL. The six bytes are F, F,
                       // NUL, E9, 0 and 0.
                       EXPECT_EQ(o.settings.COLA, std::string("FF\0\xE9" "00", 6));
                   }},
        ReaderCase{"MegabyteLine", "COLA:" + std::string(1 << 20, 'A') + "\r\nPT:7\r\n",
                   [](const ReadOutcome& o) {
                       EXPECT_EQ(o.settings.COLA.size(), std::size_t(1 << 20));
                       // The item after the long line must still be found.
                       EXPECT_EQ(o.settings.PT, 7);
                   }},
        ReaderCase{"NoKeyTextChangesNothing", "just notes\r\n\r\n,,\r\n",
                   [](const ReadOutcome& o) {
                       // Compared with a fresh Settings, so the case holds whatever the defaults
                       // are. Empty items and empty lines raise no fault, and without a CONF item
                       // timer3Enabled has no value.
                       Settings fresh;
                       EXPECT_EQ(o.settings.PL, fresh.PL);
                       EXPECT_EQ(o.settings.COLA, fresh.COLA);
                       EXPECT_FALSE(o.timer3Enabled.has_value());
                   }}),
    [](const ::testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

// Each case hands in the flags as an earlier read left them. "1" sets the second flag to 0 and "2"
// sets it to -1, both leaving the third alone; "3" sets both to -1; "4" and an empty value change
// neither.
TEST(SettingsReader, FrameValuesSetTheFlagsAsOnTopOfThePreviousRead) {
    struct Case {
        const char* value;
        std::int16_t two, three;  // start
        std::int16_t wantTwo, wantThree;
    };
    const Case cases[] = {
        {"1", -1, -1, 0, -1},  {"2", 0, 0, -1, 0},   {"2", -1, -1, -1, -1},
        {"3", 0, 0, -1, -1},   {"4", -1, 0, -1, 0},  {"", 0, -1, 0, -1},
    };
    for (const Case& c : cases) {
        ReadOutcome out = ReadSettings(std::string("FRA:") + c.value + "\r\n", Settings{}, c.two, c.three);
        EXPECT_EQ(out.frameTwoEnabled, c.wantTwo) << "FRA:" << c.value;
        EXPECT_EQ(out.frameThreeEnabled, c.wantThree) << "FRA:" << c.value;
    }
}

TEST(SettingsReader, TheTwelveLineWorkedExample) {
    const std::string file =
        "notes for the installer\r\nAUTOCONN:1\r\nCP:3\r\nPL:1200,PT:800\r\nFW:4000\r\nFH:3000\r\n"
        "FRA:2\r\nCOLA:FF0000\r\nMOL1X:640\r\nMOL1Y:480\r\nMOL1D:100-200|300-400\r\nCONF:102\r\n";
    ReadOutcome out = Read(file);
    ASSERT_TRUE(out.faults.empty());
    // Begins with the defaults and gets just the values the file names, so a reader that touches
    // an unrelated field fails as well.
    Settings want;
    want.AUTOCONN = 1;
    // CP is a text field, so its digit is kept as a string.
    want.CP = "3";
    want.PL = 1200;
    want.PT = 800;
    want.FW = 4000;
    want.FH = 3000;
    want.COLA = "FF0000";
    want.MOL1X = 640;
    want.MOL1Y = 480;
    want.MOL1D = {"100-200", "300-400"};
    want.CONF = 102;
    // Every field, compared through the key table, so none is overlooked.
    for (const KeyInfo& key : KeyTable()) {
        // A key carries a member pointer for the kind of field it fills; the others are null and
        // must not be applied to a Settings object.
        if (key.integer) {
            EXPECT_EQ(out.settings.*key.integer, want.*key.integer) << key.text;
        }
        if (key.textField) {
            EXPECT_EQ(out.settings.*key.textField, want.*key.textField) << key.text;
        }
        if (key.list) {
            EXPECT_EQ(out.settings.*key.list, want.*key.list) << key.text;
        }
    }
    // FRA:2 on flags that start at 0 and 0. The flags are not in Settings, so the loop above can't
    // cover them.
    EXPECT_EQ(out.frameTwoEnabled, -1);
    EXPECT_EQ(out.frameThreeEnabled, 0);
    EXPECT_EQ(out.timer3Enabled, std::optional<bool>(true));
    EXPECT_EQ(out.effects.at(0).key, nullptr);
}

// The order matters because the first key found in an item takes it; a moved entry can change
// which field an ambiguous item fills. The fixed positions make a reordering show up here.
TEST(SettingsReader, KeyTableHoldsEveryKeyOnceInTestOrder) {
    auto keys = KeyTable();
    ASSERT_EQ(keys.size(), 117u);
    EXPECT_EQ(keys.front().text, "AUTOCONN:");
    EXPECT_EQ(keys[29].text, "FRA:");
    EXPECT_EQ(keys[42].text, "CONF:");
    EXPECT_EQ(keys.back().text, "COLAPPLY:");
    for (const KeyInfo& a : keys)
        for (const KeyInfo& b : keys)
            if (&a != &b) {
                // If one key text were part of another, the one tested first could take the
                // other's items. A text found in two entries fails too, so this also rules out
                // duplicates.
                EXPECT_EQ(b.text.find(a.text), std::string_view::npos) << a.text << " in " << b.text;
            }
}

// A file that must give exactly one fault, the line it must name, and a piece of its problem text.
struct FaultCase {
    const char* name;
    std::string file;
    int line;
    std::string problemPart;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class FaultCases : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultCases, NamesTheLineAndTheItem) {
    ReadOutcome out = Read(GetParam().file);
    // An ASSERT, because the lines below index the first fault.
    ASSERT_EQ(out.faults.size(), 1u);
    EXPECT_EQ(out.faults[0].line, GetParam().line);
    EXPECT_NE(out.faults[0].problem.find(GetParam().problemPart), std::string::npos)
        << out.faults[0].problem;
    std::string message = DescribeFaults(out.faults);
    EXPECT_NE(message.find("line " + std::to_string(GetParam().line)), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, FaultCases,
    ::testing::Values(
        FaultCase{"NotANumber", "PL:1\r\nPT:abc\r\n", 2, "PT is not a whole number"},
        FaultCase{"OutOfRangeAfterRounding", "PL:32767.5\r\n", 1, "outside -32768 to 32767"},
        FaultCase{"HugeNumber", "PL:99999999999999999999999\r\n", 1, "outside"},
        FaultCase{"EmptyInteger", "x\r\nMOL1X:\r\n", 2, "MOL1X has no value"},
        FaultCase{"ThousandsSeparator", "PL:1'200\r\n", 1, "not a whole number"},
        FaultCase{"Exponent", "PL:1e3\r\n", 1, "not a whole number"},
        FaultCase{"Hexadecimal", "PL:&H10\r\n", 1, "not a whole number"},
        FaultCase{"UnterminatedQuote", "PL:1\r\n\"MOL1D:1-2|3-4\r\nPT:5\r\n", 2, "no closing"},
        // Whatever key the swallowed lines hold, a text key or none at all.
        FaultCase{"UnterminatedQuoteOfAText", "PL:1\r\n\"COLA:FF0000\r\nnotes\r\n", 2, "no closing"},
        FaultCase{"UnterminatedQuoteWithoutAKey", "PL:1\r\n\"notes for the installer\r\n", 2,
                  "no closing"},
        FaultCase{"ConfNotANumber", "CONF:abc\r\n", 1, "CONF is not a whole number"},
        FaultCase{"AfterAQuotedItemOverALineEnd", "\"MOL1D:1-2\r\n|3-4\"\r\nPT:x\r\n", 3,
                  "PT is not a whole number"},
        FaultCase{"AfterAQuotedItemOverTwoLfEnds", "\"MOL1D:1-2\n|3-4\n|5-6\"\nPT:x\n", 4,
                  "PT is not a whole number"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

TEST(SettingsReader, FaultyItemsUpToSixtyCharactersAreShownWhole) {
    struct Case {
        std::size_t length;  // of the whole item
        bool clipped;
    };
    for (const Case c : {Case{59, false}, Case{60, false}, Case{61, true}, Case{200, true}}) {
        // "PT:" takes three characters, so length - 3 letters make an item of exactly the wanted
        // length, and the letters make it a fault.
        const std::string item = "PT:" + std::string(c.length - 3, 'x');
        const std::string message = DescribeFaults(Read(item + "\r\n").faults);
        SCOPED_TRACE(message);
        if (c.clipped) {
            EXPECT_NE(message.find("\"" + item.substr(0, 60) + "...\""), std::string::npos);
            // Finding the first 61 characters would mean that more than the 60 allowed were shown.
            EXPECT_EQ(message.find(item.substr(0, 61)), std::string::npos);
        } else {
            EXPECT_NE(message.find("\"" + item + "\""), std::string::npos);
        }
    }
}

// Text saved as UTF-16 reads as no key at all; it is said so instead.
TEST(SettingsReader, Utf16FilesAreNamedForWhatTheyAre) {
    // Widens each ASCII character to two bytes, the zero byte first for big-endian and last for
    // little-endian. The braces matter: std::string with two characters in parentheses would take
    // the first as a count.
    auto utf16 = [](std::string_view text, bool bigEndian) {
        std::string out;
        for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string text = "AUTOCONN:1\r\nCP:3\r\n";
    struct Case {
        const char* name;
        std::string file;
        const char* kind;  // nullptr: readable
        bool damaged = false;
    };
    // The readable cases with NUL bytes mark the border: one NUL inside a value, or a hundred on
    // each side of an item, must count neither as UTF-16 nor as damage.
    const Case cases[] = {
        {"little-endian with its mark", "\xFF\xFE" + utf16(text, false), "UTF-16 little-endian"},
        {"big-endian with its mark", "\xFE\xFF" + utf16(text, true), "UTF-16 big-endian"},
        {"little-endian without a mark", utf16(text, false),
         "UTF-16 little-endian without a byte-order mark"},
        {"big-endian without a mark", utf16(text, true),
         "UTF-16 big-endian without a byte-order mark"},
        {"plain text", text, nullptr},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text, nullptr},
        {"a NUL inside a value", std::string("PL:1\0" "2\r\nPT:3\r\n", 12), nullptr},
        {"empty", "", nullptr},
        // A power cut during a save leaves a file of NUL bytes only.
        {"only NUL bytes", std::string(4096, '\0'), nullptr, true},
        {"one NUL byte", std::string(1, '\0'), nullptr, true},
        {"NUL bytes around one item", std::string(100, '\0') + "PL:1" + std::string(100, '\0'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome out = Read(c.file);
        EXPECT_EQ(out.damage.empty(), !c.damaged) << out.damage;
        if (c.damaged) {
            EXPECT_EQ(out.damage, "it holds only NUL bytes, as after a power cut; restore it from a copy");
            // Damage and encoding are reported separately, so a file of NUL bytes must not be
            // called UTF-16 too.
            EXPECT_EQ(out.encodingFault, "");
            EXPECT_TRUE(out.effects.empty());
        }
        // The remaining checks are about the encoding message, which readable and damaged files
        // don't have.
        if (!c.kind) {
            EXPECT_EQ(out.encodingFault, "");
            continue;
        }
        EXPECT_NE(out.encodingFault.find(std::string("saved as ") + c.kind + " (\"Unicode\")"),
                  std::string::npos)
            << out.encodingFault;
        EXPECT_NE(out.encodingFault.find("save it again as ANSI or UTF-8"), std::string::npos);
        EXPECT_EQ(out.settings.AUTOCONN, 0);  // nothing was read
        EXPECT_TRUE(out.effects.empty());
    }
}

TEST(SettingsReader, ManyFaultsAreListedTenThenCounted) {
    std::string file;
    for (int i = 0; i < 13; ++i) file += "PL:x\r\n";
    ReadOutcome out = Read(file);
    // All 13 faults are kept; only their description stops after ten, which leaves the "3 more".
    ASSERT_EQ(out.faults.size(), 13u);
    std::string message = DescribeFaults(out.faults);
    EXPECT_NE(message.find("line 10:"), std::string::npos);
    EXPECT_EQ(message.find("line 11:"), std::string::npos);
    EXPECT_NE(message.find("and 3 more"), std::string::npos);
}

TEST(SettingsReader, RandomBytesNeverBreakTheReader) {
    // A fixed seed gives the same 200 files on each run, so a failure can be repeated.
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        std::string file(random() % 4096, '\0');
        for (char& c : file) c = static_cast<char>(random() % 256);
        // Plant key texts now and then so values get converted too.
        if (round % 3 == 0) file.insert(random() % (file.size() + 1), "PL:");
        // The position is taken modulo size + 1, which allows the very end and avoids a division
        // by zero when the file is empty.
        if (round % 5 == 0) file.insert(random() % (file.size() + 1), "\"ALL:");
        ReadOutcome out = Read(file);
        // Lines are counted from 1, whatever bytes the file holds. Beyond that the test asks that
        // reading and describing come to an end without a crash.
        for (const SettingsFault& fault : out.faults) EXPECT_GE(fault.line, 1);
        (void)DescribeFaults(out.faults);
    }
}

}  // namespace
}  // namespace vantrel
