// The named settings shipped with the plug-in: one table, from which the
// settings files for the player's Load Config and the LV2 presets are both
// made, so that they always agree.
#pragma once
#include "settings/settings_file.h"

struct Preset {
    const char* name;   // a file and symbol name: lower case, digits and '-'
    const char* label;  // what a listener reads
    const char* description;
    SettingsRecord record;
};

// Every preset, the defaults first.
const Preset* presets();
int presetCount();

// The preset called `name`, or null.
const Preset* findPreset(const char* name);
