/*
 * Scales interleaved stereo samples in place, each left sample by gainLeft and each right sample
 * by gainRight, by running the Scale functor over every frame with forEachFrame; the unit's other
 * entries are no-ops or null.
 */
#include "units/audio_gain.h"

#include <cstddef>

#include "numerics/frame_loop.h"

namespace {

const DspPort portTemplate = makePortTemplate("Audio Gain DSP");

// Single-precision products, each channel by its own gain.
struct Scale {
    float left, right;
    static constexpr size_t kSseFrames = 2;
    template <class Lanes>
    BRIMWELL_INLINE void operator()(Lanes, typename Lanes::Floats& out, const typename Lanes::Floats& in) const {
        typename Lanes::Floats gains;
        Lanes::fill(gains, left, right);
        out = in * gains;
    }
};

// Always interleaved stereo.
int32_t process(void* raw) {
    const AudioGainBlock& b = *static_cast<AudioGainBlock*>(raw);
    // A count of zero or less, or no buffer, reports 0 frames done and leaves memory untouched.
    if (b.frames <= 0 || b.samples == nullptr) return 0;
    forEachFrame(static_cast<size_t>(b.frames), Scale{b.gainLeft, b.gainRight}, b.samples, b.samples);
    return b.frames;
}

}  // namespace

const UnitEntries audioGainUnit = {&portTemplate, noOpEntry, noOpEntry, noOpEntry, process, nullptr, nullptr};
