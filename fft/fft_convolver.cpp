#include "fft/fft_convolver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "fft/real_fft.h"
#include "numerics/numeric.h"
#include "numerics/portable_math.h"

#include "numerics/wide_loops.h"

namespace {

constexpr int32_t L = kConvolverBlockLength;
constexpr int32_t N = kConvolverFftLength;
constexpr int32_t kCentre = kConvolverCentreTap;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
const float kBandEdges[kConvolverBandCount - 1] = {44, 87, 173, 345, 690, 1379, 2757, 5513, 8372, 11839};

// Floats of each buffer in the one allocation (four spectra, the design
// buffer, two work buffers, the stereo overlap buffer); every buffer starts
// on 64 bytes (16 floats), and 16 more floats leave room to align the first.
constexpr size_t kSpectrumFloats = N;
constexpr size_t kTotalFloats = 4 * kSpectrumFloats + N + 2 * N + 2 * N + 16;

uint32_t packBanks(uint32_t active, uint32_t pending) { return active | pending << 8; }
uint32_t activeOf(uint32_t state) { return state & 0xff; }
uint32_t pendingOf(uint32_t state) { return state >> 8; }

float powerBySquaring(float base, int exponent) {
    float result = 1.0f;
    while (exponent > 0) {
        if (exponent & 1) result = result * base;
        base = base * base;
        exponent >>= 1;
    }
    return result;
}

// One band's part of BandTap, with what LowpassTap forms from the cutoff
// alone worked out once: the same operations in the same order.
struct BandTerm {
    double twoPiCutoff;  // 2 pi x fc
    double scale;        // 2 fc / fs
    double gain;
    bool top;            // the band that reaches the Nyquist frequency
};

double lowpassTerm(const BandTerm& term, int32_t offset, double inverseRate) {
    const float x = narrowToFloat(term.twoPiCutoff * offset * inverseRate);
    if (x == 0.0f) return term.scale;
    return term.scale * portableSin(x) / static_cast<double>(x);
}

// The bands a design walks, up to and including the top one; returns their
// number.
int32_t bandTerms(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate,
                  BandTerm terms[kConvolverBandCount]) {
    BandNode storage[kConvolverBandCount];
    const BandNode* bands = BuildBandList(e->bandEdges, gains, sampleRate, storage);
    const double inverseRate = 1.0 / static_cast<double>(sampleRate);
    int32_t count = 0;
    for (const BandNode* band = bands; band != nullptr; band = band->next) {
        const bool top = count > 0 && (band->next == nullptr || band->upperEdge >= sampleRate * 0.5f);
        terms[count++] = BandTerm{kTwoPi * band->upperEdge, 2.0 * band->upperEdge * inverseRate,
                                  static_cast<double>(band->gain), top};
        if (top) break;
    }
    return count;
}

// Taps 0..4095 of the centred half (offset n at index n) of the windowed
// response: BandTap(n) x KaiserWindow(n), rounded once, computed exactly as
// BandTap and LowpassTap do. Every step is odd or even in n exactly (-n
// gives exactly -x, and sin(-x)/-x = sin(x)/x), so the negative offsets are
// the same taps; the window depends only on n and was tabulated at creation.
void designHalfScalar(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate, float* half) {
    BandTerm terms[kConvolverBandCount];
    const int32_t count = bandTerms(e, gains, sampleRate, terms);
    const double inverseRate = 1.0 / static_cast<double>(sampleRate);
    for (int32_t n = 0; n <= kCentre; ++n) {
        double b = lowpassTerm(terms[0], n, inverseRate);
        double acc = terms[0].gain * b;
        for (int32_t k = 1; k < count; ++k) {
            if (terms[k].top) {
                acc = acc + terms[k].gain * ((n == 0 ? 1.0 : 0.0) - b);
                break;
            }
            double next = lowpassTerm(terms[k], n, inverseRate);
            acc = acc + terms[k].gain * (next - b);
            b = next;
        }
        half[n] = narrowToFloat(acc * static_cast<double>(e->window[n]));
    }
}

#if BRIMWELL_WIDE_LOOPS

// portableSin on four arguments at once: its range reduction and kernels
// with the same constants and the same IEEE double operations in the same
// order, lane by lane. Arguments its reduction folds by fmod first (|x| >=
// 1e6), infinities and NaN are passed to portableSin itself.
BRIMWELL_WIDE inline __m256d sinKernel4(__m256d r) {
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d p = _mm256_add_pd(_mm256_set1_pd(-1.0 / 1307674368000.0),
                              _mm256_mul_pd(z, _mm256_set1_pd(1.0 / 355687428096000.0)));
    p = _mm256_add_pd(_mm256_set1_pd(1.0 / 6227020800.0), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(-1.0 / 39916800.0), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(1.0 / 362880.0), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(-1.0 / 5040.0), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(1.0 / 120.0), _mm256_mul_pd(z, p));
    p = _mm256_add_pd(_mm256_set1_pd(-1.0 / 6.0), _mm256_mul_pd(z, p));
    return _mm256_add_pd(r, _mm256_mul_pd(r, _mm256_mul_pd(z, p)));
}

BRIMWELL_WIDE inline __m256d cosKernel4(__m256d r) {
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d q = _mm256_add_pd(_mm256_set1_pd(1.0 / 20922789888000.0),
                              _mm256_mul_pd(z, _mm256_set1_pd(-1.0 / 6402373705728000.0)));
    q = _mm256_add_pd(_mm256_set1_pd(-1.0 / 87178291200.0), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(1.0 / 479001600.0), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(-1.0 / 3628800.0), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(1.0 / 40320.0), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(-1.0 / 720.0), _mm256_mul_pd(z, q));
    q = _mm256_add_pd(_mm256_set1_pd(1.0 / 24.0), _mm256_mul_pd(z, q));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_mul_pd(_mm256_set1_pd(0.5), z);
    const __m256d w = _mm256_sub_pd(one, half);
    return _mm256_add_pd(
        w, _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(one, w), half), _mm256_mul_pd(_mm256_mul_pd(z, z), q)));
}

BRIMWELL_WIDE inline __m256d sine4(__m256d x) {
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kHalfPi1 = 1.57079632673412561417e+00;
    constexpr double kHalfPi2 = 6.07710050630396597660e-11;
    constexpr double kHalfPi3 = 2.02226624871116645580e-21;
    constexpr double kHalfPi3Tail = 8.47842766036889956997e-32;
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    // Within pi/4 the argument is its own reduction, quadrant 0.
    const __m256d small = _mm256_cmp_pd(magnitude, _mm256_set1_pd(0.78539816339744830962), _CMP_LE_OQ);
    __m256d k = _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(kTwoOverPi)), _mm256_set1_pd(0.5)));
    k = _mm256_andnot_pd(small, k);
    const __m256d y = _mm256_sub_pd(x, _mm256_mul_pd(k, _mm256_set1_pd(kHalfPi1)));
    __m256d w = _mm256_mul_pd(k, _mm256_set1_pd(kHalfPi2));
    const __m256d t = _mm256_sub_pd(y, w);
    const __m256d err = _mm256_sub_pd(_mm256_sub_pd(y, t), w);
    w = _mm256_mul_pd(k, _mm256_set1_pd(kHalfPi3));
    __m256d hi = _mm256_sub_pd(t, w);
    __m256d lo = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(t, hi), w), err),
                               _mm256_mul_pd(k, _mm256_set1_pd(kHalfPi3Tail)));
    hi = _mm256_blendv_pd(hi, x, small);
    lo = _mm256_andnot_pd(small, lo);
    // The quadrant, k mod 4 (k is a whole number below 2^21 in magnitude
    // wherever it is used).
    const __m256i quadrant = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
    const __m256d useCos = _mm256_castsi256_pd(_mm256_slli_epi64(quadrant, 63));
    const __m256d negate = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(quadrant, 1), 63));
    const __m256d s = sinKernel4(hi);
    const __m256d c = cosKernel4(hi);
    const __m256d sinReduced = _mm256_add_pd(s, _mm256_mul_pd(lo, c));
    const __m256d cosReduced = _mm256_sub_pd(c, _mm256_mul_pd(lo, s));
    __m256d result = _mm256_xor_pd(_mm256_blendv_pd(sinReduced, cosReduced, useCos), negate);
    const __m256d inRange = _mm256_cmp_pd(magnitude, _mm256_set1_pd(1.0e6), _CMP_LT_OQ);
    const int outside = ~_mm256_movemask_pd(inRange) & 15;
    if (outside != 0) {
        alignas(32) double lanes[4];
        alignas(32) double results[4];
        _mm256_store_pd(lanes, x);
        _mm256_store_pd(results, result);
        for (int i = 0; i < 4; ++i)
            if (outside & (1 << i)) results[i] = portableSin(lanes[i]);
        result = _mm256_load_pd(results);
    }
    return result;
}

// lowpassTerm at four offsets.
BRIMWELL_WIDE inline __m256d lowpassTerm4(const BandTerm& term, __m256d offsets, __m256d inverseRate) {
    const __m256d product = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(term.twoPiCutoff), offsets), inverseRate);
    const __m256d x = _mm256_cvtps_pd(_mm256_cvtpd_ps(product));  // rounded to float, beyond its range to infinity
    const __m256d scale = _mm256_set1_pd(term.scale);
    const __m256d value = _mm256_div_pd(_mm256_mul_pd(scale, sine4(x)), x);
    return _mm256_blendv_pd(value, scale, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ));
}

// designHalfScalar four taps at a time.
BRIMWELL_WIDE void designHalfWide(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate,
                                  float* half) {
    BandTerm terms[kConvolverBandCount];
    const int32_t count = bandTerms(e, gains, sampleRate, terms);
    const __m256d inverseRate = _mm256_set1_pd(1.0 / static_cast<double>(sampleRate));
    const __m256d zero = _mm256_setzero_pd();
    static_assert((kCentre + 1) % 4 == 0, "whole groups of four taps");
    for (int32_t n = 0; n <= kCentre; n += 4) {
        const __m256d offsets = _mm256_setr_pd(n, n + 1, n + 2, n + 3);
        __m256d b = lowpassTerm4(terms[0], offsets, inverseRate);
        __m256d acc = _mm256_mul_pd(_mm256_set1_pd(terms[0].gain), b);
        for (int32_t k = 1; k < count; ++k) {
            const __m256d gain = _mm256_set1_pd(terms[k].gain);
            if (terms[k].top) {
                const __m256d delta = n == 0 ? _mm256_setr_pd(1.0, 0.0, 0.0, 0.0) : zero;
                acc = _mm256_add_pd(acc, _mm256_mul_pd(gain, _mm256_sub_pd(delta, b)));
                break;
            }
            const __m256d next = lowpassTerm4(terms[k], offsets, inverseRate);
            acc = _mm256_add_pd(acc, _mm256_mul_pd(gain, _mm256_sub_pd(next, b)));
            b = next;
        }
        const __m256d window = _mm256_cvtps_pd(_mm_loadu_ps(e->window + n));
        _mm_storeu_ps(half + n, _mm256_cvtpd_ps(_mm256_mul_pd(acc, window)));
    }
    _mm256_zeroupper();
}
BRIMWELL_WIDE void storeSine4(const double* x, double* result) {
    _mm256_storeu_pd(result, sine4(_mm256_loadu_pd(x)));
    _mm256_zeroupper();
}
#endif

void designHalf(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate, float* half) {
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        designHalfWide(e, gains, sampleRate, half);
        return;
    }
#endif
    designHalfScalar(e, gains, sampleRate, half);
}

// The centred, zero-padded response of one channel, transformed.
bool designSpectrum(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate, float* buffer) {
    float half[kCentre + 1];
    designHalf(e, gains, sampleRate, half);
    for (int32_t n = 0; n <= kCentre; ++n) {
        buffer[kCentre + n] = half[n];
        buffer[kCentre - n] = half[n];
    }
    std::memset(buffer + L, 0, sizeof(float) * (N - L));
    return RealFft(N, 1, buffer);
}

// Applies a requested reset; only the processing thread calls this.
void applyReset(FftConvolver* e) {
    if (!e->resetRequested.exchange(false, std::memory_order_acq_rel)) return;
    e->fill = 0;
    std::memset(e->overlapBuffer, 0, sizeof(float) * 2 * N);
}

// Picks up a published design and returns the bank to use for this call.
uint32_t switchToPending(FftConvolver* e) {
    uint32_t state = e->bankState.load(std::memory_order_acquire);
    for (;;) {
        uint32_t pending = pendingOf(state);
        if (pending == 0) return activeOf(state);
        if (e->bankState.compare_exchange_weak(state, packBanks(pending, 0), std::memory_order_acq_rel,
                                               std::memory_order_acquire))
            return pending;
    }
}

// Moves `frames` frames of input into the channels' work buffers from frame
// `fill` on, split by channel, and the pending output into their place in
// the caller's buffer; scaled on the way in and out when kScaled (single
// float products, as separate scaling loops would form).
template <bool kScaled>
void exchange(FftConvolver* e, int32_t channels, float* buffer, int32_t fill, int32_t frames, float inScale,
              float outScale) {
    const __m128 in = _mm_set1_ps(inScale);
    const __m128 out = _mm_set1_ps(outScale);
    const float* output = e->overlapBuffer + static_cast<ptrdiff_t>(fill) * channels;
    float* w0 = e->workBuffers[0] + fill;
    float* w1 = e->workBuffers[1] + fill;
    const int32_t count = frames * channels;
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        __m128 a = _mm_loadu_ps(buffer + j);
        __m128 b = _mm_loadu_ps(buffer + j + 4);
        __m128 y0 = _mm_loadu_ps(output + j);
        __m128 y1 = _mm_loadu_ps(output + j + 4);
        if (kScaled) {
            a = _mm_mul_ps(a, in);
            b = _mm_mul_ps(b, in);
            y0 = _mm_mul_ps(y0, out);
            y1 = _mm_mul_ps(y1, out);
        }
        if (channels == 1) {
            _mm_storeu_ps(w0 + j, a);
            _mm_storeu_ps(w0 + j + 4, b);
        } else {
            _mm_storeu_ps(w0 + j / 2, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(w1 + j / 2, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        _mm_storeu_ps(buffer + j, y0);
        _mm_storeu_ps(buffer + j + 4, y1);
    }
    for (; j < count; ++j) {
        const float x = buffer[j];
        const float y = output[j];
        float* w = channels == 1 ? w0 + j : (j % 2 == 0 ? w0 : w1) + j / 2;
        *w = kScaled ? x * inScale : x;
        buffer[j] = kScaled ? y * outScale : y;
    }
}

// w[k] = w[k] h[k] for the complex bins 0 < k < N/2, each part formed in
// double from exact products and rounded once to float; w[0] and w[1] (the
// real bins 0 and N/2) are single float products. The conversions round to
// nearest, so a part beyond the float range becomes an infinity.
void multiplySpectrumSse2(float* w, const float* h) {
    const float dc = w[0] * h[0];
    const float nyquist = w[1] * h[1];
    const __m128d negateLow = _mm_set_pd(0.0, -0.0);
    for (int32_t k = 0; k < N / 2; k += 2) {
        __m128 x = _mm_load_ps(w + 2 * k);
        __m128 y = _mm_load_ps(h + 2 * k);
        __m128 result[2];
        for (int half = 0; half < 2; ++half) {
            __m128d a = _mm_cvtps_pd(x);  // xr, xi
            __m128d b = _mm_cvtps_pd(y);  // hr, hi
            __m128d p = _mm_mul_pd(a, _mm_unpacklo_pd(b, b));                      // xr hr, xi hr
            __m128d q = _mm_mul_pd(_mm_shuffle_pd(a, a, 1), _mm_unpackhi_pd(b, b));  // xi hi, xr hi
            // xr hr - xi hi, xi hr + hi xr
            result[half] = _mm_cvtpd_ps(_mm_add_pd(p, _mm_xor_pd(q, negateLow)));
            x = _mm_movehl_ps(x, x);
            y = _mm_movehl_ps(y, y);
        }
        _mm_store_ps(w + 2 * k, _mm_movelh_ps(result[0], result[1]));
    }
    w[0] = dc;
    w[1] = nyquist;
}

#if BRIMWELL_WIDE_LOOPS
__attribute__((target("avx"))) void multiplySpectrumAvx(float* w, const float* h) {
    const float dc = w[0] * h[0];
    const float nyquist = w[1] * h[1];
    for (int32_t k = 0; k < N / 2; k += 2) {
        __m256d a = _mm256_cvtps_pd(_mm_load_ps(w + 2 * k));  // xr, xi of two bins
        __m256d b = _mm256_cvtps_pd(_mm_load_ps(h + 2 * k));  // hr, hi
        __m256d p = _mm256_mul_pd(a, _mm256_unpacklo_pd(b, b));                   // xr hr, xi hr
        __m256d q = _mm256_mul_pd(_mm256_permute_pd(a, 5), _mm256_unpackhi_pd(b, b));  // xi hi, xr hi
        _mm_store_ps(w + 2 * k, _mm256_cvtpd_ps(_mm256_addsub_pd(p, q)));
    }
    w[0] = dc;
    w[1] = nyquist;
    _mm256_zeroupper();
}
#endif

void multiplySpectrum(float* w, const float* h) {
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        multiplySpectrumAvx(w, h);
        return;
    }
#endif
    multiplySpectrumSse2(w, h);
}

// Filters channel c of the completed block (in its work buffer, zero-padded
// here to N) with spectrum h; a failed transform (no tables) leaves the
// block silent.
void filterChannel(FftConvolver* e, int32_t c, const float* h) {
    float* w = e->workBuffers[c];
    std::memset(w + L, 0, sizeof(float) * (N - L));
    bool transformed = RealFft(N, 1, w);
    if (transformed) {
        multiplySpectrum(w, h);
        transformed = RealFft(N, -1, w);
    }
    if (!transformed) std::memset(w, 0, sizeof(float) * N);
}

// The filtered block, (w scale) 2 per sample, goes into the overlap buffer:
// added to the tail of the previous block (which moves L frames forward)
// for the first L frames, stored for the rest.
void overlapAdd(FftConvolver* e, int32_t channels) {
    const float scale = 1.0f / N;
    const __m128 scaleVector = _mm_set1_ps(scale);
    const __m128 two = _mm_set1_ps(2.0f);
    float* out = e->overlapBuffer;
    const float* w0 = e->workBuffers[0];
    const float* w1 = e->workBuffers[1];
    if (channels == 1) {
        int32_t i = 0;
        for (; i + 4 <= L; i += 4) {
            __m128 t = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w0 + i), scaleVector), two);
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + L + i), t));
        }
        for (; i < L; ++i) out[i] = out[L + i] + (w0[i] * scale) * 2.0f;
        for (; i + 4 <= N; i += 4)
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w0 + i), scaleVector), two));
        for (; i < N; ++i) out[i] = (w0[i] * scale) * 2.0f;
        return;
    }
    int32_t i = 0;
    for (; i + 4 <= L; i += 4) {
        __m128 t0 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w0 + i), scaleVector), two);
        __m128 t1 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w1 + i), scaleVector), two);
        _mm_storeu_ps(out + 2 * i, _mm_add_ps(_mm_loadu_ps(out + 2 * (L + i)), _mm_unpacklo_ps(t0, t1)));
        _mm_storeu_ps(out + 2 * i + 4, _mm_add_ps(_mm_loadu_ps(out + 2 * (L + i) + 4), _mm_unpackhi_ps(t0, t1)));
    }
    for (; i < L; ++i) {
        out[2 * i] = out[2 * (L + i)] + (w0[i] * scale) * 2.0f;
        out[2 * i + 1] = out[2 * (L + i) + 1] + (w1[i] * scale) * 2.0f;
    }
    for (; i + 4 <= N; i += 4) {
        __m128 t0 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w0 + i), scaleVector), two);
        __m128 t1 = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(w1 + i), scaleVector), two);
        _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(t0, t1));
        _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(t0, t1));
    }
    for (; i < N; ++i) {
        out[2 * i] = (w0[i] * scale) * 2.0f;
        out[2 * i + 1] = (w1[i] * scale) * 2.0f;
    }
}

template <bool kScaled>
int32_t process(FftConvolver* e, int32_t channels, float* buffer, int32_t frames, float inScale, float outScale) {
    if (e == nullptr || channels < 1 || channels > 2 || frames <= 0 || frames > INT32_MAX / 2 || buffer == nullptr)
        return 0;
    applyReset(e);
    const uint32_t bank = switchToPending(e);
    const float* h[2] = {e->spectrumBanks[0][bank - 1], e->spectrumBanks[1][bank - 1]};

    int32_t consumed = 0;
    int32_t remaining = frames;
    while (e->fill + remaining >= L) {
        const int32_t take = L - e->fill;
        exchange<kScaled>(e, channels, buffer + static_cast<ptrdiff_t>(consumed) * channels, e->fill, take, inScale,
                          outScale);
        consumed += take;
        remaining -= take;
        e->fill = 0;
        for (int32_t c = 0; c < channels; ++c) filterChannel(e, c, h[c]);
        overlapAdd(e, channels);
    }
    exchange<kScaled>(e, channels, buffer + static_cast<ptrdiff_t>(consumed) * channels, e->fill, remaining, inScale,
                      outScale);
    e->fill += remaining;
    return consumed + remaining;
}

}  // namespace

float KaiserBeta(float attenuationDb) {
    double a = attenuationDb;
    if (a <= 21.0) return 0.0f;
    if (a <= 50.0)
        return narrowToFloat(0.5842 * portablePow(a - 21.0, static_cast<double>(0.4f)) + 0.07886 * (a - 21.0));
    return narrowToFloat(0.1102 * (a - 8.7));
}

void FillFactorialTable(float table[16]) {
    table[0] = 1.0f;
    for (int k = 1; k < 16; ++k) table[k] = table[k - 1] * static_cast<float>(k);
}

float BesselI0(float x, const float factorialTable[16]) {
    const float half = x * 0.5f;
    float sum = 1.0f;
    for (int k = 1; k <= 15; ++k) {
        float term = powerBySquaring(half, k) / factorialTable[k];
        sum = sum + term * term;
    }
    return sum;
}

float KaiserWindow(int32_t offset, float beta, float windowNorm, const float factorialTable[16]) {
    const double n = offset;
    const double span = static_cast<double>(L - 1);
    double r = 1.0 - 4.0 * n * n / (span * span);
    if (r < 0.0) r = 0.0;  // outside the window's span
    float argument = narrowToFloat(static_cast<double>(beta) * std::sqrt(r));
    return BesselI0(argument, factorialTable) / windowNorm;
}

double LowpassTap(int32_t offset, float cutoff, float sampleRate) {
    const double inverseRate = 1.0 / static_cast<double>(sampleRate);
    const double scale = 2.0 * cutoff * inverseRate;
    const float x = narrowToFloat(kTwoPi * cutoff * offset * inverseRate);
    if (x == 0.0f) return scale;
    return scale * portableSin(x) / static_cast<double>(x);
}

BandNode* BuildBandList(const float bandEdges[kConvolverBandCount - 1], const float gains[kConvolverBandCount],
                        float sampleRate, BandNode storage[kConvolverBandCount]) {
    for (int32_t i = 0; i < kConvolverBandCount; ++i) {
        storage[i].next = i + 1 < kConvolverBandCount ? &storage[i + 1] : nullptr;
        storage[i].lowerEdge = i == 0 ? 0.0f : bandEdges[i - 1];
        storage[i].upperEdge = i == kConvolverBandCount - 1 ? sampleRate : bandEdges[i];
        storage[i].gain = gains[i];
    }
    return storage;
}

double BandTap(int32_t offset, const BandNode* bands, float sampleRate) {
    const BandNode* band = bands;
    double b = LowpassTap(offset, band->upperEdge, sampleRate);
    double acc = band->gain * b;
    for (band = band->next; band != nullptr; band = band->next) {
        if (band->next == nullptr || band->upperEdge >= sampleRate * 0.5f) {
            double delta = offset == 0 ? 1.0 : 0.0;
            acc = acc + band->gain * (delta - b);
            break;
        }
        double e = LowpassTap(offset, band->upperEdge, sampleRate);
        acc = acc + band->gain * (e - b);
        b = e;
    }
    return acc;
}

void FftConvolverDesignTaps(const FftConvolver* engine, const float gains[kConvolverBandCount], float sampleRate,
                            float taps[kConvolverBlockLength]) {
    float half[kCentre + 1];
    designHalf(engine, gains, sampleRate, half);
    for (int32_t n = 0; n <= kCentre; ++n) {
        taps[kCentre + n] = half[n];
        taps[kCentre - n] = half[n];
    }
}

void DesignSine(const double* x, double* result, int32_t count) {
    int32_t i = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        for (; i + 4 <= count; i += 4) storeSine4(x + i, result + i);
    }
#endif
    for (; i < count; ++i) result[i] = portableSin(x[i]);
}

FftConvolver* FftConvolverCreate() {
    FftConvolver* e = new (std::nothrow) FftConvolver();
    float* memory = e != nullptr ? new (std::nothrow) float[kTotalFloats] : nullptr;
    if (memory == nullptr || !RealFftReserve(N)) {
        delete[] memory;
        delete e;
        RealFft(0, 1, nullptr);
        return nullptr;
    }
    e->memory = memory;
    float* p = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(memory) + 63) & ~static_cast<uintptr_t>(63));
    for (int channel = 0; channel < 2; ++channel)
        for (int bank = 0; bank < 2; ++bank) {
            e->spectrumBanks[channel][bank] = p;
            p += kSpectrumFloats;
        }
    e->designBuffer = p;
    p += N;
    for (float*& work : e->workBuffers) {
        work = p;
        p += N;
    }
    e->overlapBuffer = p;
    // A spectrum of zeros until the first design: silence, never garbage.
    std::memset(e->spectrumBanks[0][0], 0, sizeof(float) * 4 * kSpectrumFloats);
    std::memset(e->workBuffers[0], 0, sizeof(float) * 2 * N);
    std::memset(e->overlapBuffer, 0, sizeof(float) * 2 * N);

    e->bankState.store(packBanks(1, 0));
    e->resetRequested.store(false);
    e->blockLength = L;
    e->fftLength = N;
    e->fill = 0;
    e->bandCount = kConvolverBandCount;
    std::memcpy(e->bandEdges, kBandEdges, sizeof kBandEdges);
    FillFactorialTable(e->factorialTable);
    e->beta = KaiserBeta(kDesignAttenuation);
    e->windowNorm = BesselI0(e->beta, e->factorialTable);
    for (int32_t n = 0; n <= kCentre; ++n) e->window[n] = KaiserWindow(n, e->beta, e->windowNorm, e->factorialTable);
    return e;
}

void FftConvolverDesign(FftConvolver* engine, const float gains0[kConvolverBandCount],
                        const float gains1[kConvolverBandCount], float sampleRate) {
    if (engine == nullptr || gains0 == nullptr || gains1 == nullptr) return;
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
    std::lock_guard<std::mutex> serial(engine->designMutex);

    // Claim the bank processing is not using: withdraw any publication of it
    // first, so that processing cannot switch to it while it is rewritten.
    uint32_t state = engine->bankState.load(std::memory_order_acquire);
    uint32_t active;
    do {
        active = activeOf(state);
    } while (!engine->bankState.compare_exchange_weak(state, packBanks(active, 0), std::memory_order_acq_rel,
                                                      std::memory_order_acquire));
    const uint32_t earlierPending = pendingOf(state);
    const uint32_t target = active == 1 ? 2 : 1;
    // Processing changes the state only while something is pending, so from
    // here on it stays (active, none) until we publish.

    float* buffer = engine->designBuffer;
    bool designed = designSpectrum(engine, gains0, sampleRate, buffer);
    if (designed) {
        std::memcpy(engine->spectrumBanks[0][target - 1], buffer, sizeof(float) * N);
        if (std::memcmp(gains0, gains1, sizeof(float) * kConvolverBandCount) != 0)
            designed = designSpectrum(engine, gains1, sampleRate, buffer);
        if (designed) std::memcpy(engine->spectrumBanks[1][target - 1], buffer, sizeof(float) * N);
    }
    // A failed transform (no memory for the tables) publishes nothing new.
    uint32_t publish = designed ? target : (earlierPending == target ? 0 : earlierPending);
    engine->bankState.store(packBanks(active, publish), std::memory_order_release);
}

int32_t FftConvolverProcess(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames) {
    return process<false>(engine, channels, buffer, frames, 1.0f, 1.0f);
}

int32_t FftConvolverProcessScaled(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames,
                                  float inputScale, float outputScale) {
    return process<true>(engine, channels, buffer, frames, inputScale, outputScale);
}

void FftConvolverReset(FftConvolver* engine) {
    if (engine != nullptr) engine->resetRequested.store(true, std::memory_order_release);
}

void FftConvolverDestroy(FftConvolver* engine) {
    if (engine != nullptr) {
        delete[] engine->memory;
        delete engine;
    }
    RealFft(0, 1, nullptr);
}

int32_t FftConvolverActiveBank(const FftConvolver* engine) {
    if (engine == nullptr) return 0;
    return static_cast<int32_t>(activeOf(engine->bankState.load(std::memory_order_acquire)));
}

int32_t FftConvolverPendingBank(const FftConvolver* engine) {
    if (engine == nullptr) return 0;
    return static_cast<int32_t>(pendingOf(engine->bankState.load(std::memory_order_acquire)));
}
