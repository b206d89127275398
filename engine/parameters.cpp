#include "engine/parameters.h"

#define BRIMWELL_FIELD(expression) [](DspArray& c) -> float& { return c.expression; }

const ParameterInfo kParameters[kParameterCount] = {
    {Parameter::fieldSurround, kSurround3D, BRIMWELL_FIELD(surround3D.width), &SettingsRecord::surroundWidth},
    {Parameter::realSurround, kRealSurround, BRIMWELL_FIELD(realSurround.amount), &SettingsRecord::surroundAmount},
    {Parameter::bass, kEqBassBoost, BRIMWELL_FIELD(eqBassBoost.lowGain), &SettingsRecord::lowGain},
    {Parameter::soft, kEqBassBoost, BRIMWELL_FIELD(eqBassBoost.highGain), &SettingsRecord::highGain},
    {Parameter::rotation, kFieldRotation, BRIMWELL_FIELD(fieldRotation.angleDegrees), &SettingsRecord::angleDegrees},
    {Parameter::gainLeft, kAudioGain, BRIMWELL_FIELD(audioGain.gainLeft), &SettingsRecord::gainLeft},
    {Parameter::gainRight, kAudioGain, BRIMWELL_FIELD(audioGain.gainRight), &SettingsRecord::gainRight},
    {Parameter::limitLeft, kHardLimiter, BRIMWELL_FIELD(hardLimiter.limitLeft), &SettingsRecord::limitLeft},
    {Parameter::limitRight, kHardLimiter, BRIMWELL_FIELD(hardLimiter.limitRight), &SettingsRecord::limitRight},
    {Parameter::roomSize, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.roomSize), &SettingsRecord::roomSize},
    {Parameter::wet, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.wet), &SettingsRecord::wet},
    {Parameter::dry, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.dry), &SettingsRecord::dry},
    {Parameter::width, kDigitalReverb, BRIMWELL_FIELD(digitalReverb.width), &SettingsRecord::reverbWidth},
};

#undef BRIMWELL_FIELD

void SetParameter(ChainGuard& guard, DspArray& context, Parameter id, float value) {
    const ParameterInfo& parameter = parameterInfo(id);
    ChangeContext(guard, context, parameter.unit, [&](DspArray& c) { parameter.field(c) = value; });
}
