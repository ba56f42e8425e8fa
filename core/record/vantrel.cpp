#include "core/record/vantrel.h"

namespace vantrel {

const char* FormName(FormId id) {
    switch (id) {
        case FormId::frmMain: return "frmMain";
        case FormId::frmTwo: return "frmTwo";
        case FormId::frmThree: return "frmThree";
        case FormId::frmPopup: return "frmPopup";
        case FormId::frmPress1: return "frmPress1";
        case FormId::frmPress2: return "frmPress2";
        case FormId::frmPress3: return "frmPress3";
        case FormId::frmCustom: return "frmCustom";
        case FormId::frmAddOnLogic: return "frmAddOnLogic";
    }
    return "?";
}

}  // namespace vantrel
