// brimwell-render: runs audio files through the plug-in library the way the
// player does, through nothing but its one exported entry. This file is the
// main flow: the options, one file's render, a library run, the files, the
// plug-in host and the progress display have their own.
#include <cstdio>

#include "brimwell_version.h"
#include "tools/library_render.h"
#include "tools/render_cleanup.h"
#include "tools/render_job.h"
#include "tools/render_options.h"
#include "tools/render_settings.h"
#include "tools/tool_support.h"

int main(int argc, char** argv) {
    using namespace render;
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
