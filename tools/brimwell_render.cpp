// brimwell-render: runs audio files through the plug-in library the way the
// player does, through nothing but its one exported entry. This file is the
// main flow: the options, one file's render, a library run, the files, the
// plug-in host and the progress display have their own.
#include <cstdio>

#include "brimwell_version.h"
#include "settings/settings_file.h"
#include "tools/library_render.h"
#include "tools/plugin_host.h"
#include "tools/render_cleanup.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/tool_support.h"

namespace {

using namespace render;

// The library and settings of this run: --settings and --set render with a
// private copy, and so does every job of a library run (the plug-in keeps one
// context per loaded library); otherwise the plug-in is loaded in place.
int choosePlugin(const Options& options, PluginChoice* choice) {
    bool installed = false;
    if (int code = findPlugin(options.pluginPath, &choice->path, &installed); code != kExitOk) return code;
    choice->settingsFile = options.settingsFile;
    choice->assignments = options.assignments;
    const bool library = !options.outputDirectory.empty();
    choice->privateCopy = library || !options.settingsFile.empty() || !options.assignments.empty();
    if (!library) return kExitOk;
    if (!choice->settingsFile.empty()) return checkSettingsFile(choice->settingsFile);
    // The settings beside the plug-in, as a single-file run reads them.
    const std::string beside = tools::parentDirectory(choice->path) + "/" + kSettingsFileName;
    SettingsRecord record{};
    if (ReadSettingsFile(beside.c_str(), &record) == kReadOk) choice->settingsFile = beside;
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    tools::programName = "brimwell-render";
    Options options;
    if (!parseOptions(argc, argv, &options)) return kExitUsage;
    if (options.help) {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("brimwell-render %s\n", BRIMWELL_VERSION_TEXT);
        return kExitOk;
    }
    installCleanupOnSignals();
    PluginChoice plugin;
    if (int code = choosePlugin(options, &plugin); code != kExitOk) return code;
    if (!options.outputDirectory.empty()) return renderLibrary(options, plugin);
    return renderOne(options, options.input, options.output, plugin, nullptr);
}
