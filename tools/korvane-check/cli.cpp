#include "tools/korvane-check/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/korvane-check/check.h"

#ifndef KORVANE_CHECK_VERSION
#define KORVANE_CHECK_VERSION "unknown"
#endif

namespace korvane_check {
namespace {

constexpr int kUsageExit = 3;

const char kUsage[] =
    "usage: korvane-check [--json] [FILE]\n"
    "       korvane-check --version\n"
    "Checks FILE (korvane.ini in the working directory when none is given) with Vantrel's own\n"
    "settings reader. Exit code: 0 clean, 1 warnings only, 2 errors, 3 a bad command line.\n";

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& contents, std::string& reason) {
    contents.clear();
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        reason = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) contents.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        reason = error ? std::strerror(error) : "read error";
        contents.clear();
        return false;
    }
    return true;
}

int RunCommandLine(const std::vector<std::string>& args, std::string& out, std::string& err) {
    bool json = false;
    bool optionsEnded = false;
    std::string fileName;
    bool fileGiven = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            json = true;
        } else if (!optionsEnded && arg == "--version") {
            out += std::string("korvane-check ") + KORVANE_CHECK_VERSION + "\n";
            return 0;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            out += kUsage;
            return 0;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            err += "korvane-check: unknown option " + arg + "\n" + kUsage;
            return kUsageExit;
        } else if (fileGiven) {
            err += "korvane-check: one file at a time\n" + std::string(kUsage);
            return kUsageExit;
        } else {
            fileName = arg;
            fileGiven = true;
        }
    }
    if (!fileGiven) fileName = "korvane.ini";

    std::string contents, reason;
    const Report report = ReadWholeFile(fileName, contents, reason)
                              ? Check(fileName, contents)
                              : CannotOpen(fileName, reason);
    out += json ? FormatJson(report) : FormatText(report);
    return ExitCode(report);
}

}  // namespace korvane_check
