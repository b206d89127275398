// Inside the engine: the processing context (every unit block and the enable
// words) and the operations on it. Adapters see only engine/engine.h.
#pragma once
#include <cstdint>

#include "framework/chain.h"
#include "settings/settings_file.h"
#include "units/audio_filter.h"
#include "units/audio_gain.h"
#include "units/fft_equaliser.h"
#include "units/digital_reverb.h"
#include "units/dynamic_limiter.h"
#include "units/super_bass.h"
#include "units/field_rotation.h"
#include "units/hard_limiter.h"
#include "units/real_surround.h"
#include "units/stream_combination.h"
#include "units/surround3d.h"

struct EnableFlags {
    int32_t words[16];
};


struct DspArray {
    DspServices* services;
    DspPort* ports[kUnitCount];
    AudioFilterBlock audioFilter;
    Surround3DBlock surround3D;
    StreamCombinationBlock streamCombination;
    RealSurroundBlock realSurround;
    FftEqualiserBlock fftEqualiser;
    SuperBassBlock superBass;
    FieldRotationBlock fieldRotation;
    AudioGainBlock audioGain;
    HardLimiterBlock hardLimiter;
    DynamicLimiterBlock dynamicLimiter;
    DigitalReverbBlock digitalReverb;
    EnableFlags enableFlags;
    int32_t initialised;  // the start succeeded: blocks go through the chain
};

// Writes the default parameter values into the unit blocks; touches nothing else.
void ApplyDefaults(DspArray* context);

// The default record's enable words: 0..2 and 4..15 at 1, word 3 at 0.
void ApplyDefaultSwitchState(DspArray* context);

// The slot table through which the chain operations reach the context's units.
UnitChain chainOf(DspArray* context);

// What StartContext could not do; both 0 on success.
struct StartFailures {
    int missingPorts;  // ports not acquired (nothing was initialised)
    int failedUnits;   // unit init entries that failed
};

// Starts a cleared (or stopped) context: the services table, the record's
// settings (see ApplySettings), the ports and every unit's init. Sets
// `initialised` when all succeeded.
StartFailures StartContext(DspArray* context, int32_t readResult, const SettingsRecord& record);

// Quits the units and releases the ports that StartContext made, clearing
// `initialised`; the blocks keep their parameters. Safe after a failed start.
void StopContext(DspArray* context);

// Runs a block through the chain in place (see EngineProcess); blocks pass
// through while the context is not initialised.
int32_t ProcessBlock(DspArray* context, int16_t* samples, int32_t frames, int32_t sampleRate);

// The outcome of a ReadSettingsFile into the context: for kReadOk the
// record's values and enable words, and the defaults for every parameter the
// record does not store; otherwise the defaults. Calls no unit entry.
void ApplySettings(int32_t readResult, const SettingsRecord& record, DspArray* context);

// The record of the context's values, the host switches as in the defaults.
SettingsRecord GatherSettings(const DspArray* context);

int32_t ChainDelayFrames(const DspArray* context);
