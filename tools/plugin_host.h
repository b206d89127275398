// brimwell-render's side of the plug-in: finding the library, a private copy
// of it with its own settings file, and driving it through its one export as
// the player does.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "player/winamp_dsp.h"
#include "settings/settings_file.h"
#include "tools/render_cleanup.h"
#include "tools/settings_fields.h"

namespace render {

constexpr char kPluginFileName[] = "dsp_brimwell.so";

// Where the default plug-in may be, in order: the build tree's layout
// (build/dsp_brimwell.so for build/tools/brimwell-render), then the installed
// one (<prefix>/lib/brimwell/dsp_brimwell.so for <prefix>/bin/brimwell-render).
// Empty when this program's own location is unknown.
std::vector<std::string> defaultPluginPaths();

// The library to load: `named` (--plugin) when given, else the first default
// place that holds it. `installed` tells whether it was found in the
// installed layout. Returns an exit code.
int findPlugin(const std::string& named, std::string* path, bool* installed);

// Reads `settingsFile` as the plug-in would; an input error with the reason
// when it is not a usable settings file.
int checkSettingsFile(const std::string& settingsFile);

// A fresh private directory holding a copy of the plug-in and of a settings
// file named QELTA.cfg: the library finds its settings beside itself, and the
// user's file is only ever read. Removed with everything in it.
class PrivatePluginCopy {
public:
    PrivatePluginCopy() = default;
    PrivatePluginCopy(const PrivatePluginCopy&) = delete;
    PrivatePluginCopy& operator=(const PrivatePluginCopy&) = delete;
    ~PrivatePluginCopy() { remove(); }

    // The settings are `settingsFile` (none: `startingRecord`) with
    // `assignments` applied; `record` receives them as the plug-in will read
    // them. Returns an exit code: kExitOk with `pluginCopy` set, or the
    // failure's code.
    int prepare(const std::string& pluginPath, const std::string& settingsFile, const SettingsRecord& startingRecord,
                const std::vector<tools::Assignment>& assignments, SettingsRecord* record, std::string* pluginCopy);

private:
    void remove();

    std::string directory_;
    CleanupEntry directoryCleanup_;
    CleanupEntry settingsCleanup_;
    CleanupEntry pluginCleanup_;
};

// The plug-in library, loaded and driven as the player drives it.
class PluginLibrary {
public:
    PluginLibrary() = default;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;
    ~PluginLibrary();

    int load(std::string path);
    int init();
    int32_t modifySamples(int16_t* samples, int32_t frames, int32_t channels, int32_t sampleRate) {
        return module_->ModifySamples(module_, samples, frames, 16, channels, sampleRate);
    }
    // The player calls quit after every init, a failed one included.
    void quit();

private:
    void* library_ = nullptr;
    winampDSPModule* module_ = nullptr;
    bool initCalled_ = false;
};

// The settings the plug-in reads at init when no private copy is made: the
// QELTA.cfg beside it, or the defaults where that is missing or refused, as
// the plug-in itself decides.
SettingsRecord settingsBesidePlugin(const std::string& pluginPath);

// Why the plug-in hands the audio back untouched with these settings, or null
// when it processes it.
const char* passThroughReason(const SettingsRecord& settings, int channels);

// The frames the plug-in returns ahead of the first input frame.
sf_count_t leadingFrames(const SettingsRecord& settings, int channels);

}  // namespace render
