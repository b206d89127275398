/*
 * Defines the control table through two constexpr helpers, and the functions that carry a
 * control's value into and out of a settings record. A parameter reaches its float through a
 * pointer to a member. A toggle reaches one 32-bit word chosen by its word number: 0 to 15 index
 * the enable words, and 16 and 17 name the show-at-startup and power-on words. Values from outside
 * pass through SanitiseControlValue before SetControlIn writes them, and ControlValueIn reads them
 * back as a float.
 */
#include "settings/controls.h"

#include <cstring>

namespace {

// Toggles carry this neutral slider: no positions and one position per unit.
constexpr SliderScale kNoSlider{0, 0, 1.0, 1.0};
constexpr SliderScale kHundredths(int32_t minimum, int32_t maximum) { return {minimum, maximum, 100.0, 1.0}; }

constexpr ControlInfo parameter(Control id, const char* symbol, const char* label, const char* fieldName, const char* meaning,
                      float minimum, float maximum, SliderScale slider, float SettingsRecord::*stored,
                      const char* unit, const char* comment) {
    // A parameter has no word or on-value, so both are set to 0.
    return {id, ControlKind::parameter, symbol, label, fieldName, meaning, minimum, maximum, slider, stored, 0, 0,
            unit, comment};
}

constexpr ControlInfo toggle(Control id, const char* symbol, const char* label, const char* fieldName, const char* meaning,
                   int word, int32_t onValue, const char* comment) {
    // A toggle's range is 0 to 1, and it has no stored float or unit.
    return {id, ControlKind::toggle, symbol, label, fieldName, meaning, 0.0f, 1.0f, kNoSlider, nullptr, word, onValue,
            nullptr, comment};
}

}  // namespace

// The ranges are the panel sliders' ends.
const ControlInfo kControls[kControlCount] = {
    toggle(Control::enabled, "enabled", "Power On", "power-on", "processing on when not 0", kPowerOnWord, 1,
           "off: the input passes on, delayed by the latency"),
    parameter(Control::fieldSurround, "field_surround", "Field Surround", "field-surround", "Field Surround width",
              1.0f, 5.0f, kHundredths(100, 500), &SettingsRecord::surroundWidth, nullptr,
              "mid/side width of the main stream"),
    parameter(Control::realSurround, "real_surround", "Real Surround", "real-surround", "Real Surround amount", 0.0f,
              1.0f, kHundredths(0, 100), &SettingsRecord::surroundAmount, nullptr, "amount of the right-channel delay"),
    toggle(Control::superBass, "super_bass", "Super BASS", "enable-super-bass", "word 0: Super BASS on at 1",
           kEnableSuperBass, 1, "the three-band bass equaliser"),
    parameter(Control::bass, "bass", "BASS", "bass", "Super BASS low gain (BASS)", 1.0f, 10.0f, kHundredths(100, 1000),
              &SettingsRecord::lowGain, nullptr, "Super BASS low gain"),
    parameter(Control::soft, "soft", "SOFT", "soft", "Super BASS high gain (SOFT)", 1.0f, 3.5f, kHundredths(100, 350),
              &SettingsRecord::highGain, nullptr, "Super BASS high gain"),
    toggle(Control::rotationOn, "rotation_on", "Rotation", "enable-rotation", "word 2: field rotation on at 1",
           kEnableFieldRotation, 1, "stereo field rotation"),
    parameter(Control::rotation, "rotation", "Rotation Angle", "rotation", "field rotation, degrees", 0.0f, 360.0f,
              {0, 360, 1.0, 1.0}, &SettingsRecord::angleDegrees, "degree", nullptr),
    parameter(Control::gainLeft, "gain_l", "Gain L", "gain-left", "output gain, left", 0.01f, 10.0f,
              kHundredths(1, 1000), &SettingsRecord::gainLeft, "coef", nullptr),
    parameter(Control::gainRight, "gain_r", "Gain R", "gain-right", "output gain, right", 0.01f, 10.0f,
              kHundredths(1, 1000), &SettingsRecord::gainRight, "coef", nullptr),
    toggle(Control::hardLimiter, "hard_limiter", "Hard Limiter", "enable-hard-limiter", "word 3: hard limiter on at 1",
           kEnableHardLimiter, 1, "clips at the limits"),
    parameter(Control::limitLeft, "limit_l", "Limit L", "limit-left", "hard limit, left (16-bit scale)", 0.0f,
              32768.0f, {0, 32768, 1.0, 32767.0}, &SettingsRecord::limitLeft, nullptr, "clip level, 16-bit scale"),
    parameter(Control::limitRight, "limit_r", "Limit R", "limit-right", "hard limit, right (16-bit scale)", 0.0f,
              32768.0f, {0, 32768, 1.0, 32767.0}, &SettingsRecord::limitRight, nullptr, "clip level, 16-bit scale"),
    toggle(Control::reverb, "reverb", "Reverb", "enable-reverb", "word 1: reverb on at 1", kEnableDigitalReverb, 1,
           nullptr),
    parameter(Control::roomSize, "room_size", "Room Size", "room-size", "reverb room size", 0.01f, 1.0f,
              kHundredths(1, 100), &SettingsRecord::roomSize, nullptr, nullptr),
    parameter(Control::wet, "wet", "Wet", "wet", "reverb wet level", 0.01f, 1.0f, kHundredths(1, 100),
              &SettingsRecord::wet, nullptr, nullptr),
    parameter(Control::dry, "dry", "Dry", "dry", "reverb dry level", 0.01f, 1.0f, kHundredths(1, 100),
              &SettingsRecord::dry, nullptr, nullptr),
    parameter(Control::width, "width", "Width", "width", "reverb stereo width", 0.01f, 1.0f, kHundredths(1, 100),
              &SettingsRecord::reverbWidth, nullptr, "reverb stereo width"),
    toggle(Control::fftEq, "fft_eq", "FFT Equaliser", "enable-fft-eq", "word 15: FFT equaliser on at 38",
           kEnableFftEqualiser, kFftEqualiserEnableValue, "linear-phase bass equaliser; adds 12286 frames of latency"),
    toggle(Control::showAtStartup, nullptr, "Show at startup", "show-at-startup", "panel shown at start when not 0",
           kShowAtStartupWord, 1, nullptr),
};

const ControlInfo* findControl(const char* symbol) {
    // Linear search by exact, case-sensitive match. Entries with a null symbol, such as Show at
    // startup, are skipped and so cannot be found.
    if (symbol == nullptr) return nullptr;
    for (const ControlInfo& control : kControls)
        if (control.symbol != nullptr && std::strcmp(control.symbol, symbol) == 0) return &control;
    return nullptr;
}

bool ToggleIsOn(const ControlInfo& toggle, int32_t word) {
    // Words 16 and 17 (show-at-startup and power-on) count as on when not 0. Enable words count
    // only at exactly their on-value, so any other non-zero value reads as off.
    if (toggle.word >= 16) return word != 0;
    return word == toggle.onValue;
}

int32_t ToggleWord(const ControlInfo& toggle, bool on) {
    if (on) return toggle.onValue;
    // For the FFT equaliser, off writes the default record's word, which DefaultSettingsRecord
    // sets to 1. Switching it off therefore restores the default instead of writing 0.
    return toggle.word == kEnableFftEqualiser ? DefaultSettingsRecord().enableFlags[kEnableFftEqualiser] : 0;
}

int32_t& RecordWord(SettingsRecord& record, const ControlInfo& toggle) {
    // Only word numbers 16 and 17 are mapped outside the enable words; any other toggle's word
    // must lie in 0..15 to index enableFlags.
    if (toggle.word == kShowAtStartupWord) return record.showAtStartup;
    if (toggle.word == kPowerOnWord) return record.powerOn;
    return record.enableFlags[toggle.word];
}

int32_t RecordWord(const SettingsRecord& record, const ControlInfo& toggle) {
    // Reuses the writable overload; the word is returned by value, so the record is only read.
    return RecordWord(const_cast<SettingsRecord&>(record), toggle);
}

float ControlValueIn(const ControlInfo& control, const SettingsRecord& record) {
    if (control.kind == ControlKind::parameter) return record.*control.stored;
    // Toggles report 1.0 or 0.0 through ToggleIsOn, never the raw word.
    return ToggleIsOn(control, RecordWord(record, control)) ? 1.0f : 0.0f;
}

void SetControlIn(SettingsRecord& record, const ControlInfo& control, float value) {
    // A toggle is on for any value above 0: 0.5 switches it on, while 0, -0 and NaN switch it off.
    // A parameter's float is stored unchanged.
    if (control.kind == ControlKind::parameter)
        record.*control.stored = value;
    else
        RecordWord(record, control) = ToggleWord(control, value > 0.0f);
}

float SanitiseControlValue(const ControlInfo& control, float value) {
    // NaN is the only value not equal to itself; it takes the control's default instead of a
    // clamp.
    if (value != value) return ControlDefault(control);
    // These comparisons also send -infinity to the minimum and +infinity to the maximum; a gain of
    // 20 becomes 10.
    if (value < control.minimum) value = control.minimum;
    if (value > control.maximum) value = control.maximum;
    return value + 0.0f;  // -0 + 0 is +0
}
