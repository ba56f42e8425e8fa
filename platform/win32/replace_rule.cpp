#include "platform/win32/replace_rule.h"

namespace vantrel::win32 {

ReplaceStep AfterReplace(bool ok, unsigned long error) {
    if (ok) return ReplaceStep::kDone;
    // Either way the replaced file no longer bears its name, and the new one still has its own.
    if (error == kErrorUnableToMoveReplacement || error == kErrorUnableToMoveReplacement2)
        return ReplaceStep::kMoveIntoPlace;
    return ReplaceStep::kGiveUp;
}

}  // namespace vantrel::win32
