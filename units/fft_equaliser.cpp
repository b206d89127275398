#include "units/fft_equaliser.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "fft/fft_convolver.h"
#include "numerics/numeric.h"
#include "numerics/portable_math.h"

// The design request and its one lock live in the engine
// (FftConvolverRequestDesign, FftConvolverFinishDesign).
struct FftEqualiserState {
    float line[2 * kConvolverDelay];  // main-stream delay, interleaved stereo
    int32_t linePosition;             // next float of `line` to give back
    // Set by update, applied by the next process call: a reset of the engine
    // and of the line together, on the playback thread, between two pieces.
    std::atomic<bool> resetRequested;
};

namespace {

const DspPort portTemplate = makePortTemplate("BASS Boost Audio DSP");

// Full scale 1.0 for the engine, and back to the 16-bit scale.
const float kToEngine = 3.0517578125e-05f;  // 2^-15
const float kFromEngine = 32768.0f;
// More frames than this cannot be counted in 32-bit floats of stereo.
constexpr int32_t kMaxFrames = INT32_MAX / 2;

FftEqualiserBlock* unitOf(void* block) { return static_cast<FftEqualiserBlock*>(block); }

float bandGain(int64_t v) {
    if (v <= 50) return narrowToFloat(static_cast<double>(v) / 50.0);
    return narrowToFloat(portablePow(10.0, static_cast<double>(v - 50) / 50.0 * 12.0 / 20.0));
}

void swapRun(float* a, float* b, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128 a0 = _mm_loadu_ps(a + i);
        __m128 a1 = _mm_loadu_ps(a + i + 4);
        __m128 b0 = _mm_loadu_ps(b + i);
        __m128 b1 = _mm_loadu_ps(b + i + 4);
        _mm_storeu_ps(a + i, b0);
        _mm_storeu_ps(a + i + 4, b1);
        _mm_storeu_ps(b + i, a0);
        _mm_storeu_ps(b + i + 4, a1);
    }
    for (; i < count; ++i) {
        float t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

void clearLine(FftEqualiserState* state) {
    std::memset(state->line, 0, sizeof state->line);
    state->linePosition = 0;
}

void deriveGains(FftEqualiserBlock* unit) {
    ComputeBandGains(unit->bass, unit->treble, unit->gains0);
    std::memcpy(unit->gains1, unit->gains0, sizeof unit->gains1);
}

int32_t init(void* block) {
    FftEqualiserBlock* unit = unitOf(block);
    if (unit->engine == nullptr) unit->engine = FftConvolverCreate();
    if (unit->engine == nullptr) return 0;
    if (unit->state == nullptr) unit->state = new (std::nothrow) FftEqualiserState();
    if (unit->state == nullptr) return 0;
    clearLine(unit->state);
    unit->state->resetRequested.store(false);
    DeriveBandGains(unit);
    return 1;
}

// The part of update that must not overlap processing (the chain guard is
// held): the gains derived and the design requested (short: a copy), the
// reset handed to the next processing call.
int32_t captureUpdate(void* block) {
    FftEqualiserBlock* unit = unitOf(block);
    deriveGains(unit);
    FftEqualiserState* state = unit->state;
    if (state == nullptr) return 1;
    state->resetRequested.store(true, std::memory_order_release);
    FftConvolverRequestDesign(unit->engine, unit->gains0, unit->gains1, static_cast<float>(unit->sampleRate));
    return 1;
}

// The design, outside the guard: it writes only the bank processing is not
// using and publishes it for the next processing call.
int32_t finishUpdate(void* block) {
    FftEqualiserBlock* unit = unitOf(block);
    if (unit->state != nullptr) FftConvolverFinishDesign(unit->engine);
    return 1;
}

int32_t update(void* block) {
    captureUpdate(block);
    return finishUpdate(block);
}

int32_t process(void* block) {
    FftEqualiserBlock* unit = unitOf(block);
    float* samples = unit->samples;
    const int32_t frames = unit->frames;
    const int32_t channels = unit->channels;
    if (unit->engine == nullptr || samples == nullptr || frames <= 0 || frames > kMaxFrames || channels < 1 ||
        channels > 2)
        return 0;
    FftEqualiserState* state = unit->state;
    if (state != nullptr && state->resetRequested.exchange(false, std::memory_order_acq_rel)) {
        FftConvolverReset(unit->engine);
        clearLine(state);
    }
    return FftConvolverProcessScaled(unit->engine, channels, samples, frames, kToEngine, kFromEngine);
}

int32_t quit(void* block) {
    FftEqualiserBlock* unit = unitOf(block);
    FftConvolverDestroy(unit->engine);
    unit->engine = nullptr;
    delete unit->state;
    unit->state = nullptr;
    return 1;
}

}  // namespace

void FftEqualiserRequestReset(FftEqualiserBlock* block) {
    if (block->state != nullptr) block->state->resetRequested.store(true, std::memory_order_release);
}

void ComputeBandGains(int32_t bass, int32_t treble, float gains[11]) {
    // 64-bit, so that no setting can overflow.
    const int64_t b = bass;
    const int64_t t = treble;
    int64_t v[11];
    v[0] = v[1] = b >= 120 ? static_cast<int64_t>(static_cast<double>(b) * 0.5) : 50;
    v[2] = b >= 120 ? static_cast<int64_t>(static_cast<double>(b) / 6.0) : 50;
    for (int k = 3; k <= 6; ++k) v[k] = 215 - b < 50 ? 215 - b : 50;
    v[7] = (t - 50) / 6 + 50;
    v[8] = (t - 50) / 4 + 50;
    v[9] = (t - 50) / 2 + 50;
    v[10] = t;
    for (int k = 0; k < 11; ++k) gains[k] = bandGain(v[k]);
}

void DeriveBandGains(FftEqualiserBlock* block) {
    deriveGains(block);
    FftConvolverDesign(block->engine, block->gains0, block->gains1, static_cast<float>(block->sampleRate));
}

void FftEqualiserAlignMain(FftEqualiserBlock* block, float* mainSamples, int32_t frames) {
    if (block == nullptr || block->state == nullptr || mainSamples == nullptr || frames <= 0 || frames > kMaxFrames)
        return;
    FftEqualiserState* state = block->state;
    const int32_t size = 2 * kConvolverDelay;
    int32_t position = state->linePosition;
    // Each sample swaps places with the line's oldest one, in contiguous runs
    // up to the end of the line.
    for (int32_t done = 0, total = 2 * frames; done < total;) {
        const int32_t run = total - done < size - position ? total - done : size - position;
        swapRun(state->line + position, mainSamples + done, run);
        done += run;
        position += run;
        if (position == size) position = 0;
    }
    state->linePosition = position;
}

const UnitEntries fftEqualiserUnit = {&portTemplate, init, quit, update, process, captureUpdate, finishUpdate};
