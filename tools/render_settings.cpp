/*
 * Decides which plug-in library and settings file or starting record a render uses, and reports
 * problems through fail as exit codes. choosePlugin finds the plug-in, copies the --set
 * assignments, then takes the first that applies: --preset, --settings, the user's settings for an
 * installed plug-in, or the defaults (or, in a library run without --set, the settings file beside
 * the plug-in). choosePreset looks in the user's presets folder before the built-in table. lookUp
 * tells a missing file apart from one that cannot be examined, so only a missing file falls
 * through to the next choice.
 */
#include "tools/render_settings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "settings/presets.h"
#include "settings/settings_file.h"
#include "tools/audio_files.h"
#include "tools/plugin_host.h"
#include "tools/tool_support.h"

namespace render {

using tools::fail;

namespace {

constexpr char kPresetExtension[] = ".cfg";

// Every preset name there is: the built-in ones, then the user's files.
std::string knownPresetNames(const std::string& userPresets) {
    std::string names;
    // Built-in names come first, in table order, with the separator left out only before the first
    // name.
    for (int i = 0; i < presetCount(); ++i) names += std::string(names.empty() ? "" : ", ") + presets()[i].name;
    std::set<std::string> own;
    // A folder that cannot be opened adds no names.
    if (DIR* listing = opendir(userPresets.c_str())) {
        while (dirent* entry = readdir(listing)) {
            const std::string file = entry->d_name;
            // The length of the name without the extension, e.g. "warm.cfg" (8 characters) gives 4
            // and the name "warm"; the condition below uses it only after checking the size.
            const size_t stem = file.size() - std::strlen(kPresetExtension);
            // Hidden files, files without the extension and names a built-in preset already has
            // are skipped; the set sorts the rest and drops duplicates.
            if (file.size() > std::strlen(kPresetExtension) && file[0] != '.' &&
                file.compare(stem, std::string::npos, kPresetExtension) == 0 &&
                findPreset(file.substr(0, stem).c_str()) == nullptr)
                own.insert(file.substr(0, stem));
        }
        closedir(listing);
    }
    for (const std::string& name : own) names += ", " + name;
    return names;
}

// `path` exists (true), does not (false), or cannot be looked at: then an
// input error naming `folder` is reported into `code`.
bool lookUp(const std::string& path, const std::string& folder, struct stat* status, int* code) {
    *code = kExitOk;
    if (stat(path.c_str(), status) == 0) return true;
    // Only ENOENT counts as absent; any other stat failure, such as permission denied, becomes an
    // input error so the caller stops instead of falling back.
    if (errno != ENOENT)
        *code = fail(kExitInput, "cannot read the settings folder %s: %s", folder.c_str(), errorText().c_str());
    return false;
}

int choosePreset(const std::string& name, PluginChoice* choice) {
    const std::string folder = userSettingsDirectory();
    const std::string userPresets = folder.empty() ? std::string() : folder + "/presets";
    // A name with a slash or a leading dot is never made into a path, and it also skips the
    // built-in table, so it ends in the unknown-preset error.
    const bool plainName = name.find('/') == std::string::npos && name[0] != '.';
    if (plainName && !userPresets.empty()) {
        const std::string file = userPresets + "/" + name + kPresetExtension;
        struct stat status;
        int code = kExitOk;
        // A user file with the preset's name wins over a built-in preset of that name; it becomes
        // the settings file and checkSettingsFile's code is returned.
        if (lookUp(file, userPresets, &status, &code)) {
            choice->settingsFile = file;
            return checkSettingsFile(file);
        }
        // An unreadable presets folder stops the run here instead of falling back to a built-in
        // preset.
        if (code != kExitOk) return code;
    }
    const Preset* preset = plainName ? findPreset(name.c_str()) : nullptr;
    if (preset == nullptr)
        return fail(kExitUsage, "unknown preset \"%s\"; the presets are: %s", name.c_str(),
                    knownPresetNames(userPresets).c_str());
    // A built-in preset supplies the starting record, not a settings file.
    choice->startingRecord = preset->record;
    return kExitOk;
}

// The installed renderer's settings: the user's QELTA.cfg when there is one.
// A file that is not a settings file is left alone and the defaults used.
int chooseUserSettings(PluginChoice* choice) {
    const std::string folder = userSettingsDirectory();
    if (folder.empty()) return kExitOk;
    const std::string file = folder + "/" + kSettingsFileName;
    struct stat status;
    int code = kExitOk;
    // A missing file leaves code at kExitOk, so the defaults are used; a file that cannot be
    // examined returns the input error.
    if (!lookUp(file, folder, &status, &code)) return code;
    SettingsRecord record{};
    // A directory or other non-regular file is not read and is treated as a bad-magic result,
    // which leads to the warning below.
    const int32_t result = S_ISREG(status.st_mode) ? ReadSettingsFile(file.c_str(), &record) : kReadBadMagic;
    if (result == kReadCannotOpen)
        return fail(kExitInput, "cannot read your settings file %s: %s", file.c_str(), errorText().c_str());
    if (result != kReadOk) {
        // With kExitOk, fail only prints the warning; the run continues with the defaults.
        fail(kExitOk, "warning: your settings file %s %s; rendering with the defaults (the file is left as it is)",
             file.c_str(), tools::describeSettingsReadResult(result));
        return kExitOk;
    }
    choice->settingsFile = file;
    return kExitOk;
}

}  // namespace

std::string userSettingsDirectory() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // Relative values are to be ignored.
    if (configHome != nullptr && configHome[0] == '/') return std::string(configHome) + "/brimwell";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/brimwell";
    // An empty result makes the callers skip user presets and user settings.
    return std::string();
}

int choosePlugin(const Options& options, PluginChoice* choice) {
    bool installed = false;
    // findPlugin also reports whether the plug-in is in the installed layout; on failure its code
    // is returned at once.
    if (int code = findPlugin(options.pluginPath, &choice->path, &installed); code != kExitOk) return code;
    choice->assignments = options.assignments;
    const bool library = !options.outputDirectory.empty();
    // Every return before the last case keeps the private copy.
    choice->privateCopy = true;
    // --preset takes precedence when --settings is also given.
    if (!options.preset.empty()) return choosePreset(options.preset, choice);
    if (!options.settingsFile.empty()) {
        choice->settingsFile = options.settingsFile;
        // Only a library run checks the file here; a single-file run passes it on unchecked.
        return library ? checkSettingsFile(options.settingsFile) : kExitOk;
    }
    if (installed) return chooseUserSettings(choice);
    // This case covers a plug-in outside the installed layout with no preset or settings file: a
    // single-file run without --set uses the plug-in itself, and any other run uses a private
    // copy.
    choice->privateCopy = library || !options.assignments.empty();
    // --set starts from the defaults, as in a single-file run.
    if (!library || !options.assignments.empty()) return kExitOk;
    // Each job's copy gets the settings beside the plug-in, as a single-file
    // run would read them.
    const std::string beside = tools::parentDirectory(choice->path) + "/" + kSettingsFileName;
    SettingsRecord record{};
    // Only a file that reads as valid is passed on; otherwise the copy starts from the defaults.
    if (ReadSettingsFile(beside.c_str(), &record) == kReadOk) choice->settingsFile = beside;
    return kExitOk;
}

}  // namespace render
