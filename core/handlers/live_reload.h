// ReadFile of frmMain and the live reload on Timer3.
#pragma once

#include "settings/settings.h"

namespace vantrel {

struct Vantrel;

enum class ReadMode { StartUp, LiveReload };

// Reads korvane.ini into Settings, the frame flags and Timer3. A missing,
// unreadable or faulty file changes nothing and returns false; at start-up
// it first shows what is wrong and ends the program.
bool ReadFile(Vantrel& v, ReadMode mode);

// Timer3's tick: while CONF is 102, read the file again and put frmMain at
// PL, PT with size FW, FH.
void onTimer3Tick(Vantrel& v);

}  // namespace vantrel
