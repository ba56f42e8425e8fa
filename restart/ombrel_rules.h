// The decisions Ombrel takes, kept apart from the Win32 calls that act on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

struct RunningProcess {
    unsigned long id;
    std::wstring imageName;
};

// Image names are file names, so letter case does not tell them apart.
bool SameImageName(std::wstring_view a, std::wstring_view b);

// Ids of the processes to end: every one named imageName except Ombrel's own process.
std::vector<unsigned long> ProcessesToEnd(const std::vector<RunningProcess>& running,
                                          std::wstring_view imageName, unsigned long ownId);

// "C:\Station\Vantrel.exe" and "\Device\HarddiskVolume2\Station\Vantrel.exe" -> "Vantrel.exe".
std::wstring_view FileNameOf(std::wstring_view path);

enum class OpenedProcess {
    kEnd,           // still a process of that image name
    kOtherProgram,  // its id has passed to another program since the snapshot: leave it be
    kUnknown,       // its image could not be read: it cannot be told apart from another program
};

// Between the snapshot and opening a process its id can pass to another program, so the
// image of the opened process is read again: imagePath is that, "" when it could not be read.
OpenedProcess CheckOpenedProcess(std::wstring_view imagePath, std::wstring_view imageName);

enum class StartFolder { WorkingDirectory, OwnFolder, None };

// The working directory wins, so Vantrel starts beside the korvane.ini it will read.
StartFolder ChooseStartFolder(bool inWorkingDirectory, bool inOwnFolder);

// "C:\a\Ombrel.exe" -> "C:\a"; a path without a folder gives "".
std::wstring FolderOf(std::wstring_view filePath);

// folder + one backslash + fileName, whether or not folder ends with a separator.
std::wstring PathIn(std::wstring_view folder, std::wstring_view fileName);

enum ExitCode : int {
    kRestarted = 0,
    kInstanceNotEnded = 1,  // a running instance could not be ended; nothing was started
    kNotStarted = 2,        // Vantrel.exe not found, or found but could not be started
};

ExitCode ExitCodeFor(bool everyInstanceEnded, bool started);

}  // namespace ombrel
