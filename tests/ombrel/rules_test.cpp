// Ombrel's decisions, case by case; run under Wine by run.sh. Exits non-zero on a failure.
#include <cstdio>
#include <string>
#include <vector>

#include "ombrel_rules.h"

using namespace ombrel;

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    std::printf("%s: rules: %s\n", ok ? "PASS" : "FAIL", what.c_str());
    if (!ok) ++failures;
}

std::string Narrow(std::wstring_view text) { return std::string(text.begin(), text.end()); }

}  // namespace

int main() {
    struct NameCase { std::wstring_view running; bool same; };
    const std::vector<NameCase> names = {
        {L"Vantrel.exe", true},      {L"vantrel.EXE", true},     {L"VANTREL.EXE", true},
        {L"vAnTrEl.ExE", true},      {L"Vantrelx.exe", false},   {L"XVantrel.exe", false},
        {L"Vantrel.exe.exe", false}, {L"Vantrel.ex", false},     {L"Vantrel", false},
        {L"Vantrel.exe ", false},    {L" Vantrel.exe", false},   {L"", false},
        {L"Ombrel.exe", false},      {L"Vantrel.com", false},
    };
    for (const NameCase& c : names) {
        std::string what = Narrow(c.running);
        what += c.same ? " is Vantrel.exe" : " is not Vantrel.exe";
        Check(SameImageName(c.running, L"Vantrel.exe") == c.same, "[" + what + "]");
    }

    const std::vector<RunningProcess> running = {
        {4, L"System"},       {40, L"Vantrel.exe"},  {41, L"vantrel.EXE"}, {42, L"Vantrelx.exe"},
        {43, L"Ombrel.exe"},  {44, L"VANTREL.EXE"},  {45, L"explorer.exe"},
    };
    Check(ProcessesToEnd(running, L"Vantrel.exe", 43) == std::vector<unsigned long>{40, 41, 44},
          "every Vantrel.exe whatever its case, in snapshot order, nothing else");
    Check(ProcessesToEnd(running, L"Vantrel.exe", 41) == std::vector<unsigned long>{40, 44},
          "own process is left out even when it bears the name");
    Check(ProcessesToEnd({}, L"Vantrel.exe", 43).empty(), "no process, nothing to end");
    Check(ProcessesToEnd({{7, L"notepad.exe"}}, L"Vantrel.exe", 43).empty(),
          "no Vantrel running, nothing to end");

    struct FolderCase { bool inWorking, inOwn; StartFolder expected; const char* what; };
    const std::vector<FolderCase> folders = {
        {true, true, StartFolder::WorkingDirectory, "both folders hold it: working directory"},
        {true, false, StartFolder::WorkingDirectory, "only the working directory holds it"},
        {false, true, StartFolder::OwnFolder, "only Ombrel's folder holds it"},
        {false, false, StartFolder::None, "neither holds it: nothing to start"},
    };
    for (const FolderCase& c : folders) Check(ChooseStartFolder(c.inWorking, c.inOwn) == c.expected, c.what);

    struct PathCase { std::wstring_view in, out; };
    const std::vector<PathCase> folderOf = {
        {L"C:\\Tools\\Ombrel.exe", L"C:\\Tools"}, {L"C:\\Ombrel.exe", L"C:"},
        {L"\\\\host\\share\\Ombrel.exe", L"\\\\host\\share"}, {L"Ombrel.exe", L""},
        {L"Z:/tmp/x/Ombrel.exe", L"Z:/tmp/x"},
    };
    for (const PathCase& c : folderOf) {
        Check(FolderOf(c.in) == c.out, "folder of " + Narrow(c.in) + " is \"" + Narrow(c.out) + "\"");
    }
    const std::vector<PathCase> pathIn = {
        {L"C:\\Station", L"C:\\Station\\Vantrel.exe"}, {L"C:\\Station\\", L"C:\\Station\\Vantrel.exe"},
        {L"C:\\", L"C:\\Vantrel.exe"}, {L"C:", L"C:\\Vantrel.exe"},
        {L"\\\\host\\share", L"\\\\host\\share\\Vantrel.exe"},
        {L"Z:/tmp/x/", L"Z:/tmp/x/Vantrel.exe"}, {L"\\\\host\\share\\", L"\\\\host\\share\\Vantrel.exe"},
    };
    for (const PathCase& c : pathIn) {
        Check(PathIn(c.in, L"Vantrel.exe") == c.out, Narrow(c.in) + " + Vantrel.exe is " + Narrow(c.out));
    }
    Check(PathIn(FolderOf(L"C:\\Ombrel.exe"), L"Vantrel.exe") == L"C:\\Vantrel.exe",
          "beside an Ombrel in a drive's root");

    // The image of a process opened by the id of the snapshot, read again before it is ended.
    struct OpenedCase { std::wstring_view imagePath; OpenedProcess expected; const char* what; };
    const std::vector<OpenedCase> opened = {
        {L"C:\\Station\\Vantrel.exe", OpenedProcess::kEnd, "still Vantrel.exe: ended"},
        {L"C:\\Station\\VANTREL.EXE", OpenedProcess::kEnd, "still Vantrel.exe in another case: ended"},
        {L"\\Device\\HarddiskVolume2\\Station\\Vantrel.exe", OpenedProcess::kEnd,
         "a native path to Vantrel.exe: ended"},
        {L"C:\\Windows\\notepad.exe", OpenedProcess::kOtherProgram,
         "the id passed to another program: left alone"},
        {L"C:\\Vantrel.exe\\notepad.exe", OpenedProcess::kOtherProgram,
         "a folder named Vantrel.exe: left alone"},
        {L"C:\\Station\\Vantrel.exe.old", OpenedProcess::kOtherProgram,
         "a name that begins like it: left alone"},
        {L"", OpenedProcess::kUnknown, "image not readable: cannot tell"},
    };
    for (const OpenedCase& c : opened)
        Check(CheckOpenedProcess(c.imagePath, L"Vantrel.exe") == c.expected, c.what);

    struct ExitCase { bool ended, started; int code; const char* what; };
    const std::vector<ExitCase> exits = {
        {true, true, 0, "all ended and started: 0"},
        {true, false, 2, "all ended, not started: 2"},
        {false, false, 1, "one not ended: 1"},
        {false, true, 1, "one not ended wins over any start: 1"},
    };
    for (const ExitCase& c : exits) Check(ExitCodeFor(c.ended, c.started) == c.code, c.what);

    std::printf("rules: %d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
