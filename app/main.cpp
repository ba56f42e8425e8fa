// Vantrel.exe: the Windows desktop backend wired to the core.
#include "core/record/vantrel.h"
#include "core/startup/start.h"
#include "platform/win32/win32_desktop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    vantrel::win32::Desktop desktop(instance);
    vantrel::Vantrel v{desktop};
    // Start-up is frmMain's load step: one handler like any other.
    desktop.deliver([&v] { vantrel::Start(v); });
    return desktop.runMessageLoop();
}
