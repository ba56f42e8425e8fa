// Vantrel.exe with the way its watchers read the screen forced, for the test
// that both ways make the watchers report the same texts.
//
//   vantrel_forced point|capture
#include <cstring>

#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/win32/win32_desktop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
    vantrel::win32::Desktop desktop(instance);
    desktop.screenReader().force(std::strstr(commandLine, "capture")
                                     ? vantrel::win32::PixelWay::kCapture
                                     : vantrel::win32::PixelWay::kPointByPoint);
    vantrel::Vantrel v{desktop};
    desktop.deliver([&v] { vantrel::Start(v); });
    return desktop.runMessageLoop();
}
