#include "units/super_bass.h"

#include "framework/dsp_services.h"
#include "numerics/portable_math.h"
#include "numerics/vector_lanes.h"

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

void DesignBands(EqBandState* state, const SuperBassBlock* unit) {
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

// One channel's sample x, by definition, each step in double in this order
// (the loops in super_bass_loops.inc keep it lane for lane):
//   low chain:  p0 += k (x - p0) + kTiny; p1 += k (p0 - p1); p2 += k (p1 - p2);
//               p3 += k (p2 - p3); low = p3 (k the low coefficient)
//   high chain: q0..q3 alike with the high coefficient; belowHigh = q3
//   a chain that does not filter gives h3 (kChainPassesAll) or 0 instead
//   high = h3 - belowHigh; mid = h3 - (high + low)
//   out = (mid midGain + low lowGain) + high highGain; h3, h2, h1 = h2, h1, x
namespace narrow {
using Lanes = Lanes128;
#include "units/super_bass_loops.inc"
}  // namespace narrow

#if BRIMWELL_WIDE_LOOPS
BRIMWELL_WIDE_BEGIN
namespace wide {
using Lanes = Lanes256;
#include "units/super_bass_loops.inc"
}  // namespace wide
BRIMWELL_WIDE_END
#endif

// update: redesigns both channels, which clears their history.
int32_t redesign(void* block) {
    SuperBassBlock* unit = static_cast<SuperBassBlock*>(block);
    if (unit->leftState == nullptr || unit->rightState == nullptr) return 0;
    DesignBands(unit->leftState, unit);
    DesignBands(unit->rightState, unit);
    return 1;
}

// A state that could not be had is left null; quit releases whatever exists.
int32_t init(void* block) {
    SuperBassBlock* unit = static_cast<SuperBassBlock*>(block);
    DspServices* services = unit->services;
    if (services == nullptr) return 0;
    unit->leftState = static_cast<EqBandState*>(services->alloc(sizeof(EqBandState)));
    unit->rightState = static_cast<EqBandState*>(services->alloc(sizeof(EqBandState)));
    return redesign(unit);
}

int32_t quit(void* block) {
    SuperBassBlock* unit = static_cast<SuperBassBlock*>(block);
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
    SuperBassBlock* unit = static_cast<SuperBassBlock*>(block);
    EqBandState* left = unit->leftState;
    EqBandState* right = unit->rightState;
    const int32_t frames = unit->frames;
    if (left == nullptr || right == nullptr) return frames;
    if (unit->sampleRate != left->sampleRate || unit->sampleRate != right->sampleRate) redesign(unit);

    float* samples = unit->samples;
    if (frames <= 0 || samples == nullptr) return frames;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) {
        wide::filterBlock(*left, *right, samples, frames);
        return frames;
    }
#endif
    narrow::filterBlock(*left, *right, samples, frames);
    return frames;
}

}  // namespace


const UnitEntries superBassUnit = {&portTemplate, init, quit, redesign, process, nullptr, nullptr};
