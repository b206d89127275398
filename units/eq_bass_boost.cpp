#include "units/eq_bass_boost.h"

#include <emmintrin.h>

#include "numerics/wide_loops.h"

#include <atomic>

#include "framework/dsp_services.h"
#include "numerics/portable_math.h"

// One channel's filter state; the two chain modes (ChainMode) follow the
// fields the filter arithmetic uses.
struct EqBandState {
    int32_t sampleRate;
    double lowCoefficient;
    double p0, p1, p2, p3;
    double highCoefficient;
    double q0, q1, q2, q3;
    double h1, h2, h3;
    double lowGain, midGain, highGain;
    int32_t lowMode;
    int32_t highMode;
};

namespace {

// How one four-stage chain behaves at the current rate.
enum ChainMode : int32_t {
    kChainFilters = 0,  // edge up to a quarter of the rate: the one-pole stages run
    kChainPassesAll,    // edge above a quarter of the rate: the whole band lies below it
    kChainPassesNone,   // edge at or below 0 Hz: nothing lies below it
};

const DspPort portTemplate = makePortTemplate("EQ-Bass Boost");

constexpr double kTiny = 2.3283064370807974e-10;  // 1 / 4294967295

// A stage y += k (x - y), k = 2 sin(pi f / rate), has its pole at 1 - k and
// scales content at half the rate by k / (2 - k). While the edge is at most a
// quarter of the rate the pole stays within [1 - sqrt 2, 1) and that factor
// at most 1 + sqrt 2; above, the pole runs toward -1 and the factor grows
// without bound (four stages at 9000 Hz raise half of 18001 Hz about 10^33
// times), and from half the rate on the stages diverge. Such an edge counts
// as lying above the signal.
ChainMode chainMode(int32_t frequency, int32_t rate) {
    if (frequency <= 0) return kChainPassesNone;
    if (4 * static_cast<int64_t>(frequency) > rate) return kChainPassesAll;
    return kChainFilters;
}

double stageCoefficient(int32_t frequency, int32_t rate, ChainMode mode) {
    if (mode != kChainFilters) return 0.0;
    const double ratio = static_cast<double>(frequency) / static_cast<double>(rate);
    return 2.0 * portableSin(ratio * static_cast<double>(3.14159265358979f));
}

void DesignBands(EqBandState* state, const EqBassBoostBlock* unit) {
    *state = EqBandState{};
    const int32_t rate = unit->sampleRate;
    const ChainMode lowMode = chainMode(unit->lowFrequency, rate);
    const ChainMode highMode = chainMode(unit->highFrequency, rate);
    state->lowCoefficient = stageCoefficient(unit->lowFrequency, rate, lowMode);
    state->highCoefficient = stageCoefficient(unit->highFrequency, rate, highMode);
    state->lowMode = lowMode;
    state->highMode = highMode;
    state->sampleRate = rate;
    state->lowGain = unit->lowGain;
    state->midGain = unit->midGain;
    state->highGain = unit->highGain;
}

// The output of a chain in a mode other than kChainFilters, given the input
// delayed by three samples.
double wholeOrNothing(int32_t mode, double delayed) { return mode == kChainPassesAll ? delayed : 0.0; }

double FilterSample(EqBandState* s, double x) {
    double low;
    if (s->lowMode == kChainFilters) {
        const double k = s->lowCoefficient;
        s->p0 = s->p0 + (k * (x - s->p0) + kTiny);
        s->p1 = s->p1 + k * (s->p0 - s->p1);
        s->p2 = s->p2 + k * (s->p1 - s->p2);
        s->p3 = s->p3 + k * (s->p2 - s->p3);
        low = s->p3;
    } else {
        low = wholeOrNothing(s->lowMode, s->h3);
    }
    double belowHigh;
    if (s->highMode == kChainFilters) {
        const double k = s->highCoefficient;
        s->q0 = s->q0 + (k * (x - s->q0) + kTiny);
        s->q1 = s->q1 + k * (s->q0 - s->q1);
        s->q2 = s->q2 + k * (s->q1 - s->q2);
        s->q3 = s->q3 + k * (s->q2 - s->q3);
        belowHigh = s->q3;
    } else {
        belowHigh = wholeOrNothing(s->highMode, s->h3);
    }
    const double high = s->h3 - belowHigh;
    const double mid = s->h3 - (high + low);
    s->h3 = s->h2;
    s->h2 = s->h1;
    s->h1 = x;
    return (mid * s->midGain + low * s->lowGain) + high * s->highGain;
}

// Both channels at once, left and right as double lanes, while both chains
// filter (the case at every rate from four times the high edge on); the same
// operations in the same order as FilterSample.
struct StereoBands {
    __m128d lowCoefficient, highCoefficient, lowGain, midGain, highGain;
    __m128d p0, p1, p2, p3, q0, q1, q2, q3, h1, h2, h3;

    StereoBands(const EqBandState& l, const EqBandState& r)
        : lowCoefficient(_mm_set_pd(r.lowCoefficient, l.lowCoefficient)),
          highCoefficient(_mm_set_pd(r.highCoefficient, l.highCoefficient)),
          lowGain(_mm_set_pd(r.lowGain, l.lowGain)),
          midGain(_mm_set_pd(r.midGain, l.midGain)),
          highGain(_mm_set_pd(r.highGain, l.highGain)),
          p0(_mm_set_pd(r.p0, l.p0)), p1(_mm_set_pd(r.p1, l.p1)), p2(_mm_set_pd(r.p2, l.p2)),
          p3(_mm_set_pd(r.p3, l.p3)), q0(_mm_set_pd(r.q0, l.q0)), q1(_mm_set_pd(r.q1, l.q1)),
          q2(_mm_set_pd(r.q2, l.q2)), q3(_mm_set_pd(r.q3, l.q3)), h1(_mm_set_pd(r.h1, l.h1)),
          h2(_mm_set_pd(r.h2, l.h2)), h3(_mm_set_pd(r.h3, l.h3)) {}

    __m128d filter(__m128d x) {
        const __m128d tiny = _mm_set1_pd(kTiny);
        p0 = _mm_add_pd(p0, _mm_add_pd(_mm_mul_pd(lowCoefficient, _mm_sub_pd(x, p0)), tiny));
        p1 = _mm_add_pd(p1, _mm_mul_pd(lowCoefficient, _mm_sub_pd(p0, p1)));
        p2 = _mm_add_pd(p2, _mm_mul_pd(lowCoefficient, _mm_sub_pd(p1, p2)));
        p3 = _mm_add_pd(p3, _mm_mul_pd(lowCoefficient, _mm_sub_pd(p2, p3)));
        q0 = _mm_add_pd(q0, _mm_add_pd(_mm_mul_pd(highCoefficient, _mm_sub_pd(x, q0)), tiny));
        q1 = _mm_add_pd(q1, _mm_mul_pd(highCoefficient, _mm_sub_pd(q0, q1)));
        q2 = _mm_add_pd(q2, _mm_mul_pd(highCoefficient, _mm_sub_pd(q1, q2)));
        q3 = _mm_add_pd(q3, _mm_mul_pd(highCoefficient, _mm_sub_pd(q2, q3)));
        const __m128d high = _mm_sub_pd(h3, q3);
        const __m128d mid = _mm_sub_pd(h3, _mm_add_pd(high, p3));
        h3 = h2;
        h2 = h1;
        h1 = x;
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(mid, midGain), _mm_mul_pd(p3, lowGain)), _mm_mul_pd(high, highGain));
    }

    void store(EqBandState& l, EqBandState& r) const {
        const __m128d* fields[] = {&p0, &p1, &p2, &p3, &q0, &q1, &q2, &q3, &h1, &h2, &h3};
        double* left[] = {&l.p0, &l.p1, &l.p2, &l.p3, &l.q0, &l.q1, &l.q2, &l.q3, &l.h1, &l.h2, &l.h3};
        double* right[] = {&r.p0, &r.p1, &r.p2, &r.p3, &r.q0, &r.q1, &r.q2, &r.q3, &r.h1, &r.h2, &r.h3};
        for (int f = 0; f < 11; ++f) {
            _mm_storel_pd(left[f], *fields[f]);
            _mm_storeh_pd(right[f], *fields[f]);
        }
    }
};

#if BRIMWELL_WIDE_LOOPS
// Both channels' low and high chains in one 256-bit register (low left, low
// right, high left, high right), with the operations of FilterSample lane
// for lane. A chain that does not filter has a zero coefficient; its lanes
// are computed and discarded (its output is the delayed input or zero, as
// wholeOrNothing gives) and its state is left as it was.
template <bool kBothFilter>
__attribute__((target("avx"))) void filterStereoWide(EqBandState& l, EqBandState& r, float* samples, int32_t frames) {
    const __m256d k = _mm256_set_pd(r.highCoefficient, l.highCoefficient, r.lowCoefficient, l.lowCoefficient);
    const __m256d tiny = _mm256_set1_pd(kTiny);
    const __m128d lowGain = _mm_set_pd(r.lowGain, l.lowGain);
    const __m128d midGain = _mm_set_pd(r.midGain, l.midGain);
    const __m128d highGain = _mm_set_pd(r.highGain, l.highGain);
    // All ones in the lanes of a chain that does not filter (fixed), and in
    // those of one that passes all (passing).
    const int32_t modes[4] = {l.lowMode, r.lowMode, l.highMode, r.highMode};
    alignas(32) int64_t maskBits[2][4];
    for (int lane = 0; lane < 4; ++lane) {
        maskBits[0][lane] = modes[lane] != kChainFilters ? -1 : 0;
        maskBits[1][lane] = modes[lane] == kChainPassesAll ? -1 : 0;
    }
    const __m256d fixed = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(maskBits[0])));
    const __m256d passing = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(maskBits[1])));
    __m256d s0 = _mm256_set_pd(r.q0, l.q0, r.p0, l.p0);
    __m256d s1 = _mm256_set_pd(r.q1, l.q1, r.p1, l.p1);
    __m256d s2 = _mm256_set_pd(r.q2, l.q2, r.p2, l.p2);
    __m256d s3 = _mm256_set_pd(r.q3, l.q3, r.p3, l.p3);
    __m128d h1 = _mm_set_pd(r.h1, l.h1);
    __m128d h2 = _mm_set_pd(r.h2, l.h2);
    __m128d h3 = _mm_set_pd(r.h3, l.h3);
    // Two frames a step: the chains frame by frame, the band sums of both
    // frames together (frame lanes left, right, next left, next right).
    const __m256d lowGains = _mm256_set_m128d(lowGain, lowGain);
    const __m256d midGains = _mm256_set_m128d(midGain, midGain);
    const __m256d highGains = _mm256_set_m128d(highGain, highGain);
    const __m256d lowFixed = _mm256_permute2f128_pd(fixed, fixed, 0x00);
    const __m256d highFixed = _mm256_permute2f128_pd(fixed, fixed, 0x11);
    const __m256d lowPassing = _mm256_permute2f128_pd(passing, passing, 0x00);
    const __m256d highPassing = _mm256_permute2f128_pd(passing, passing, 0x11);
    __m256d inputs1 = _mm256_set_m128d(h1, h2);  // the two frames before the step
    __m256d inputs2 = _mm256_set_m128d(h3, h3);  // upper half: the frame before those
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m256d inputs = _mm256_cvtps_pd(_mm_loadu_ps(frame));
        const __m256d x = _mm256_permute2f128_pd(inputs, inputs, 0x00);
        s0 = _mm256_add_pd(s0, _mm256_add_pd(_mm256_mul_pd(k, _mm256_sub_pd(x, s0)), tiny));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(k, _mm256_sub_pd(s0, s1)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(k, _mm256_sub_pd(s1, s2)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(k, _mm256_sub_pd(s2, s3)));
        const __m256d first = s3;
        const __m256d next = _mm256_permute2f128_pd(inputs, inputs, 0x11);
        s0 = _mm256_add_pd(s0, _mm256_add_pd(_mm256_mul_pd(k, _mm256_sub_pd(next, s0)), tiny));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(k, _mm256_sub_pd(s0, s1)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(k, _mm256_sub_pd(s1, s2)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(k, _mm256_sub_pd(s2, s3)));
        const __m256d delayed = _mm256_permute2f128_pd(inputs2, inputs1, 0x21);
        __m256d low = _mm256_permute2f128_pd(first, s3, 0x20);
        __m256d belowHigh = _mm256_permute2f128_pd(first, s3, 0x31);
        if (!kBothFilter) {
            low = _mm256_blendv_pd(low, _mm256_and_pd(delayed, lowPassing), lowFixed);
            belowHigh = _mm256_blendv_pd(belowHigh, _mm256_and_pd(delayed, highPassing), highFixed);
        }
        const __m256d high = _mm256_sub_pd(delayed, belowHigh);
        const __m256d mid = _mm256_sub_pd(delayed, _mm256_add_pd(high, low));
        const __m256d out = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(mid, midGains), _mm256_mul_pd(low, lowGains)),
                                          _mm256_mul_pd(high, highGains));
        _mm_storeu_ps(frame, _mm256_cvtpd_ps(out));
        inputs2 = inputs1;
        inputs1 = inputs;
    }
    h1 = _mm256_extractf128_pd(inputs1, 1);
    h2 = _mm256_castpd256_pd128(inputs1);
    h3 = _mm256_extractf128_pd(inputs2, 1);
    if (i < frames) {
        // The last frame of an odd count alone.
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m128 pair = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frame));
        const __m256d x = _mm256_cvtps_pd(_mm_movelh_ps(pair, pair));
        s0 = _mm256_add_pd(s0, _mm256_add_pd(_mm256_mul_pd(k, _mm256_sub_pd(x, s0)), tiny));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(k, _mm256_sub_pd(s0, s1)));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(k, _mm256_sub_pd(s1, s2)));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(k, _mm256_sub_pd(s2, s3)));
        __m256d chains = s3;
        if (!kBothFilter) {
            const __m256d delayed = _mm256_and_pd(_mm256_set_m128d(h3, h3), passing);
            chains = _mm256_blendv_pd(s3, delayed, fixed);
        }
        const __m128d low = _mm256_castpd256_pd128(chains);
        const __m128d high = _mm_sub_pd(h3, _mm256_extractf128_pd(chains, 1));
        const __m128d mid = _mm_sub_pd(h3, _mm_add_pd(high, low));
        h3 = h2;
        h2 = h1;
        h1 = _mm256_castpd256_pd128(x);
        const __m128d out =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(mid, midGain), _mm_mul_pd(low, lowGain)), _mm_mul_pd(high, highGain));
        _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_cvtpd_ps(out));
    }
    alignas(32) double lanes[4][4];
    _mm256_store_pd(lanes[0], s0);
    _mm256_store_pd(lanes[1], s1);
    _mm256_store_pd(lanes[2], s2);
    _mm256_store_pd(lanes[3], s3);
    auto keep = [&lanes](int lane, double* chain[4]) {
        for (int stage = 0; stage < 4; ++stage) *chain[stage] = lanes[stage][lane];
    };
    for (int side = 0; side < 2; ++side) {
        EqBandState& state = side == 0 ? l : r;
        double* low[4] = {&state.p0, &state.p1, &state.p2, &state.p3};
        double* high[4] = {&state.q0, &state.q1, &state.q2, &state.q3};
        if (state.lowMode == kChainFilters) keep(side, low);
        if (state.highMode == kChainFilters) keep(2 + side, high);
    }
    _mm_storel_pd(&l.h1, h1);
    _mm_storeh_pd(&r.h1, h1);
    _mm_storel_pd(&l.h2, h2);
    _mm_storeh_pd(&r.h2, h2);
    _mm_storel_pd(&l.h3, h3);
    _mm_storeh_pd(&r.h3, h3);
}
#endif

void filterStereo(EqBandState& left, EqBandState& right, float* samples, int32_t frames) {
    StereoBands bands(left, right);
    for (int32_t i = 0; i < frames; ++i) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const __m128d x = _mm_cvtps_pd(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frame)));
        _mm_storel_pi(reinterpret_cast<__m64*>(frame), _mm_cvtpd_ps(bands.filter(x)));
    }
    bands.store(left, right);
}

// update: redesigns both channels, which clears their history.
int32_t redesign(void* block) {
    EqBassBoostBlock* unit = static_cast<EqBassBoostBlock*>(block);
    if (unit->leftState == nullptr || unit->rightState == nullptr) return 0;
    DesignBands(unit->leftState, unit);
    DesignBands(unit->rightState, unit);
    return 1;
}

// A state that could not be had is left null; quit releases whatever exists.
int32_t init(void* block) {
    EqBassBoostBlock* unit = static_cast<EqBassBoostBlock*>(block);
    DspServices* services = unit->services;
    if (services == nullptr) return 0;
    unit->leftState = static_cast<EqBandState*>(services->alloc(sizeof(EqBandState)));
    unit->rightState = static_cast<EqBandState*>(services->alloc(sizeof(EqBandState)));
    return redesign(unit);
}

int32_t quit(void* block) {
    EqBassBoostBlock* unit = static_cast<EqBassBoostBlock*>(block);
    DspServices* services = unit->services;
    if (services != nullptr) {
        if (unit->leftState != nullptr) services->free(unit->leftState);
        if (unit->rightState != nullptr) services->free(unit->rightState);
    }
    // Cleared so that a second quit, or a process after quit, finds nothing.
    unit->leftState = nullptr;
    unit->rightState = nullptr;
    return 1;
}

int32_t process(void* block) {
    EqBassBoostBlock* unit = static_cast<EqBassBoostBlock*>(block);
    EqBandState* left = unit->leftState;
    EqBandState* right = unit->rightState;
    const int32_t frames = unit->frames;
    if (left == nullptr || right == nullptr) return frames;
    if (unit->sampleRate != left->sampleRate || unit->sampleRate != right->sampleRate) redesign(unit);

    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;
    const bool bothFilter = left->lowMode == kChainFilters && left->highMode == kChainFilters &&
                            right->lowMode == kChainFilters && right->highMode == kChainFilters;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        if (bothFilter) {
            filterStereoWide<true>(*left, *right, samples, frames);
        } else {
            filterStereoWide<false>(*left, *right, samples, frames);
        }
        return frames;
    }
#endif
    if (bothFilter) {
        filterStereo(*left, *right, samples, frames);
        return frames;
    }
    for (int32_t i = 0; i < frames; ++i) {
        float* frame = samples + 2 * static_cast<size_t>(i);
        const double x0 = frame[0];
        const double x1 = frame[1];
        frame[0] = static_cast<float>(FilterSample(left, x0));
        frame[1] = static_cast<float>(FilterSample(right, x1));
    }
    return frames;
}

}  // namespace


const UnitEntries eqBassBoostUnit = {&portTemplate, init, quit, redesign, process, nullptr, nullptr};
