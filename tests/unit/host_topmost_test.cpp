// korvane-check --station's host-topmost: another program's topmost window
// that keeps coming back in front of Vantrel's overlays.
#include <gtest/gtest.h>

#include <string>

#include "tools/korvane-check/station.h"

namespace korvane_check {
namespace {

// Builds the window that the rows share, so that they differ in two numbers: how often it came in
// front and for what percentage of the time. Its position is left unset, and the finding's text
// shows it as 0, 0.
TopmostWindow Kiosk(int cameInFront, int inFrontPercent) {
    TopmostWindow w;
    w.process = "Panel.exe";
    w.pid = 4242;
    w.title = "Line 3";
    w.width = 1024;
    w.height = 768;
    w.overlays = {"frmMain", "frmPress1"};
    w.cameInFront = cameInFront;
    w.inFrontPercent = inFrontPercent;
    return w;
}

TEST(HostTopmost, AWindowThatKeepsComingBackInFrontIsAWarning) {
    struct Case {
        const char* name;
        Reading<TopmostState> reading;
        Severity severity;
        bool found;
        const char* says;  // in the finding's text
    };
    // The limit lies between one and two returns to the front: Kiosk(1, 3) gives no finding,
    // Kiosk(2, 10) a warning. The first number in each state is the time watched in milliseconds,
    // so 7500 appears as 7.5 s. A reading that failed is reported too, but as a note carrying the
    // reason.
    const Case cases[] = {
        {"no topmost window over the overlays", Reading<TopmostState>::Of({}), Severity::Note, false, ""},
        // Topmost but still: Vantrel's overlays stay in front of it once raised.
        {"came in front once", Reading<TopmostState>::Of({7500, {Kiosk(1, 3)}}), Severity::Note, false, ""},
        {"never in front", Reading<TopmostState>::Of({7500, {Kiosk(0, 0)}}), Severity::Note, false, ""},
        {"raises itself again and again", Reading<TopmostState>::Of({7500, {Kiosk(14, 62)}}),
         Severity::Warning, true,
         "Panel.exe (process 4242), whose window \"Line 3\" at 0, 0 (1024 x 768) lies over frmMain and "
         "frmPress1, keeps itself topmost: in 7.5 s it came back in front of them 14 times and stood in "
         "front of them 62 % of the time"},
        {"twice is enough to tell", Reading<TopmostState>::Of({7500, {Kiosk(2, 10)}}), Severity::Warning,
         true, "came back in front of them 2 times"},
        {"cannot be read", Reading<TopmostState>::Not("the processes cannot be listed: Access is denied"),
         Severity::Note, true, "the processes cannot be listed: Access is denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto findings = HostTopmostRule(c.reading);
        // The assertion ends the test on a wrong count, because the lines below index findings[0].
        ASSERT_EQ(findings.size(), c.found ? 1u : 0u);
        if (!c.found) continue;
        EXPECT_EQ(findings[0].code, "host-topmost");
        EXPECT_EQ(findings[0].severity, c.severity);
        EXPECT_NE(findings[0].what.find(c.says), std::string::npos) << findings[0].what;
        if (c.severity == Severity::Warning) {
            EXPECT_NE(findings[0].effect.find("reach it, not Vantrel"), std::string::npos);
            EXPECT_NE(findings[0].effect.find("every 3 s"), std::string::npos) << findings[0].effect;
        }
    }
}

TEST(HostTopmost, ItsFindingMakesTheStationCheckWarn) {
    // Only the topmost reading is filled in. Other rules may add findings of their own for the
    // rest, so the test counts by code and asks for an exit code of at least 1, not exactly 1.
    StationReading reading;
    reading.topmost = Reading<TopmostState>::Of({7500, {Kiosk(5, 40)}});
    const StationReport report = CheckStation(reading, StationSettingsOf("korvane.ini", "CP:3\r\n"));
    int found = 0;
    for (const StationFinding& f : report.findings) found += f.code == "host-topmost";
    EXPECT_EQ(found, 1);
    EXPECT_GE(ExitCode(report), 1);
    // The text output must name the finding's code in brackets, so that a reader can tell which
    // rule spoke.
    EXPECT_NE(FormatStationText(report).find("[host-topmost]"), std::string::npos);
}

}  // namespace
}  // namespace korvane_check
