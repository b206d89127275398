#include "units/reverb_engine.h"

#include <atomic>

#include <emmintrin.h>

#include "numerics/wide_loops.h"

#include <cstring>
#include <new>

namespace {

using reverb_tuning::kAllPassLengths;
using reverb_tuning::kBlockFrames;
using reverb_tuning::kCombLengths;
using reverb_tuning::kStereoSpread;

constexpr float kNormalInputGain = 0.015f;

constexpr int32_t kLineCount = 2 * reverb_tuning::kCombCount;

// flushToZero on four lanes: zero and all-ones exponents, moved up by one
// exponent step, end at or below that step (the all-ones one wraps to the
// sign bit); every other exponent lands above it.
inline __m128 flushToZero4(__m128 value) {
    const __m128i step = _mm_set1_epi32(0x00800000);
    const __m128i exponent = _mm_and_si128(_mm_castps_si128(value), _mm_set1_epi32(0x7F800000));
    const __m128i keep = _mm_cmpgt_epi32(_mm_add_epi32(exponent, step), step);
    return _mm_and_ps(value, _mm_castsi128_ps(keep));
}

// Frames the comb loops take from each line at a time (at most); a window
// holds a whole number of such groups.
constexpr int32_t kGroupFrames = 8;
static_assert(kBlockFrames % kGroupFrames == 0, "a block is a whole number of groups");

// Where a comb line's samples for one block are worked on: in the line
// itself when the block's stretch of it is contiguous and a whole number of
// groups, otherwise in a copy that is written back afterwards.
struct CombWindows {
    float* at[kLineCount];
    bool copied[kLineCount];
    alignas(64) float copies[kLineCount][kBlockFrames];
};

void openWindows(CombWindows& windows, DelayLine* const* lines, int32_t count) {
    for (int c = 0; c < kLineCount; ++c) {
        const DelayLine& line = *lines[c];
        const int32_t first = count < line.size - line.index ? count : line.size - line.index;
        windows.copied[c] = first < count || count % kGroupFrames != 0;
        if (!windows.copied[c]) {
            windows.at[c] = line.buffer + line.index;
            continue;
        }
        float* copy = windows.copies[c];
        std::memcpy(copy, line.buffer + line.index, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(copy + first, line.buffer, static_cast<size_t>(count - first) * sizeof(float));
        for (int32_t i = count; i % kGroupFrames != 0; ++i) copy[i] = 0.0f;
        windows.at[c] = copy;
    }
}

// Writes the copies back and moves every line on by `count`.
void closeWindows(const CombWindows& windows, DelayLine* const* lines, int32_t count) {
    for (int c = 0; c < kLineCount; ++c) {
        DelayLine& line = *lines[c];
        const int32_t first = count < line.size - line.index ? count : line.size - line.index;
        if (windows.copied[c]) {
            std::memcpy(line.buffer + line.index, windows.at[c], static_cast<size_t>(first) * sizeof(float));
            std::memcpy(line.buffer, windows.at[c] + first, static_cast<size_t>(count - first) * sizeof(float));
        }
        line.index += count;
        if (line.index >= line.size) line.index -= line.size;
    }
}

// Four frames of every line's delayed samples, flushed as a read would,
// turned into one row per frame (left comb 1, right comb 1, left comb 2,
// ...); the outputs of combs 1..8 of each side summed in order, each sum
// rounded to float.
inline void readGroup(float* const* at, int32_t i, float (*rows)[kLineCount], float* sumLeft, float* sumRight) {
    __m128 left = _mm_setzero_ps();
    __m128 right = _mm_setzero_ps();
    for (int q = 0; q < kLineCount; q += 4) {
        __m128 r0 = flushToZero4(_mm_loadu_ps(at[q] + i));
        __m128 r1 = flushToZero4(_mm_loadu_ps(at[q + 1] + i));
        __m128 r2 = flushToZero4(_mm_loadu_ps(at[q + 2] + i));
        __m128 r3 = flushToZero4(_mm_loadu_ps(at[q + 3] + i));
        left = _mm_add_ps(_mm_add_ps(left, r0), r2);
        right = _mm_add_ps(_mm_add_ps(right, r1), r3);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(rows[0] + q, r0);
        _mm_store_ps(rows[1] + q, r1);
        _mm_store_ps(rows[2] + q, r2);
        _mm_store_ps(rows[3] + q, r3);
    }
    _mm_store_ps(sumLeft, left);
    _mm_store_ps(sumRight, right);
}

// The rows' new values back into the lines.
inline void writeGroup(float* const* at, int32_t i, float (*rows)[kLineCount]) {
    for (int q = 0; q < kLineCount; q += 4) {
        __m128 r0 = _mm_load_ps(rows[0] + q);
        __m128 r1 = _mm_load_ps(rows[1] + q);
        __m128 r2 = _mm_load_ps(rows[2] + q);
        __m128 r3 = _mm_load_ps(rows[3] + q);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(at[q] + i, r0);
        _mm_storeu_ps(at[q + 1] + i, r1);
        _mm_storeu_ps(at[q + 2] + i, r2);
        _mm_storeu_ps(at[q + 3] + i, r3);
    }
}

// The comb filters' new store: flushToZero(float(mixed)), widened again.
// Under round-to-nearest, float(mixed) is zero or subnormal exactly when
// |mixed| is below the midpoint between the largest subnormal and the
// smallest normal float (a tie rounds to the even normal), and infinite
// from the midpoint between the largest float and 2^128 on (a tie rounds to
// infinity); NaN fails both tests. Taking the mask from mixed keeps the test
// off the recursion, which then waits only for the two conversions.
// exactFlush tests the float's bits instead, right under any rounding mode.
constexpr double kLowestKept = 0x1p-126 - 0x1p-150;
constexpr double kFirstInfinite = 0x1p128 - 0x1p103;

template <bool exactFlush>
inline __m128d nextStore(__m128d mixed) {
    if (exactFlush) return _mm_cvtps_pd(flushToZero4(_mm_cvtpd_ps(mixed)));
    const __m128d magnitude = _mm_and_pd(mixed, _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF)));
    const __m128d kept = _mm_and_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(kLowestKept)),
                                    _mm_cmplt_pd(magnitude, _mm_set1_pd(kFirstInfinite)));
    return _mm_and_pd(_mm_cvtps_pd(_mm_cvtpd_ps(mixed)), kept);
}

// The per-frame definition for one left/right pair of combs: the value to
// write, formed in double; the store is updated.
template <bool exactFlush>
inline __m128d combPair(__m128d& store, __m128d delayed, __m128d mono, const __m128d* coefficients) {
    const __m128d mixed = _mm_add_pd(_mm_mul_pd(delayed, coefficients[1]), _mm_mul_pd(store, coefficients[0]));
    store = nextStore<exactFlush>(mixed);
    return _mm_add_pd(mono, _mm_mul_pd(store, coefficients[2]));
}

// Coefficients of the eight left/right pairs: damp1, damp2, feedback.
struct CombCoefficients {
    __m128d pair[reverb_tuning::kCombCount][3];
};

// The comb section of one block: four frames at a time, the lines' delayed
// samples come in as rows, the sixteen combs run frame after frame as eight
// pairs of double lanes, and the rows go back into the lines. Everything
// outside the recursion overlaps with it.
template <bool exactFlush>
void combSection(float* const* at, const double (*input)[2], int32_t count, float* sumLeft, float* sumRight,
                 __m128d* stores, const CombCoefficients& k) {
    constexpr int kPairs = reverb_tuning::kCombCount;
    __m128d store[kPairs];
    for (int p = 0; p < kPairs; ++p) store[p] = stores[p];
    alignas(16) float rows[4][kLineCount];
    for (int32_t i = 0; i < count; i += 4) {
        readGroup(at, i, rows, sumLeft + i, sumRight + i);
        const int32_t frames = count - i < 4 ? count - i : 4;
        for (int32_t j = 0; j < frames; ++j) {
            const __m128d mono = _mm_load_pd(input[i + j]);
            float* row = rows[j];
#pragma GCC unroll 4
            for (int q = 0; q < kPairs / 2; ++q) {
                const __m128 delayed = _mm_load_ps(row + 4 * q);
                const __m128d a = combPair<exactFlush>(store[2 * q], _mm_cvtps_pd(delayed), mono, k.pair[2 * q]);
                const __m128d b = combPair<exactFlush>(store[2 * q + 1], _mm_cvtps_pd(_mm_movehl_ps(delayed, delayed)),
                                                       mono, k.pair[2 * q + 1]);
                _mm_store_ps(row + 4 * q, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
            }
        }
        writeGroup(at, i, rows);
    }
    for (int p = 0; p < kPairs; ++p) stores[p] = store[p];
}

#if BRIMWELL_WIDE_LOOPS
// The comb section on 256-bit registers, where the processor has AVX2 and
// FMA: the sixteen combs in four registers of four double lanes (left comb 1,
// right comb 1, left comb 2, right comb 2; then combs 3 and 4; ...). Eight
// frames of every line are read, flushed and summed at a time and turned into
// rows, half by shuffles and half by 128-bit stores; the rows' new values go
// back the same way. The next group's rows are made and the previous group's
// values written back while the recursion runs through this one.
//
// The product of two floats is exact in double, so store x damp1 +
// delayed x damp2 and input + store x feedback are each one fused
// multiply-add with the bits of the product and the sum rounded in turn.
// Under round-to-nearest the store's flush mask comes from the unrounded
// value, off the recursion (see nextStore), or the flush is left out and the
// exception flags checked once per block (StoreFlush::kChecked); kFromBits
// tests the float.

__attribute__((target("avx2"))) inline __m256 flushToZero8(__m256 value) {
    const __m256i step = _mm256_set1_epi32(0x00800000);
    const __m256i exponent = _mm256_and_si256(_mm256_castps_si256(value), _mm256_set1_epi32(0x7F800000));
    const __m256i keep = _mm256_cmpgt_epi32(_mm256_add_epi32(exponent, step), step);
    return _mm256_and_ps(value, _mm256_castsi256_ps(keep));
}

// Eight lines of eight samples: interleaving pairs of lines, then pairs of
// pairs, leaves in half h of mixed[4k + m] the samples of frame 4h + m of
// lines 4k..4k+3, which 128-bit stores put in place.
__attribute__((target("avx2"))) inline void interleaveLines(const __m256* lines, __m256* mixed) {
    __m256 t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(lines[2 * k], lines[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(lines[2 * k], lines[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        const __m256d a = _mm256_castps_pd(t[4 * k]), b = _mm256_castps_pd(t[4 * k + 1]);
        const __m256d c = _mm256_castps_pd(t[4 * k + 2]), d = _mm256_castps_pd(t[4 * k + 3]);
        mixed[4 * k] = _mm256_castpd_ps(_mm256_unpacklo_pd(a, c));
        mixed[4 * k + 1] = _mm256_castpd_ps(_mm256_unpackhi_pd(a, c));
        mixed[4 * k + 2] = _mm256_castpd_ps(_mm256_unpacklo_pd(b, d));
        mixed[4 * k + 3] = _mm256_castpd_ps(_mm256_unpackhi_pd(b, d));
    }
}

// The inverse of interleaveLines.
__attribute__((target("avx2"))) inline void separateLines(const __m256* mixed, __m256* lines) {
    __m256 t[8];
    for (int k = 0; k < 2; ++k) {
        const __m256d a = _mm256_castps_pd(mixed[4 * k]), b = _mm256_castps_pd(mixed[4 * k + 1]);
        const __m256d c = _mm256_castps_pd(mixed[4 * k + 2]), d = _mm256_castps_pd(mixed[4 * k + 3]);
        t[4 * k] = _mm256_castpd_ps(_mm256_unpacklo_pd(a, b));
        t[4 * k + 2] = _mm256_castpd_ps(_mm256_unpackhi_pd(a, b));
        t[4 * k + 1] = _mm256_castpd_ps(_mm256_unpacklo_pd(c, d));
        t[4 * k + 3] = _mm256_castpd_ps(_mm256_unpackhi_pd(c, d));
    }
    for (int k = 0; k < 4; ++k) {
        lines[2 * k] = _mm256_shuffle_ps(t[2 * k], t[2 * k + 1], _MM_SHUFFLE(2, 0, 2, 0));
        lines[2 * k + 1] = _mm256_shuffle_ps(t[2 * k], t[2 * k + 1], _MM_SHUFFLE(3, 1, 3, 1));
    }
}

// How the wide comb loop flushes the store: by the mask from the unrounded
// value, by the float's bits (any rounding mode), or not at all, the
// processor's sticky exception flags telling afterwards whether any store
// needed it (see combSectionWide).
enum class StoreFlush { kFromMixed, kFromBits, kChecked };

template <StoreFlush flush>
__attribute__((target("avx2,fma"))) inline __m256d nextStoreWide(__m256d mixed) {
    const __m128 rounded = _mm256_cvtpd_ps(mixed);
    if (flush == StoreFlush::kChecked) return _mm256_cvtps_pd(rounded);
    if (flush == StoreFlush::kFromBits) return _mm256_cvtps_pd(flushToZero4(rounded));
    // Kept exactly when |mixed| lies in [kLowestKept, kFirstInfinite): the
    // magnitude's bits, doubled to drop the sign and moved so that a signed
    // comparison orders them as unsigned ones, fall below one bound.
    const __m256i doubled = _mm256_slli_epi64(_mm256_castpd_si256(mixed), 1);
    const __m256i moved = _mm256_add_epi64(
        doubled, _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull - 2 * doubleBits(kLowestKept))));
    const __m256i bound = _mm256_set1_epi64x(
        static_cast<long long>(0x8000000000000000ull + 2 * (doubleBits(kFirstInfinite) - doubleBits(kLowestKept))));
    const __m256i kept = _mm256_cmpgt_epi64(bound, moved);
    return _mm256_and_pd(_mm256_cvtps_pd(rounded), _mm256_castsi256_pd(kept));
}

constexpr int kQuads = kLineCount / 4;

// The recursion over `frames` frames of one group: rows in, the new values
// of the lines out (laid out as in combSectionWide).
template <StoreFlush flush>
__attribute__((target("avx2,fma"), always_inline)) inline void combFramesWide(
    const float (*rows)[kLineCount], const double (*input)[2], float (*out)[kGroupFrames], int32_t frames,
    __m256d* store, const __m256d* damp1, const __m256d* damp2, const __m256d* feedback) {
    for (int32_t f = 0; f < frames; ++f) {
        const float* row = rows[f];
        const __m256d mono = _mm256_broadcast_sd(&input[f][0]);
#pragma GCC unroll 4
        for (int q = 0; q < kQuads; ++q) {
            const __m256d delayed = _mm256_cvtps_pd(_mm_load_ps(row + 4 * q));
            const __m256d mixed = _mm256_fmadd_pd(store[q], damp1[q], _mm256_mul_pd(delayed, damp2[q]));
            store[q] = nextStoreWide<flush>(mixed);
            // Lines 4q..4q+3 of frame 4h + m, h = f / 4, m = f % 4.
            _mm_store_ps(out[4 * q + f % 4] + 4 * (f / 4), _mm256_cvtpd_ps(_mm256_fmadd_pd(store[q], feedback[q], mono)));
        }
    }
}

// Exception flags that a store needing the flush raises, with every
// exception masked and round-to-nearest: a float result that is zero or
// subnormal and inexact raises underflow, an exact subnormal one raises
// denormal-operand when it is widened again, an infinite one overflow. An
// exact zero needs no flush when it cannot be -0, which takes damp2 > 0
// (no delayed sample is -0, flushed or not, so delayed x damp2 is never -0
// then).
// Other operations in the loop raise them only on values the flush does not
// concern; that merely sends a block down the exact path.
constexpr unsigned kFlushFlags = 0x02u | 0x08u | 0x10u;  // denormal, overflow, underflow

// With flushReads false the delayed samples are taken as they are, which
// the caller allows only while the lines can hold no infinity, NaN or -0: a
// subnormal one raises denormal-operand where it is summed or widened, and
// the block then runs again from rows flushed as reads are.
template <StoreFlush flush, bool flushReads>
__attribute__((target("avx2,fma"), noinline)) void combSectionWide(float* const* at, const double (*input)[2],
                                                                   int32_t count, float* sumLeft, float* sumRight,
                                                                   __m128d* stores, const CombCoefficients& k) {
    __m256d store[kQuads], damp1[kQuads], damp2[kQuads], feedback[kQuads], first[kQuads];
    for (int q = 0; q < kQuads; ++q) {
        store[q] = _mm256_set_m128d(stores[2 * q + 1], stores[2 * q]);
        first[q] = store[q];
        damp1[q] = _mm256_set_m128d(k.pair[2 * q + 1][0], k.pair[2 * q][0]);
        damp2[q] = _mm256_set_m128d(k.pair[2 * q + 1][1], k.pair[2 * q][1]);
        feedback[q] = _mm256_set_m128d(k.pair[2 * q + 1][2], k.pair[2 * q][2]);
    }
    // rows[j]: frame j of every line, flushed. written[g / 8][8b + 4k + m]:
    // half h holds the new values of lines 8b + 4k .. 8b + 4k + 3 for frame
    // g + 4h + m.
    alignas(32) float rows[kBlockFrames][kLineCount];
    alignas(32) float written[kBlockFrames / kGroupFrames][kLineCount][kGroupFrames];
    const auto rowsIn = [&](int32_t g) __attribute__((target("avx2"))) {
        __m256 r[kLineCount];
        __m256 left = _mm256_setzero_ps(), right = _mm256_setzero_ps();
        for (int c = 0; c < kLineCount; c += 2) {
            r[c] = _mm256_loadu_ps(at[c] + g);
            r[c + 1] = _mm256_loadu_ps(at[c + 1] + g);
            if (flushReads) {
                r[c] = flushToZero8(r[c]);
                r[c + 1] = flushToZero8(r[c + 1]);
            }
            left = _mm256_add_ps(left, r[c]);
            right = _mm256_add_ps(right, r[c + 1]);
        }
        _mm256_storeu_ps(sumLeft + g, left);
        _mm256_storeu_ps(sumRight + g, right);
        for (int b = 0; b < 2; ++b) {
            __m256 mixed[8];
            interleaveLines(r + 8 * b, mixed);
            for (int v = 0; v < 8; ++v) {
                float* frame = rows[g + v % 4] + 8 * b + 4 * (v / 4);
                _mm_store_ps(frame, _mm256_castps256_ps128(mixed[v]));
                _mm_store_ps(frame + 4 * kLineCount, _mm256_extractf128_ps(mixed[v], 1));
            }
        }
    };
    const auto rowsOut = [&](int32_t g) __attribute__((target("avx2"))) {
        for (int b = 0; b < 2; ++b) {
            __m256 mixed[8], lines[8];
            for (int v = 0; v < 8; ++v) mixed[v] = _mm256_load_ps(written[g / kGroupFrames][8 * b + v]);
            separateLines(mixed, lines);
            for (int c = 0; c < 8; ++c) _mm256_storeu_ps(at[8 * b + c] + g, lines[c]);
        }
    };
    rowsIn(0);
    for (int32_t g = 0; g < count; g += kGroupFrames) {
        if (g + kGroupFrames < count) rowsIn(g + kGroupFrames);
        const int32_t frames = count - g < kGroupFrames ? count - g : kGroupFrames;
        combFramesWide<flush>(rows + g, input + g, written[g / kGroupFrames], frames, store, damp1, damp2,
                              feedback);
        if (g > 0) rowsOut(g - kGroupFrames);
    }
    int32_t firstOut = (count - 1) / kGroupFrames * kGroupFrames;
    if (flush == StoreFlush::kChecked) {
        // The flags once every value of the block is formed (the caller
        // cleared them); if a store may have needed the flush, the block's
        // recursion runs again from its rows with the flush, and all of its
        // values are written back.
        unsigned control;
        asm volatile("vstmxcsr %0"
                     : "=m"(control)
                     : "x"(store[0]), "x"(store[1]), "x"(store[2]), "x"(store[3])
                     : "memory");
        if ((control & kFlushFlags) != 0) {
            if (!flushReads) {
                for (int32_t f = 0; f < count; ++f) {
                    float* row = rows[f];
                    for (int c = 0; c < kLineCount; c += 8)
                        _mm256_store_ps(row + c, flushToZero8(_mm256_load_ps(row + c)));
                    float left = 0.0f, right = 0.0f;
                    for (int c = 0; c < kLineCount; c += 2) {
                        left += row[c];
                        right += row[c + 1];
                    }
                    sumLeft[f] = left;
                    sumRight[f] = right;
                }
            }
            for (int q = 0; q < kQuads; ++q) store[q] = first[q];
            for (int32_t g = 0; g < count; g += kGroupFrames) {
                const int32_t frames = count - g < kGroupFrames ? count - g : kGroupFrames;
                combFramesWide<StoreFlush::kFromMixed>(rows + g, input + g, written[g / kGroupFrames], frames,
                                                       store, damp1, damp2, feedback);
            }
            firstOut = 0;
        }
    }
    for (int32_t g = firstOut; g < count; g += kGroupFrames) rowsOut(g);
    for (int q = 0; q < kQuads; ++q) {
        stores[2 * q] = _mm256_castpd256_pd128(store[q]);
        stores[2 * q + 1] = _mm256_extractf128_pd(store[q], 1);
    }
    _mm256_zeroupper();
}

#endif

// One all-pass over `count` contiguous samples of its line, in place on x.
// With the feedback of one half, delayed x 0.5 is exact in float except for
// delayed samples of the lowest normal exponent, so the line's new value
// x + delayed x 0.5 is then a single float sum; groups holding such a
// sample, and other feedbacks, are formed in double as the definition says.
void allPassRun(float* x, float* line, int32_t count, float feedback) {
    const __m128d feedback2 = _mm_set1_pd(feedback);
    const bool half = feedback == 0.5f;
    const __m128 halfs = _mm_set1_ps(0.5f);
    const __m128i exponentMask = _mm_set1_epi32(0x7F800000);
    const __m128i lowestExponent = _mm_set1_epi32(0x00800000);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 delayed = flushToZero4(_mm_loadu_ps(line + i));
        const __m128 input = _mm_loadu_ps(x + i);
        _mm_storeu_ps(x + i, _mm_sub_ps(delayed, input));
        const __m128i lowest =
            _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(delayed), exponentMask), lowestExponent);
        if (half && _mm_movemask_epi8(lowest) == 0) {
            _mm_storeu_ps(line + i, _mm_add_ps(input, _mm_mul_ps(delayed, halfs)));
            continue;
        }
        const __m128d lo = _mm_add_pd(_mm_cvtps_pd(input), _mm_mul_pd(_mm_cvtps_pd(delayed), feedback2));
        const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(input, input)),
                                      _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(delayed, delayed)), feedback2));
        _mm_storeu_ps(line + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    for (; i < count; ++i) {
        const float delayed = flushToZero(line[i]);
        const float input = x[i];
        x[i] = static_cast<float>(static_cast<double>(delayed) - static_cast<double>(input));
        line[i] = static_cast<float>(static_cast<double>(input) + static_cast<double>(delayed) * feedback);
    }
}

#if BRIMWELL_WIDE_LOOPS
// allPassRun eight samples at a time, where the processor has AVX2; the
// rest, and the run from any group with a delayed sample of the lowest
// normal exponent on, go to the SSE2 version.
__attribute__((target("avx2"))) void allPassRunWide(float* x, float* line, int32_t count, float feedback) {
    int32_t i = 0;
    if (feedback == 0.5f) {
        const __m256 halfs = _mm256_set1_ps(0.5f);
        const __m256i exponentMask = _mm256_set1_epi32(0x7F800000);
        const __m256i lowestExponent = _mm256_set1_epi32(0x00800000);
        for (; i + 8 <= count; i += 8) {
            const __m256 delayed = flushToZero8(_mm256_loadu_ps(line + i));
            const __m256i lowest =
                _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_castps_si256(delayed), exponentMask), lowestExponent);
            if (_mm256_movemask_epi8(lowest) != 0) break;
            const __m256 input = _mm256_loadu_ps(x + i);
            _mm256_storeu_ps(x + i, _mm256_sub_ps(delayed, input));
            _mm256_storeu_ps(line + i, _mm256_add_ps(input, _mm256_mul_ps(delayed, halfs)));
        }
    }
    _mm256_zeroupper();
    allPassRun(x + i, line + i, count - i, feedback);
}

// The mix of mixFour, four frames to a 256-bit register; returns the frames done.
__attribute__((target("avx"))) int32_t mixWide(const float* left, const float* right, const float* inputLeft,
                                               const float* inputRight, float* outputLeft, float* outputRight,
                                               int32_t count, double sameSide, double cross, double dry) {
    const __m256d s = _mm256_set1_pd(sameSide);
    const __m256d c = _mm256_set1_pd(cross);
    const __m256d d = _mm256_set1_pd(dry);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d l = _mm256_cvtps_pd(_mm_load_ps(left + i));
        const __m256d r = _mm256_cvtps_pd(_mm_load_ps(right + i));
        const __m256d inL = _mm256_cvtps_pd(_mm_loadu_ps(inputLeft + i));
        const __m256d inR = _mm256_cvtps_pd(_mm_loadu_ps(inputRight + i));
        _mm_storeu_ps(outputLeft + i, _mm256_cvtpd_ps(_mm256_add_pd(
                                          _mm256_add_pd(_mm256_mul_pd(l, s), _mm256_mul_pd(r, c)), _mm256_mul_pd(inL, d))));
        _mm_storeu_ps(outputRight + i, _mm256_cvtpd_ps(_mm256_add_pd(
                                           _mm256_add_pd(_mm256_mul_pd(r, s), _mm256_mul_pd(l, c)), _mm256_mul_pd(inR, d))));
    }
    return i;
}
#endif

void allPassBlock(DelayLine& line, float feedback, float* x, int32_t count,
                  void (*run)(float*, float*, int32_t, float)) {
    const int32_t first = count < line.size - line.index ? count : line.size - line.index;
    run(x, line.buffer + line.index, first, feedback);
    run(x + first, line.buffer, count - first, feedback);
    line.index += count;
    if (line.index >= line.size) line.index -= line.size;
}

// out = acc * sameSide + other * cross + input * dry, formed in double.
inline __m128d mixTwo(__m128 acc, __m128 other, __m128 input, __m128d sameSide, __m128d cross, __m128d dry) {
    return _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(acc), sameSide), _mm_mul_pd(_mm_cvtps_pd(other), cross)),
                      _mm_mul_pd(_mm_cvtps_pd(input), dry));
}

inline __m128 mixFour(__m128 acc, __m128 other, __m128 input, __m128d sameSide, __m128d cross, __m128d dry) {
    const __m128d lo = mixTwo(acc, other, input, sameSide, cross, dry);
    const __m128d hi = mixTwo(_mm_movehl_ps(acc, acc), _mm_movehl_ps(other, other), _mm_movehl_ps(input, input),
                              sameSide, cross, dry);
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

}  // namespace


CReverbEngine* CReverbEngine::create() { return new (std::nothrow) CReverbEngine(); }

// Delay memory is laid out left comb 1, right comb 1, left comb 2, ..., then
// the all-passes the same way.
CReverbEngine::CReverbEngine() {
    float* next = delayMemory_;
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].setBuffer(next, kCombLengths[k]);
        next += kCombLengths[k];
        combRight_[k].setBuffer(next, kCombLengths[k] + kStereoSpread);
        next += kCombLengths[k] + kStereoSpread;
    }
    for (int k = 0; k < kAllPassCount; ++k) {
        allPassLeft_[k].setBuffer(next, kAllPassLengths[k]);
        next += kAllPassLengths[k];
        allPassRight_[k].setBuffer(next, kAllPassLengths[k] + kStereoSpread);
        next += kAllPassLengths[k] + kStereoSpread;
    }
    Mute();
}

void CReverbEngine::Update() {
    const double width = width_;
    wetSameSide_ = static_cast<float>(static_cast<double>(wet_) * (width * 0.5 + 0.5));
    wetCross_ = static_cast<float>(static_cast<double>(wet_) * ((1.0 - width) * 0.5));
    if (frozen()) {
        // Lossless, undamped loops that take no new input: the tail sustains.
        effectiveFeedback_ = 1.0f;
        effectiveDamp_ = 0.0f;
        inputGain_ = 0.0f;
    } else {
        effectiveFeedback_ = roomSize_;
        effectiveDamp_ = damp_;
        inputGain_ = kNormalInputGain;
    }
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].setFeedback(effectiveFeedback_);
        combLeft_[k].setDamp(effectiveDamp_);
        combRight_[k].setFeedback(effectiveFeedback_);
        combRight_[k].setDamp(effectiveDamp_);
    }
}

void CReverbEngine::Mute() {
    if (frozen()) return;
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].mute();
        combRight_[k].mute();
    }
    for (int k = 0; k < kAllPassCount; ++k) {
        allPassLeft_[k].mute();
        allPassRight_[k].mute();
    }
}

// The per-sample definitions in CCombFilter and CAllPassFilter, run a block
// at a time: every comb's delayed samples are read for the whole block (no
// line wraps inside a block that it could see), the comb loops run with the
// sixteen combs as eight left/right pairs in SIMD lanes, and the all-passes
// run on whole blocks. Each value is formed exactly as the per-sample code
// forms it.
void CReverbEngine::Process(const float* inputLeft, const float* inputRight, float* outputLeft,
                            float* outputRight, int32_t count) {
    static_assert(kBlockFrames <= kAllPassLengths[kAllPassCount - 1] && kBlockFrames <= kCombLengths[0],
                  "a block must not be longer than any delay line");
    for (int32_t done = 0; done < count; done += kBlockFrames) {
        const int32_t n = count - done < kBlockFrames ? count - done : kBlockFrames;
        processBlock(inputLeft + done, inputRight + done, outputLeft + done, outputRight + done, n);
    }
}

void CReverbEngine::processBlock(const float* inputLeft, const float* inputRight, float* outputLeft,
                                 float* outputRight, int32_t count) {
    alignas(16) double input[kBlockFrames][2];             // the mono input, in both lanes
    alignas(64) float accumulated[2][kBlockFrames + 4];    // left, right
    DelayLine* lines[kLineCount];  // left comb 1, right comb 1, left comb 2, ...
    for (int k = 0; k < kCombCount; ++k) {
        lines[2 * k] = &combLeft_[k].line_;
        lines[2 * k + 1] = &combRight_[k].line_;
    }

    // The mono input, rounded to float, then widened.
    const __m128d gain = _mm_set1_pd(inputGain_);
    __m128d spread = _mm_setzero_pd();  // sums of mono - mono: zero while every value is finite
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 l = _mm_loadu_ps(inputLeft + i);
        const __m128 r = _mm_loadu_ps(inputRight + i);
        const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(l), _mm_cvtps_pd(r)), gain);
        const __m128d hi =
            _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(l, l)), _mm_cvtps_pd(_mm_movehl_ps(r, r))), gain);
        const __m128d wideLo = _mm_cvtps_pd(_mm_cvtpd_ps(lo));
        const __m128d wideHi = _mm_cvtps_pd(_mm_cvtpd_ps(hi));
        spread = _mm_add_pd(spread, _mm_add_pd(_mm_sub_pd(wideLo, wideLo), _mm_sub_pd(wideHi, wideHi)));
        _mm_store_pd(input[i], _mm_unpacklo_pd(wideLo, wideLo));
        _mm_store_pd(input[i + 1], _mm_unpackhi_pd(wideLo, wideLo));
        _mm_store_pd(input[i + 2], _mm_unpacklo_pd(wideHi, wideHi));
        _mm_store_pd(input[i + 3], _mm_unpackhi_pd(wideHi, wideHi));
    }
    for (; i < count; ++i) {
        const double mono = static_cast<float>(
            (static_cast<double>(inputLeft[i]) + static_cast<double>(inputRight[i])) * inputGain_);
        input[i][0] = mono;
        input[i][1] = mono;
        spread = _mm_add_pd(spread, _mm_set1_pd(mono - mono));
    }

    void (*allPass)(float*, float*, int32_t, float) = allPassRun;
#if BRIMWELL_WIDE_LOOPS
    const bool wide = useWideLoops();
    if (wide) allPass = allPassRunWide;
#endif

    // The combs: their summed outputs go to `accumulated`.
    __m128d store[kCombCount];
    CombCoefficients coefficients;
    for (int k = 0; k < kCombCount; ++k) {
        store[k] = _mm_set_pd(combRight_[k].filterStore_, combLeft_[k].filterStore_);
        coefficients.pair[k][0] = _mm_set_pd(combRight_[k].damp1_, combLeft_[k].damp1_);
        coefficients.pair[k][1] = _mm_set_pd(combRight_[k].damp2_, combLeft_[k].damp2_);
        coefficients.pair[k][2] = _mm_set_pd(combRight_[k].feedback_, combLeft_[k].feedback_);
    }
    CombWindows windows;
    openWindows(windows, lines, count);
    // The fast store flush assumes round-to-nearest; a host may have set
    // another mode.
    const unsigned control = _mm_getcsr();
    const bool nearest = (control & 0x6000u) == 0;
#if BRIMWELL_WIDE_LOOPS
    // Update gives every comb the same feedback and damping.
    const CCombFilter& comb = combLeft_[0];
    // The flag-checked loop wants every exception masked, round-to-nearest,
    // no flush-to-zero or denormals-are-zero, and finite damping with
    // damp2 > 0.
    const bool checked = wide && (control & 0xFFC0u) == 0x1F80u && comb.damp2_ > 0.0f && comb.damp2_ <= 1e30f &&
                         comb.damp1_ >= -1e30f && comb.damp1_ <= 1e30f;
    // The lines hold no infinity, NaN or -0 once every comb line has gone
    // round since a block that could have written one: one not run here, or
    // with a feedback not in (0, 1e30], or a mono input not finite, or a
    // value that overflowed. With feedback > 0, input + store x feedback is
    // -0 only when the input and the product both are, and the product is
    // not while the store is never -0.
    const bool finiteInput = _mm_movemask_pd(_mm_cmpeq_pd(spread, _mm_setzero_pd())) == 3;
    bool cleanWrites = checked && finiteInput && comb.feedback_ > 0.0f && comb.feedback_ <= 1e30f;
    if (checked) {
        _mm_setcsr(control & ~0x3Fu);
        if (unflushedReadsIn_ > 0)
            combSectionWide<StoreFlush::kChecked, true>(windows.at, input, count, accumulated[0], accumulated[1],
                                                        store, coefficients);
        else
            combSectionWide<StoreFlush::kChecked, false>(windows.at, input, count, accumulated[0], accumulated[1],
                                                         store, coefficients);
        const unsigned flags = _mm_getcsr() & 0x3Fu;
        _mm_setcsr(control | flags);
        if ((flags & 0x08u) != 0) cleanWrites = false;  // overflow
    } else if (wide && nearest)
        combSectionWide<StoreFlush::kFromMixed, true>(windows.at, input, count, accumulated[0], accumulated[1], store,
                                                coefficients);
    else if (wide)
        combSectionWide<StoreFlush::kFromBits, true>(windows.at, input, count, accumulated[0], accumulated[1], store,
                                               coefficients);
    else
#endif
        if (nearest)
        combSection<false>(windows.at, input, count, accumulated[0], accumulated[1], store, coefficients);
    else
        combSection<true>(windows.at, input, count, accumulated[0], accumulated[1], store, coefficients);
    closeWindows(windows, lines, count);
#if BRIMWELL_WIDE_LOOPS
    constexpr int32_t kLongestLine = kCombLengths[kCombCount - 1] + kStereoSpread;
    unflushedReadsIn_ = cleanWrites ? (unflushedReadsIn_ > count ? unflushedReadsIn_ - count : 0) : kLongestLine;
#endif
    for (int k = 0; k < kCombCount; ++k) {
        const __m128 stores = _mm_cvtpd_ps(store[k]);
        combLeft_[k].filterStore_ = _mm_cvtss_f32(stores);
        combRight_[k].filterStore_ = _mm_cvtss_f32(_mm_shuffle_ps(stores, stores, _MM_SHUFFLE(1, 1, 1, 1)));
    }

    for (int k = 0; k < kAllPassCount; ++k) {
        allPassBlock(allPassLeft_[k].line_, allPassLeft_[k].feedback_, accumulated[0], count, allPass);
        allPassBlock(allPassRight_[k].line_, allPassRight_[k].feedback_, accumulated[1], count, allPass);
    }

    const __m128d sameSide = _mm_set1_pd(wetSameSide_);
    const __m128d cross = _mm_set1_pd(wetCross_);
    const __m128d dry = _mm_set1_pd(dry_);
    i = 0;
#if BRIMWELL_WIDE_LOOPS
    if (wide)
        i = mixWide(accumulated[0], accumulated[1], inputLeft, inputRight, outputLeft, outputRight, count,
                    wetSameSide_, wetCross_, dry_);
#endif
    for (; i + 4 <= count; i += 4) {
        const __m128 left = _mm_load_ps(accumulated[0] + i);
        const __m128 right = _mm_load_ps(accumulated[1] + i);
        _mm_storeu_ps(outputLeft + i, mixFour(left, right, _mm_loadu_ps(inputLeft + i), sameSide, cross, dry));
        _mm_storeu_ps(outputRight + i, mixFour(right, left, _mm_loadu_ps(inputRight + i), sameSide, cross, dry));
    }
    for (; i < count; ++i) {
        const double left = accumulated[0][i];
        const double right = accumulated[1][i];
        outputLeft[i] = static_cast<float>(left * wetSameSide_ + right * wetCross_ +
                                           static_cast<double>(inputLeft[i]) * dry_);
        outputRight[i] = static_cast<float>(right * wetSameSide_ + left * wetCross_ +
                                            static_cast<double>(inputRight[i]) * dry_);
    }
}
