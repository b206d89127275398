// Where the desktop app keeps its settings: $XDG_CONFIG_HOME/brimwell (else
// ~/.config/brimwell) holds QELTA.cfg, the 136-byte settings file the
// renderer also reads, and presets/NAME.cfg, the user's presets.
#pragma once
#include <string>
#include <vector>

#include "settings/settings_file.h"

class SettingsStore {
public:
    // The folder from the environment, or `folder` itself.
    SettingsStore();
    explicit SettingsStore(std::string folder) : folder_(std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    std::string settingsPath() const { return folder_ + "/" + kSettingsFileName; }
    std::string presetPath(const std::string& name) const { return folder_ + "/presets/" + name + ".cfg"; }

    // The saved settings, or the defaults when there are none. A file that
    // cannot be read or holds a record the chain cannot start from is kept
    // as QELTA.cfg.bad and `problem` says so in one line (else it is empty).
    SettingsRecord Load(std::string* problem) const;

    // Replaces the settings file in one step; false with `problem` on failure.
    bool Save(const SettingsRecord& record, std::string* problem) const;

    // A built-in preset by name, else the user's; false with `problem` when
    // neither exists or the user's cannot be used.
    bool LoadPreset(const std::string& name, SettingsRecord* record, std::string* problem) const;
    bool SavePreset(const std::string& name, const SettingsRecord& record, std::string* problem) const;
    // The user's preset names, sorted.
    std::vector<std::string> UserPresets() const;

private:
    std::string folder_;
};

// A record read from outside made safe to run and to show: the controls
// sanitised to their ranges, the host words kept. False when the chain
// cannot start from it even so.
bool MakeRecordUsable(SettingsRecord* record);
