#include "fft/fft_convolver.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include <emmintrin.h>

#include "fft/real_fft.h"
#include "numerics/numeric.h"
#include "numerics/portable_math.h"
#include "numerics/portable_sine.h"
#include "numerics/wide_loops.h"

namespace {

constexpr int32_t L = kConvolverBlockLength;
constexpr int32_t N = kConvolverFftLength;
constexpr int32_t kCentre = kConvolverCentreTap;
constexpr double kTwoPi = 6.283185307179586;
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

// ---------------------------------------------------------------------------
// The loops that run at two widths, written once in fft/convolver_loops.inc
// over the operations of one width, and compiled below for each.

// The width of the 32-bit build (and of processors without AVX2): the
// spectrum multiply on SSE2 registers, the design on plain doubles.
struct NarrowLanes {
    struct Bins {  // (re, im) of two bins, in double
        __m128d first;
        __m128d second;
    };

    static Bins widen(const float* p) {
        const __m128 x = _mm_load_ps(p);
        return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
    }
    static void narrowStore(float* p, Bins v) {
        _mm_store_ps(p, _mm_movelh_ps(_mm_cvtpd_ps(v.first), _mm_cvtpd_ps(v.second)));
    }
    static Bins mul(Bins a, Bins b) { return {_mm_mul_pd(a.first, b.first), _mm_mul_pd(a.second, b.second)}; }
    static Bins realParts(Bins v) {
        return {_mm_unpacklo_pd(v.first, v.first), _mm_unpacklo_pd(v.second, v.second)};
    }
    static Bins imagParts(Bins v) {
        return {_mm_unpackhi_pd(v.first, v.first), _mm_unpackhi_pd(v.second, v.second)};
    }
    static Bins swapParts(Bins v) {
        return {_mm_shuffle_pd(v.first, v.first, 1), _mm_shuffle_pd(v.second, v.second, 1)};
    }
    // re: a - b, im: a + b (the real part adds b with its sign flipped).
    static Bins subAdd(Bins a, Bins b) {
        const __m128d negateRe = _mm_set_pd(0.0, -0.0);
        return {_mm_add_pd(a.first, _mm_xor_pd(b.first, negateRe)),
                _mm_add_pd(a.second, _mm_xor_pd(b.second, negateRe))};
    }

    using Taps = double;
    static constexpr int32_t kTaps = 1;
    static Taps broadcast(double value) { return value; }
    static Taps offsets(int32_t n) { return n; }
    static Taps impulse(int32_t n) { return n == 0 ? 1.0 : 0.0; }  // 1 at offset 0
    static Taps roundToFloat(Taps value) { return narrowToFloat(value); }
    template <class Value>
    static Taps unlessZero(Taps x, double atZero, Value value) {
        return x == 0.0 ? atZero : value();
    }
    static Taps sin(Taps x) { return portableSin(x); }
    static void storeWindowed(float* tap, Taps value, const float* window) {
        *tap = narrowToFloat(value * static_cast<double>(*window));
    }

    static void finish() {}
};

namespace narrow {
using Lanes = NarrowLanes;
#include "fft/convolver_loops.inc"
}  // namespace narrow

#if BRIMWELL_WIDE_LOOPS
BRIMWELL_WIDE_BEGIN

// Two bins in one 256-bit register; four taps of the design in another.
struct WideLanes {
    using Bins = __m256d;

    static Bins widen(const float* p) { return _mm256_cvtps_pd(_mm_load_ps(p)); }
    static void narrowStore(float* p, Bins v) { _mm_store_ps(p, _mm256_cvtpd_ps(v)); }
    static Bins mul(Bins a, Bins b) { return _mm256_mul_pd(a, b); }
    static Bins realParts(Bins v) { return _mm256_unpacklo_pd(v, v); }
    static Bins imagParts(Bins v) { return _mm256_unpackhi_pd(v, v); }
    static Bins swapParts(Bins v) { return _mm256_permute_pd(v, 5); }
    static Bins subAdd(Bins a, Bins b) { return _mm256_addsub_pd(a, b); }

    using Taps = __m256d;
    static constexpr int32_t kTaps = 4;
    static Taps broadcast(double value) { return _mm256_set1_pd(value); }
    static Taps offsets(int32_t n) { return _mm256_setr_pd(n, n + 1, n + 2, n + 3); }
    static Taps impulse(int32_t n) { return n == 0 ? _mm256_setr_pd(1.0, 0.0, 0.0, 0.0) : _mm256_setzero_pd(); }
    // Beyond the float range to infinity, as narrowToFloat.
    static Taps roundToFloat(Taps value) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(value)); }
    template <class Value>
    static Taps unlessZero(Taps x, double atZero, Value value) {
        return _mm256_blendv_pd(value(), _mm256_set1_pd(atZero), _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
    static void storeWindowed(float* taps, Taps values, const float* window) {
        _mm_storeu_ps(taps, _mm256_cvtpd_ps(_mm256_mul_pd(values, _mm256_cvtps_pd(_mm_loadu_ps(window)))));
    }

    // portableSin on four arguments at once: its range reduction and kernels
    // (numerics/portable_sine.h) lane by lane. Arguments it folds by fmod
    // first (|x| >= 1e6), infinities and NaN go to portableSin itself.
    static Taps sin(Taps x) {
        using namespace portable_sine;
        const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
        // Within pi/4 the argument is its own reduction, quadrant 0.
        const __m256d small = _mm256_cmp_pd(magnitude, _mm256_set1_pd(kQuarterPi), _CMP_LE_OQ);
        const __m256d k = _mm256_andnot_pd(small, _mm256_floor_pd(x * kTwoOverPi + 0.5));
        __m256d hi;
        __m256d lo;
        reduceBy(x, k, hi, lo);
        hi = _mm256_blendv_pd(hi, x, small);
        lo = _mm256_andnot_pd(small, lo);
        // The quadrant, k mod 4 (k is a whole number below 2^21 in magnitude
        // wherever it is used).
        const __m256i quadrant = _mm256_cvtepi32_epi64(_mm256_cvtpd_epi32(k));
        const __m256d useCos = _mm256_castsi256_pd(_mm256_slli_epi64(quadrant, 63));
        const __m256d negate = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(quadrant, 1), 63));
        __m256d sine;
        __m256d cosine;
        sinCosReduced(hi, lo, sine, cosine);
        __m256d result = _mm256_xor_pd(_mm256_blendv_pd(sine, cosine, useCos), negate);
        const __m256d inRange = _mm256_cmp_pd(magnitude, _mm256_set1_pd(kFoldBound), _CMP_LT_OQ);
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

    // SSE2 code may follow: clear the upper register halves.
    static void finish() { _mm256_zeroupper(); }
};

namespace wide {
using Lanes = WideLanes;
#include "fft/convolver_loops.inc"
}  // namespace wide

void storeSine4(const double* x, double* result) {
    _mm256_storeu_pd(result, WideLanes::sin(_mm256_loadu_pd(x)));
    _mm256_zeroupper();
}

BRIMWELL_WIDE_END
#endif

void designHalf(const FftConvolver* e, const float gains[kConvolverBandCount], float sampleRate, float* half) {
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        wide::designHalf(e, gains, sampleRate, half);
        return;
    }
#endif
    narrow::designHalf(e, gains, sampleRate, half);
}

void multiplySpectrum(float* w, const float* h) {
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        wide::multiplySpectrum(w, h);
        return;
    }
#endif
    narrow::multiplySpectrum(w, h);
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

// Designs both channels into the bank processing is not using and publishes
// it. Only FftConvolverFinishDesign calls this, one design at a time.
void designBanks(FftConvolver* engine, const float gains0[kConvolverBandCount],
                 const float gains1[kConvolverBandCount], float sampleRate) {
    // The banks already hold (or have published) this very response.
    if (engine->hasDesign && engine->designedRate == sampleRate &&
        std::memcmp(engine->designedGains[0], gains0, sizeof engine->designedGains[0]) == 0 &&
        std::memcmp(engine->designedGains[1], gains1, sizeof engine->designedGains[1]) == 0)
        return;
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
    engine->hasDesign = designed;
    if (designed) {
        std::memcpy(engine->designedGains[0], gains0, sizeof engine->designedGains[0]);
        std::memcpy(engine->designedGains[1], gains1, sizeof engine->designedGains[1]);
        engine->designedRate = sampleRate;
    }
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
    // The FFT tables are held from here to FftConvolverDestroy: processing
    // never builds them, and no other engine's end frees them.
    if (memory == nullptr || !RealFftHold(N)) {
        delete[] memory;
        delete e;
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
    e->requestPending = false;
    e->designing = false;
    e->hasDesign = false;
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

void FftConvolverRequestDesign(FftConvolver* engine, const float gains0[kConvolverBandCount],
                               const float gains1[kConvolverBandCount], float sampleRate) {
    if (engine == nullptr || gains0 == nullptr || gains1 == nullptr) return;
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
    std::lock_guard<std::mutex> guard(engine->requestMutex);
    std::memcpy(engine->requestGains[0], gains0, sizeof engine->requestGains[0]);
    std::memcpy(engine->requestGains[1], gains1, sizeof engine->requestGains[1]);
    engine->requestRate = sampleRate;
    engine->requestPending = true;
}

void FftConvolverFinishDesign(FftConvolver* engine) {
    if (engine == nullptr) return;
    std::unique_lock<std::mutex> lock(engine->requestMutex);
    // One design at a time: a call that finds one running leaves the request
    // to it, and it designs every request that arrives while it works.
    if (engine->designing) return;
    engine->designing = true;
    while (engine->requestPending) {
        float gains[2][kConvolverBandCount];
        std::memcpy(gains, engine->requestGains, sizeof gains);
        const float rate = engine->requestRate;
        engine->requestPending = false;
        lock.unlock();
        designBanks(engine, gains[0], gains[1], rate);
        lock.lock();
    }
    engine->designing = false;
}

void FftConvolverDesign(FftConvolver* engine, const float gains0[kConvolverBandCount],
                        const float gains1[kConvolverBandCount], float sampleRate) {
    FftConvolverRequestDesign(engine, gains0, gains1, sampleRate);
    FftConvolverFinishDesign(engine);
}

int32_t FftConvolverProcess(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames) {
    return process<false>(engine, channels, buffer, frames, 1.0f, 1.0f);
}

int32_t FftConvolverProcessScaled(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames,
                                  float inputScale, float outputScale) {
    return process<true>(engine, channels, buffer, frames, inputScale, outputScale);
}

void FftConvolverReset(FftConvolver* engine) {
    if (engine == nullptr) return;
    engine->fill = 0;
    std::memset(engine->overlapBuffer, 0, sizeof(float) * 2 * N);
}

void FftConvolverDestroy(FftConvolver* engine) {
    if (engine == nullptr) return;
    delete[] engine->memory;
    delete engine;
    RealFftRelease();
}

int32_t FftConvolverActiveBank(const FftConvolver* engine) {
    if (engine == nullptr) return 0;
    return static_cast<int32_t>(activeOf(engine->bankState.load(std::memory_order_acquire)));
}

int32_t FftConvolverPendingBank(const FftConvolver* engine) {
    if (engine == nullptr) return 0;
    return static_cast<int32_t>(pendingOf(engine->bankState.load(std::memory_order_acquire)));
}
