// The three-band bass equaliser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numerics/wide_loops.h"
#include "framework/dsp_services.h"
#include "numerics/portable_math.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/float_noise.h"
#include "units/super_bass.h"

namespace {

// Owns one initialised unit block with the default parameters.
struct Eq {
    explicit Eq(int32_t rate = 44100, float low = 3.2f, float mid = 0.7f, float high = 1.2f) {
        block.services = createServices();
        block.lowGain = low;
        block.midGain = mid;
        block.highGain = high;
        block.lowFrequency = 120;
        block.highFrequency = 9000;
        block.sampleRate = rate;
        initResult = superBassUnit.init(&block);
    }
    ~Eq() { superBassUnit.quit(&block); }

    int32_t process(std::vector<float>& samples, int32_t offsetFrames, int32_t frames) {
        block.channels = 2;
        block.frames = frames;
        block.samples = samples.data() + 2 * offsetFrames;
        return superBassUnit.process(&block);
    }
    // Whole stream in pieces of `piece` frames.
    void run(std::vector<float>& samples, int32_t piece) {
        const int32_t frames = static_cast<int32_t>(samples.size() / 2);
        for (int32_t start = 0; start < frames; start += piece)
            process(samples, start, frames - start < piece ? frames - start : piece);
    }

    SuperBassBlock block{};
    int32_t initResult = 0;
};

// Covers every design: all three bands (down to 36000 Hz, where 9000 Hz is a
// quarter of the rate), no high band (9000 Hz above a quarter of the rate)
// and low band only (120 Hz above a quarter of the rate).
const int32_t kRates[] = {44100, 96000, 36000, 35999, 22050, 18000, 8000, 480, 479, 100};

TEST(SuperBass, UnitGainsDelayTheInputByThreeFrames) {
    for (int32_t rate : kRates) {
        SCOPED_TRACE(rate);
        Eq eq(rate, 1.0f, 1.0f, 1.0f);
        ASSERT_EQ(eq.initResult, 1);
        const std::vector<float> input = fullScaleNoise(3000, 7);
        std::vector<float> output = input;
        eq.run(output, 576);
        for (size_t i = 0; i < output.size(); ++i) {
            const double expected = i < 6 ? 0.0 : input[i - 6];
            ASSERT_NEAR(output[i], expected, 1e-3) << "sample " << i;
        }
    }
}

TEST(SuperBass, ConstantSettlesToLowGainTimesIt) {
    for (int32_t rate : kRates) {
        SCOPED_TRACE(rate);
        Eq eq(rate);
        std::vector<float> samples(2 * 20000, 1000.0f);
        eq.run(samples, 4096);
        EXPECT_NEAR(samples[samples.size() - 2], 3200.0f, 0.01);
        EXPECT_NEAR(samples[samples.size() - 1], 3200.0f, 0.01);
    }
}

TEST(SuperBass, ChannelsAreFilteredIndependently) {
    std::vector<float> leftOnly = fullScaleNoise(5000, 3);
    std::vector<float> both = fullScaleNoise(5000, 4);
    for (size_t i = 0; i < leftOnly.size(); i += 2) {
        leftOnly[i + 1] = 0.0f;
        both[i] = leftOnly[i];
    }
    Eq first;
    Eq second;
    first.run(leftOnly, 1152);
    second.run(both, 1152);
    for (size_t i = 0; i < leftOnly.size(); i += 2) {
        ASSERT_EQ(leftOnly[i], both[i]) << "frame " << i / 2;
        // Only the constant against denormals reaches the silent channel.
        ASSERT_LT(std::fabs(leftOnly[i + 1]), 1e-4f) << "frame " << i / 2;
    }
}

TEST(SuperBass, UpdateClearsHistoryAndTakesNewGains) {
    std::vector<float> fresh = fullScaleNoise(2000, 5);
    std::vector<float> afterUpdate = fresh;
    Eq reference(44100, 5.0f, 0.7f, 2.0f);
    reference.run(fresh, 576);

    Eq eq;
    std::vector<float> earlier = fullScaleNoise(3000, 6);
    eq.run(earlier, 576);
    eq.block.lowGain = 5.0f;
    eq.block.highGain = 2.0f;
    EXPECT_EQ(superBassUnit.update(&eq.block), 1);
    eq.run(afterUpdate, 576);
    EXPECT_EQ(std::memcmp(fresh.data(), afterUpdate.data(), fresh.size() * sizeof(float)), 0);
}

TEST(SuperBass, RateChangeRedesignsBeforeFiltering) {
    std::vector<float> fresh = fullScaleNoise(2000, 8);
    std::vector<float> afterChange = fresh;
    Eq reference(48000);
    reference.run(fresh, 1000);

    Eq eq(44100);
    std::vector<float> earlier = fullScaleNoise(3000, 9);
    eq.run(earlier, 1000);
    // The redesign happens even on an empty piece.
    eq.block.sampleRate = 48000;
    std::vector<float> none;
    EXPECT_EQ(eq.process(none, 0, 0), 0);
    eq.run(afterChange, 1000);
    EXPECT_EQ(std::memcmp(fresh.data(), afterChange.data(), fresh.size() * sizeof(float)), 0);
}

TEST(SuperBass, LongCallsMatchPiecewiseCalls) {
    std::vector<float> whole = fullScaleNoise(10000, 10);
    std::vector<float> pieces = whole;
    Eq first;
    Eq second;
    EXPECT_EQ(first.process(whole, 0, 10000), 10000);
    second.run(pieces, 576);
    EXPECT_EQ(std::memcmp(whole.data(), pieces.data(), whole.size() * sizeof(float)), 0);
}

// Both channels run together in SIMD lanes, on the wide loops and on the
// SSE2 ones; the bits must be those of the per-channel recursion in double,
// run frame by frame, at every design: all three bands, no high band, low
// band only, nothing filtering.
TEST(SuperBass, StereoLanesMatchThePerChannelRecursion) {
    // Four one-pole stages; a chain whose edge lies above a quarter of the
    // rate passes the whole band (the input three frames back), one at or
    // below 0 Hz passes nothing.
    struct Chain {
        int32_t edge, rate;
        double k = 2.0 * portableSin(static_cast<double>(edge) / static_cast<double>(rate) *
                                     static_cast<double>(3.14159265358979f));
        double s[4] = {0, 0, 0, 0};
        double run(double x, double delayed) {
            if (edge <= 0) return 0.0;
            if (4 * static_cast<int64_t>(edge) > rate) return delayed;
            s[0] = s[0] + (k * (x - s[0]) + 2.3283064370807974e-10);
            for (int stage = 1; stage < 4; ++stage) s[stage] = s[stage] + k * (s[stage - 1] - s[stage]);
            return s[3];
        }
    };
    struct Channel {
        Chain low, high;
        double h[3] = {0, 0, 0};
        double filter(double x, double lowGain, double midGain, double highGain) {
            const double lowBand = low.run(x, h[2]);
            const double highBand = h[2] - high.run(x, h[2]);
            const double mid = h[2] - (highBand + lowBand);
            h[2] = h[1];
            h[1] = h[0];
            h[0] = x;
            return (mid * midGain + lowBand * lowGain) + highBand * highGain;
        }
    };
    const int32_t edges[][2] = {{120, 9000}, {0, 9000}, {120, -1}, {-3, 0}};
    for (bool wide : {true, false}) {
        for (int32_t rate : {44100, 22050, 8000, 480, 100}) {
            for (const auto& edge : edges) {
                SCOPED_TRACE(testing::Message() << (wide ? "wide" : "SSE2") << " loops, " << rate << " Hz, edges "
                                                << edge[0] << " and " << edge[1] << " Hz");
                Channel reference[2] = {{{edge[0], rate}, {edge[1], rate}}, {{edge[0], rate}, {edge[1], rate}}};
                std::vector<float> samples = fullScaleNoise(5000, 12);
                std::vector<float> expected = samples;
                for (size_t i = 0; i < expected.size(); ++i)
                    expected[i] = static_cast<float>(reference[i % 2].filter(expected[i], 3.2f, 0.7f, 1.2f));
                Eq eq(rate);
                eq.block.lowFrequency = edge[0];
                eq.block.highFrequency = edge[1];
                ASSERT_EQ(superBassUnit.update(&eq.block), 1);
                setWideLoops(wide);
                const int32_t lengths[] = {1, 3, 4096, 577, 2};
                for (int32_t at = 0, call = 0; at < 5000; ++call) {
                    const int32_t n = std::min(lengths[call % 5], 5000 - at);
                    eq.process(samples, at, n);
                    at += n;
                }
                setWideLoops(true);
                EXPECT_EQ(std::memcmp(samples.data(), expected.data(), samples.size() * sizeof(float)), 0);
            }
        }
    }
}

// The 256-bit loop (where the processor has one) must give the bits of the
// SSE2 loop at every design (all three bands, no high band, low band only,
// nothing filtering; edges at or below 0 Hz) and on awkward input:
// denormals, huge values, infinities and NaN, in odd lengths. Only a NaN's sign may differ:
// where two NaNs meet, the one kept follows the compiler's operand order for
// sums and products, and every NaN leaves the chain as a 0 sample.
TEST(SuperBass, WideLoopMatchesTheSse2Loop) {
    // A run of awkward samples in noise; an infinity or a NaN stays in the
    // recursions, so the rest of such a stream is NaN.
    struct Case {
        const char* name;
        float values[4];
    } cases[] = {
        {"denormals", {1e-40f, -1e-45f, 1e-39f, -0.0f}},
        {"signed zeros and tiny", {0.0f, -0.0f, 1e-30f, -1e-30f}},
        {"beyond float after gain", {3e38f, -3e38f, 3.4e38f, -1e38f}},
        {"infinities", {INFINITY, 1.0f, -INFINITY, 1.0f}},
        {"NaN", {NAN, 0.0f, -NAN, 0.0f}},
    };
    for (const Case& c : cases) {
        const int32_t edges[][2] = {{120, 9000}, {0, 9000}, {120, -1}, {-3, 0}};
        for (int32_t rate : {44100, 96000, 36000, 22050, 18000, 8000, 480, 240, 100, 17}) {
            for (const auto& edge : edges) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << rate << " Hz, edges " << edge[0] << " and " << edge[1] << " Hz");
                std::vector<float> input = fullScaleNoise(9001, 13);
                for (size_t j = 0; j < 41; ++j) input[7001 + j] = c.values[j % 4];
                std::vector<float> wide = input, narrow = input;
                Eq wideEq(rate), narrowEq(rate);
                for (Eq* eq : {&wideEq, &narrowEq}) {
                    eq->block.lowFrequency = edge[0];
                    eq->block.highFrequency = edge[1];
                    ASSERT_EQ(superBassUnit.update(&eq->block), 1);
                }
                const int32_t lengths[] = {1, 3, 4096, 577, 2};
                const int32_t frames = static_cast<int32_t>(input.size() / 2);
                for (int32_t at = 0, call = 0; at < frames; ++call) {
                    const int32_t n = std::min(lengths[call % 5], frames - at);
                    setWideLoops(false);
                    narrowEq.process(narrow, at, n);
                    setWideLoops(true);
                    wideEq.process(wide, at, n);
                    at += n;
                }
                size_t mismatches = 0;
                for (size_t i = 0; i < wide.size(); ++i) {
                    const bool bothNan = std::isnan(wide[i]) && std::isnan(narrow[i]);
                    if (!bothNan && std::memcmp(&wide[i], &narrow[i], sizeof(float)) != 0 && ++mismatches <= 5)
                        ADD_FAILURE() << i << ": " << wide[i] << " != " << narrow[i];
                }
                EXPECT_EQ(mismatches, 0u);
            }
        }
    }
}

TEST(SuperBass, FailedStateAllocationIsReportedAndSafe) {
    for (long failing = 1; failing <= 2; ++failing) {
        SCOPED_TRACE(failing);
        alloc_hook::arm(failing);
        Eq eq;
        alloc_hook::disarm();
        EXPECT_EQ(eq.initResult, 0);
        std::vector<float> samples = fullScaleNoise(100, 11);
        const std::vector<float> before = samples;
        EXPECT_EQ(eq.process(samples, 0, 100), 100);
        EXPECT_EQ(samples, before);
        EXPECT_EQ(superBassUnit.quit(&eq.block), 1);
    }
    SuperBassBlock neverInitialised{};
    neverInitialised.services = createServices();
    EXPECT_EQ(superBassUnit.quit(&neverInitialised), 1);
}

}  // namespace
