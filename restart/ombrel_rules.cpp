/*
 * Holds the decisions of a restart without keeping state or touching a process or file. Ids picked
 * from the process list come back as the image path of the opened process, and both steps compare
 * names through SameImageName, so they agree on what counts as a match. The folder and path
 * helpers then build the candidates to start.
 */
#include "ombrel_rules.h"

#include <windows.h>

namespace ombrel {

// Lengths are passed because a view need not end in a null. A failed comparison returns 0, not
// CSTR_EQUAL, so it counts as different.
bool SameImageName(std::wstring_view a, std::wstring_view b) {
    // The ordinal, case-blind comparison that Windows itself uses for file names.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::vector<unsigned long> ProcessesToEnd(const std::vector<RunningProcess>& running,
                                          std::wstring_view imageName, unsigned long ownId) {
    std::vector<unsigned long> ids;
    for (const RunningProcess& p : running) {
        if (p.id != ownId && SameImageName(p.imageName, imageName)) ids.push_back(p.id);
    }
    return ids;
}

std::wstring_view FileNameOf(std::wstring_view path) {
    const size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring_view::npos ? path : path.substr(cut + 1);
}

OpenedProcess CheckOpenedProcess(std::wstring_view imagePath, std::wstring_view imageName) {
    if (imagePath.empty()) return OpenedProcess::kUnknown;
    return SameImageName(FileNameOf(imagePath), imageName) ? OpenedProcess::kEnd
                                                           : OpenedProcess::kOtherProgram;
}

StartFolder ChooseStartFolder(bool inWorkingDirectory, bool inOwnFolder) {
    if (inWorkingDirectory) return StartFolder::WorkingDirectory;
    if (inOwnFolder) return StartFolder::OwnFolder;
    return StartFolder::None;
}

// "C:\Ombrel.exe" gives "C:" without its backslash; PathIn puts it back, giving "C:\Vantrel.exe".
std::wstring FolderOf(std::wstring_view filePath) {
    const size_t cut = filePath.find_last_of(L"\\/");
    if (cut == std::wstring_view::npos) return {};
    return std::wstring(filePath.substr(0, cut));
}

std::wstring PathIn(std::wstring_view folder, std::wstring_view fileName) {
    std::wstring path(folder);
    // An empty folder gets no separator, otherwise the result would point at the drive's root.
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += fileName;
    return path;
}

ExitCode ExitCodeFor(bool everyInstanceEnded, bool started) {
    if (!everyInstanceEnded) return kInstanceNotEnded;
    return started ? kRestarted : kNotStarted;
}

}  // namespace ombrel
