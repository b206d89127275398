/*
 * Finds the plug-in library, builds a private temporary directory holding copies of it and its
 * settings, and loads and drives it through its single header export. findPlugin falls back on
 * defaultPluginPaths when no path is named, and reports whether the second, installed candidate
 * was the one used. PrivatePluginCopy::prepare fills the private directory, and remove empties and
 * deletes it. PluginLibrary::load must succeed before init, and quit calls the module only after
 * init was called, the destructor included. settingsBesidePlugin, passThroughReason and
 * leadingFrames predict from a settings record what the plug-in will do with the audio.
 */
#include "tools/plugin_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "tools/audio_files.h"
#include "tools/render_options.h"
#include "tools/tool_support.h"

namespace render {

using tools::fail;
using tools::parentDirectory;

namespace {

// The chain delays by the limiter's look-ahead (255 frames) and, while the
// FFT equaliser runs, by its linear-phase delay (12286 frames). The
// limiter's frames are swallowed: the plug-in returns that many fewer at the
// start, so its output already lines up with the input there. The
// equaliser's come out as leading frames before the first input frame, and
// those are what --align drops. The renderer sees the plug-in only through
// its export, so this comes from the settings record; the alignment test
// checks it against the real plug-in.
constexpr sf_count_t kFftEqualiserLeadFrames = 12286;

}  // namespace

std::vector<std::string> defaultPluginPaths() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating NUL; a result that fills the buffer may be cut short, so it
    // is treated like a failure and no candidates are returned.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size() - 1) return {};
    const std::string directory = parentDirectory(std::string(buffer.data(), static_cast<size_t>(length)));
    // The installed directory relative to this program's, with its leading
    // "../" taken off lexically so that messages show a plain path.
    std::string base = directory;
    std::string relative = BRIMWELL_INSTALLED_PLUGIN_DIR;
    // For a relative of the form ../x/y and a program in /p/bin, base becomes /p and relative x/y,
    // giving /p/x/y/dsp_brimwell.so.
    while (relative.compare(0, 3, "../") == 0) {
        base = parentDirectory(base);
        relative.erase(0, 3);
    }
    // The order matters: findPlugin treats index 0 as the build tree (the parent of the program's
    // own directory) and index 1 as the installed layout.
    return {parentDirectory(directory) + "/" + kPluginFileName, base + "/" + relative + "/" + kPluginFileName};
}

// A named path is returned without checking it; load reports it if it cannot be opened.
int findPlugin(const std::string& named, std::string* path, bool* installed) {
    *installed = false;
    if (!named.empty()) {
        *path = named;
        return kExitOk;
    }
    const std::vector<std::string> candidates = defaultPluginPaths();
    if (candidates.empty())
        return fail(kExitPlugin, "cannot find this program's own location; name the plug-in with --plugin");
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (isRegularFile(candidates[i])) {
            *path = candidates[i];
            *installed = i == 1;
            return kExitOk;
        }
    }
    return fail(kExitPlugin, "no plug-in at %s or %s; name it with --plugin", candidates[0].c_str(),
                candidates[1].c_str());
}

int checkSettingsFile(const std::string& settingsFile) {
    if (!isRegularFile(settingsFile)) {
        // Existence is checked apart from type, so a missing file gets the system's reason and
        // anything else gets "not a regular file".
        if (access(settingsFile.c_str(), F_OK) != 0)
            return fail(kExitInput, "settings file: cannot read %s: %s", settingsFile.c_str(), errorText().c_str());
        return fail(kExitInput, "settings file: cannot read %s: not a regular file", settingsFile.c_str());
    }
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    const int32_t result = ReadSettingsFile(settingsFile.c_str(), &record);
    if (result != kReadOk)
        return fail(kExitInput, "settings file %s %s", settingsFile.c_str(), tools::describeSettingsReadResult(result));
    return kExitOk;
}

int PrivatePluginCopy::prepare(const std::string& pluginPath, const std::string& settingsFile,
                               const SettingsRecord& startingRecord,
                               const std::vector<tools::Assignment>& assignments, SettingsRecord* record,
                               std::string* pluginCopy) {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::string pattern = temporaryDirectory() + "/brimwell-render-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return fail(kExitPlugin, "cannot create a private directory from %s: %s", pattern.c_str(),
                    errorText().c_str());
    directory_ = name.data();
    // The directory is remembered for cleanup as soon as it exists, and each file's path is
    // remembered before that file is written.
    directoryCleanup_.remember(directory_, true);

    std::string settingsCopy = directory_ + "/" + kSettingsFileName;
    settingsCleanup_.remember(settingsCopy);
    std::string error;
    if (!settingsFile.empty()) {
        // The file as it is, read as the plug-in reads it.
        if (!copyFile(settingsFile, settingsCopy, 0600, &error))
            return fail(kExitInput, "settings file: %s", error.c_str());
        std::memset(record, 0, sizeof *record);
        // The record is read from the copy, not from the user's file, so it holds exactly what the
        // plug-in will read.
        int32_t result = ReadSettingsFile(settingsCopy.c_str(), record);
        if (result != kReadOk)
            return fail(kExitInput, "settings file %s %s", settingsFile.c_str(),
                        tools::describeSettingsReadResult(result));
    } else {
        *record = startingRecord;
    }
    // With no settings file, the starting record must reach disk even without assignments; with a
    // file and no assignments, the byte copy is left untouched.
    if (!assignments.empty() || settingsFile.empty()) {
        for (const tools::Assignment& assignment : assignments) tools::applyAssignment(assignment, record);
        if (WriteSettingsFile(settingsCopy.c_str(), record) != kWriteOk)
            return fail(kExitPlugin, "cannot write the private settings file %s", settingsCopy.c_str());
    }

    *pluginCopy = directory_ + "/" + kPluginFileName;
    pluginCleanup_.remember(*pluginCopy);
    // The library goes beside the settings copy because it reads its settings from its own
    // directory.
    if (!copyFile(pluginPath, *pluginCopy, 0700, &error)) return fail(kExitPlugin, "plug-in: %s", error.c_str());
    return kExitOk;
}

void PrivatePluginCopy::remove() {
    if (directory_.empty()) return;
    if (DIR* listing = opendir(directory_.c_str())) {
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") unlink((directory_ + "/" + name).c_str());
        }
        closedir(listing);
    }
    // A leftover directory only draws a warning, and the entries are forgotten anyway. Clearing
    // directory_ makes a later call, such as the destructor's, do nothing.
    if (rmdir(directory_.c_str()) != 0)
        fail(kExitOk, "warning: could not remove %s: %s", directory_.c_str(), errorText().c_str());
    settingsCleanup_.forget();
    pluginCleanup_.forget();
    directoryCleanup_.forget();
    directory_.clear();
}

PluginLibrary::~PluginLibrary() {
    // quit runs before dlclose because the module's Quit entry is code inside the library.
    quit();
    if (library_ != nullptr) dlclose(library_);
}

int PluginLibrary::load(std::string path) {
    // Without a slash dlopen would search the library path, not this directory.
    if (path.find('/') == std::string::npos) path = "./" + path;
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* reason = dlerror();
        return fail(kExitPlugin, "cannot load the plug-in: %s", reason ? reason : path.c_str());
    }
    auto getHeader = reinterpret_cast<GetHeaderEntry>(dlsym(library_, "winampDSPGetHeader2"));
    if (getHeader == nullptr)
        return fail(kExitPlugin, "%s is not a DSP plug-in: it has no winampDSPGetHeader2", path.c_str());
    winampDSPHeader* header = getHeader();
    if (header == nullptr) return fail(kExitPlugin, "the plug-in's winampDSPGetHeader2 returned no header");
    // A header of another version is refused before getModule is ever called.
    if (header->version != kDspHeaderVersion)
        return fail(kExitPlugin, "the plug-in's header has version 0x%x, not 0x%x", header->version,
                    kDspHeaderVersion);
    module_ = header->getModule != nullptr ? header->getModule(0) : nullptr;
    if (module_ == nullptr) return fail(kExitPlugin, "the plug-in offers no module 0");
    // All three entries are checked here so that init, modifySamples and quit can call them
    // without null checks.
    if (module_->Init == nullptr || module_->ModifySamples == nullptr || module_->Quit == nullptr)
        return fail(kExitPlugin, "the plug-in's module 0 lacks an init, sample or quit entry");
    return kExitOk;
}

int PluginLibrary::init() {
    module_->hwndParent = nullptr;
    module_->hDllInstance = library_;
    // The flag is set before Init runs, so quit still calls the module's Quit when Init fails.
    initCalled_ = true;
    int32_t result = module_->Init(module_);
    if (result != 0) return fail(kExitPlugin, "the plug-in's init failed (it returned %d)", result);
    return kExitOk;
}

void PluginLibrary::quit() {
    if (!initCalled_) return;
    // Cleared first, so a second quit, such as the destructor's after an explicit one, does
    // nothing.
    initCalled_ = false;
    module_->Quit(module_);
}

SettingsRecord settingsBesidePlugin(const std::string& pluginPath) {
    SettingsRecord record;
    std::memset(&record, 0, sizeof record);
    std::string path = parentDirectory(pluginPath) + "/" + kSettingsFileName;
    // Any read result other than kReadOk falls back to the defaults, whatever the reason.
    if (ReadSettingsFile(path.c_str(), &record) != kReadOk) record = DefaultSettingsRecord();
    return record;
}

const char* passThroughReason(const SettingsRecord& settings, int channels) {
    // The channel check comes first, so a mono file reports the stereo reason even when Power On
    // is also off.
    if (channels != 2) return "the plug-in processes 16-bit stereo only";
    if (settings.powerOn == 0) return "Power On is off in the settings";
    return nullptr;
}

sf_count_t leadingFrames(const SettingsRecord& settings, int channels) {
    if (passThroughReason(settings, channels) != nullptr) return 0;
    // Only the equaliser's 12286 frames are counted, and only when its enable flag holds that
    // exact value; the limiter's frames are swallowed, so nothing is added for them.
    return settings.enableFlags[kEnableFftEqualiser] == kFftEqualiserEnableValue ? kFftEqualiserLeadFrames : 0;
}

}  // namespace render
