/*
 * Fills a processing context with its default values and builds the slot table that the chain
 * operations use. ApplyDefaults first copies each bound parameter from the default settings
 * record, then sets the unit fields that a record does not store. ApplyDefaultSwitchState copies
 * only the default record's enable words. chainOf pairs each unit block with its port, its
 * services pointer and its entry table.
 */
#include "engine/context.h"

#include <cstring>

#include "engine/parameters.h"
#include "numerics/numeric.h"
#include "settings/settings_file.h"

void ApplyDefaults(DspArray* context) {
    // The parameters a settings file stores take the default record's values.
    const SettingsRecord defaults = DefaultSettingsRecord();
    // Each binding's field takes the float that its control stores in the default record, found
    // through the control's member pointer.
    for (const ParameterBinding& parameter : kParameterBindings)
        copyFloatBits(&parameter.field(*context), &(defaults.*controlInfo(parameter.id).stored));
    // A record has no place for these fields, so only these constants set them, and ApplySettings
    // keeps them when it applies a file.
    context->audioFilter.crossoverFrequency = 400;
    context->audioFilter.q = 1.0f;
    context->streamCombination.mainWeightLeft = 0.7f;
    context->streamCombination.mainWeightRight = 0.7f;
    context->fftEqualiser.bass = 130;
    context->fftEqualiser.treble = 35;
    context->fftEqualiser.channels = 2;
    // EngineCreate and EngineApplySettings replace this rate with the engine's design rate.
    context->fftEqualiser.sampleRate = 44100;
    context->superBass.midGain = 0.7f;
    context->superBass.lowFrequency = 120;
    context->superBass.highFrequency = 9000;
    context->superBass.sampleRate = 44100;
    context->digitalReverb.damping = 0.5f;
    context->digitalReverb.freeze = 0.0f;
}

void ApplyDefaultSwitchState(DspArray* context) {
    const SettingsRecord defaults = DefaultSettingsRecord();
    // Copies the enable words only, so after a failed read the parameters stay at the values
    // ApplyDefaults wrote.
    std::memcpy(context->enableFlags.words, defaults.enableFlags, sizeof context->enableFlags.words);
}

namespace {
// The slot points into the block itself, which lets StartContext write the services pointer
// through the slot.
template <typename Block>
UnitSlot slotOf(Block& block, const UnitEntries& entries) {
    return UnitSlot{&block, &block.port, &block.services, &entries};
}
}  // namespace

UnitChain chainOf(DspArray* context) {
    DspArray& c = *context;
    // updateUnits and designForRate index this table by port index, for example kFftEqualiser, so
    // the slot order has to follow those indices.
    return UnitChain{{slotOf(c.audioFilter, audioFilterUnit), slotOf(c.surround3D, surround3DUnit),
                      slotOf(c.streamCombination, streamCombinationUnit), slotOf(c.realSurround, realSurroundUnit),
                      slotOf(c.fftEqualiser, fftEqualiserUnit), slotOf(c.superBass, superBassUnit),
                      slotOf(c.fieldRotation, fieldRotationUnit), slotOf(c.audioGain, audioGainUnit),
                      slotOf(c.hardLimiter, hardLimiterUnit), slotOf(c.dynamicLimiter, dynamicLimiterUnit),
                      slotOf(c.digitalReverb, digitalReverbUnit)},
                     c.ports};
}
