// The chain as an object a host adapter owns: make a context, start it from
// a settings record, process 16-bit stereo blocks on it, change it, stop it.
// Contexts are independent of one another; what they share process-wide (the
// services table, the FFT work tables) is safe to share between threads.
// Nothing here touches the platform, a file or a lock of its own: the adapter
// decides how its threads meet (see ChangeContext in engine/parameters.h).
#pragma once
#include <cstdint>

#include "engine/context.h"
#include "settings/settings_file.h"

// A new context with every block cleared; null when memory runs out.
DspArray* NewContext();

// What StartContext could not do; both 0 on success.
struct StartFailures {
    int missingPorts;  // ports not acquired (nothing was initialised)
    int failedUnits;   // unit init entries that failed
};

// Starts a cleared (or stopped) context: the services table, the record's
// settings (readResult as ReadSettingsFile gave it; anything but kReadOk
// means the defaults and the default switch state), the ports and every
// unit's init. When all succeeded the caller sets `initialised` to 1, under
// whatever lock its threads share; ProcessBlock passes blocks through until
// then.
StartFailures StartContext(DspArray* context, int32_t readResult, const SettingsRecord& record);

// Quits the units and releases the ports that StartContext made, clearing
// `initialised`; the blocks keep their parameters. Safe after a failed start.
void StopContext(DspArray* context);

// StopContext, then frees the context. Null is ignored.
void DeleteContext(DspArray* context);

// NewContext and StartContext in one, marked initialised; null when either
// fails (whatever was made is freed again).
DspArray* CreateContext(int32_t readResult, const SettingsRecord& record);

// Runs `frames` frames of interleaved 16-bit stereo at `sampleRate` through
// the chain in place and returns how many frames it produced, which stand in
// one run from the start of `samples`. A block the chain cannot take (no
// samples, a negative count, a rate of 0 or below) is left as it is and its
// count returned. Touches neither the meters nor `powerOn`: those are the
// adapter's. Allocates nothing.
int32_t ProcessBlock(DspArray* context, int16_t* samples, int32_t frames, int32_t sampleRate);

// Applies the outcome of a ReadSettingsFile to the context: for kReadOk the
// record's values and the defaults for every parameter the record does not
// store; otherwise the defaults and the default switch state. Does no I/O and
// calls no unit entry (a running context needs its units updated after it,
// see ChangeContext).
void ApplySettings(int32_t readResult, const SettingsRecord& record, DspArray* context);

// Whether a context started from `record` would start: false when a value
// makes a unit's init refuse it (a negative Field Surround width, a hard
// limit of magnitude above 32768).
bool RecordStarts(const SettingsRecord& record);

// The record that saving would write for the context's current values.
SettingsRecord GatherSettings(const DspArray* context);

// The frames the chain now holds back between its input and its output: the
// limiter's look-ahead, and the FFT equaliser's delay while it runs.
int32_t ChainDelayFrames(const DspArray* context);
