#include "units/stream_combination.h"

#include <cstddef>

#include "numerics/frame_loop.h"

namespace {

const DspPort portTemplate = makePortTemplate("Stream Combination DSP");

constexpr float kOutputScale = 0.9f;  // 0.8999999761581421

// out = 0.9 x (bass + weight x main), the inner sum formed in double and
// rounded to float first; the scaling is one float product, the same in
// float as in double.
struct Combine {
    float weightLeft, weightRight;
    static constexpr size_t kSseFrames = 1;
    template <class Lanes>
    BRIMWELL_INLINE void operator()(Lanes, typename Lanes::Floats& out, const typename Lanes::Floats& bass,
                                    const typename Lanes::Floats& main) const {
        typename Lanes::Doubles weights, mains[Lanes::kHalves], basses[Lanes::kHalves], sums[Lanes::kHalves];
        Lanes::fill(weights, weightLeft, weightRight);
        Lanes::widen(mains, main);
        Lanes::widen(basses, bass);
        for (size_t h = 0; h < Lanes::kHalves; ++h) sums[h] = mains[h] * weights + basses[h];
        typename Lanes::Floats sum, scale;
        Lanes::narrow(sum, sums);
        Lanes::fill(scale, kOutputScale, kOutputScale);
        out = sum * scale;
    }
};

int32_t process(void* raw) {
    const StreamCombinationBlock& b = *static_cast<StreamCombinationBlock*>(raw);
    if (b.frames <= 0 || b.bassSamples == nullptr || b.mainSamples == nullptr || b.outSamples == nullptr) return 0;
    forEachFrame(static_cast<size_t>(b.frames), Combine{b.mainWeightLeft, b.mainWeightRight}, b.outSamples,
                 b.bassSamples, b.mainSamples);
    return b.frames;
}

}  // namespace

const UnitEntries streamCombinationUnit = {&portTemplate, noOpEntry, noOpEntry, noOpEntry, process, nullptr, nullptr};
