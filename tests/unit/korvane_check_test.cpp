// korvane-check: the findings each kind of mistake produces, the summary, the
// agreement with what Vantrel itself does with the same file, and inputs
// that must not break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "clicks/click_sequence.h"
#include "fixture.h"
#include "settings/reader.h"
#include "tools/korvane-check/check.h"
#include "tools/korvane-check/map.h"
#include "tools/korvane-check/cli.h"

namespace korvane_check {
namespace {

// Short names for the severities keep the rows of the case table readable as line, severity and
// code. Most tests here feed settings text to the checker and compare such triples; the later ones
// run Vantrel's own reader or the simulated program on the same text and demand the same answer.
constexpr Severity E = Severity::Error;
constexpr Severity W = Severity::Warning;
constexpr Severity N = Severity::Note;

using Expected = std::tuple<int, Severity, std::string>;  // line, severity, code

// Keeps the order of the report, so comparing with an expected list checks order and number as
// well as content: an extra finding fails a case just as a missing one does. The messages are left
// out and checked separately.
std::vector<Expected> Found(const Report& report) {
    std::vector<Expected> found;
    for (const Finding& f : report.findings) found.emplace_back(f.line, f.severity, f.code);
    return found;
}

// Lists the findings with their messages for the output of a failed comparison, since the triples
// from Found() do not carry the wording.
std::string Describe(const Report& report) {
    std::string text;
    for (const Finding& f : report.findings)
        text += std::to_string(f.line) + " " + f.code + ": " + f.message + "\n";
    return text;
}

// A complete installation that checks clean: both frames, alarm, idle and
// run colours, a mold and a zone point, two sequences closed with "|".
const std::string kClean =
    "Vantrel settings for press hall 2\r\n"          // 1
    "AUTOCONN:1\r\n"                                  // 2
    "CP:3\r\n"                                        // 3
    "PL:1200,PT:800,FW:4000,FH:3000\r\n"              // 4
    "FRA:3\r\n"                                       // 5
    "PL2:9000,PT2:800,FW2:3000,FH2:2000\r\n"          // 6
    "PL3:9000,PT3:4000,FW3:3000,FH3:2000\r\n"         // 7
    "COLA:FF0000\r\n"                                 // 8
    "COLI:FFFF00\r\n"                                 // 9
    "COLR:00FF00\r\n"                                 // 10
    "MOL1X:640,MOL1Y:480\r\n"                         // 11
    "ZON1X:700,ZON1Y:480\r\n"                         // 12
    "\"MOL1D:100-200|300-400|\"\r\n"                  // 13
    "ALL:10-20|\r\n"                                  // 14
    "CONF:102\r\n";                                   // 15

// Changes the first occurrence only. A text that is not found counts as a failure, so that editing
// kClean cannot quietly turn a case into a check of the unchanged file.
std::string Replace(std::string file, const std::string& what, const std::string& with) {
    const std::size_t at = file.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) file.replace(at, what.size(), with);
    return file;
}

std::string Appended(const std::string& line) { return kClean + line + "\r\n"; }  // line 16

// The clean file as Notepad's "Unicode" saves it, or without the mark.
std::string Utf16(const std::string& text, bool bigEndian, bool mark) {
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    // Puts a zero byte beside each character, which is right for ASCII text only: "A" becomes 00
    // 41 big-endian and 41 00 little-endian. The braces build a string of exactly two characters,
    // so the zero byte is kept and does not end the string.
    for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
}

// A value whose last character shows where a clip would cut it.
const std::string kSixtyCharacters = std::string(59, 'F') + "x";
// Must stay below kSixtyCharacters: constants in one source file are initialised from top to
// bottom, and this one is built from the other. If the message were clipped, the final "x" would
// be missing and the search would fail.
const std::string kSixtyCharactersQuoted = "COLA value \"" + kSixtyCharacters + "\" can never";

// One row of the table: a settings file and everything the checker should find in it. The name
// also becomes part of the test's name, so it must be unique and made of letters and digits.
struct SampleCase {
    const char* name;
    std::string file;
    // In the order of the report, since the comparison with Found() is exact. An empty list means
    // that the file must check clean.
    std::vector<Expected> findings;
    // A plain pointer that owns nothing, so the text must live as long as the tests. Literals do,
    // and so does kSixtyCharactersQuoted, which one row passes through c_str().
    const char* messagePart = "";  // in the first finding, when given
};

// Lets GoogleTest show a failing row by its name; without it the parameter would be printed as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const SampleCase& c) { return os << c.name; }

class SampleFiles : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleFiles, GiveTheirFindings) {
    const SampleCase& c = GetParam();
    const Report report = CheckWithClicks("korvane.ini", c.file);
    EXPECT_EQ(Found(report), c.findings) << Describe(report);
    // The comparison above does not end the test when it fails, so an empty report must be ruled
    // out before its first finding is read.
    if (*c.messagePart && !report.findings.empty()) {
        EXPECT_NE(report.findings[0].message.find(c.messagePart), std::string::npos)
            << report.findings[0].message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    KorvaneCheck, SampleFiles,
    ::testing::Values(
        SampleCase{"Clean", kClean, {}},
        // Errors: what stops the start-up.
        SampleCase{"NotANumber", Appended("PT:abc"),
                   {{4, W, "duplicate-key"}, {16, E, "fault"}}},
        SampleCase{"OutOfRange", Replace(kClean, "FW:4000", "FW:40000"),
                   {{4, E, "fault"}},
                   "\"FW:40000\": FW is outside -32768 to 32767"},
        SampleCase{"EmptyInteger", Replace(kClean, "CONF:102", "CONF:"), {{15, E, "fault"}}},
        SampleCase{"UnclosedQuote", Appended("\"COLM:00FF00"), {{16, E, "fault"}}},
        // Colours that never equal a colour key.
        SampleCase{"ColourWithBlank", Replace(kClean, "COLA:FF0000", "COLA: FF0000"),
                   {{8, W, "colour-value"}}, "it has a blank"},
        SampleCase{"ColourInLowerCase", Replace(kClean, "COLA:FF0000", "COLA:ff0000"),
                   {{8, W, "colour-value"}}, "lower-case"},
        SampleCase{"ColourTooShort", Replace(kClean, "COLI:FFFF00", "COLI:FFFF0"),
                   {{9, W, "colour-value"}}, "5 characters"},
        SampleCase{"ColourEmpty", Replace(kClean, "COLR:00FF00", "COLR:"),
                   {{10, W, "colour-value"}}, "empty"},
        // A value of 60 characters is quoted whole, as Vantrel's own messages show an item.
        SampleCase{"SixtyCharacterValueQuotedWhole",
                   Replace(kClean, "COLA:FF0000", "COLA:" + kSixtyCharacters),
                   {{8, W, "colour-value"}}, kSixtyCharactersQuoted.c_str()},
        SampleCase{"ColourNotHex", Replace(kClean, "COLR:00FF00", "COLR:00GG00"),
                   {{10, W, "colour-value"}}, "no hexadecimal digit"},
        // Click sequences.
        SampleCase{"SequenceWithoutClosingBar",
                   Replace(kClean, "\"MOL1D:100-200|300-400|\"", "\"MOL1D:100-200|300-400\""),
                   {{13, W, "sequence-last-item"}}, "\"300-400\" is never clicked"},
        SampleCase{"OneItemClicksNothing", Replace(kClean, "ALL:10-20|", "ALL:10-20"),
                   {{14, W, "sequence-last-item"}}, "clicks 0 of its 1 items"},
        SampleCase{"SkippedItems", Replace(kClean, "ALL:10-20|", "ALL:10-20||abc|5-x|99999-1|-5-6|"),
                   {{14, W, "sequence-item-skipped"},
                    {14, W, "sequence-item-skipped"},
                    {14, W, "sequence-item-skipped"},
                    {14, W, "sequence-item-skipped"},
                    {14, W, "sequence-item-skipped"}},
                   "item 2 \"\" is skipped"},
        SampleCase{"ThreePartsAreAPoint", Replace(kClean, "ALL:10-20|", "ALL:10-20-30|"), {}},
        // Watch points and their colours.
        SampleCase{"PointNotConfiguredWithItsColourGiven", Appended("MOL2X:1,MOL2Y:0"),
                   {{16, W, "point-not-configured"}}, "mold point M2"},
        SampleCase{"ColourWithoutItsPoint", Appended("COLM:00FF00"),
                   {{16, W, "colour-without-point"}}, "resume point"},
        SampleCase{"IdleColourWithoutZonePoints", Replace(kClean, "ZON1X:700,ZON1Y:480", "ZON1X:1"),
                   {{9, W, "colour-without-point"},
                    {10, W, "colour-without-point"},
                    {12, W, "point-not-configured"}}},
        SampleCase{"PointWithoutItsColour", Appended("COLMX:500,COLMY:500"),
                   {{16, W, "point-without-colour"}}, "COLM is not given"},
        SampleCase{"AlarmColourMissing", Replace(kClean, "COLA:FF0000", "comment"),
                   {{11, W, "point-without-colour"}}, "mold point M1 (640, 480)"},
        // Keys given twice.
        SampleCase{"LastOneWins", Appended("PT:900"), {{4, W, "duplicate-key"}}, "line 16"},
        SampleCase{"FrameItemsAddUp", Appended("FRA:1"),
                   {{16, W, "duplicate-key"}},
                   "frame two is not in use and frame three is in use"},
        // Items that look like keys but are none, and items with two keys.
        SampleCase{"BlankBeforeColon", Appended("COLA :FF0000"), {{16, W, "not-a-key"}},
                   "blank stands before the colon"},
        SampleCase{"LowerCaseKey", Appended("cola:"), {{16, W, "not-a-key"}}, "upper case"},
        SampleCase{"MisspeltKey", Appended("MOLX1:"), {{16, W, "not-a-key"}}, "MOL1X:"},
        SampleCase{"KeyWithoutColon", Appended("COLM 00FF00"), {{16, W, "not-a-key"}},
                   "no colon"},
        SampleCase{"KeyWithEquals", Appended("PT=800"), {{16, W, "not-a-key"}}},
        SampleCase{"CommentsAreNoKeys",
                   Appended("notes for the installer: call the hall before changes"), {}},
        SampleCase{"TwoKeyTexts", Replace(kClean, "COLA:FF0000", "COLA:FF0000 MOL1X:5"),
                   {{8, W, "colour-value"}, {8, W, "two-keys"}}},
        // Frames.
        SampleCase{"FrameWithBlank", Replace(kClean, "FRA:3", "FRA: 3"), {{5, W, "frame-value"}},
                   "blank"},
        SampleCase{"FrameWithLeadingZero", Replace(kClean, "FRA:3", "FRA:03"),
                   {{5, W, "frame-value"}}},
        // The port.
        SampleCase{"PortNoNumber", Replace(kClean, "CP:3", "CP:COM3"), {{3, W, "port-number"}},
                   "\"Cannot open the serial port: CP \"COM3\" in korvane.ini is not a port number\""},
        SampleCase{"PortAsComName", Replace(kClean, "CP:3", "CP:COM3"), {{3, W, "port-number"}},
                   "; write CP:3"},
        SampleCase{"PortAsComNameWithBlank", Replace(kClean, "CP:3", "CP:COM 12"),
                   {{3, W, "port-number"}}, "; write CP:12"},
        SampleCase{"PortZero", Replace(kClean, "CP:3", "CP:0"), {{3, W, "port-number"}}},
        SampleCase{"PortMissing", Replace(kClean, "CP:3\r\n", ""), {{2, W, "port-number"}}},
        SampleCase{"AutoconnZero", Replace(kClean, "AUTOCONN:1", "AUTOCONN:0"),
                   {{2, W, "autoconn"}}, "never opens the serial port"},
        SampleCase{"AutoconnMissing", Replace(kClean, "AUTOCONN:1\r\n", ""), {{0, W, "autoconn"}}},
        // Overlays over watch points, in twips at 15 a pixel: frmCustom at
        // 600, 467, 100 x 100 pixels covers M1 (640, 480) but not Z1 (700, 480).
        SampleCase{"OverlayCoversPoint", Appended("SSFRAX:9000,SSFRAY:7000,SSFRAW:1500,SSFRAH:1500"),
                   {{16, W, "overlay-covers-point"}}, "covers mold point M1 (640, 480)"},
        SampleCase{"PopupAtItsDefaultPlaceCoversPoint", Appended("ZON2X:10,ZON2Y:10"),
                   {{0, W, "overlay-covers-point"}}, "frmPopup"},
        // Press overlays 100 x 100 pixels: frmPress2 starts 50 pixels into frmPress1.
        SampleCase{"PassThroughOverlaysOverlap",
                   Appended("PRESSCLKW:1500,PRESSCLKH:1500,PRESSCLK1X:15000,PRESSCLK1Y:15000,"
                            "PRESSCLK2X:15750,PRESSCLK2Y:15000,PRESSCLK3X:30000,PRESSCLK3Y:15000"),
                   {{16, W, "overlays-overlap"}}, "frmPress1 and frmPress2 overlap"},
        SampleCase{"PressOverlaysPassTheClickBackAndForth",
                   Appended("PRESSCLKW:1500,PRESSCLKH:1500,PRESSCLK1X:15000,PRESSCLK1Y:15000,"
                            "PRESSCLK2X:15750,PRESSCLK2Y:15000,PRESSCLK3X:30000,PRESSCLK3Y:15000"),
                   {{16, W, "overlays-overlap"}}, "until Vantrel cuts the chain"},
        // frmPress2 begins where frmPress1 ends, frmPress3 right below it: they touch, no more.
        SampleCase{"TouchingOverlaysDoNotOverlap",
                   Appended("PRESSCLKW:1500,PRESSCLKH:1500,PRESSCLK1X:15000,PRESSCLK1Y:15000,"
                            "PRESSCLK2X:16500,PRESSCLK2Y:15000,PRESSCLK3X:15000,PRESSCLK3Y:16500"),
                   {}},
        // The same, frmPress2 ending where frmPress1 begins and frmPress3 right above it.
        SampleCase{"TouchingOverlaysLeftAndAboveDoNotOverlap",
                   Appended("PRESSCLKW:1500,PRESSCLKH:1500,PRESSCLK1X:16500,PRESSCLK1Y:16500,"
                            "PRESSCLK2X:15000,PRESSCLK2Y:16500,PRESSCLK3X:16500,PRESSCLK3Y:15000"),
                   {}},
        SampleCase{"AddOnOverAPressOverlay",
                   Appended("PRESSCLKW:1500,PRESSCLKH:1500,PRESSCLK1X:15000,PRESSCLK1Y:15000,"
                            "PRESSCLK2X:18000,PRESSCLK2Y:15000,PRESSCLK3X:21000,PRESSCLK3Y:15000,"
                            "ADDONLOX:15000,ADDONLOY:15000,ADDONLOW:1500,ADDONLOH:1500"),
                   {{16, W, "overlays-overlap"}}, "before the host application receives it"},
        // Click points and the overlays (frmMain 80..345 x 53..252 pixels at 96 DPI,
        // frmTwo 600..799 x 53..186): code "10" moves frmMain to the top edge,
        // a mold sequence to the top-left corner, and neither moves frmTwo.
        SampleCase{"ClickPointOnAnOverlayTheActionLeaves", Appended("STRX:650,STRY:100"),
                   {{16, W, "click-on-overlay"}}, "lies on frmTwo"},
        SampleCase{"ClickPointWhereTheActionMovesTheOverlay", Appended("STRX:100,STRY:10"),
                   {{16, W, "click-on-overlay"}}, "where the action has moved it"},
        SampleCase{"ClickPointThatTheMoveClears", Appended("STRX:200,STRY:240"), {}},
        SampleCase{"SequencePointInTheTopLeftCorner",
                   Replace(kClean, "\"MOL1D:100-200|300-400|\"", "\"MOL1D:10-10|300-400|\""),
                   {{13, W, "click-on-overlay"}}, "MOL1D (code \"21\"): click 1"},
        // Encoding.
        SampleCase{"Utf8Mark", "\xEF\xBB\xBF" + kClean, {{1, N, "utf8-mark"}}, "Vantrel skips it"},
        SampleCase{"Utf16LittleEndian", Utf16(kClean, false, true), {{1, E, "encoding"}},
                   "Cannot open korvane.ini: the file is saved as UTF-16 little-endian"},
        SampleCase{"Utf16BigEndian", Utf16(kClean, true, true), {{1, E, "encoding"}},
                   "UTF-16 big-endian (\"Unicode\")"},
        SampleCase{"Utf16WithoutMark", Utf16(kClean, false, false), {{1, E, "encoding"}},
                   "without a byte-order mark"},
        SampleCase{"OnlyNulBytes", std::string(4096, '\0'), {{1, E, "damaged"}},
                   "Vantrel shows \"korvane.ini is damaged: it holds only NUL bytes, as after a power "
                   "cut; restore it from a copy\" and ends"},
        SampleCase{"NulBytesAmongTheItems",
                   Replace(kClean, "CP:3\r\n", std::string("CP:3\r\n\0\0\r\n", 10)), {}},
        // Informational.
        SampleCase{"KeyWithoutEffect", Appended("CX:5"), {{16, N, "without-effect"}}},
        SampleCase{"CalibrationCoversEveryPoint", Replace(kClean, "CONF:102", "CONF:101"),
                   {{15, N, "calibration-covers-points"}}}),
    [](const ::testing::TestParamInfo<SampleCase>& p) { return std::string(p.param.name); });

TEST(KorvaneCheck, TheTwelveLineWorkedExampleLacksOnlyItsClosingBar) {
    const std::string file =
        "notes for the installer\r\nAUTOCONN:1\r\nCP:3\r\nPL:1200,PT:800\r\nFW:4000\r\nFH:3000\r\n"
        "FRA:2\r\nCOLA:FF0000\r\nMOL1X:640\r\nMOL1Y:480\r\nMOL1D:100-200|300-400\r\nCONF:102\r\n";
    const Report report = Check("korvane.ini", file);
    EXPECT_EQ(Found(report), (std::vector<Expected>{{11, W, "sequence-last-item"}}))
        << Describe(report);
    EXPECT_EQ(ExitCode(report), 1);

    const Summary& s = report.summary;
    EXPECT_TRUE(s.starts);
    EXPECT_EQ(s.autoconn, 1);
    EXPECT_EQ(s.port, std::optional<int>(3));
    EXPECT_EQ(s.conf, 102);
    EXPECT_EQ(s.alpha, 10);
    // FRA:2 brings frame two into use alone, whereas the FRA:3 in kClean brings in both.
    EXPECT_TRUE(s.frameTwo);
    EXPECT_FALSE(s.frameThree);
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0].name, "mold point M1");
    EXPECT_EQ(s.points[0].at, (Pixel{640, 480}));
    ASSERT_EQ(s.points[0].colours.size(), 1u);
    EXPECT_EQ(s.points[0].colours[0].key, "COLA");
    EXPECT_EQ(s.points[0].colours[0].value, std::optional<std::string>("FF0000"));
    ASSERT_EQ(s.sequences.size(), 1u);
    EXPECT_EQ(s.sequences[0].key, "MOL1D");
    // Of "100-200|300-400" just the first item is a click. The second goes to unclicked as it was
    // written, so the summary can show what was left out.
    EXPECT_EQ(s.sequences[0].clicks, (std::vector<Pixel>{{100, 200}}));
    EXPECT_EQ(s.sequences[0].unclicked, std::optional<std::string>("300-400"));

    const std::string text = FormatText(report);
    // rfind with position 0 asks whether the text begins with this phrase. The findings are
    // therefore printed ahead of the summary, each opening with file, line and severity.
    EXPECT_EQ(text.rfind("korvane.ini:11: warning: MOL1D: the last item \"300-400\"", 0), 0u) << text;
    EXPECT_NE(text.find("mold point M1 (640, 480): alarm COLA \"FF0000\""), std::string::npos) << text;
    EXPECT_NE(text.find("MOL1D, code \"21\", clicks (100, 200); last item \"300-400\" not clicked"),
              std::string::npos)
        << text;
}

// Holds the sample file in the documentation to the checker's own rules. The two counts at the end
// belong to that file and must be changed with it when a point or a sequence is added or removed.
TEST(KorvaneCheck, TheSampleSettingsFileChecksClean) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/docs/korvane.sample.ini", std::ios::binary);
    // Without this a missing file would be checked as empty text and fail further down for a
    // misleading reason.
    ASSERT_TRUE(in.good());
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of reading the file.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Report report = Check("korvane.sample.ini", file);
    EXPECT_EQ(Found(report), std::vector<Expected>{}) << Describe(report);
    EXPECT_EQ(report.summary.points.size(), 13u);
    EXPECT_EQ(report.summary.sequences.size(), 7u);
}

// The exit code is 0 for a clean file or notes alone, 1 when the worst finding is a warning, and 2
// for an error or a file that cannot be opened. In the fourth call "cola:" is a warning and "PT:x"
// an error, and the error decides.
TEST(KorvaneCheck, ExitCodeFollowsTheWorstFinding) {
    EXPECT_EQ(ExitCode(Check("k.ini", kClean)), 0);
    EXPECT_EQ(ExitCode(Check("k.ini", Appended("CX:5"))), 0);  // a note alone
    EXPECT_EQ(ExitCode(Check("k.ini", Appended("cola:"))), 1);
    EXPECT_EQ(ExitCode(Check("k.ini", Appended("cola:\r\nPT:x"))), 2);
    EXPECT_EQ(ExitCode(CannotOpen("k.ini", "No such file or directory")), 2);
}

// A long broken list must not flood the report. Of 25 bad items the first 10 get a finding each
// and an eleventh finding counts the other 15, which makes 11 in all.
TEST(KorvaneCheck, SkippedItemsAreCappedWithACount) {
    std::string list = "ALL:";
    for (int i = 0; i < 25; ++i) list += "x|";
    const Report report = Check("k.ini", Replace(kClean, "ALL:10-20|", list));
    std::size_t skipped = 0;
    for (const Finding& f : report.findings) skipped += f.code == "sequence-item-skipped";
    EXPECT_EQ(skipped, 11u);
    // Reads the last finding, so the count has to come after the single items, and nothing on the
    // lines behind the sequence may be reported.
    EXPECT_NE(report.findings.back().message.find("15 more items are skipped"), std::string::npos)
        << Describe(report);
    ASSERT_EQ(report.summary.sequences.front().key, "ALL");
    // The summary keeps the full number; the limit applies to the findings alone.
    EXPECT_EQ(report.summary.sequences.front().skipped, 25u);
}

// ---- The same reader as Vantrel: its faults, its words, its clicks. ----

// Random files of key texts, near-keys, values and separators.
std::string RandomSettingsFile(std::mt19937& random) {
    // Real keys stand beside near misses such as "cola:", "COLA :" and "MOLX1:", and quotes,
    // commas and all three kinds of line ending are separate pieces, so random joins give open
    // quotes, empty values and keys in the middle of an item.
    static const char* const pieces[] = {
        "PT:", "PL:", "COLA:", "COLM:", "FRA:", "CONF:", "ALL:", "MOL1D:", "MOL1X:", "CP:",
        "AUTOCONN:", "cola:", "COLA :", "MOLX1:", "12", "-7", "2.5", "99999", "abc", "FF0000",
        "ff0000", " ", "\t", "|", "-", ",", "\r\n", "\n", "\r", "\"", "x", "",  "1-2|3-4",
    };
    // Both ends of the range can be drawn, so the upper one has to be the last index, not the
    // number of pieces.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    std::string file;
    // The length is drawn once, when the loop starts. It counts pieces, not characters, and 0
    // gives an empty file, which has to be handled too.
    for (int i = length(random); i > 0; --i) file += pieces[pick(random)];
    return file;
}

TEST(KorvaneCheck, ErrorsAreExactlyTheReadersFaultsInVantrelsWords) {
    // The fixed seed repeats the same files on each run with the same standard library, so a
    // failure can be reproduced. The failing file is printed as well.
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        const std::string file = RandomSettingsFile(random);
        const vantrel::ReadOutcome read = vantrel::ReadSettings(file, vantrel::Settings{}, 0, 0);
        const Report report = Check("korvane.ini", file);
        // Points into report.findings, which stays alive and unchanged until the end of the round.
        std::vector<const Finding*> errors;
        for (const Finding& f : report.findings)
            if (f.severity == E) errors.push_back(&f);
        // Equal numbers together with the search below tie the two lists to each other: the search
        // shows that no fault is missing from the report, and the count shows that the report adds
        // none.
        ASSERT_EQ(errors.size(), read.faults.size()) << file;
        EXPECT_EQ(report.summary.starts, read.faults.empty());
        // Every fault line of Vantrel's message is one error, location aside.
        for (const vantrel::SettingsFault& fault : read.faults) {
            // Describes one fault at a time, which gives a single line of the form "line N: text"
            // with a line break. The comparison rebuilds that line from the finding, so the
            // wording must agree to the letter.
            const std::string vantrelLine = vantrel::DescribeFaults({fault});
            const bool found = std::any_of(errors.begin(), errors.end(), [&](const Finding* f) {
                return f->line == fault.line &&
                       "line " + std::to_string(f->line) + ": " + f->message + "\n" == vantrelLine;
            });
            EXPECT_TRUE(found) << vantrelLine << " in\n" << Describe(report);
        }
    }
}

// The checker reads click items with ReadClickItem and Vantrel with ParseClickItem. Were the two
// to differ, the checker would promise clicks that Vantrel does not make, so both get the same
// items and must agree on acceptance and on the point.
TEST(KorvaneCheck, ClickItemsReadAsTheClickSequenceReadsThem) {
    // Chosen for the edges: signs, blanks, fractions, a third part, and values at and beyond the
    // 16-bit limits. The last one has a NUL inside and therefore needs its length, 4, spelled out.
    std::vector<std::string> items = {"100-200", "10-20-30", " 5 - 6 ", "2.5-3.5", "-5-6", "5--6",
                                      "abc",     "5-x",      "x-5",     "99999-1", "1-99999",
                                      "",        "-",        "32767-32767", "-32768-1", "+4-+5",
                                      std::string("1\0-2", 4)};
    std::mt19937 random(7);
    const char alphabet[] = "0123456789-+. x|";
    // sizeof counts the NUL that ends the literal: 16 characters make 17, so the last usable index
    // is 15, which is sizeof minus 2.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 2000; ++i) {
        std::string item;
        for (int n = length(random); n > 0; --n) item += alphabet[pick(random)];
        items.push_back(item);
    }
    for (const std::string& item : items) {
        const ClickItem mine = ReadClickItem(item);
        const auto vantrels = vantrel::ParseClickItem(item);
        // Has to end the test on a mismatch, because the lines below read mine.point after asking
        // only whether Vantrel's reader returned a point.
        ASSERT_EQ(mine.point.has_value(), vantrels.has_value()) << '"' << item << '"';
        if (vantrels) {
            EXPECT_EQ(mine.point->x, vantrels->x) << item;
            EXPECT_EQ(mine.point->y, vantrels->y) << item;
        } else {
            // A refused item must come with a reason, since the user is told why it is skipped.
            EXPECT_FALSE(mine.problem.empty()) << item;
        }
    }
}

// Starts the simulated Vantrel and the checker on the same text, so that the checker's words are
// measured against what the program shows and does.
class KorvaneCheckAgainstVantrel : public VantrelTest {};

TEST_F(KorvaneCheckAgainstVantrel, StartUpShowsEveryErrorTheCheckerReports) {
    const std::string file = "PT:abc\r\nCOLA:FF0000\r\nFW:40000\r\n,CONF:\r\n\"ALL:1-2|";
    start(file);
    ASSERT_TRUE(sim.ended());
    // All the faults have to share one message box, and the assertion guards the access to its
    // first entry below.
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    const std::string& box = sim.messageBoxes()[0].text;
    EXPECT_EQ(box.rfind("korvane.ini has faults, so Vantrel cannot start:\n", 0), 0u) << box;
    const Report report = Check("korvane.ini", file);
    std::size_t errors = 0;
    for (const Finding& f : report.findings) {
        if (f.severity != E) continue;
        ++errors;
        // Rebuilds the line as the box prints it, number and line break included, so a finding
        // with the right words but the wrong line does not match.
        const std::string line = "line " + std::to_string(f.line) + ": " + f.message + "\n";
        EXPECT_NE(box.find(line), std::string::npos) << line << "not in\n" << box;
    }
    // Without the count the loop would also pass if the checker reported no error at all.
    EXPECT_EQ(errors, 4u) << Describe(report);
}

TEST_F(KorvaneCheckAgainstVantrel, PortWarningQuotesWhatVantrelShows) {
    // AUTOCONN:1 makes Vantrel try the port at start-up, which is what brings up the box that the
    // warning quotes.
    const std::string file = "AUTOCONN:1\r\nCP:COM3\r\n";
    start(file);
    ASSERT_EQ(sim.messageBoxes().size(), 1u);
    const Report report = Check("korvane.ini", file);
    ASSERT_EQ(Found(report), (std::vector<Expected>{{2, W, "port-number"}})) << Describe(report);
    // Searches for the text of the real box, put in quotes, and not for a copy of it written here.
    // If either side changes its wording, the test fails.
    EXPECT_NE(report.findings[0].message.find("\"" + sim.messageBoxes()[0].text + "\""),
              std::string::npos)
        << report.findings[0].message;
}

TEST_F(KorvaneCheckAgainstVantrel, SummaryClicksAreTheClicksVantrelMakes) {
    // Three of the five items are clicked: 10-20, then 30-40-50 as the point 30, 40, then 600-700.
    // "bad" is skipped, and 7-8 is not clicked because no bar closes the sequence.
    const std::string file = "AUTOCONN:0\r\n\"MOL2D:10-20|bad|30-40-50|600-700|7-8\"\r\n";
    start(file);
    // The 2 selects the sequence of MOL2D, the one this file gives.
    sim.deliver([&] { vantrel::RunMoldSequence(v, 2); });
    std::vector<Pixel> clicked;
    // Taking just the events whose flags are 2 yields one point for each click, in the order they
    // were made, which is the form the summary uses.
    for (const auto& event : sim.buttonEvents())
        if (event.flags == 2) clicked.push_back({event.x, event.y});

    const Report report = Check("korvane.ini", file);
    ASSERT_EQ(report.summary.sequences.size(), 1u);
    EXPECT_EQ(report.summary.sequences[0].clicks, clicked);
    EXPECT_EQ(clicked.size(), 3u);
    EXPECT_EQ(report.summary.sequences[0].skipped, 1u);
}

// ---- Inputs that must not break it. ----

bool ValidUtf8WithoutControls(const std::string& text) {
    // The step is at the end of the body, because a character takes one to four bytes and its
    // length is known only after its first byte has been read.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two
        // bytes; 0xE2 shifted by 4 is 14, so three. A byte that cannot begin a character gives 0
        // and is refused on the next line, as is a character cut off by the end of the text.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        // Line breaks are the one control character below 0x20 that is let through.
        if (n == 1 && b < 0x20 && b != '\n') return false;
        // The bytes that follow must all begin with the bits 10, so that shifting them right by 6
        // leaves 2.
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

// A small JSON syntax check: the output must parse for scripts.
struct JsonParser {
    // Refers to the caller's text without copying it, so that text must outlive the parser.
    const std::string& s;
    // The position shared by all methods. Each one moves it past what it has accepted; after a
    // failure it may stand anywhere, except that Literal leaves it untouched.
    std::size_t i = 0;
    // Accepts spaces and line breaks only, so a tab or a carriage return between values makes the
    // text invalid here.
    void Blank() { while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i; }
    // Moves on only after a full match, which lets Value try one word after another and then a
    // number from the same position.
    bool Literal(const char* word) {
        const std::string w(word);
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    bool String() {
        if (i >= s.size() || s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Steps past the closing quote and then returns true, so the caller continues behind
            // the string.
            if (c == '"') return ++i, true;
            // A raw control character inside a string is not valid JSON; it has to be written as
            // an escape.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i >= s.size()) return false;
                if (s[i] == 'u') {
                    // Stops on the fourth digit and not behind it, because the enclosing loop
                    // takes the next step itself.
                    for (int k = 0; k < 4; ++k)
                        if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])))
                            return false;
                } else if (std::string("\"\\/bfnrt").find(s[i]) == std::string::npos) {
                    return false;
                }
            }
        }
        // The text ended before a closing quote was found.
        return false;
    }
    // Takes whole numbers with an optional minus sign. In "1.5" it stops at the point, and the
    // text then fails because neither a comma nor a closing bracket follows. The last test refuses
    // a lone "-".
    bool Number() {
        const std::size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i > start && std::isdigit(static_cast<unsigned char>(s[i - 1]));
    }
    // Skips blanks on both sides of the value, so that Members finds a comma or a closing bracket
    // right at the position. The first character decides the kind, and nested values come back
    // here through Members.
    bool Value() {
        Blank();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{') ok = Members('}', true);
        else if (s[i] == '[') ok = Members(']', false);
        else if (s[i] == '"') ok = String();
        else ok = Literal("true") || Literal("false") || Literal("null") || Number();
        Blank();
        return ok;
    }
    // Serves objects and arrays alike; an object differs just in the name and colon before each
    // value. The position must be on the opening bracket when it is called.
    bool Members(char close, bool object) {
        ++i;
        Blank();
        // An empty object or array has to be accepted here, since the loop below insists on at
        // least one value.
        if (i < s.size() && s[i] == close) return ++i, true;
        while (true) {
            Blank();
            if (object) {
                if (!String()) return false;
                Blank();
                if (i >= s.size() || s[i++] != ':') return false;
            }
            if (!Value()) return false;
            // After a comma the loop demands another member, so "[1,]" is refused: the closing
            // bracket is no value.
            if (i < s.size() && s[i] == ',') { ++i; continue; }
            if (i < s.size() && s[i] == close) return ++i, true;
            return false;
        }
    }
};

bool ValidJson(const std::string& text) {
    JsonParser parser{text};
    // The whole text must be used up, or a valid value with something behind it, such as "{}x",
    // would pass. Value has to run first because it moves the position that is compared.
    return parser.Value() && parser.i == text.size();
}

// Checks what must hold for the output whatever the file contains: text output of printable ASCII
// and line breaks alone, and JSON that is valid UTF-8 and can be parsed. It does not look at which
// findings there are.
void ExpectSoundOutput(const std::string& file) {
    const Report report = Check("korvane.ini", file);
    const std::string text = FormatText(report);
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        // A failed assertion leaves this function but not the test that called it, so the
        // remaining inputs are still tried.
        ASSERT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7F)) << "byte " << int(b) << " in text output";
    }
    const std::string json = FormatJson(report);
    EXPECT_TRUE(ValidUtf8WithoutControls(json));
    // Shows at most 2000 characters on failure, because the inputs here can be a megabyte long.
    EXPECT_TRUE(ValidJson(json)) << json.substr(0, 2000);
}

TEST(KorvaneCheckInput, RandomBytes) {
    std::mt19937 random(99);
    // Drawn as int and converted afterwards, because the standard does not allow character types
    // for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> size(0, 4096);
    for (int round = 0; round < 200; ++round) {
        std::string file;
        for (int n = size(random); n > 0; --n) file += static_cast<char>(byte(random));
        ExpectSoundOutput(file);
        // The same bytes are tried as a colour value and inside a quoted sequence that they may
        // never close, since loose bytes alone would seldom form a key.
        ExpectSoundOutput("COLA:" + file);
        ExpectSoundOutput("\"ALL:" + file);
    }
}

TEST(KorvaneCheckInput, RandomSettingsLikeFiles) {
    std::mt19937 random(5);
    // Random bytes rarely contain a key; these files are built from keys and separators and so
    // reach the rules for single settings more often.
    for (int round = 0; round < 300; ++round) ExpectSoundOutput(RandomSettingsFile(random));
}

TEST(KorvaneCheckInput, MegabyteLines) {
    // 2 to the power of 20, or 1048576 characters. The inputs put that length in turn into an item
    // without a key, a colour, a number, a near-key and a sequence.
    const std::size_t mega = 1 << 20;
    ExpectSoundOutput(std::string(mega, 'A'));
    ExpectSoundOutput("COLA:" + std::string(mega, 'F'));
    ExpectSoundOutput("PT:" + std::string(mega, '7'));
    ExpectSoundOutput(std::string(mega, 'M') + ":");
    std::string sequence = "ALL:";
    while (sequence.size() < mega) sequence += "12-34|x|";
    ExpectSoundOutput(sequence);
    const Report report = Check("k.ini", sequence);
    ASSERT_EQ(report.summary.sequences.size(), 1u);
    // Each repeat of "12-34|x|" is 8 characters with one click and one skipped item. Filling a
    // megabyte takes 131072 repeats, so the clicks must number well over 100000: the limit on
    // findings must not shorten the summary.
    EXPECT_GT(report.summary.sequences[0].clicks.size(), 100000u);
    // Quoted values are clipped in messages, not copied whole.
    for (const Finding& f : Check("k.ini", "COLA:" + std::string(mega, 'F')).findings)
        EXPECT_LT(f.message.size(), 1000u) << f.code;
}

TEST(KorvaneCheckInput, NulBytesAreShownNotSwallowed) {
    // The literal is split after \0 because an octal escape takes up to three digits: written in
    // one piece, it would swallow two of the zeros that belong to the value. The other items
    // supply the point, the port and AUTOCONN, so that the colour is the one thing to report.
    const char bytes[] = "COLA:FF\0" "000\r\nMOL1X:500,MOL1Y:500\r\nAUTOCONN:1\r\nCP:1\r\n";
    // The length comes from the array, which keeps the NUL in the middle and drops the one that
    // ends the literal.
    const std::string file(bytes, sizeof bytes - 1);
    ExpectSoundOutput(file);
    const Report report = Check("korvane.ini", file);
    ASSERT_EQ(Found(report), (std::vector<Expected>{{1, W, "colour-value"}})) << Describe(report);
    EXPECT_NE(FormatText(report).find("\"FF\\x00000\""), std::string::npos) << FormatText(report);
    EXPECT_NE(FormatJson(report).find("\"FF\\u0000000\""), std::string::npos);
}

// ---- The command line. ----

class KorvaneCheckCommandLine : public ::testing::Test {
protected:
    // Removes the folder that each test gets for itself. The form with an error code does not
    // throw when a file cannot be removed; an exception leaving a destructor would end the whole
    // test program.
    ~KorvaneCheckCommandLine() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned. Binary mode keeps line ends and NUL bytes as given.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    // Empties both texts first, so that what a test reads afterwards comes from this run alone.
    int Run(std::vector<std::string> args) {
        out.clear();
        err.clear();
        return RunCommandLine(args, out, err);
    }
    // Borrows the fixture's helper for a working folder without deriving from it, as the command
    // line needs files but no simulated desktop.
    std::filesystem::path dir = VantrelTest::MakeWorkDir();
    std::string out, err;
};

TEST_F(KorvaneCheckCommandLine, ChecksTheNamedFile) {
    const std::string path = Write("site.ini", Appended("cola:"));
    EXPECT_EQ(Run({path}), 1);
    // The location starts with the path just as it was passed in, not with a fixed file name.
    EXPECT_EQ(out.rfind(path + ":16: warning: \"cola:\" is no setting", 0), 0u) << out;
    EXPECT_NE(out.find("0 errors, 1 warning, 0 notes\n"), std::string::npos) << out;
    EXPECT_EQ(err, "");
}

TEST_F(KorvaneCheckCommandLine, JsonForScripts) {
    const std::string path = Write("korvane.ini", Appended("PT:x"));
    // The second PT also brings a duplicate-key warning, but the error sets the exit code. The
    // finding is searched for within the output instead of being expected first.
    EXPECT_EQ(Run({"--json", path}), 2);
    EXPECT_TRUE(ValidJson(out)) << out;
    EXPECT_NE(out.find("\"exitCode\":2"), std::string::npos);
    EXPECT_NE(out.find("{\"line\":16,\"severity\":\"error\",\"code\":\"fault\","
                       "\"message\":\"\\\"PT:x\\\": PT is not a whole number\"}"),
              std::string::npos)
        << out;
}

TEST_F(KorvaneCheckCommandLine, DefaultIsKorvaneIniInTheWorkingDirectory) {
    Write("korvane.ini", kClean);
    const std::filesystem::path before = std::filesystem::current_path();
    // With no arguments the name is taken relative to the working directory. That belongs to the
    // whole process, so it is put back before the checks, and later tests do not run inside a
    // folder that is about to be removed.
    std::filesystem::current_path(dir);
    const int code = Run({});
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0) << out;
    // A clean file has no findings to print, so the output opens with the heading of the summary.
    EXPECT_EQ(out.rfind("What Vantrel will do with korvane.ini:\n", 0), 0u) << out;
}

TEST_F(KorvaneCheckCommandLine, FileThatCannotBeReadIsAnError) {
    const std::string missing = (dir / "nothing.ini").string();
    EXPECT_EQ(Run({missing}), 2);
    // The system's own reason follows the last colon. It is left unchecked because its wording
    // differs between platforms.
    EXPECT_EQ(out.rfind(missing + ": error: Cannot open " + missing + ": ", 0), 0u) << out;
    EXPECT_EQ(Run({dir.string()}), 2);  // a folder
    EXPECT_NE(out.find(": error: Cannot open "), std::string::npos) << out;
    // A script that asked for JSON must get valid JSON even when there was no file to check.
    EXPECT_EQ(Run({"--json", missing}), 2);
    EXPECT_TRUE(ValidJson(out)) << out;
    EXPECT_NE(out.find("\"code\":\"cannot-open\""), std::string::npos) << out;
}

// Vantrel reads nothing of a UTF-16 file: the summary says what it shows, not "has faults"
// with no fault listed, and tells nothing of items it never reads.
TEST_F(KorvaneCheckCommandLine, Utf16SummaryIsTheEncodingBox) {
    // Covers little-endian with a mark, big-endian with a mark, and little-endian without one. The
    // texts searched for stop after "UTF-16", where the wording of the three begins to differ.
    for (const auto& [bigEndian, mark] : {std::pair{false, true}, {true, true}, {false, false}}) {
        const std::string path = Write("korvane.ini", Utf16(kClean, bigEndian, mark));
        EXPECT_EQ(Run({path}), 2);
        EXPECT_NE(out.find("  start-up: Vantrel shows \"Cannot open korvane.ini: the file is saved as UTF-16 "),
                  std::string::npos) << out;
        EXPECT_NE(out.find("and ends; it reads nothing of the file"), std::string::npos) << out;
        EXPECT_EQ(out.find("has faults"), std::string::npos) << out;
        // The port line belongs to the summary of a file that was read, so its absence shows that
        // nothing is said about items Vantrel never gets to.
        EXPECT_EQ(out.find("serial port:"), std::string::npos) << out;
        EXPECT_EQ(Run({"--json", path}), 2);
        EXPECT_TRUE(ValidJson(out)) << out;
        EXPECT_NE(out.find("\"summary\":{\"starts\":false,\"encoding\":\"the file is saved as UTF-16 "),
                  std::string::npos) << out;
    }
}

// Nor of a file of NUL bytes only: the summary is the damaged box.
TEST_F(KorvaneCheckCommandLine, DamagedSummaryIsTheDamagedBox) {
    const std::string path = Write("korvane.ini", std::string(4096, '\0'));
    EXPECT_EQ(Run({path}), 2);
    EXPECT_NE(out.find("  start-up: Vantrel shows \"korvane.ini is damaged: it holds only NUL bytes, as "
                       "after a power cut; restore it from a copy\" and ends; it reads nothing of the file"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("has faults"), std::string::npos) << out;
    EXPECT_EQ(out.find("serial port:"), std::string::npos) << out;
    EXPECT_EQ(Run({"--json", path}), 2);
    EXPECT_TRUE(ValidJson(out)) << out;
    // The JSON summary names the cause under "damaged", where a UTF-16 file has "encoding", so a
    // script can tell the two apart without reading the message.
    EXPECT_NE(out.find("\"summary\":{\"starts\":false,\"damaged\":\"it holds only NUL bytes"),
              std::string::npos) << out;
}

TEST_F(KorvaneCheckCommandLine, OptionsAndMistakes) {
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out.rfind("korvane-check ", 0), 0u) << out;
    // Asks for some digit only, so the test need not change with each new version.
    EXPECT_NE(out.find_first_of("0123456789"), std::string::npos) << out;
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(out.find("usage: korvane-check"), std::string::npos);
    // Mistakes in the command line return 3, which keeps them apart from the 2 for a file with
    // errors. An unknown option is named on err, not among the results.
    EXPECT_EQ(Run({"--jsn"}), 3);
    EXPECT_NE(err.find("unknown option --jsn"), std::string::npos) << err;
    EXPECT_EQ(Run({"a.ini", "b.ini"}), 3);
    // "--" ends the options, so a file may be called --json.
    Write("--json", kClean);
    const std::filesystem::path before = std::filesystem::current_path();
    // The file has to be named by its bare name to look like an option; with its folder in front
    // it would not begin with dashes.
    std::filesystem::current_path(dir);
    const int code = Run({"--", "--json"});
    std::filesystem::current_path(before);
    EXPECT_EQ(code, 0) << out;
}

}  // namespace
}  // namespace korvane_check
