#include "units/field_rotation.h"

#include <emmintrin.h>

#include "numerics/portable_math.h"
#include "numerics/wide_loops.h"

namespace {

const DspPort portTemplate = makePortTemplate("Field Rotation Audio DSP");

// init and update: degrees to radians, each step rounded to single precision.
int32_t deriveAngle(void* block) {
    FieldRotationBlock* unit = static_cast<FieldRotationBlock*>(block);
    const double turns = static_cast<float>(static_cast<double>(unit->angleDegrees) / 180.0);
    const double pi = static_cast<double>(3.14159265358979f);
    unit->angleRadians = static_cast<float>(turns * pi);
    return 1;
}

#if BRIMWELL_WIDE_LOOPS
// The loop of process, two frames to a 256-bit register; returns the frames
// done. lr x cosine is a product of two floats, exact in double, so adding
// rl x sine to it is one fused multiply-add with the same bits.
BRIMWELL_WIDE int32_t rotateWide(float* samples, int32_t frames, double c, double s) {
    const __m256d cosine = _mm256_set1_pd(c);
    const __m256d sine = _mm256_set_pd(s, -s, s, -s);
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m256 pairs = _mm256_loadu_ps(frame);
        __m128 out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256d lr = _mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(pairs) : _mm256_extractf128_ps(pairs, 1));
            const __m256d rl = _mm256_permute_pd(lr, 0x5);
            out[h] = _mm256_cvtpd_ps(_mm256_fmadd_pd(rl, sine, _mm256_mul_pd(lr, cosine)));
        }
        _mm256_storeu_ps(frame, _mm256_set_m128(out[1], out[0]));
    }
    _mm256_zeroupper();
    return i;
}
#endif

// A plane rotation of each (left, right) pair; both outputs are formed from
// the input pair so that no channel is lost at any angle.
int32_t process(void* block) {
    FieldRotationBlock* unit = static_cast<FieldRotationBlock*>(block);
    const int32_t frames = unit->frames;
    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;

    const double angle = unit->angleRadians;
    const double c = static_cast<float>(portableCos(angle));
    const double s = static_cast<float>(portableSin(angle));
    // One frame as the double lanes (left, right) and their swap: left * c -
    // right * s is formed as left * c + (-(right * s)), which is the same.
    const __m128d cosine = _mm_set1_pd(c);
    const __m128d sine = _mm_set_pd(s, -s);
    int32_t i = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) i = rotateWide(samples, frames, c, s);
#endif
    for (; i < frames; ++i) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m128d lr = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frame)));
        const __m128d rl = _mm_shuffle_pd(lr, lr, 1);
        const __m128d rotated = _mm_add_pd(_mm_mul_pd(lr, cosine), _mm_mul_pd(rl, sine));
        _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_cvtpd_ps(rotated));
    }
    return frames;
}

}  // namespace

const UnitEntries fieldRotationUnit = {&portTemplate, deriveAngle, noOpEntry, deriveAngle, process, nullptr, nullptr};
