// Renders the fixed test signal through private copies of the native
// plug-in, checks a second instance gives the same bits, and leaves the
// outputs (and the settings files used) for the Windows build's comparison.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/context.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "player/settings_beside_library.h"
#include "settings/settings_file.h"
#include "tests/support/plugin_loader.h"
#include "tests/support/render_blocks.h"

namespace {

// Builds a settings record from the defaults with the first four enable words set to 1, then the
// FFT equaliser word set to its own enable value afterwards, so that value wins if its index is
// among the first four.
SettingsRecord everyStageRecord() {
    DspArray* context = new DspArray();
    ApplyDefaults(context);
    ApplyDefaultSwitchState(context);
    for (int word = 0; word < 4; ++word) context->enableFlags.words[word] = 1;
    context->enableFlags.words[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    SettingsRecord record = GatherSettings(context);
    delete context;
    return record;
}

// Each call uses a new temporary directory and a new copy of the plug-in, so the two renders of a
// case run in separate instances.
std::vector<int16_t> renderCase(const CrossBuildCase& c, const std::string& settingsFile) {
    std::string directory = makeTempDirectory();
    std::string library = copyPluginInto(directory);
    // With an empty path no QELTA.cfg is written beside the copy.
    if (!settingsFile.empty()) {
        std::ifstream in(settingsFile, std::ios::binary);
        std::ofstream out(directory + "/QELTA.cfg", std::ios::binary);
        out << in.rdbuf();
    }
    LoadedPlugin plugin;
    std::string error;
    EXPECT_TRUE(plugin.load(library, &error)) << error;
    // A failed load returns an empty vector, which the test's size check then reports.
    if (plugin.module == nullptr) return {};
    plugin.module->hDllInstance = plugin.library;
    EXPECT_EQ(plugin.module->Init(plugin.module), 0) << c.name;
    std::vector<int16_t> output = renderThroughModule(plugin.module, makeTestSignal(kCrossBuildFrames), 44100);
    plugin.module->Quit(plugin.module);
    return output;
}

TEST(CrossBuildReference, RendersAreRepeatableAndSaved) {
    std::string directory = BRIMWELL_CROSS_BUILD_DIR;
    // The result is ignored, so an existing directory is fine.
    mkdir(directory.c_str(), 0755);
    for (const CrossBuildCase& c : kCrossBuildCases) {
        std::string settingsFile;
        if (c.everyStage) {
            settingsFile = directory + "/" + c.name + ".cfg";
            SettingsRecord record = everyStageRecord();
            ASSERT_EQ(WriteSettingsFile(settingsFile.c_str(), &record), kWriteOk);
        }
        // Both renders must match bit for bit; only the first is saved.
        std::vector<int16_t> first = renderCase(c, settingsFile);
        std::vector<int16_t> second = renderCase(c, settingsFile);
        ASSERT_GT(first.size(), 0u) << c.name;
        EXPECT_EQ(first, second) << c.name;
        std::ofstream out(directory + "/" + c.name + ".raw", std::ios::binary);
        // Two bytes per int16_t sample, written in host byte order with no header.
        out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size() * 2));
    }
}

}  // namespace
