// korvane-check [--json] [FILE]: the installer's check of a korvane.ini.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/korvane-check/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    const int code = korvane_check::RunCommandLine(args, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::fflush(stdout) == 0 ? code : 3;
}
