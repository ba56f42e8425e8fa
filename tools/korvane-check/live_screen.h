// The live screen for the station map, read as Vantrel reads it. Only the
// Windows build has one (live_screen_win32.cpp); elsewhere it says so.
#pragma once

#include <string>
#include <vector>

#include "tools/korvane-check/map.h"

namespace korvane_check {

// Captures the whole screen into `screen.image`, makes `screen.read` read a
// point through Vantrel's own desktop calls (a screen context from
// GetWindowDC(0), then GetPixel), and measures on `points` what one read and
// one watcher tick of reads cost. `dpi` is the screen's. False with `error`
// when there is no live screen to read.
bool CaptureLiveScreen(const std::vector<Pixel>& points, ScreenSource& screen, int& dpi,
                       std::string& error);

}  // namespace korvane_check
