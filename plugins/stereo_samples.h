// Planar float stereo to and from the chain's interleaved 16-bit samples,
// by the rule of numerics/sample_quantiser.h, four frames at a time.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numerics/sample_quantiser.h"

#if defined(__SSE2__)
// QuantiseSample on four floats. x * 32768 is exact in float as it is in
// double (a power of two; overflow gives an infinity, which clamps the
// same), and the rounding is built from truncation, so the result does not
// depend on the rounding mode, and is QuantiseSample's bit for bit.
inline __m128i QuantiseFour(__m128 x) {
    const __m128 scaled = _mm_mul_ps(x, _mm_set1_ps(32768.0f));
    // maxps/minps return the second operand, the sample, when it is NaN.
    const __m128 clamped = _mm_min_ps(_mm_set1_ps(32767.0f), _mm_max_ps(_mm_set1_ps(-32768.0f), scaled));
    const __m128i whole = _mm_cvttps_epi32(clamped);
    const __m128 fraction = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));  // exact, in (-1, 1)
    const __m128 odd = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(whole, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 minusHalf = _mm_set1_ps(-0.5f);
    const __m128 up = _mm_or_ps(_mm_cmpgt_ps(fraction, half), _mm_and_ps(_mm_cmpeq_ps(fraction, half), odd));
    const __m128 down =
        _mm_or_ps(_mm_cmplt_ps(fraction, minusHalf), _mm_and_ps(_mm_cmpeq_ps(fraction, minusHalf), odd));
    // The masks are -1 where true: subtracting `up` adds one.
    const __m128i rounded = _mm_add_epi32(_mm_sub_epi32(whole, _mm_castps_si128(up)), _mm_castps_si128(down));
    // NaN lanes (where cvtt gave the integer indefinite) become 0.
    return _mm_and_si128(rounded, _mm_castps_si128(_mm_cmpord_ps(scaled, scaled)));
}
#endif

inline void QuantiseStereo(const float* left, const float* right, int16_t* interleaved, int32_t frames) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4) {
        const __m128i l = QuantiseFour(_mm_loadu_ps(left + i));
        const __m128i r = QuantiseFour(_mm_loadu_ps(right + i));
        const __m128i packed = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(interleaved + 2 * i), packed);
    }
#endif
    for (; i < frames; ++i) {
        interleaved[2 * i] = QuantiseSample(left[i]);
        interleaved[2 * i + 1] = QuantiseSample(right[i]);
    }
}

inline void DequantiseStereo(const int16_t* interleaved, float* left, float* right, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = DequantiseSample(interleaved[2 * i]);
        right[i] = DequantiseSample(interleaved[2 * i + 1]);
    }
}
