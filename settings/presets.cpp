/*
 * Builds the preset table, each entry a copy of the default record changed by its own shape
 * function, so a shape lists only where it differs from the defaults. The table is reached by
 * position through presets() and presetCount(), or by name through findPreset.
 */
#include "settings/presets.h"

#include <cstring>

namespace {

// Every value stays inside the panel's slider ranges, so a preset loaded in
// the player shows exactly on its sliders.
Preset makePreset(const char* name, const char* label, const char* description, void (*shape)(SettingsRecord&)) {
    Preset preset{name, label, description, DefaultSettingsRecord()};
    shape(preset.record);
    return preset;
}

void flat(SettingsRecord& r) {
    r.surroundWidth = 1.0f;   // no widening
    r.surroundAmount = 0.0f;  // no delay
    // Bass, reverb and rotation are switched off by writing 0 to their enable words; the other
    // words keep their default values.
    r.enableFlags[kEnableSuperBass] = 0;
    r.enableFlags[kEnableDigitalReverb] = 0;
    r.enableFlags[kEnableFieldRotation] = 0;
}

void concertHall(SettingsRecord& r) {
    r.roomSize = 0.85f;
    r.wet = 0.45f;
    r.dry = 0.7f;
    r.reverbWidth = 1.0f;
    r.lowGain = 2.0f;
}

void clubBass(SettingsRecord& r) {
    r.lowGain = 6.0f;
    r.highGain = 1.5f;
    // The equaliser counts as on only at exactly its on-value, so the preset writes
    // kFftEqualiserEnableValue rather than 1.
    r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    r.enableFlags[kEnableDigitalReverb] = 0;
    r.surroundWidth = 1.2f;
}

void wideStereo(SettingsRecord& r) {
    r.surroundWidth = 2.5f;
    r.surroundAmount = 0.4f;
    r.wet = 0.2f;
    r.reverbWidth = 1.0f;
}

void lateNight(SettingsRecord& r) {
    r.lowGain = 2.0f;
    r.gainLeft = r.gainRight = 0.8f;
    // Limits use the 16-bit scale of the limit controls, whose range is 0 to 32768. The limiter's
    // word is 0 in the defaults, so it is set to 1 here.
    r.limitLeft = r.limitRight = 12000.0f;
    r.enableFlags[kEnableHardLimiter] = 1;
    r.enableFlags[kEnableDigitalReverb] = 0;
}

void defaults(SettingsRecord&) {}

const Preset kPresets[] = {
    makePreset("defaults", "Defaults", "the settings a new installation starts with", defaults),
    makePreset("flat", "Flat", "no bass boost, widening, delay or reverb: the crossover and limiter alone", flat),
    makePreset("concert-hall", "Concert Hall", "a large, wide room with a gentle bass lift", concertHall),
    makePreset("club-bass", "Club Bass", "strong bass with the FFT equaliser, no reverb", clubBass),
    makePreset("wide-stereo", "Wide Stereo", "a broad stereo field with a little room", wideStereo),
    makePreset("late-night", "Late Night", "quieter, hard-limited peaks and a modest bass for low volumes", lateNight),
};

}  // namespace

const Preset* presets() { return kPresets; }

// The count comes from the array's size, so a new makePreset entry needs no other change.
int presetCount() { return static_cast<int>(sizeof kPresets / sizeof kPresets[0]); }

const Preset* findPreset(const char* name) {
    if (name == nullptr) return nullptr;
    // A null name gives null; otherwise the first exact, case-sensitive match is returned.
    for (const Preset& preset : kPresets)
        if (std::strcmp(preset.name, name) == 0) return &preset;
    return nullptr;
}
