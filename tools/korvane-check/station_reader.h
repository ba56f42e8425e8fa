// Reading the station for the station rules. Only the Windows build has a
// station to read (station_win32.cpp); elsewhere it says so.
#pragma once

#include <string>

#include "tools/korvane-check/station.h"

namespace korvane_check {

// Reads what the rules need for `settings`, whose korvane.ini lies in
// `folder` (where Vantrel writes health.txt). Every value it cannot get is
// kept with the system's reason. False with `error` where there is no
// station to read.
bool ReadStation(const StationSettings& settings, const std::string& folder, StationReading& reading,
                 std::string& error);

}  // namespace korvane_check
