#include "units/audio_gain.h"

#include <emmintrin.h>

#include <cstddef>

#include "numerics/wide_loops.h"

namespace {

const DspPort portTemplate = makePortTemplate("Audio Gain DSP");

#if BRIMWELL_WIDE_LOOPS
// The loop of process, four frames to a 256-bit register; returns the frames done.
BRIMWELL_WIDE size_t scaleWide(float* samples, size_t frames, float left, float right) {
    const __m256 gains = _mm256_set_ps(right, left, right, left, right, left, right, left);
    size_t frame = 0;
    for (; frame + 4 <= frames; frame += 4)
        _mm256_storeu_ps(samples + 2 * frame, _mm256_mul_ps(_mm256_loadu_ps(samples + 2 * frame), gains));
    _mm256_zeroupper();
    return frame;
}
#endif

// Always interleaved stereo; single-precision products.
int32_t process(void* raw) {
    const AudioGainBlock& b = *static_cast<AudioGainBlock*>(raw);
    if (b.frames <= 0 || b.samples == nullptr) return 0;
    float* samples = b.samples;
    const float left = b.gainLeft;
    const float right = b.gainRight;
    const size_t frames = static_cast<size_t>(b.frames);
    size_t frame = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) frame = scaleWide(samples, frames, left, right);
#endif
    const __m128 gains = _mm_set_ps(right, left, right, left);
    for (; frame + 2 <= frames; frame += 2)
        _mm_storeu_ps(samples + 2 * frame, _mm_mul_ps(_mm_loadu_ps(samples + 2 * frame), gains));
    for (; frame < frames; ++frame) {
        samples[2 * frame] = samples[2 * frame] * left;
        samples[2 * frame + 1] = samples[2 * frame + 1] * right;
    }
    return b.frames;
}

}  // namespace

const UnitEntries audioGainUnit = {&portTemplate, noOpEntry, noOpEntry, noOpEntry, process, nullptr, nullptr};
