// What the operator is told when the serial port cannot be opened.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

inline std::string CannotOpenPortMessage(std::string_view port, std::string_view reason) {
    return "Cannot open serial port COM" + std::string(port) + ": " + std::string(reason);
}

// For a CP that names no port: the value as it stands, not glued to "COM".
inline std::string NoPortNumberMessage(std::string_view cp) {
    if (cp.empty()) return "Cannot open the serial port: CP in korvane.ini gives no port number";
    return "Cannot open the serial port: CP \"" + std::string(cp) +
           "\" in korvane.ini is not a port number";
}

}  // namespace vantrel
