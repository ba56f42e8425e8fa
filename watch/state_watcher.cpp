// Timer_State: mold and zone points, reported on change; an alarm raises
// frmMain and ends the tick at the point that raised it.
#include <array>
#include <string>
#include <string_view>

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "serial/catalogue.h"
#include "serial/serial_link.h"
#include "watch/colour.h"
#include "watch/watchers.h"

namespace vantrel {

namespace {

struct ZoneTexts {
    std::string_view alarm;
    std::string_view idle;  // empty: the zone has no idle or run report
    std::string_view run;
    std::string_view label;
};

using catalogue::kMoldAlarm;
using catalogue::kZoneAlarm;
using catalogue::kZoneIdle;
using catalogue::kZoneRun;

constexpr std::array<ZoneTexts, 5> kZone = {{
    {kZoneAlarm[0], kZoneIdle[0], kZoneRun[0], "Zone 1"},
    {kZoneAlarm[1], kZoneIdle[1], kZoneRun[1], "Zone 2"},
    {kZoneAlarm[2], "", "", "Zone 3"},
    {kZoneAlarm[3], "", "", "Zone 4"},
    {kZoneAlarm[4], "", "", "Zone 5"},
}};

WatchPoint MoldPoint(const Settings& s, int n) {
    switch (n) {
        case 1: return {s.MOL1X, s.MOL1Y};
        case 2: return {s.MOL2X, s.MOL2Y};
        case 3: return {s.MOL3X, s.MOL3Y};
        case 4: return {s.MOL4X, s.MOL4Y};
        default: return {s.MOL5X, s.MOL5Y};
    }
}

WatchPoint ZonePoint(const Settings& s, int n) {
    switch (n) {
        case 1: return {s.ZON1X, s.ZON1Y};
        case 2: return {s.ZON2X, s.ZON2Y};
        case 3: return {s.ZON3X, s.ZON3Y};
        case 4: return {s.ZON4X, s.ZON4Y};
        default: return {s.ZON5X, s.ZON5Y};
    }
}

void RaiseMoldAlarm(Vantrel& v, int n) {
    BringMainForward(v);
    SendStatus(v, kMoldAlarm[n - 1]);
    v.Timer_State->setEnabled(false);
    ReleaseFrameThree(v);
}

// Zone 1's alarm leaves the watcher running; every other zone's stops it.
void RaiseZoneAlarm(Vantrel& v, int n) {
    const ZoneTexts& zone = kZone[n - 1];
    BringMainForward(v);
    SendStatus(v, zone.alarm);
    frmTwo(v).setVisible(true);
    v.state.alarmZoneLabel = std::string(zone.label);
    if (n != 1) v.Timer_State->setEnabled(false);
    ReleaseFrameThree(v);
}

// An idle or run report of a zone clears frmTwo if that zone's alarm put it up.
void ReportZoneState(Vantrel& v, int n, std::string_view message) {
    SendStatus(v, message);
    if (v.state.alarmZoneLabel == kZone[n - 1].label) frmTwo(v).setVisible(false);
}

}  // namespace

void onTimerStateTick(Vantrel& v) {
    const Settings& s = v.settings;
    auto& slots = v.state.lastColour;
    ScreenContext screen(v.desktop, &v.counts);

    for (int n = 1; n <= 5; ++n) {
        const auto key = PollWatchPoint(screen, MoldPoint(s, n), slots[kMoldSlot1 + n - 1]);
        if (key && *key == s.COLA) {
            RaiseMoldAlarm(v, n);
            return;
        }
    }

    for (int n = 1; n <= 2; ++n) {
        const auto key = PollWatchPoint(screen, ZonePoint(s, n), slots[kZoneSlot1 + n - 1]);
        if (!key) continue;
        if (*key == s.COLA) {
            RaiseZoneAlarm(v, n);
            return;
        }
        if (*key == s.COLI) {
            ReportZoneState(v, n, kZone[n - 1].idle);
        } else if (*key == s.COLR) {
            ReportZoneState(v, n, kZone[n - 1].run);
        }
    }

    for (int n = 3; n <= 5; ++n) {
        const auto key = PollWatchPoint(screen, ZonePoint(s, n), slots[kZoneSlot1 + n - 1]);
        if (key && *key == s.COLA) {
            RaiseZoneAlarm(v, n);
            return;
        }
    }
    // A tick without an alarm leaves frmThree alone.
}

}  // namespace vantrel
