// The command line of korvane-check, apart from the process itself, so the
// tests run it as the installer does.
#pragma once

#include <string>
#include <vector>

namespace korvane_check {

// Runs `korvane-check ARGS...` (args without the program name): reads the
// file, writes what the program prints to `out` and `err`, returns the exit
// code: 0 clean, 1 warnings only, 2 errors, 3 a command line it cannot use.
int RunCommandLine(const std::vector<std::string>& args, std::string& out, std::string& err);

// The whole file as bytes; false with the system's reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& contents, std::string& reason);

}  // namespace korvane_check
