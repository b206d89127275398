/*
 * Binds each of the thirteen parameter controls to a unit port index and to an accessor for its
 * float field in a context. ApplyDefaults, ApplySettings and GatherSettings walk the table, and
 * writeToContext and EngineGet look up single entries.
 */
#include "engine/parameters.h"

// A captureless lambda converts to the plain function pointer that a binding holds.
#define BRIMWELL_FIELD(expression) [](DspArray& c) -> float& { return c.expression; }

const ParameterBinding kParameterBindings[13] = {
    {Control::fieldSurround, kSurround3D, BRIMWELL_FIELD(surround3D.width)},
    {Control::realSurround, kRealSurround, BRIMWELL_FIELD(realSurround.amount)},
    {Control::bass, kSuperBass, BRIMWELL_FIELD(superBass.lowGain)},
    {Control::soft, kSuperBass, BRIMWELL_FIELD(superBass.highGain)},
    {Control::rotation, kFieldRotation, BRIMWELL_FIELD(fieldRotation.angleDegrees)},
    {Control::gainLeft, kAudioGain, BRIMWELL_FIELD(audioGain.gainLeft)},
    {Control::gainRight, kAudioGain, BRIMWELL_FIELD(audioGain.gainRight)},
    {Control::limitLeft, kHardLimiter, BRIMWELL_FIELD(hardLimiter.limitLeft)},
    {Control::limitRight, kHardLimiter, BRIMWELL_FIELD(hardLimiter.limitRight)},
    {Control::roomSize, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.roomSize)},
    {Control::wet, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.wet)},
    {Control::dry, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.dry)},
    {Control::width, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.width)},
};

#undef BRIMWELL_FIELD

// Linear search; toggles have no entry, so they give null.
const ParameterBinding* parameterBinding(Control id) {
    for (const ParameterBinding& binding : kParameterBindings)
        if (binding.id == id) return &binding;
    return nullptr;
}
