// What the operator is told when the serial port cannot be opened.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

inline constexpr std::string_view kCpIsNoPortNumber = "CP is not a port number (korvane.ini)";

inline std::string CannotOpenPortMessage(std::string_view port, std::string_view reason) {
    return "Cannot open serial port COM" + std::string(port) + ": " + std::string(reason);
}

}  // namespace vantrel
