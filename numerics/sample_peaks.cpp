#include "numerics/sample_peaks.h"

#include <emmintrin.h>

void MeasurePeaks(const int16_t* source, int32_t frames, int32_t* leftPeak, int32_t* rightPeak) {
    // The largest and smallest sample of each channel (even lanes left, odd
    // lanes right); the peak magnitude is the larger of the largest and the
    // negated smallest, taken in 32 bits so that -32768 gives 32768.
    __m128i largest = _mm_setzero_si128();
    __m128i smallest = _mm_setzero_si128();
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
        largest = _mm_max_epi16(largest, words);
        smallest = _mm_min_epi16(smallest, words);
    }
    alignas(16) int16_t most[8];
    alignas(16) int16_t least[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(most), largest);
    _mm_store_si128(reinterpret_cast<__m128i*>(least), smallest);
    int32_t peaks[2] = {0, 0};
    for (int lane = 0; lane < 8; ++lane) {
        const int32_t magnitude = most[lane] > -least[lane] ? most[lane] : -least[lane];
        if (magnitude > peaks[lane % 2]) peaks[lane % 2] = magnitude;
    }
    for (; i < frames; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            int32_t v = source[2 * i + channel];
            if (v < 0) v = -v;
            if (v > peaks[channel]) peaks[channel] = v;
        }
    }
    *leftPeak = peaks[0];
    *rightPeak = peaks[1];
}

int32_t nextMeterValue(int32_t meter, int32_t peak) {
    if (peak > meter)
        meter = peak;
    else if (peak < meter)
        meter -= kMeterDecay;
    return meter < 0 ? 0 : meter;
}
