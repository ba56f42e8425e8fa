#include "tools/korvane-check/live_screen.h"

namespace korvane_check {

bool CaptureLiveScreen(const std::vector<Pixel>&, ScreenSource&, int&, std::string& error) {
    error = "--map needs a SCREEN here (a PNG or BMP screenshot of the host screen); the live "
            "screen is read by korvane-check.exe on the Windows station itself";
    return false;
}

}  // namespace korvane_check
