#include "units/surround3d.h"

#include <emmintrin.h>

#include <cstdint>

#include "numerics/wide_loops.h"

namespace {

const DspPort portTemplate = makePortTemplate("3D-Surround Audio DSP");

// init and update: a negative width can only come from a settings file and
// is refused; NaN is let through like any other non-negative value.
int32_t checkWidth(void* block) {
    const Surround3DBlock* unit = static_cast<const Surround3DBlock*>(block);
    return unit->width < 0.0f ? 0 : 1;
}

#if BRIMWELL_WIDE_LOOPS
// The loop of process, two frames to a 256-bit register; returns the frames done.
BRIMWELL_WIDE int32_t widenWide(float* samples, int32_t frames, double halfWidth) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d width = _mm256_set1_pd(halfWidth);
    const __m128 negateLeft = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m256 pairs = _mm256_loadu_ps(frame);
        __m128 out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256d lr = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(pairs) : _mm256_extractf128_ps(pairs, 1));
            const __m256d ll = _mm256_movedup_pd(lr);
            const __m256d rr = _mm256_permute_pd(lr, 0xF);
            const __m128 mid = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_add_pd(ll, rr), half));
            const __m128 side = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(rr, ll), width));
            out[h] = _mm_add_ps(mid, _mm_xor_ps(side, negateLeft));
        }
        _mm256_storeu_ps(frame, _mm256_set_m128(out[1], out[0]));
    }
    _mm256_zeroupper();
    return i;
}
#endif

// Mid/side: the side signal is scaled by width against the unchanged mid.
int32_t process(void* block) {
    Surround3DBlock* unit = static_cast<Surround3DBlock*>(block);
    const int32_t frames = unit->frames;
    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;

    const double halfWidth = static_cast<float>(static_cast<double>(unit->width) * 0.5);
    // One frame as double lanes: mid and side are formed in both lanes and
    // rounded to float; the outputs are mid + (-side) and mid + side, single
    // float operations (x - y is x + (-y), signed zeros included).
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d width = _mm_set1_pd(halfWidth);
    const __m128 negateLeft = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, INT32_MIN));
    int32_t i = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) i = widenWide(samples, frames, halfWidth);
#endif
    for (; i < frames; ++i) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m128d lr = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frame)));
        const __m128d ll = _mm_unpacklo_pd(lr, lr);
        const __m128d rr = _mm_unpackhi_pd(lr, lr);
        const __m128 mid = _mm_cvtpd_ps(_mm_mul_pd(_mm_add_pd(ll, rr), half));
        const __m128 side = _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(rr, ll), width));
        _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_add_ps(mid, _mm_xor_ps(side, negateLeft)));
    }
    return frames;
}

}  // namespace

const UnitEntries surround3DUnit = {&portTemplate, checkWidth, noOpEntry, checkWidth, process, nullptr, nullptr};
