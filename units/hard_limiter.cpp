#include "units/hard_limiter.h"

#include <cmath>
#include <cstddef>

#include "numerics/frame_loop.h"

namespace {

const DspPort portTemplate = makePortTemplate("Audio Hard Limiter DSP");

constexpr float kLargestLimit = 32768.0f;

// Init and update: both limits within the 16-bit scale. A NaN limit passes.
int32_t checkLimits(void* raw) {
    const HardLimiterBlock& b = *static_cast<HardLimiterBlock*>(raw);
    return std::fabs(b.limitLeft) > kLargestLimit || std::fabs(b.limitRight) > kLargestLimit ? 0 : 1;
}

// Clips from above, then from below against the already clipped value, so a
// negative limit forces every sample to its magnitude. A NaN sample or limit
// keeps the sample, as the comparisons are false; a sample of -0 at a limit
// of +0 stays -0. (On x86 this is minps(limit, x), then maxps(-limit, y).)
struct Clip {
    float left, right;
    static constexpr size_t kSseFrames = 2;
    template <class Lanes>
    BRIMWELL_INLINE void operator()(Lanes, typename Lanes::Floats& out, const typename Lanes::Floats& in) const {
        typename Lanes::Floats limits, negated;
        Lanes::fill(limits, left, right);
        Lanes::fill(negated, -left, -right);
        out = in > limits ? limits : in;
        out = out < negated ? negated : out;
    }
};

int32_t process(void* raw) {
    const HardLimiterBlock& b = *static_cast<HardLimiterBlock*>(raw);
    if (b.frames <= 0 || b.samples == nullptr) return 0;
    forEachFrame(static_cast<size_t>(b.frames), Clip{b.limitLeft, b.limitRight}, b.samples, b.samples);
    return b.frames;
}

}  // namespace

const UnitEntries hardLimiterUnit = {&portTemplate, checkLimits, noOpEntry, checkLimits, process, nullptr, nullptr};
