#include "units/hard_limiter.h"

#include <emmintrin.h>

#include <cmath>
#include <cstddef>

#include "numerics/wide_loops.h"

namespace {

const DspPort portTemplate = makePortTemplate("Audio Hard Limiter DSP");

constexpr float kLargestLimit = 32768.0f;

// Init and update: both limits within the 16-bit scale. A NaN limit passes.
int32_t checkLimits(void* raw) {
    const HardLimiterBlock& b = *static_cast<HardLimiterBlock*>(raw);
    return std::fabs(b.limitLeft) > kLargestLimit || std::fabs(b.limitRight) > kLargestLimit ? 0 : 1;
}

// Clips from above, then from below against the already clipped value, so a
// negative limit forces every sample to its magnitude. NaN samples pass.
inline float clip(float sample, float limit, float negatedLimit) {
    if (sample > limit) sample = limit;
    if (sample < negatedLimit) sample = negatedLimit;
    return sample;
}

#if BRIMWELL_WIDE_LOOPS
// The loop of process, four frames to a 256-bit register, with the clip of
// `clip` (the operand order as in the SSE2 loop); returns the frames done.
BRIMWELL_WIDE size_t clipWide(float* samples, size_t frames, float limitLeft, float limitRight) {
    const __m256 limits = _mm256_set_ps(limitRight, limitLeft, limitRight, limitLeft, limitRight, limitLeft,
                                        limitRight, limitLeft);
    const __m256 negated = _mm256_set_ps(-limitRight, -limitLeft, -limitRight, -limitLeft, -limitRight, -limitLeft,
                                         -limitRight, -limitLeft);
    size_t frame = 0;
    for (; frame + 4 <= frames; frame += 4) {
        const __m256 x = _mm256_loadu_ps(samples + 2 * frame);
        _mm256_storeu_ps(samples + 2 * frame, _mm256_max_ps(negated, _mm256_min_ps(limits, x)));
    }
    _mm256_zeroupper();
    return frame;
}
#endif

int32_t process(void* raw) {
    const HardLimiterBlock& b = *static_cast<HardLimiterBlock*>(raw);
    if (b.frames <= 0 || b.samples == nullptr) return 0;
    float* samples = b.samples;
    const float limitLeft = b.limitLeft;
    const float limitRight = b.limitRight;
    const float negatedLeft = -limitLeft;
    const float negatedRight = -limitRight;
    const size_t frames = static_cast<size_t>(b.frames);
    size_t frame = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) frame = clipWide(samples, frames, limitLeft, limitRight);
#endif
    // clip two frames at a time: minps(limit, x) is x > limit ? limit : x and
    // maxps(negated, y) is y < negated ? negated : y, each keeping the sample
    // when either operand is NaN, as the comparisons of clip do.
    const __m128 limits = _mm_set_ps(limitRight, limitLeft, limitRight, limitLeft);
    const __m128 negated = _mm_set_ps(negatedRight, negatedLeft, negatedRight, negatedLeft);
    for (; frame + 2 <= frames; frame += 2) {
        const __m128 x = _mm_loadu_ps(samples + 2 * frame);
        _mm_storeu_ps(samples + 2 * frame, _mm_max_ps(negated, _mm_min_ps(limits, x)));
    }
    for (; frame < frames; ++frame) {
        samples[2 * frame] = clip(samples[2 * frame], limitLeft, negatedLeft);
        samples[2 * frame + 1] = clip(samples[2 * frame + 1], limitRight, negatedRight);
    }
    return b.frames;
}

}  // namespace

const UnitEntries hardLimiterUnit = {&portTemplate, checkLimits, noOpEntry, checkLimits, process, nullptr, nullptr};
