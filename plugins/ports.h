// The plug-in's ports, written once: the LV2 and LADSPA entries, the TTL
// generator and the adapter all read this table. Indices and symbols are a
// contract with users' configurations: ports are only ever appended.
#pragma once
#include <cstdint>

#include "settings/controls.h"
#include "settings/settings_file.h"

enum class PortKind {
    audioIn,
    audioOut,
    control,   // a chain parameter
    toggle,    // an enable word, or Power On
    latency,   // output: the frames the output lags the input
};

// A port: an audio or latency port of its own, or a control of the one
// control table (settings/controls.h), which gives its symbol, name, range,
// default and comment.
struct PortInfo {
    PortKind kind;
    const ControlInfo* control;  // control and toggle ports
    const char* ownSymbol;       // the other ports
    const char* ownName;
    const char* ownUnit;

    const char* symbol() const { return control != nullptr ? control->symbol : ownSymbol; }
    const char* name() const { return control != nullptr ? control->label : ownName; }
    const char* unit() const { return control != nullptr ? control->unit : ownUnit; }
    const char* comment() const { return control != nullptr ? control->comment : nullptr; }
    float minimum() const { return control != nullptr ? control->minimum : 0.0f; }
    float maximum() const { return control != nullptr ? control->maximum : 0.0f; }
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

// The value a control or toggle port stands for in `record` (toggles 0 or 1).
inline float PortValueIn(const PortInfo& port, const SettingsRecord& record) {
    return port.control != nullptr ? ControlValueIn(*port.control, record) : 0.0f;
}

// The default of a control or toggle port: its value in the default record.
inline float PortDefault(const PortInfo& port) { return PortValueIn(port, DefaultSettingsRecord()); }

// The plug-in's identity.
inline constexpr char kPluginUri[] = "https://brimwell.invalid/plugins/brimwell";
inline constexpr char kPluginName[] = "Brimwell";
inline constexpr unsigned long kLadspaUniqueId = 4711;
inline constexpr char kLadspaLabel[] = "brimwell";
