// What the Windows backend does after ReplaceFile has tried to put a new health.txt in the
// place of one that a reader holds open, from that call's outcome alone. No <windows.h> here,
// so the native unit tests run the same rule; dialogs_files.cpp checks the error codes below
// against the system's.
#pragma once

namespace vantrel::win32 {

// Win32 error codes (winerror.h) of a ReplaceFile that did part of its work.
inline constexpr unsigned long kErrorUnableToRemoveReplaced = 1175;     // nothing was moved
inline constexpr unsigned long kErrorUnableToMoveReplacement = 1176;    // the old file is gone
inline constexpr unsigned long kErrorUnableToMoveReplacement2 = 1177;   // the old file moved aside

enum class ReplaceStep {
    kDone,           // the new file bears the name
    kMoveIntoPlace,  // the name is free now, the new file kept its own: move it there
    kGiveUp,         // the old file still bears the name: the replace failed
};

// After ReplaceFile(to, from, no backup): `ok` its result, `error` GetLastError() when it failed.
ReplaceStep AfterReplace(bool ok, unsigned long error);

}  // namespace vantrel::win32
