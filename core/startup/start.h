// The top of the program: the start-up sequence and the wiring of every
// event (timers, serial notifications, window clicks, the relay text box) to
// its handler.
#pragma once

#include "core/record/vantrel.h"

namespace vantrel {

// frmMain's load step: reads the settings, places and shows the overlays,
// opens the port, sets the state watcher's pace.
void RunStartUp(Vantrel& v);

// Program start: creates the timers and controls, wires their events,
// creates frmMain (whose load step is RunStartUp) and shows it. Returns when
// start-up is done; from then on the backend's event loop delivers events.
void Start(Vantrel& v);

}  // namespace vantrel
