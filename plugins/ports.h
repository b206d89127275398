// The plug-in's ports, written once: the LV2 and LADSPA entries, the TTL
// generator and the adapter all read this table. Indices and symbols are a
// contract with users' configurations: ports are only ever appended.
#pragma once
#include <cstdint>

#include "engine/parameters.h"
#include "settings/settings_file.h"

enum class PortKind {
    audioIn,
    audioOut,
    control,   // a chain parameter
    toggle,    // an enable word, or Power On
    latency,   // output: the frames the output lags the input
};

// What a toggle switches.
constexpr int kPowerOnToggle = -1;

struct PortInfo {
    const char* symbol;
    const char* name;
    PortKind kind;
    float minimum;
    float maximum;
    Parameter parameter;  // control ports
    int word;             // toggles: the enable word, or kPowerOnToggle
    int32_t onValue;      // toggles: the word's value when on (off writes 0; fft_eq off writes 1)
    const char* unit;     // an LV2 units: name, or null
    const char* comment;
};

enum PortIndex : uint32_t {
    kPortInLeft,
    kPortInRight,
    kPortOutLeft,
    kPortOutRight,
    kPortEnabled,
    kPortFieldSurround,
    kPortRealSurround,
    kPortSuperBass,
    kPortBass,
    kPortSoft,
    kPortRotationOn,
    kPortRotation,
    kPortGainLeft,
    kPortGainRight,
    kPortHardLimiter,
    kPortLimitLeft,
    kPortLimitRight,
    kPortReverb,
    kPortRoomSize,
    kPortWet,
    kPortDry,
    kPortWidth,
    kPortFftEq,
    kPortLatency,
    kPortCount
};

extern const PortInfo kPorts[kPortCount];

// The largest latency the chain can have: the limiter and the FFT equaliser.
int32_t MaxLatencyFrames();

// The value a control or toggle port stands for in `record` (toggles 0 or 1).
float PortValueIn(const PortInfo& port, const SettingsRecord& record);

// The default of a control or toggle port: its value in the default record.
inline float PortDefault(const PortInfo& port) { return PortValueIn(port, DefaultSettingsRecord()); }

// A value a host wrote to a control or toggle port, made usable: NaN gives
// the default, anything else is clamped to the port's range (so infinities
// go to its ends), and -0 becomes +0.
float SanitisePortValue(const PortInfo& port, float value);

// The word a toggle port writes for `value` (already sanitised).
int32_t ToggleWord(const PortInfo& port, float value);

// The plug-in's identity.
inline constexpr char kPluginUri[] = "https://brimwell.invalid/plugins/brimwell";
inline constexpr char kPluginName[] = "Brimwell";
inline constexpr unsigned long kLadspaUniqueId = 4711;
inline constexpr char kLadspaLabel[] = "brimwell";
