/*
 * Refuses --station in a build that has no station to read: the reading stays untouched and the
 * error says where to run the check.
 */
#include "tools/korvane-check/station_reader.h"

namespace korvane_check {

bool ReadStation(const StationSettings&, const std::string&, StationReading&, std::string& error) {
    error = "--station needs the station: run korvane-check.exe --station on the Windows computer that "
            "runs Vantrel, logged on as its operator";
    return false;
}

}  // namespace korvane_check
