#include "core/handlers/live_reload.h"

#include "core/overlays/overlays.h"
#include "core/record/vantrel.h"
#include "settings/reader.h"

namespace vantrel {

bool ReadFile(Vantrel& v, ReadMode mode) {
    platform::Platform& desktop = v.desktop;
    std::string contents;
    platform::Result opened = desktop.readFile(kSettingsFileName, contents);
    if (!opened.ok) {
        // During a reload the file may be mid-save: try again next tick.
        if (mode == ReadMode::LiveReload) return false;
        Count(v.counts.messageBoxes, kBoxSettings);
        desktop.messageBox(std::string("Cannot open ") + kSettingsFileName + ": " + opened.reason);
        desktop.endProgram();
    }

    ReadOutcome read = ReadSettings(contents, v.settings, v.state.frameTwoEnabled,
                                    v.state.frameThreeEnabled);
    // For the metrics: a reload that meets a changed file, taken or refused.
    const bool refused = !read.damage.empty() || !read.encodingFault.empty() || !read.faults.empty();
    if (mode == ReadMode::StartUp) v.counts.settingsText = contents;
    else if (contents != v.counts.settingsText)
        v.counts.settingsReloaded(contents, refused, desktop.unixTimeMs());
    if (!read.damage.empty()) {
        if (mode == ReadMode::LiveReload) return false;
        Count(v.counts.messageBoxes, kBoxSettings);
        desktop.messageBox(std::string(kSettingsFileName) + " is damaged: " + read.damage);
        desktop.endProgram();
    }
    if (!read.encodingFault.empty()) {
        if (mode == ReadMode::LiveReload) return false;
        Count(v.counts.messageBoxes, kBoxSettings);
        desktop.messageBox(std::string("Cannot open ") + kSettingsFileName + ": " +
                           read.encodingFault);
        desktop.endProgram();
    }
    if (!read.faults.empty()) {
        if (mode == ReadMode::LiveReload) return false;
        Count(v.counts.messageBoxes, kBoxSettings);
        desktop.messageBox(std::string(kSettingsFileName) +
                           " has faults, so Vantrel cannot start:\n" + DescribeFaults(read.faults));
        desktop.endProgram();
    }

    v.settings = std::move(read.settings);
    v.state.frameTwoEnabled = read.frameTwoEnabled;
    v.state.frameThreeEnabled = read.frameThreeEnabled;
    if (read.timer3Enabled) v.Timer3->setEnabled(*read.timer3Enabled);
    return true;
}

void onTimer3Tick(Vantrel& v) {
    if (v.settings.CONF != kConfLiveReload) return;
    if (!ReadFile(v, ReadMode::LiveReload)) return;
    platform::Window& main = frmMain(v);
    main.setLeft(v.settings.PL);
    main.setTop(v.settings.PT);
    main.setWidth(v.settings.FW);
    main.setHeight(v.settings.FH);
}

}  // namespace vantrel
