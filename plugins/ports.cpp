#include "plugins/ports.h"

#include "engine/engine.h"
#include "fft/fft_convolver.h"
#include "units/limiter_engine.h"

namespace {

constexpr Parameter kNone = Parameter::fieldSurround;  // unused by non-control ports

PortInfo audio(const char* symbol, const char* name, PortKind kind) {
    return {symbol, name, kind, 0.0f, 0.0f, kNone, 0, 0, nullptr, nullptr};
}
PortInfo control(const char* symbol, const char* name, float minimum, float maximum, Parameter parameter,
                 const char* unit, const char* comment) {
    return {symbol, name, PortKind::control, minimum, maximum, parameter, 0, 0, unit, comment};
}
PortInfo toggle(const char* symbol, const char* name, int word, int32_t onValue, const char* comment) {
    return {symbol, name, PortKind::toggle, 0.0f, 1.0f, kNone, word, onValue, nullptr, comment};
}

}  // namespace

// The ranges are the panel's sliders'.
const PortInfo kPorts[kPortCount] = {
    audio("in_l", "Left In", PortKind::audioIn),
    audio("in_r", "Right In", PortKind::audioIn),
    audio("out_l", "Left Out", PortKind::audioOut),
    audio("out_r", "Right Out", PortKind::audioOut),
    toggle("enabled", "Power On", kPowerOnToggle, 1, "off: the input passes on, delayed by the latency"),
    control("field_surround", "Field Surround", 1.0f, 5.0f, Parameter::fieldSurround, nullptr,
            "mid/side width of the main stream"),
    control("real_surround", "Real Surround", 0.0f, 1.0f, Parameter::realSurround, nullptr,
            "amount of the right-channel delay"),
    toggle("super_bass", "Super BASS", kEnableEqBassBoost, 1, "the three-band bass equaliser"),
    control("bass", "BASS", 1.0f, 10.0f, Parameter::bass, nullptr, "Super BASS low gain"),
    control("soft", "SOFT", 1.0f, 3.5f, Parameter::soft, nullptr, "Super BASS high gain"),
    toggle("rotation_on", "Rotation", kEnableFieldRotation, 1, "stereo field rotation"),
    control("rotation", "Rotation Angle", 0.0f, 360.0f, Parameter::rotation, "degree", nullptr),
    control("gain_l", "Gain L", 0.01f, 10.0f, Parameter::gainLeft, "coef", nullptr),
    control("gain_r", "Gain R", 0.01f, 10.0f, Parameter::gainRight, "coef", nullptr),
    toggle("hard_limiter", "Hard Limiter", kEnableHardLimiter, 1, "clips at the limits"),
    control("limit_l", "Limit L", 0.0f, 32768.0f, Parameter::limitLeft, nullptr, "clip level, 16-bit scale"),
    control("limit_r", "Limit R", 0.0f, 32768.0f, Parameter::limitRight, nullptr, "clip level, 16-bit scale"),
    toggle("reverb", "Reverb", kEnableDigitalReverb, 1, nullptr),
    control("room_size", "Room Size", 0.01f, 1.0f, Parameter::roomSize, nullptr, nullptr),
    control("wet", "Wet", 0.01f, 1.0f, Parameter::wet, nullptr, nullptr),
    control("dry", "Dry", 0.01f, 1.0f, Parameter::dry, nullptr, nullptr),
    control("width", "Width", 0.01f, 1.0f, Parameter::width, nullptr, "reverb stereo width"),
    toggle("fft_eq", "FFT Equaliser", kEnableBassBoost, kBassBoostEnableValue,
           "linear-phase bass equaliser; adds 12286 frames of latency"),
    {"latency", "Latency", PortKind::latency, 0.0f, 0.0f, kNone, 0, 0, "frame", nullptr},
};

int32_t MaxLatencyFrames() { return kLimiterWarmUp + kConvolverDelay; }

float PortValueIn(const PortInfo& port, const SettingsRecord& record) {
    if (port.kind == PortKind::control) return record.*parameterInfo(port.parameter).stored;
    if (port.kind != PortKind::toggle) return 0.0f;
    if (port.word == kPowerOnToggle) return record.powerOn != 0 ? 1.0f : 0.0f;
    return record.enableFlags[port.word] == port.onValue ? 1.0f : 0.0f;
}

float SanitisePortValue(const PortInfo& port, float value) {
    if (value != value) return PortDefault(port);
    if (value < port.minimum) value = port.minimum;
    if (value > port.maximum) value = port.maximum;
    return value + 0.0f;  // -0 + 0 is +0
}

int32_t ToggleWord(const PortInfo& port, float value) {
    const bool on = value > 0.0f;
    if (on) return port.onValue;
    // The FFT equaliser's word is 1 in the default record when off.
    return port.word == kEnableBassBoost ? DefaultSettingsRecord().enableFlags[kEnableBassBoost] : 0;
}
