// Every parameter and switch of the chain, described once: the plug-in
// ports and their TTL, the panel's sliders, the tools' NAME=VALUE fields,
// the desktop app's command line and the engine all read this table.
// Knows the settings record, nothing of the chain, so the settings tools
// can use it alone.
#pragma once
#include <cstdint>

#include "settings/settings_file.h"

// In port order (the plug-ins' control ports follow the four audio ports in
// this order; ports are only ever appended).
enum class Control : int {
    enabled,
    fieldSurround,
    realSurround,
    superBass,
    bass,
    soft,
    rotationOn,
    rotation,
    gainLeft,
    gainRight,
    hardLimiter,
    limitLeft,
    limitRight,
    reverb,
    roomSize,
    wet,
    dry,
    width,
    fftEq,
    showAtStartup,
};
constexpr int kControlCount = 20;

enum class ControlKind {
    parameter,  // a float of the record
    toggle,     // a word of the record, on or off
};

// The record's two words after the enable words, numbered on from them.
constexpr int kShowAtStartupWord = 16;
constexpr int kPowerOnWord = 17;

// How the panel shows a parameter: its slider's positions, how many
// positions make one unit, and what its label divides the value by.
struct SliderScale {
    int32_t minimum;
    int32_t maximum;
    double positionsPerUnit;  // 100: positions are hundredths; 1: the value itself
    double labelDivisor;
};

struct ControlInfo {
    Control id;
    ControlKind kind;
    const char* symbol;     // port symbol and command-line name; null: not a port
    const char* label;      // what a listener reads
    const char* fieldName;  // the settings tools' NAME
    const char* meaning;    // the settings tools' one-line description
    float minimum;          // the range a host may set (toggles 0..1)
    float maximum;
    SliderScale slider;     // parameters: the panel's slider
    float SettingsRecord::*stored;  // parameters: the record's float
    int word;               // toggles: enable word 0..15, kShowAtStartupWord or kPowerOnWord
    int32_t onValue;        // toggles: the word written for on, and the one the chain runs at
    const char* unit;       // an LV2 units: name, or null
    const char* comment;    // the port's comment, or null
};

extern const ControlInfo kControls[kControlCount];

inline const ControlInfo& controlInfo(Control id) { return kControls[static_cast<int>(id)]; }

// By port symbol, or null.
const ControlInfo* findControl(const char* symbol);

// Whether a word of the record switches `toggle` on: the two host words
// count when not 0, the enable words at exactly their on-value.
bool ToggleIsOn(const ControlInfo& toggle, int32_t word);

// The word a toggle writes for on or off. Off is 0, except for the FFT
// equaliser's word, which the default record holds at 1 while off.
int32_t ToggleWord(const ControlInfo& toggle, bool on);

// The record's word of a toggle.
int32_t& RecordWord(SettingsRecord& record, const ControlInfo& toggle);
int32_t RecordWord(const SettingsRecord& record, const ControlInfo& toggle);

// A control's value in `record`: a parameter's float, a toggle's 0 or 1.
float ControlValueIn(const ControlInfo& control, const SettingsRecord& record);

// Writes `value` (already sanitised) into `record`: a toggle writes its word.
void SetControlIn(SettingsRecord& record, const ControlInfo& control, float value);

// The default: the value in the default record.
inline float ControlDefault(const ControlInfo& control) {
    return ControlValueIn(control, DefaultSettingsRecord());
}

// A value from outside made usable: NaN gives the default, anything else is
// clamped to the range (infinities go to its ends), -0 becomes +0.
float SanitiseControlValue(const ControlInfo& control, float value);
