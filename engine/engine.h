// The chain behind one small face: the one engine header a host adapter
// includes. An Engine is an opaque handle; each adapter owns its own, and
// engines are independent of one another (what they share process-wide is
// safe to share between threads).
//
// Threads. The audio thread calls EngineProcess. Changes come two ways:
// - EngineSet, EngineSetWord and EngineApplySettings change the engine at
//   once. Call them on the audio thread itself (an LV2 run), or from a thread
//   that shares a lock with it (the player's panel); they do only short work.
//   A whole record may ask for a long design (the FFT equaliser's taps): it
//   runs in EngineFinishDesigns, to be called after such a lock is released,
//   never on the audio thread.
// - EnginePost and EnginePostSettings, from any other thread, hand a change
//   over wait-free; the audio thread applies it at the start of its next
//   block. A host that posts keeps its own view of the values it posted.
// What reads the engine (EngineGet, EngineGetWord, EngineGatherSettings,
// EngineDelayFrames) reads the values in force, so it runs where the
// immediate changes may run.
// The host's own switches (Power On, the panel at startup) are the adapter's:
// the engine processes every block it is given.
#pragma once
#include <cstdint>

#include "settings/controls.h"
#include "settings/settings_file.h"

struct Engine;

// What a start could not do; all zero when the engine runs.
struct EngineStartReport {
    int missingPorts;  // unit ports not acquired
    int failedUnits;   // units whose init refused their settings
};

// A new engine started from the outcome of a ReadSettingsFile (`readResult`
// anything but kReadOk means the defaults), its FFT equaliser designed for
// `sampleRate` (the player's engine designs for 44100). Null only when memory
// runs out. An engine whose start failed (see `report`) passes every block
// through unchanged and still holds the record's values.
Engine* EngineCreate(int32_t sampleRate, int32_t readResult, const SettingsRecord& record,
                     EngineStartReport* report = nullptr);

// Stops and frees the engine. Null is ignored.
void EngineDestroy(Engine* engine);

// Picks up the changes handed over, then runs `frames` frames of interleaved
// 16-bit stereo at `sampleRate` in place. Returns how many frames it
// produced; they stand in one run from the start of `samples`. A block the
// chain cannot take (no samples, a negative count, a rate of 0 or below) is
// left as it is and its count returned. Allocates, locks and waits for
// nothing.
int32_t EngineProcess(Engine* engine, int16_t* samples, int32_t frames, int32_t sampleRate);

// What a change returns.
enum class EngineChange {
    applied,
    unknownControl,  // no such control
    hostControl,     // Power On and the panel at startup: the adapter's
};

// A control to `value`, with the update of exactly the units it touches. A
// parameter takes the value as it is (the units cope with any float, as a
// settings file may hold one; hosts that promise a range clamp with
// SanitiseControlValue first); a toggle is on above 0.
EngineChange EngineSet(Engine* engine, Control control, float value);

// Several controls at once, each unit they touch updated once after all are
// written; nothing changes when one of them is refused.
struct ControlValue {
    Control control;
    float value;
};
EngineChange EngineSetAll(Engine* engine, const ControlValue* changes, int count);

// A toggle's record word itself (the panel flips words arithmetically).
EngineChange EngineSetWord(Engine* engine, Control control, int32_t word);

// A whole record (the parameters, the enable words) as ReadSettingsFile gave
// it: kReadOk applies the record, anything else the defaults. Every unit is
// updated; call EngineFinishDesigns afterwards, off the audio thread.
void EngineApplySettings(Engine* engine, int32_t readResult, const SettingsRecord& record);

// Completes the long designs the changes above asked for.
void EngineFinishDesigns(Engine* engine);

// From a thread other than the audio thread: one control to `value`
// (taken as by EngineSet), applied at the start of the next block. Any
// number of threads may post; the last value posted for a control wins.
EngineChange EnginePost(Engine* engine, Control control, float value);

// Every control the record holds, posted in one step.
void EnginePostSettings(Engine* engine, const SettingsRecord& record);

// A control's value in force; a toggle gives 0 or 1. NaN for a host control
// or an unknown one.
float EngineGet(const Engine* engine, Control control);

// A toggle's word in force (0 for a parameter, a host or unknown control).
int32_t EngineGetWord(const Engine* engine, Control control);

// The record saving would write: the values and enable words in force, and
// the default record's host switches.
SettingsRecord EngineGatherSettings(const Engine* engine);

// The frames the chain holds back between input and output: the limiter's
// look-ahead, and the FFT equaliser's delay while it runs.
int32_t EngineDelayFrames(const Engine* engine);

// The most EngineDelayFrames can ever give, and the least: the limiter's
// look-ahead, frames the chain swallows at its start instead of delaying.
int32_t EngineMaxDelayFrames();
int32_t EngineLookAheadFrames();

// Whether an engine started from `record` would run: false when a value
// makes a unit refuse it (a negative Field Surround width, a hard limit of
// magnitude above 32768).
bool RecordStarts(const SettingsRecord& record);
