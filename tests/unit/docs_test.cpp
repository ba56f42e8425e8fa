// The documents an installer or a firmware writer reads, against the code: every key, every
// text Vantrel sends or shows, every command code and every timing figure they name is one the
// code has, and the figures are the code's named constants of today.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clicks/click_sequence.h"
#include "core/handlers/click_relay.h"
#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "examples/controller/vantrel_controller.h"
#include "fixture.h"
#include "platform/platform.h"
#include "platform/win32/serial_read_rule.h"
#include "serial/catalogue.h"
#include "serial/dispatcher.h"
#include "serial/serial_link.h"
#include "settings/reader.h"
#include "settings/settings.h"
#include "watch/watchers.h"
#include "tools/korvane-check/map.h"
#include "tools/korvane-check/station.h"
#include "watch_rules.h"

namespace vantrel {
namespace {

// Returns the bytes as they are on disk, with no line-end translation. A document that cannot be
// opened is recorded as a failure and comes back as empty text, so the caller goes on and its own
// searches fail too. VANTREL_SOURCE_DIR has to be defined by the build as a string.
std::string ReadDocument(const std::string& name) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "docs/" << name << " is missing";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every run of blanks and line ends as one blank, so that a phrase may wrap.
std::string Flat(std::string_view text) {
    // A blank is dropped when the result is empty or already ends in one, so leading blanks vanish
    // while a single trailing one can remain: "a \n b\n" becomes "a b ". Offsets found in the
    // result are offsets into the flattened text, not into the document.
    std::string flat;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (blank && (flat.empty() || flat.back() == ' ')) continue;
        flat += blank ? ' ' : c;
    }
    return flat;
}

std::string Quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

// The documents of the package that an installer or a firmware writer reads.
const std::vector<std::string> kInstallerDocuments = {"installing.md", "settings.md",
                                                      "controller-protocol.md",
                                                      "troubleshooting.md"};

std::string Ms(long ms) { return std::to_string(ms) + " ms"; }

// "3 s", "3.5 s": how the documents write a time of whole or half seconds.
std::string S(long ms) {
    // Tenths are cut, not rounded: 3500 gives "3.5 s", 3000 gives "3 s", and 3250 would give "3.2
    // s". A constant that is no whole number of tenths therefore needs a phrase of its own.
    std::string s = std::to_string(ms / 1000);
    if (ms % 1000 != 0) s += "." + std::to_string(ms % 1000 / 100);
    return s + " s";
}

std::string Num(long n) { return std::to_string(n); }

// The line's speed and the bits of one character, from the line settings ("9600,n,8,1").
struct Line {
    unsigned long baud;
    // Counts the start bit, the data bits, the parity bit if there is one, and the stop bits. It
    // is a double because a line setting may ask for 1.5 stop bits.
    double bitsPerCharacter;
};
// Splits at the commas and adds up the frame: "9600,n,8,1" gives 9600 baud and 1 + 8 + 0 + 1 = 10
// bits per character. A parity letter other than "n" adds one bit, so "e" in its place would give
// 11.
Line LineOf(std::string_view settings) {
    // Starts with one empty part, so the characters before the first comma have somewhere to go.
    std::vector<std::string> parts(1);
    for (char c : settings) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    EXPECT_EQ(parts.size(), 4u) << settings;
    // EXPECT_EQ does not stop the function, so the resize keeps the indexes below in range after a
    // failed count.
    parts.resize(4);
    const double parity = parts[1] == "n" ? 0 : 1;
    return {std::stoul(parts[0]), 1 + std::stod(parts[2]) + parity + std::stod(parts[3])};
}

// Default-constructed, so the figures the documents give for VantrelWatch are compared with its
// built-in settings and not with those of some installation.
const vantrelwatch::Settings kWatchdog{};

// The pixel reads of one tick of each watcher, on the simulated desktop with all thirteen
// points configured and none of them at a colour that acts.
struct TickReads {
    long state = 0, condition = 0;
};
// Measures rather than computes: it writes a korvane.ini, starts the program on it, runs each
// watcher's tick handler once by hand and takes the growth of the desktop's list of pixel reads.
// The 13 points are 5 molds, 5 zones and the 3 pairs COLAPPLY, COLM and FRA3V.
TickReads ReadsOfOneTick() {
    const std::filesystem::path dir = VantrelTest::MakeWorkDir();
    TickReads reads;
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Start reads the settings. A named stream would still hold the text in its buffer.
        std::ofstream(dir / "korvane.ini", std::ios::binary)
            << "MOL1X:10\r\nMOL1Y:10\r\nMOL2X:20\r\nMOL2Y:10\r\nMOL3X:30\r\nMOL3Y:10\r\n"
               "MOL4X:40\r\nMOL4Y:10\r\nMOL5X:50\r\nMOL5Y:10\r\nZON1X:10\r\nZON1Y:20\r\n"
               "ZON2X:20\r\nZON2Y:20\r\nZON3X:30\r\nZON3Y:20\r\nZON4X:40\r\nZON4Y:20\r\n"
               "ZON5X:50\r\nZON5Y:20\r\nCOLAPPLYX:10\r\nCOLAPPLYY:30\r\nCOLMX:20\r\n"
               "COLMY:30\r\nFRA3VX:30\r\nFRA3VY:30\r\nCOLA:FF0000\r\n";
        sim::SimDesktop desktop(dir);
        Vantrel program(desktop);
        desktop.deliver([&] { Start(program); });
        // Taken after Start, so that reads made during start-up are not counted as part of the
        // tick.
        std::size_t before = desktop.pixelReads().size();
        desktop.deliver([&] { onTimerStateTick(program); });
        reads.state = static_cast<long>(desktop.pixelReads().size() - before);
        // Taken again between the two ticks; otherwise the condition watcher's count would include
        // the state watcher's reads.
        before = desktop.pixelReads().size();
        desktop.deliver([&] { onTimer4Tick(program); });
        reads.condition = static_cast<long>(desktop.pixelReads().size() - before);
    }
    // The inner scope has ended the program and the desktop by now, so neither can still be using
    // the directory while it is removed.
    std::filesystem::remove_all(dir);
    return reads;
}
// A report pass sends at most three reports: zone 1 and zone 2 idle or run, then a zone alarm.
constexpr long kMostReportsInAPass = 3;

// A statement of a document with a figure in it, as the code's constants make it today. A
// changed constant changes the phrase, and the document no longer holds it.
struct Figure {
    // The name under docs/, compared as plain text with the name of the document being checked. A
    // misspelt name would match no document, and the phrase would then be looked for nowhere.
    std::string document;
    // Flattened before the search, like the document, so it may be written with single blanks
    // however the document wraps. It must hold the number together with its unit, or the number is
    // not counted as covered.
    std::string phrase;
    // Used in the failure message alone, to tell the reader which constant to look at when the
    // phrase is not found.
    std::string source;
};

// Each entry joins fixed wording with numbers worked out here from the constants. Changing a
// constant therefore changes the phrase and makes the search in the document fail, and rewording
// the document does the same. Both have to be changed together with the entry.
std::vector<Figure> Figures() {
    const std::string protocol = "controller-protocol.md", settings = "settings.md",
                      trouble = "troubleshooting.md", installing = "installing.md",
                      architecture = "architecture.md";
    const Line line = LineOf(kLineSettings);
    const long burstGapMs = static_cast<long>(win32::BurstGapMs(line.baud, line.bitsPerCharacter));
    const std::string pause = Ms(kStateReportPauseMs), paced = Ms(kPacedClickPauseMs),
                      pass = Ms(kTimerStateMs), gap = Ms(burstGapMs),
                      reload = S(kLiveReloadMs), health = S(kHealthFileMs),
                      lone = Ms(platform::kLoneByteWaitMs), reopen = S(kReopenMs);
    // The popup: Timer4 runs on its own clock, so its first tick after a "00" comes at once
    // or a whole interval later; the limit-th tick shows the popup.
    const long popupEarliest = (kHeartbeatAgeLimit - 1) * kConditionWatchMs;
    const long popupLatest = kHeartbeatAgeLimit * kConditionWatchMs;
    // The first number has no unit, as the documents write a range ("3 to 4 s"). It is an integer
    // division, so it is exact just when the earliest time is a whole number of seconds.
    const std::string popup = Num(popupEarliest / 1000) + " to " + S(popupLatest);
    const std::string baud = Num(static_cast<long>(line.baud));
    // The longest the reports of a single pass can hold the program, since a pause follows each of
    // them. The phrases about a "00" that goes unanswered add this to the length of a paced
    // sequence.
    const std::string reportPass = Ms(kMostReportsInAPass * kStateReportPauseMs);
    // Runs a whole simulated start-up, so calling Figures() costs a work directory and a program
    // run, not just string building.
    const TickReads tick = ReadsOfOneTick();
    // A twip position is held in 16 bits, so 32767 is the largest. At 96 DPI a pixel is 1440 / 96
    // = 15 twips, and 32767 / 15 = 2184.47, which puts the limit at about 2184 pixels.
    const long pixels = platform::TwipsToPixels(std::numeric_limits<std::int16_t>::max(), 96);
    return {
        {protocol, Quoted(kLineSettings) + ": " + baud + " baud, no parity, 8 data bits, 1 stop bit",
         "kLineSettings"},
        {protocol, "About " + pass + " after `Q`", "kTimerStateMs"},
        {protocol, "makes a pass every " + pass, "kTimerStateMs"},
        {protocol, "followed by a pause of " + pause, "kStateReportPauseMs"},
        {protocol, "silent for " + gap + " (two character times at " + baud + " baud)",
         "BurstGapMs of kLineSettings"},
        {protocol, paced + " after each click", "kPacedClickPauseMs"},
        {protocol, "about " + Ms(kRestoreMs) + " after the action", "kRestoreMs"},
        {protocol, pause + " after each state report", "kStateReportPauseMs"},
        {protocol, "at most " + Num(kMostReportsInAPass) + " reports", "the state watcher"},
        {protocol, "holds Vantrel " + Ms(kMostReportsInAPass * kStateReportPauseMs),
         "kStateReportPauseMs x 3"},
        {protocol, "clicks 5 points holds Vantrel at least " + Ms(5 * kPacedClickPauseMs),
         "kPacedClickPauseMs x 5"},
        {protocol, "the number of points it clicks × " + paced, "kPacedClickPauseMs"},
        {protocol, "(every " + pass + ") reads up to " + Num(tick.state) + " points",
         "kTimerStateMs, the reads of a state watcher tick"},
        {protocol, "the " + Ms(kConditionWatchMs) + " screen-condition tick reads " +
                       Num(tick.condition),
         "kConditionWatchMs, the reads of a Timer4 tick"},
        {protocol, "(`slow-pixel-reads` when it takes more than " + Ms(long(korvane_check::kSlowTickMs)) + ")",
         "korvane-check's kSlowTickMs"},
        {protocol, "at the next pass (within " + pass + ")", "kTimerStateMs"},
        {protocol, "restarts stopped reports (within " + S(kConditionWatchMs) + ")", "kConditionWatchMs"},
        {protocol, "the longest sequence's points × " + paced + " plus " + reportPass +
                       " for a pass of reports that may come first: with 5 points, " +
                       Ms(5 * kPacedClickPauseMs + kMostReportsInAPass * kStateReportPauseMs),
         "kPacedClickPauseMs, kStateReportPauseMs x 3"},
        {protocol, "| a paced sequence holds the line | its points × " + paced + " |", "kPacedClickPauseMs"},
        {protocol, "| longest hold before repeating an unanswered `00` | the longest sequence's points × " +
                       paced + ", plus " + reportPass + ", plus the pixel reads |",
         "kPacedClickPauseMs, kStateReportPauseMs x 3"},
        {protocol, "comes again within " + S(long(win32::kErrorRepeatMs)) + " with nothing read between",
         "kErrorRepeatMs"},
        {protocol, "restart the reports within " + S(kConditionWatchMs), "kConditionWatchMs"},
        {protocol, "the next " + S(kConditionWatchMs) + " tick sets frmThree", "kConditionWatchMs"},
        {protocol, "wait at least " + Ms(VC_CODE_TO_00_MS) + ", then send `00`",
         "the reference controller's VC_CODE_TO_00_MS"},
        {protocol, "| from a code to its `00` | at least " + Ms(VC_CODE_TO_00_MS) + " |",
         "the reference controller's VC_CODE_TO_00_MS"},
        {protocol, "(up to " + lone + ", above)", "kLoneByteWaitMs"},
        {protocol, "the station's longest paced sequence × " + paced + ": count", "kPacedClickPauseMs"},
        {protocol, "plus " + reportPass + " for a pass of reports that may come first;",
         "kStateReportPauseMs x 3"},
        {protocol, "The reference controller takes " + Ms(VC_LONGEST_HOLD_MS),
         "the reference controller's VC_LONGEST_HOLD_MS"},
        {protocol, "no `00` has come for " + popup, "kHeartbeatAgeLimit, kConditionWatchMs"},
        {protocol, "a " + Ms(kConditionWatchMs) + " timer of its own", "kConditionWatchMs"},
        {protocol, "up to " + Num(kHeartbeatAgeLimit) + ", and shows the popup when the count reaches " +
                       Num(kHeartbeatAgeLimit),
         "kHeartbeatAgeLimit"},
        {protocol, "intervals under " + S(popupEarliest), "kHeartbeatAgeLimit, kConditionWatchMs"},
        {protocol, "sends it every " + S(popupEarliest + kConditionWatchMs / 2) +
                       " sees the popup come and go",
         "between the earliest and the latest popup"},
        {protocol, popup + " after the last one that came", "kHeartbeatAgeLimit"},
        {protocol, "| silence on the line that ends a read | " + gap + " |", "BurstGapMs"},
        {protocol, "| a character alone waits for the next | up to " + lone + " |",
         "kLoneByteWaitMs"},
        {protocol, "| a lost line is opened again | every " + reopen + " |", "kReopenMs"},
        {protocol, "waits up to " + lone + " for the next one", "kLoneByteWaitMs"},
        {protocol, "open the same port again every " + reopen, "kReopenMs"},
        {protocol, "| a waiting read's port is asked | every " + S(win32::kWaitingLineCheckMs) + " |",
         "kWaitingLineCheckMs"},
        {protocol, "| a write not sent within this is a lost line | " + S(platform::kWriteDeadlineMs) +
                       " |",
         "kWriteDeadlineMs"},
        {protocol, "that the port has not sent within " + S(platform::kWriteDeadlineMs),
         "kWriteDeadlineMs"},
        {protocol, "the loss is found within about " + S(win32::kWaitingLineCheckMs),
         "kWaitingLineCheckMs"},
        {protocol, "| state watcher pass | every " + pass + " |", "kTimerStateMs"},
        {protocol, "| pause after each state report | " + pause + " |", "kStateReportPauseMs"},
        {protocol, "| pause after each click of codes `21` to `25`, `31`, `32` and `34` to `39` | " + paced + " |",
         "kPacedClickPauseMs"},
        {protocol, "| moved overlays back | about " + Ms(kRestoreMs) + " after the action |",
         "kRestoreMs"},
        {protocol, "| connection-error popup after the last `00` | " + popup + " |",
         "kHeartbeatAgeLimit"},
        {protocol, "| heartbeat interval to use | under " + S(popupEarliest) + " |",
         "kHeartbeatAgeLimit"},

        {settings, "again every " + reload + " while `CONF:` is 102", "kLiveReloadMs"},
        {settings, "at the next reload, " + reload + " later", "kLiveReloadMs"},
        {settings, "read again every " + reload + " and frmMain moved", "kLiveReloadMs"},
        {settings, "(" + paced + " after each click)", "kPacedClickPauseMs"},
        {settings, "; " + paced + " after each click)", "kPacedClickPauseMs"},
        {settings, "opacity " + Num(kOpaqueAlpha) + " of 255", "kOpaqueAlpha"},
        {settings, "at opacity " + Num(kBarelyVisibleAlpha) + " (barely visible)",
         "kBarelyVisibleAlpha"},
        {settings, Num(1440 / 96) + " twips are one pixel at 100 % display scaling", "twips at 96 DPI"},
        {settings, "32767 twips is " + Num(pixels) + " pixels at 96 DPI", "TwipsToPixels"},
        {settings, "at pixel " + Num(pixels) + " at most, and it is at most " + Num(pixels) +
                       " pixels wide",
         "TwipsToPixels"},
        {settings, "16-bit, " + Num(std::numeric_limits<std::int16_t>::min()) + " to " +
                       Num(std::numeric_limits<std::int16_t>::max()),
         "int16"},

        {trouble, "reads korvane.ini every " + reload, "kLiveReloadMs"},
        {trouble, "the loss is found within about " + S(win32::kWaitingLineCheckMs) +
                      " (a write within " + S(platform::kWriteDeadlineMs) + ")",
         "kWaitingLineCheckMs, kWriteDeadlineMs"},
        {trouble, "waits up to " + lone + " for its partner", "kLoneByteWaitMs"},
        {trouble, "closes by itself within " + reopen, "kReopenMs"},
        {trouble, "tries the port again every " + reopen, "kReopenMs"},
        {trouble, "tries to open the port again every " + reopen, "kReopenMs"},
        {trouble, "every " + health + ", the first time " + health + " after its start",
         "kHealthFileMs"},
        {trouble, "restarts Vantrel " + Num(kWatchdog.limitS) + " to " +
                      S((kWatchdog.limitS + 2 * kWatchdog.intervalS) * 1000L) +
                      " after its last rewrite",
         "VantrelWatch: its limit, and up to two looks late"},
        {trouble, "looks at health.txt every " + S(kWatchdog.intervalS * 1000L), "VantrelWatch"},
        {trouble, "for " + S(kWatchdog.limitS * 1000L) + ", or is missing " +
                      S(kWatchdog.graceS * 1000L) + " after its start",
         "VantrelWatch"},
        {trouble, "waits " + Num(kWatchdog.backoffS / 60) + ", 2, 4 ... up to " +
                      Num(kWatchdog.backoffMaxS / 60) + " minutes",
         "VantrelWatch's back-off"},
        {trouble, "grown to " + Num(kWatchdog.logKB / 1024) + " MB", "VantrelWatch's log"},

        {installing, "every " + reload + " in live reload", "kLiveReloadMs"},
        {installing, "never within its first " + S(kWatchdog.graceS * 1000L) + " after its own start",
         "VantrelWatch's grace time"},
        {installing, "VantrelWatch restarts Vantrel " + Num(kWatchdog.limitS) + " to " +
                         S((kWatchdog.limitS + 2 * kWatchdog.intervalS) * 1000L) +
                         " after its last rewrite",
         "VantrelWatch: its limit, and up to two looks late"},
        {installing, "writes `health.txt` there every " + health, "kHealthFileMs"},
        {installing, "reads korvane.ini every " + reload, "kLiveReloadMs"},
        {installing, "32767 twips is " + Num(pixels) + " pixels at 96 DPI", "TwipsToPixels"},
        {installing, "beyond pixel " + Num(pixels) + " of the screen, and none is wider or higher than " +
                         Num(pixels) + " pixels",
         "TwipsToPixels"},
        {installing, "pixels × " + Num(1440 / 96) + " at 100 %", "twips at 96 DPI"},
        {installing, "from " + Num(std::numeric_limits<std::int16_t>::min()) + " to " +
                         Num(std::numeric_limits<std::int16_t>::max()),
         "int16"},

        {architecture, "`Timer_State` (" + pass + "; " + Ms(kTimerStateCreatedMs) + " as created)",
         "kTimerStateMs, kTimerStateCreatedMs"},
        {architecture, "`Timer1` (" + Ms(kRestoreMs) + ", one tick)", "kRestoreMs"},
        {architecture, "`Timer2` (" + Ms(kRestoreMs) + ", one tick)", "kRestoreMs"},
        {architecture, "`Timer3` (" + Ms(kLiveReloadMs) + ")", "kLiveReloadMs"},
        {architecture, "`Timer4` (" + Ms(kConditionWatchMs) + ")", "kConditionWatchMs"},
        {architecture, "`TimerWatchdog` (" + health + ")", "kHealthFileMs"},
        {architecture, "`TimerReopen` (" + Ms(kReopenMs) + ", while the line is lost)", "kReopenMs"},
        {architecture, "`TimerOnTop` (" + Ms(kOnTopMs) + ")", "kOnTopMs"},
        {trouble, "at least every " + S(kOnTopMs), "kOnTopMs"},
        {architecture, pause + " after each state report", "kStateReportPauseMs"},
        {architecture, paced + " after each click of a paced sequence", "kPacedClickPauseMs"},
    };
}

// Figures in the documents that are none of Vantrel's: each names whose it is.
const std::vector<Figure> kOtherFigures = {
    {"troubleshooting.md", "(often 16 ms by default)", "the USB adapter's latency timer"},
    {"controller-protocol.md", "latency timer (often 16 ms)", "the USB adapter's latency timer"},
    {"troubleshooting.md", "reach Vantrel up to 16 ms late", "the USB adapter's latency timer"},
    {"troubleshooting.md", "(at most 5 s each)", "Ombrel's wait, restart/ombrel.cpp"},
    {"architecture.md", "windows back within 20 ms", "a rule of the soak test"},
};

// Holds architecture.md besides the installer's documents, because that page names the timers with
// their intervals. A document left out of this list has its figures checked by nobody.
const std::vector<std::string> kFigureDocuments = {"installing.md", "settings.md",
                                                   "controller-protocol.md",
                                                   "troubleshooting.md", "architecture.md"};

// The station map measures a tick of the state watcher as Vantrel reads it.
TEST(Documents, StationMapMeasuresAsManyReadsAsAStateWatcherTick) {
    // The measured count is compared twice, with the station check's constant and with the
    // sentence in the document, so a point added to the watcher shows up in both places. Halving
    // it for the mold and zone points relies on the two kinds being equally many, 5 and 5 here.
    const TickReads tick = ReadsOfOneTick();
    EXPECT_EQ(korvane_check::kTickReads, tick.state);
    const std::string doc = Flat(ReadDocument("station-map.md"));
    for (const std::string& phrase :
         {"a state watcher tick's " + Num(tick.state) + " pixel reads",
          "(" + Num(tick.state / 2) + " mold and " + Num(tick.state / 2) +
              " zone points; the other tick reads " + Num(tick.condition) + ")"})
        EXPECT_NE(doc.find(phrase), std::string::npos) << "station-map.md does not say " << phrase;
}

TEST(Documents, SettingsReferenceNamesEveryKeyInTestOrder) {
    const std::string doc = ReadDocument("settings.md");
    // Holds the offset of the row found last. Each row must lie beyond it, which makes the order
    // of the document's rows follow the order of KeyTable().
    std::size_t previous = 0;
    for (const KeyInfo& key : KeyTable()) {
        // Each key has its own row: "| N | `KEY:` |".
        std::size_t row = doc.find("| " + Quoted(key.text) + " |");
        // ASSERT, because npos is the largest offset there is: stored as `previous`, it would make
        // each later key look out of order and bury the real fault.
        ASSERT_NE(row, std::string::npos) << key.text << " is not documented";
        EXPECT_GT(row, previous) << key.text << " is out of order";
        previous = row;
    }
}

// Checks one direction, from the code to the page. The opposite one, that the page names no text
// or code of its own invention, is the work of EveryTextAndCodeNamedIsVantrelsOwn.
TEST(Documents, ProtocolNamesEveryOutgoingTextAndCommandCode) {
    const std::string doc = ReadDocument("controller-protocol.md");
    for (std::string_view text : catalogue::AllTexts())
        EXPECT_NE(doc.find(Quoted(text)), std::string::npos) << text << " is not documented";
    for (std::string_view code : CommandCodes())
        EXPECT_NE(doc.find(Quoted(code)), std::string::npos) << code << " is not documented";
}

// Every phrase with a figure holds the figure the code gives, and every timing figure of a
// document stands in such a phrase: a figure changed on either side fails here.
TEST(Documents, EveryTimingFigureIsTheCodesOwn) {
    // The test works in two directions over one list. First each phrase is looked up in its
    // document and its places are noted; then the document is scanned for anything that looks like
    // a time, and each hit must lie inside a noted place. Figures that belong to others are added,
    // or the second scan would reject them.
    std::vector<Figure> figures = Figures();
    figures.insert(figures.end(), kOtherFigures.begin(), kOtherFigures.end());
    // A number with a unit of time, or a range of two; or a time in words.
    const std::regex timing(
        R"((\d+(?:[.,]\d+)?(?:(?:, \d+)*(?: \.\.\.)? (?:to|-|–) \d+(?:[.,]\d+)?)? ?(?:ms|s|seconds?|minutes?|hours?|µs)\b)|(\b(?:one|two|three|four|five|six|seven|eight|nine|ten|half an?) (?:milliseconds?|seconds?|minutes?|hours?)\b)|(\bevery (?:second|minute)\b))");
    // The pattern takes a range as one match, so "3 to 4 s" needs a phrase that holds both numbers
    // and the unit. Times in words ("ten seconds", "every minute") match as well, which keeps a
    // figure from slipping past by being spelled out.
    for (const std::string& name : kFigureDocuments) {
        const std::string doc = Flat(ReadDocument(name));
        // Pairs of begin and end offsets into the flattened document, with the end one past the
        // last character.
        std::vector<std::pair<std::size_t, std::size_t>> covered;
        for (const Figure& figure : figures) {
            if (figure.document != name) continue;
            const std::string phrase = Flat(figure.phrase);
            std::size_t at = doc.find(phrase);
            EXPECT_NE(at, std::string::npos)
                << name << " does not say \"" << phrase << "\" (" << figure.source << ")";
            // Goes on after the first hit, because a document may say the same phrase several
            // times and each place has to count as covered. If the phrase was not found, the loop
            // body does not run.
            for (; at != std::string::npos; at = doc.find(phrase, at + 1))
                covered.emplace_back(at, at + phrase.size());
        }
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), timing);
             it != std::sregex_iterator(); ++it) {
            const std::size_t begin = static_cast<std::size_t>(it->position());
            const std::size_t end = begin + static_cast<std::size_t>(it->length());
            bool inPhrase = false;
            // The figure has to lie wholly inside one phrase. Two phrases that meet in the middle
            // of a figure do not cover it between them.
            for (auto [from, to] : covered) inPhrase = inPhrase || (from <= begin && end <= to);
            // The offsets are unsigned, so subtracting 40 near the start of the document would
            // wrap to a huge value and substr would throw. A figure at offset 12 is shown from 0,
            // one at 100 from 60.
            const std::size_t show = begin < 40 ? 0 : begin - 40;
            EXPECT_TRUE(inPhrase) << name << ": the figure \"" << it->str()
                                  << "\" is none the code gives: ..." << doc.substr(show, 100)
                                  << "...";
        }
    }
}

// The texts Vantrel shows in its boxes, as runs on the simulated desktop show them.
std::vector<std::string> BoxTexts() {
    // One start-up of the program that is expected to end in a message box: the settings it finds,
    // and what the port answers.
    struct Run {
        std::optional<std::string> ini;  // nothing: no korvane.ini at all
        // Empty means that the desktop is left as it is and the opening is not made to fail.
        std::string openFailure;
    };
    // The four damaged ones are UTF-16 text with either byte-order mark, UTF-16 without one, and
    // 64 zero bytes. Their lengths are given because they contain zero bytes. "\xFF\xFE" is a
    // literal of its own, since a following "A" would be read as one more hexadecimal digit of the
    // escape. "8OO" has the letter O where digits belong.
    const std::vector<Run> runs = {
        {std::nullopt, ""},
        {std::string("\xFF\xFE" "A\0U\0", 6), ""},
        {std::string("\xFE\xFF\0A\0U", 6), ""},
        {std::string("A\0U\0T\0O\0", 8), ""},
        {std::string(64, '\0'), ""},
        {"PT:8OO\r\n", ""},
        {"AUTOCONN:1\r\nCP:COM3\r\n", ""},
        {"AUTOCONN:1\r\nCP:\r\n", ""},
        {"AUTOCONN:1\r\nCP:3\r\n", "the port is in use"},
    };
    std::vector<std::string> texts;
    for (const Run& run : runs) {
        const std::filesystem::path dir = VantrelTest::MakeWorkDir();
        {
            // A run without a value writes nothing, so the program starts in an empty work
            // directory; an empty string would instead create an empty korvane.ini.
            if (run.ini) std::ofstream(dir / "korvane.ini", std::ios::binary) << *run.ini;
            sim::SimDesktop desktop(dir);
            // Has to come before Start, which is what opens the port when AUTOCONN is 1.
            if (!run.openFailure.empty()) desktop.setOpenFailure(run.openFailure);
            Vantrel program(desktop);
            desktop.deliver([&] { Start(program); });
            desktop.runFor(0);  // the serial opening's end
            for (const auto& box : desktop.messageBoxes()) texts.push_back(box.text);
        }
        std::filesystem::remove_all(dir);
    }
    // A run that showed no box, or two, would otherwise go unnoticed, and the texts compared with
    // the documents would be too few or too many. It compares totals, so a failure does not say
    // which run it was.
    EXPECT_EQ(texts.size(), runs.size()) << "each run shows one box";
    // The closed-port texts are added from their constants, because none of the runs above clicks
    // an overlay or sends on a closed port.
    texts.emplace_back(kPortIsClosed);
    for (const RelayRow& row : RelayTable()) texts.emplace_back(row.closedPortText);
    return texts;
}

// A text in double quotes that begins like one of Vantrel's boxes is one of them: whole, its
// first line, or its beginning followed by "...".
TEST(Documents, QuotedBoxTextsAreVantrelsOwn) {
    // Filled side by side: the same index is the same box in both lists.
    std::vector<std::string> whole, firstLines;
    for (const std::string& text : BoxTexts()) {
        whole.push_back(Flat(text));
        // The first line is cut off before flattening, since Flat turns the line break into a
        // blank and the end of the line could no longer be found. A text of one line gives itself.
        firstLines.push_back(Flat(text.substr(0, text.find('\n'))));
    }
    // A quoted text is examined when it starts with one of these. A box whose text begins in some
    // other way needs an entry here before its quotes are checked.
    const std::vector<std::string> heads = {"Cannot open", "Port is closed",
                                            "korvane.ini has faults", "korvane.ini is damaged"};
    for (const std::string& name : kInstallerDocuments) {
        const std::string doc = Flat(ReadDocument(name));
        for (const std::string& head : heads) {
            for (std::size_t at = doc.find("\"" + head); at != std::string::npos;
                 at = doc.find("\"" + head, at + 1)) {
                // Begins after the opening quote. It is a view into `doc`, which has to outlive
                // it.
                const std::string_view rest = std::string_view(doc).substr(at + 1);
                bool known = false;
                for (std::size_t i = 0; i < whole.size(); ++i)
                    known = known || rest.starts_with(whole[i] + "\"") ||
                            rest.starts_with(firstLines[i] + "\"");
                const std::size_t dots = rest.find("...\"");
                // The limit of 300 keeps a "..." that belongs to a later quotation from being
                // taken as the end of this one, which would make a long, meaningless prefix.
                if (!known && dots != std::string_view::npos && dots < 300) {
                    // Blanks before the dots are dropped, so a quote written with or without a
                    // space before "..." is compared alike. The rest must be the exact beginning
                    // of one of the whole texts.
                    std::string prefix(rest.substr(0, dots));
                    while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
                    for (const std::string& text : whole) known = known || text.starts_with(prefix);
                }
                EXPECT_TRUE(known) << name << ": \"" << rest.substr(0, 90)
                                   << "... is no text Vantrel shows";
            }
        }
    }
}

// A last line without a line end still counts, and an empty text gives no lines. The carriage
// return of a CRLF document stays at the end of its line, so callers that compare whole lines have
// to allow for it.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Used to look for overlays that do not belong in a table row. A form that is not listed here
// could stand beside the wrong text without failing the test.
const FormId kAllForms[] = {FormId::frmMain,   FormId::frmTwo,    FormId::frmThree,
                            FormId::frmPopup,  FormId::frmPress1, FormId::frmPress2,
                            FormId::frmPress3, FormId::frmCustom, FormId::frmAddOnLogic};

// Which closed-port text a click on which overlay shows: every table row of the two
// documents that names one pairs it with the overlay and the message of the relay table.
TEST(Documents, ClosedPortTextsArePairedWithTheirOverlay) {
    // Two rules for each relay row: at least one table row must hold its text, its message and its
    // overlay together, and no table row with that text may name a different overlay or message.
    // The second catches a row that has the right pair and a wrong one besides.
    for (const std::string name : {"controller-protocol.md", "troubleshooting.md"}) {
        const std::vector<std::string> rows = Lines(ReadDocument(name));
        for (const RelayRow& row : RelayTable()) {
            // The quotes are part of what is searched for, so a longer text that merely begins or
            // ends alike is not taken for this one.
            const std::string text = "\"" + std::string(row.closedPortText) + "\"";
            bool listed = false;
            for (const std::string& line : rows) {
                if (!line.starts_with("|") || line.find(text) == std::string::npos) continue;
                listed = listed || (line.find(Quoted(row.message)) != std::string::npos &&
                                    line.find(FormName(row.clicked)) != std::string::npos);
                for (FormId other : kAllForms) {
                    if (other == row.clicked) continue;
                    EXPECT_EQ(line.find(FormName(other)), std::string::npos)
                        << name << ": " << text << " beside " << FormName(other) << ": " << line;
                }
                for (const RelayRow& another : RelayTable()) {
                    // Compares messages, not rows: if two relay rows share a message, finding it
                    // beside either text is right.
                    if (another.message == row.message) continue;
                    EXPECT_EQ(line.find(Quoted(another.message)), std::string::npos)
                        << name << ": " << text << " beside " << another.message;
                }
            }
            EXPECT_TRUE(listed) << name << " has no table row with " << text << ", "
                                << FormName(row.clicked) << " and " << row.message;
        }
        // The default text: a frmMain click, a report or the heartbeat's reply, never a relay.
        const std::string plain = "\"" + std::string(kPortIsClosed) + "\"";
        bool mainListed = false;
        for (const std::string& line : rows) {
            if (!line.starts_with("|") || line.find(plain) == std::string::npos) continue;
            // The mirror of the check above for the default text. It belongs to frmMain's own
            // click message, so a table row that holds it may name neither another overlay nor a
            // relay message.
            mainListed = mainListed ||
                         (line.find(FormName(FormId::frmMain)) != std::string::npos &&
                          line.find(Quoted(catalogue::kMainOverlayClicked)) != std::string::npos);
            for (FormId other : kAllForms) {
                if (other == FormId::frmMain) continue;
                EXPECT_EQ(line.find(FormName(other)), std::string::npos) << name << ": " << line;
            }
            for (const RelayRow& relay : RelayTable())
                EXPECT_EQ(line.find(Quoted(relay.message)), std::string::npos) << name << ": " << line;
        }
        EXPECT_TRUE(mainListed) << name << " has no row pairing " << plain << " with frmMain";
    }
}

// A name in backticks closes on its own line, or the checks below would pair the wrong ones.
TEST(Documents, EveryCodeSpanClosesOnItsLine) {
    for (const std::string& name : kFigureDocuments) {
        // Code blocks are passed over, because a backtick in quoted code or output is no markup.
        bool fenced = false;
        int number = 0;
        for (const std::string& line : Lines(ReadDocument(name))) {
            ++number;
            if (line.find("```") != std::string::npos) {
                // The fence line itself is skipped as well; its three backticks are an odd number
                // and would fail the count below.
                fenced = !fenced;
                continue;
            }
            if (!fenced) {
                // An even count means that each span opened on the line is closed on it. A single
                // stray backtick makes the count odd, and would shift the pairing of everything
                // after it.
                EXPECT_EQ(std::count(line.begin(), line.end(), '`') % 2, 0)
                    << name << ":" << number << ": a backtick span runs over the line end: " << line;
            }
        }
    }
}

// Every key-like name in backticks (`STRX`, `CONF:101`) is a key of korvane.ini.
TEST(Documents, EveryKeyNamedIsAKey) {
    // Parts of the report texts, and the points a "; left out:" line names.
    const std::set<std::string> notKeys = {"ALM", "IDL", "RUN", "M1", "M2", "M3", "M4", "M5",
                                           "Z1", "Z2", "Z3", "Z4", "Z5"};
    const std::regex code(R"(`([^`\n]+)`)");
    // The whole span must fit: a capital, at least one more capital or digit, then optionally a
    // colon and a value. `CONF:101` gives the key CONF, while `health.txt` and `frmMain` do not
    // fit and are passed over.
    const std::regex keyLike(R"(([A-Z][A-Z0-9]+)(:.*)?)");
    for (const std::string& name : kInstallerDocuments) {
        const std::string doc = ReadDocument(name);
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), code);
             it != std::sregex_iterator(); ++it) {
            const std::string span = (*it)[1];
            std::smatch m;
            if (!std::regex_match(span, m, keyLike)) continue;
            const std::string key = m[1];
            // The key table holds its names with the colon, so it is put back for the search:
            // `STRX` is looked up as "STRX:". The value after the colon is not checked.
            EXPECT_TRUE(FindKey(key + ":") != nullptr || notKeys.count(key) != 0)
                << name << ": `" << span << "` names no key of korvane.ini";
        }
    }
}

// Every bracketed text and every command code a document names is one the code has.
TEST(Documents, EveryTextAndCodeNamedIsVantrelsOwn) {
    std::set<std::string> texts, codes;
    for (std::string_view text : catalogue::AllTexts()) texts.emplace(text);
    for (std::string_view c : CommandCodes()) codes.emplace(c);
    // Accepts a bracketed text in backticks or in double quotes, such as `[000]`. The capture
    // leaves out the marks and keeps the brackets, which are part of the text as sent.
    const std::regex bracketed(R"([`"](\[[^\]`"\n]*\])[`"])");
    const std::regex backtickedCode(R"(`(\d\d)`)");
    // "code "10"", "codes "31", "32", "34" to "39""
    const std::regex codeList(R"(codes? ((?:"\d+"(?:, | and | to | or )?)+))");
    // The raw string needs a delimiter of its own, because the pattern contains a closing
    // parenthesis followed by a quote, which would end a plain one.
    const std::regex number(R"re("(\d+)")re");
    for (const std::string& name : kInstallerDocuments) {
        const std::string doc = Flat(ReadDocument(name));
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), bracketed);
             it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(texts.count((*it)[1]) != 0) << name << ": " << (*it)[1] << " is never sent";
        // Two digits in backticks are taken as a command code on the protocol page alone. In the
        // other documents a code is recognised by the word "code" or "codes" before it.
        if (name == "controller-protocol.md") {
            for (auto it = std::sregex_iterator(doc.begin(), doc.end(), backtickedCode);
                 it != std::sregex_iterator(); ++it)
                EXPECT_TRUE(codes.count((*it)[1]) != 0) << name << ": `" << (*it)[1] << "` is no code";
        }
        for (auto it = std::sregex_iterator(doc.begin(), doc.end(), codeList);
             it != std::sregex_iterator(); ++it) {
            // A copy with a name, because the inner iterators point into the string and a
            // temporary would be gone before they are used. In a range such as "34" to "39" the
            // two ends are checked, not the codes between them.
            const std::string list = (*it)[1];
            for (auto n = std::sregex_iterator(list.begin(), list.end(), number);
                 n != std::sregex_iterator(); ++n)
                EXPECT_TRUE(codes.count((*n)[1]) != 0)
                    << name << ": \"" << (*n)[1] << "\" in \"" << it->str() << "\" is no code";
        }
    }
}

// The lines of a document from the heading `heading` to the next heading.
std::vector<std::string> Section(const std::string& doc, const std::string& heading) {
    // Collects from the line that equals the heading exactly to the next line starting with "#",
    // whatever its level, so a subsection ends the section too. A heading that was renamed gives
    // no lines and fails here, not as a puzzling error in the caller.
    std::vector<std::string> lines;
    bool in = false;
    for (const std::string& line : Lines(doc)) {
        if (line.starts_with("#")) {
            if (in) break;
            in = line == heading;
            continue;
        }
        if (in) lines.push_back(line);
    }
    EXPECT_FALSE(lines.empty()) << "no section " << heading;
    return lines;
}

// The codes a table cell names: `10`, and ranges such as `21` to `25`.
std::set<std::string> CodesNamed(const std::string& cell) {
    // Returns codes of the dispatcher's table, not numbers counted up: a range yields those that
    // exist between its ends, and a number that is no code yields nothing.
    std::set<std::string> named;
    const std::vector<std::string_view> codes = CommandCodes();
    const std::regex code(R"(`(\d\d)`(?: to `(\d\d)`)?)");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), code); it != std::sregex_iterator();
         ++it) {
        // A single code is treated as a range from itself to itself. Comparing as text gives the
        // numeric order because the pattern admits exactly two digits: "21" to "25" takes in "23"
        // and leaves out "30".
        const std::string from = (*it)[1], to = (*it)[2].matched ? (*it)[2].str() : from;
        for (std::string_view c : codes)
            if (std::string(c) >= from && std::string(c) <= to) named.emplace(c);
    }
    return named;
}

// The firmware writer's page: the framing it states holds for every text, and its table of
// texts a code causes later leaves no code out.
TEST(Documents, ProtocolFramingAndLaterTextsCoverEveryTextAndCode) {
    const std::string doc = ReadDocument("controller-protocol.md");
    for (std::string_view text : catalogue::AllTexts()) {
        // The start text is the one exception to the brackets; the sentence that says so is looked
        // for further down.
        if (text == catalogue::kPortOpened) continue;
        // The first closing bracket after the opening one has to be the last character. A receiver
        // may then end a text at the first "]" it sees, and "[000]" fits while "[a]b]" would not.
        EXPECT_TRUE(text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
                    text.substr(1, text.size() - 2).find(']') == std::string_view::npos)
            << text << " is not framed as the page says";
        // If the start text occurred inside another text, a controller that watches for it would
        // take an ordinary report for a restart.
        EXPECT_EQ(text.find(catalogue::kPortOpened), std::string_view::npos)
            << text << " holds the start text";
    }
    EXPECT_NE(Flat(doc).find(Quoted(catalogue::kPortOpened) + " alone, without brackets"),
              std::string::npos);
    std::set<std::string> covered;
    for (const std::string& line : Section(doc, "### Texts that a code causes later")) {
        // Leaves out prose, the header row and the divider, which begins with "|-" and not with "|
        // ".
        if (!line.starts_with("| ") || line.starts_with("| code ")) continue;
        // The first cell alone, because later cells may mention other codes and would make those
        // look covered. The search starts at 2 to get past the opening bar.
        const std::string first = line.substr(0, line.find(" | ", 2));
        for (const std::string& c : CodesNamed(first)) covered.insert(c);
    }
    // The set holds a code once however many rows name it, so 1 means that at least one row does.
    for (std::string_view code : CommandCodes())
        EXPECT_EQ(covered.count(std::string(code)), 1u)
            << "`" << code << "` has no row in the table of texts a code causes later";
}

// The installer's guide: the tasks it starts are the ones the watchdog's page makes, and the
// log lines of its acceptance list are VantrelWatch's own.
TEST(Documents, InstallersGuideNamesTheTasksAndLogLinesThereAre) {
    const std::string guide = ReadDocument("installing.md");
    // Read here by hand, since the page lies in watchdog/ and ReadDocument looks in docs/. If it
    // cannot be read the text is empty, and each task the guide runs fails the search below.
    const std::string watchdog = [] {
        std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/watchdog/README.md", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const std::regex run(R"(schtasks /run /tn (\S+))");
    int runs = 0;
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), run); it != std::sregex_iterator();
         ++it, ++runs)
        EXPECT_NE(watchdog.find("Name `" + (*it)[1].str() + "`"), std::string::npos)
            << "installing.md runs the task " << (*it)[1] << ", which watchdog.md does not make";
    // Guards against a pass with nothing checked: if the command were written differently, the
    // pattern would find no task and the loop would compare nothing.
    EXPECT_GT(runs, 0);

    vantrelwatch::Verdict stale;
    stale.event = vantrelwatch::Event::Stale;
    // One second past the limit, the smallest whole second at which the file counts as too old.
    stale.ageMs = (kWatchdog.limitS + 1) * 1000L;
    vantrelwatch::Verdict rewritten;
    rewritten.event = vantrelwatch::Event::Rewritten;
    // Made by VantrelWatch's own text functions from sample values. The guide's quotes put "..."
    // over what varies from station to station, so the samples need not agree with it.
    const std::vector<std::string> lines = {
        vantrelwatch::StartText("0.1.0", 1, "C:\\Vantrel\\health.txt", "C:\\Vantrel\\Ombrel.exe",
                                kWatchdog),
        vantrelwatch::StaleText(stale, "2024-06-11 10:41:27"),
        vantrelwatch::OmbrelExitText(0, 600),
        vantrelwatch::RewrittenText(rewritten),
    };
    // `start: ... watches ...`: each part between the "..." stands in one line, in order.
    const std::regex quoted(R"(`((?:start|stale|ombrel|rewritten)(?:: [^`\n]*)?)`)");
    int quotedLines = 0;
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), quoted);
         it != std::sregex_iterator(); ++it, ++quotedLines) {
        const std::string text = (*it)[1];
        bool found = false;
        for (const std::string& line : lines) {
            // The place in the line up to which parts have been matched. Each part is searched
            // from there, which enforces the order and keeps one stretch of the line from serving
            // two parts.
            std::size_t at = 0;
            bool all = true;
            for (std::size_t from = 0; from <= text.size() && all;) {
                // Without further dots find gives npos, and min turns that into the end of the
                // text. For "start: ... watches ..." the parts are "start:", "watches" and an
                // empty one, which is passed over.
                const std::size_t dots = std::min(text.find("...", from), text.size());
                std::string part = text.substr(from, dots - from);
                while (!part.empty() && part.back() == ' ') part.pop_back();
                while (!part.empty() && part.front() == ' ') part.erase(0, 1);
                if (!part.empty()) {
                    at = line.find(part, at);
                    all = at != std::string::npos;
                    if (all) at += part.size();
                }
                // Steps past the three dots. After the last part this goes beyond the end of the
                // text and ends the loop.
                from = dots + 3;
            }
            found = found || all;
        }
        EXPECT_TRUE(found) << "installing.md quotes `" << text << "`, which VantrelWatch never logs";
    }
    EXPECT_GT(quotedLines, 0);
}

// The guide's FRA values, as the reader sets the frames from a start-up's cleared flags.
TEST(Documents, InstallersGuideSaysWhatEachFraValueDoes) {
    const std::string guide = Flat(ReadDocument("installing.md"));
    for (const char* value : {"1", "2", "3"}) {
        // Asks the real reader, with both frames switched off beforehand, so a flag that is set
        // afterwards was set by the FRA value. The expected words are derived from the two flags
        // and not from the number.
        const ReadOutcome read =
            ReadSettings(std::string("FRA:") + value + "\r\n", Settings{}, kFalse, kFalse);
        const bool two = read.frameTwoEnabled == kTrue, three = read.frameThreeEnabled == kTrue;
        const std::string frames = two && three ? "both"
                                   : two       ? "frame two"
                                   : three     ? "frame three"
                                               : "neither frame two nor frame three";
        const std::string phrase = "`FRA:" + std::string(value) + "` " + frames;
        EXPECT_NE(guide.find(phrase), std::string::npos) << "installing.md does not say " << phrase;
    }
}

// The station check's codes the guide names are the ones it gives: on a station where
// nothing can be read, each check says so under its own code.
TEST(Documents, InstallersGuideNamesTheStationChecksCodes) {
    using namespace korvane_check;
    // With each reading marked as not available, every check has to report something, which brings
    // out the codes without needing a real station. A new kind of reading has to be marked here
    // too.
    StationReading nothing;
    nothing.screenLock = Reading<ScreenLockState>::Not("test");
    nothing.power = Reading<PowerTimeouts>::Not("test");
    nothing.logon = Reading<LogonState>::Not("test");
    nothing.display = Reading<DisplayState>::Not("test");
    nothing.serial = Reading<SerialState>::Not("test");
    nothing.adapters = Reading<std::vector<AdapterTimer>>::Not("test");
    nothing.rights = Reading<RightsState>::Not("test");
    nothing.watchdog = Reading<WatchdogState>::Not("test");
    std::set<std::string> codes;
    for (const StationFinding& f :
         CheckStation(nothing, StationSettingsOf("korvane.ini", "AUTOCONN:1\r\nCP:3\r\n")).findings)
        codes.insert(f.code);
    const std::string guide = ReadDocument("installing.md");
    std::set<std::string> tabled;
    for (const std::string& line : Section(guide, "## 12. Last step: check the station")) {
        std::smatch m;
        // Takes the code in the first column of a table row. The header and the divider have no
        // backticks there and do not match.
        if (std::regex_search(line, m, std::regex(R"(^\| `([a-z-]+)` \|)"))) tabled.insert(m[1]);
    }
    // Compares the sets both ways: a code the guide leaves out fails, and so does one it has but
    // the check does not give.
    EXPECT_EQ(tabled, codes) << "the table of the station check's codes";
    // The paragraph of section 8 that sends the reader to the check.
    std::string needs;
    for (const std::string& line : Section(guide, "## 8. What an unattended station needs of the computer"))
        if (!needs.empty() || line.starts_with("The station check")) needs += line + "\n";
    // Lower-case words joined by hyphens. Names with a dot, a digit or a capital, such as file
    // names or settings keys, do not match, so other spans may stand in the paragraph.
    const std::regex named(R"(`([a-z]+(?:-[a-z]+)*)`)");
    int found = 0;
    for (auto it = std::sregex_iterator(needs.begin(), needs.end(), named); it != std::sregex_iterator();
         ++it, ++found)
        EXPECT_EQ(codes.count((*it)[1]), 1u) << "section 8 names `" << (*it)[1] << "`, no code of the check";
    EXPECT_GT(found, 0);
}

// The reference controller keeps the page's figures: its "00" comes after a code's read has
// ended, even when a USB adapter held the code's second character for its latency timer; its
// heartbeat keeps the popup away; its hold covers the page's 5-point example.
TEST(Documents, ReferenceControllerKeepsTheProtocolsFigures) {
    const Line line = LineOf(kLineSettings);
    const long adapterLatencyMs = 16;  // a USB adapter's default latency timer
    // The three delays add up in the worst case: the adapter holds back the second character, the
    // lone first one is waited for, and the silence that ends the read follows. A "00" sent sooner
    // could land in the same read as the code, where just the first two characters count.
    EXPECT_GT(VC_CODE_TO_00_MS, long(platform::kLoneByteWaitMs) + adapterLatencyMs +
                                    long(win32::BurstGapMs(line.baud, line.bitsPerCharacter)));
    // The earliest moment the popup can appear. A heartbeat has to come strictly before it, as
    // reaching it may already be too late.
    EXPECT_LT(VC_HEARTBEAT_MS, (kHeartbeatAgeLimit - 1) * kConditionWatchMs);
    EXPECT_LE(VC_LONGEST_HOLD_MS, (kHeartbeatAgeLimit - 1) * kConditionWatchMs)
        << "a heartbeat waits at most one hold";
    EXPECT_GE(VC_LONGEST_HOLD_MS, 5 * long(kPacedClickPauseMs) + kMostReportsInAPass * long(kStateReportPauseMs));
    std::size_t longest = 0;
    for (std::string_view text : catalogue::AllTexts()) longest = std::max(longest, text.size());
    // Equality rather than a minimum, so the controller's constant follows the catalogue when its
    // longest text becomes shorter as well as when it grows.
    EXPECT_EQ(std::size_t{VC_TEXT_MAX}, longest);
}

// The lines of each ```c block of `doc` that are no line of `source` (blanks at either end
// aside); a line "..." stands for what the quote leaves out.
std::vector<std::string> QuotedLinesNotInSource(const std::string& doc, const std::string& source) {
    // Indentation is removed on both sides, so the page may show a nested line flush left. The
    // carriage return is removed too, which lets a document and a source with different line ends
    // agree.
    auto trim = [](std::string text) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        while (!text.empty() && text.front() == ' ') text.erase(0, 1);
        return text;
    };
    // A set, so each quoted line is looked up by itself. The order of the lines and how often they
    // occur are not compared.
    std::set<std::string> lines;
    for (const std::string& line : Lines(source)) lines.insert(trim(line));
    std::vector<std::string> missing;
    bool quoting = false;
    for (const std::string& raw : Lines(doc)) {
        const std::string line = trim(raw);
        if (line.starts_with("```")) {
            // One assignment serves to open and to close: "```c" starts quoting, while a bare
            // "```" or a fence of another language stops it.
            quoting = line == "```c";
            continue;
        }
        if (quoting && !line.empty() && line != "..." && lines.count(line) == 0) missing.push_back(line);
    }
    return missing;
}

TEST(Documents, ProtocolQuotesTheReferenceControllerAsItIs) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/examples/controller/vantrel_controller.c",
                     std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    const std::string doc = ReadDocument("controller-protocol.md");
    // Without a C block the helper would find no missing lines, and the test would pass with
    // nothing compared.
    EXPECT_NE(doc.find("```c\n"), std::string::npos) << "the page quotes no code";
    for (const std::string& line : QuotedLinesNotInSource(doc, source.str()))
        ADD_FAILURE() << "controller-protocol.md quotes \"" << line
                      << "\", which examples/controller/vantrel_controller.c does not hold";

    // The check itself: a quote that drifted from the file, and one that did not.
    const std::string file = "int a;\n    if (b) c();\n";
    // Passes although the source line is indented and the quote is not, and although "..." is no
    // line of the source.
    EXPECT_EQ(QuotedLinesNotInSource("```c\nint a;\n...\nif (b) c();\n```\n", file),
              std::vector<std::string>{});
    // The changed line inside the block is reported, and "if (b) e();" is not, because it stands
    // after the closing fence.
    EXPECT_EQ(QuotedLinesNotInSource("```c\nint a;\nif (b) d();\n```\nif (b) e();\n", file),
              std::vector<std::string>{"if (b) d();"});
}

}  // namespace
}  // namespace vantrel
