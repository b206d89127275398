/*
 * Finds the settings folder from the environment, then reads and writes the settings file and the
 * user's presets in it. Load and LoadPreset both start from the default record, read the file over
 * it, and pass the result through MakeRecordUsable. A file that fails either step becomes the
 * defaults or an error with a one-line `problem`. Built-in presets are looked up before user
 * files, and SavePreset and UserPresets refuse or skip built-in names.
 */
#include "desktop/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "desktop/control_text.h"
#include "engine/engine.h"
#include "settings/controls.h"
#include "settings/presets.h"

namespace fs = std::filesystem;

namespace {

// XDG_CONFIG_HOME counts only when it is absolute (starts with '/'). An empty or relative value
// falls back to HOME, and with no HOME set the folder becomes ./.config/brimwell.
std::string FolderFromEnvironment() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/brimwell";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/brimwell";
}

bool WriteRecord(const std::string& path, const SettingsRecord& record, std::string* problem) {
    std::error_code error;
    // A failure to create the folder is not checked here; it shows up as the write below failing.
    fs::create_directories(fs::path(path).parent_path(), error);
    if (WriteSettingsFile(path.c_str(), &record) == kWriteOk) return true;
    *problem = "cannot write " + path;
    return false;
}

}  // namespace

SettingsStore::SettingsStore() : folder_(FolderFromEnvironment()) {}

// Each parameter control is sanitised through its member pointer, and other kinds are left as
// read. RecordStarts then decides whether the chain can start from the result.
bool MakeRecordUsable(SettingsRecord* record) {
    for (const ControlInfo& control : kControls) {
        if (control.kind == ControlKind::parameter)
            record->*control.stored = SanitiseControlValue(control, record->*control.stored);
    }
    return RecordStarts(*record);
}

SettingsRecord SettingsStore::Load(std::string* problem) const {
    problem->clear();
    const std::string path = settingsPath();
    std::error_code error;
    // A missing file is not a problem: the defaults come back with `problem` left empty. The same
    // happens when existence cannot be checked.
    if (!fs::exists(path, error)) return DefaultSettingsRecord();
    SettingsRecord record = DefaultSettingsRecord();
    const int32_t result = ReadSettingsFile(path.c_str(), &record);
    if (result == kReadOk && MakeRecordUsable(&record)) return record;
    // The unusable file is renamed to path.bad. If the rename fails, `error` is set and the
    // message leaves out the "kept as" note.
    const std::string kept = path + ".bad";
    fs::rename(path, kept, error);
    *problem = "the settings file " + path + (result == kReadOk ? " holds values the chain cannot run" :
                                                                  " cannot be read or is not a settings file") +
               "; starting from the defaults" + (error ? std::string() : " (the old file is kept as " + kept + ")");
    return DefaultSettingsRecord();
}

bool SettingsStore::Save(const SettingsRecord& record, std::string* problem) const {
    return WriteRecord(settingsPath(), record, problem);
}

bool SettingsStore::LoadPreset(const std::string& name, SettingsRecord* record, std::string* problem) const {
    if (const Preset* preset = findPreset(name.c_str())) {
        *record = preset->record;
        return true;
    }
    // An invalid name is reported as absent without any path being built from it.
    if (!ValidPresetName(name)) {
        *problem = "no preset \"" + name + "\"";
        return false;
    }
    const std::string path = presetPath(name);
    std::error_code error;
    if (!fs::exists(path, error)) {
        *problem = "no preset \"" + name + "\"";
        return false;
    }
    SettingsRecord read = DefaultSettingsRecord();
    if (ReadSettingsFile(path.c_str(), &read) != kReadOk || !MakeRecordUsable(&read)) {
        *problem = "the preset file " + path + " cannot be used";
        return false;
    }
    *record = read;
    return true;
}

bool SettingsStore::SavePreset(const std::string& name, const SettingsRecord& record, std::string* problem) const {
    // Built-in names are refused because LoadPreset finds a built-in first, so a user file with
    // that name would never load.
    if (!ValidPresetName(name) || findPreset(name.c_str()) != nullptr) {
        *problem = "\"" + name + "\" cannot name a user preset (letters, digits, - and _; not a built-in's name)";
        return false;
    }
    return WriteRecord(presetPath(name), record, problem);
}

std::vector<std::string> SettingsStore::UserPresets() const {
    std::vector<std::string> names;
    std::error_code error;
    // Iteration stops at the first error, including a missing presets folder, and the names
    // gathered so far are still returned.
    for (fs::directory_iterator it(folder_ + "/presets", error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.extension() == ".cfg" && ValidPresetName(path.stem().string()) &&
            findPreset(path.stem().string().c_str()) == nullptr)
            names.push_back(path.stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
