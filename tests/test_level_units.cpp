// Stream Combination, Audio Gain and the hard limiter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/numeric.h"
#include "tests/support/float_noise.h"
#include "units/audio_gain.h"
#include "units/hard_limiter.h"
#include "units/stream_combination.h"

namespace {

// Quiet NaN, fed in as a sample, a gain and a limit.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The expected output is 0.9 × (bass + 0.7 × main): 1000 and 1000 give 0.9 × 1700 = 1530, and
// 30000 with -20000 gives 0.9 × 16000 = 14400.
TEST(StreamCombination, MixesBassWithWeightedMainAndLeavesInputs) {
    struct Case {
        float bass, main, expected;
    } cases[] = {{1000, 1000, 1530.0f}, {0, 1000, 630.0f}, {30000, -20000, 14400.0f}};
    // Seven frames so both the grouped passes and the remainder are exercised.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bass << " + " << c.main);
        // out holds two extra samples preset to -1, so any write past 2 × frames shows up in
        // out[14].
        std::vector<float> bass(14, c.bass), main(14, c.main), out(16, -1.0f);
        StreamCombinationBlock block{};
        block.mainWeightLeft = 0.7f;
        block.mainWeightRight = 0.7f;
        block.channels = 2;
        block.frames = 7;
        block.bassSamples = bass.data();
        block.mainSamples = main.data();
        block.outSamples = out.data();
        ASSERT_EQ(streamCombinationUnit.process(&block), 7);
        for (int i = 0; i < 14; ++i) EXPECT_EQ(out[i], c.expected) << i;
        EXPECT_EQ(out[14], -1.0f);
        // Both input buffers are only read and must keep their values.
        EXPECT_EQ(bass, std::vector<float>(14, c.bass));
        EXPECT_EQ(main, std::vector<float>(14, c.main));

        // A zero-frame call must return 0 and leave every output sample at its -1 sentinel.
        block.frames = 0;
        out.assign(16, -1.0f);
        EXPECT_EQ(streamCombinationUnit.process(&block), 0);
        EXPECT_EQ(out, std::vector<float>(16, -1.0f));
    }
}

// Grouped frames and the remainder, with a weight of its own per channel,
// against the formula frame by frame.
TEST(StreamCombination, EachChannelTakesItsOwnWeightInEveryFrame) {
    uint32_t noise = 3;
    auto next = [&noise] {
        // The top 24 bits of the noise word, centred and divided by 256, give values in [-32768,
        // 32768) in steps of 1/256.
        return static_cast<float>(static_cast<int32_t>(nextNoise(noise) >> 8) - 8388608) / 256.0f;
    };
    for (int32_t frames = 1; frames <= 9; ++frames) {
        std::vector<float> bass(2 * frames), main(2 * frames), out(2 * frames);
        for (int32_t i = 0; i < 2 * frames; ++i) {
            bass[i] = next();
            main[i] = next();
        }
        StreamCombinationBlock block{};
        block.mainWeightLeft = 0.7f;
        block.mainWeightRight = 0.3f;
        block.frames = frames;
        block.bassSamples = bass.data();
        block.mainSamples = main.data();
        block.outSamples = out.data();
        ASSERT_EQ(streamCombinationUnit.process(&block), frames);
        for (int32_t i = 0; i < 2 * frames; ++i) {
            // The expectation widens the float weight to double, rounds the weighted sum to float,
            // then multiplies by the double of 0.9f and rounds again; the unit must match it bit
            // for bit.
            const double weight = i % 2 == 0 ? 0.7f : 0.3f;
            const float sum = static_cast<float>(main[i] * weight + bass[i]);
            EXPECT_EQ(floatBits(out[i]), floatBits(static_cast<float>(sum * static_cast<double>(0.9f))))
                << frames << " frames, sample " << i;
        }
    }
}

TEST(StreamCombination, RoundsTheWeightedSumToFloatBeforeScaling) {
    // 1 * 0.7 + 2^24 rounds to 2^24 as a float; scaling the unrounded double
    // would give 15099495 instead of 15099494.
    float bass[2] = {16777216.0f, 16777216.0f}, main[2] = {1.0f, 1.0f}, out[2];
    StreamCombinationBlock block{};
    block.mainWeightLeft = 0.7f;
    block.mainWeightRight = 0.7f;
    block.frames = 1;
    block.bassSamples = bass;
    block.mainSamples = main;
    block.outSamples = out;
    streamCombinationUnit.process(&block);
    EXPECT_EQ(out[0], 15099494.0f);
    EXPECT_EQ(out[1], 15099494.0f);
}

// Every frame, whatever the piece length and the values (denormals, zeros,
// infinities, NaN), is the definition: 0.9 x (bass + weight x main) with the
// inner sum rounded to float; the wide and the SSE2 loops both give it.
TEST(StreamCombination, EveryFrameIsTheDefinitionOnAwkwardValues) {
    // Equal, unequal, negative and tiny weights, each over short lengths around the grouped sizes
    // and one long piece.
    const float weights[][2] = {{0.7f, 0.7f}, {0.3f, 1.9f}, {-2.5f, 1e-30f}};
    for (const auto& weight : weights)
        for (int32_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 33, 4096}) {
            SCOPED_TRACE(testing::Message() << weight[0] << "/" << weight[1] << ", " << frames << " frames");
            const std::vector<float> bass = awkwardFloats(2 * frames, frames), main = awkwardFloats(2 * frames, 7 + frames);
            std::vector<float> out(2 * frames);
            StreamCombinationBlock block{};
            block.mainWeightLeft = weight[0];
            block.mainWeightRight = weight[1];
            block.channels = 2;
            block.frames = frames;
            // The const_casts only fit the block's non-const pointer fields; the unit reads these
            // buffers.
            block.bassSamples = const_cast<float*>(bass.data());
            block.mainSamples = const_cast<float*>(main.data());
            block.outSamples = out.data();
            ASSERT_EQ(streamCombinationUnit.process(&block), frames);
            for (int32_t i = 0; i < 2 * frames; ++i) {
                const float sum = narrowToFloat(static_cast<double>(main[i]) * weight[i % 2] + static_cast<double>(bass[i]));
                const float expected = narrowToFloat(static_cast<double>(sum) * static_cast<double>(0.9f));
                ASSERT_TRUE(sameFloat(out[i], expected)) << "sample " << i << ": " << out[i] << " != " << expected;
            }
        }
}

// At gain 1 every sample, -0 and the NaN included, must keep its exact bits; the eight samples are
// four stereo frames.
TEST(AudioGain, ScalesEachChannelByItsGain) {
    std::vector<float> samples = {100.0f, 100.0f, -32768.0f, 0.1f, 12345.678f, -0.0f, kNaN, 7.0f};
    const std::vector<float> original = samples;
    AudioGainBlock block{};
    block.gainLeft = 1.0f;
    block.gainRight = 1.0f;
    block.frames = 4;
    block.samples = samples.data();
    ASSERT_EQ(audioGainUnit.process(&block), 4);
    for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(floatBits(samples[i]), floatBits(original[i])) << i;

    // With one frame only samples 0 and 1 change: 100 × 2 = 200 on the left and 100 × 0.5 = 50 on
    // the right.
    block.gainLeft = 2.0f;
    block.gainRight = 0.5f;
    block.frames = 1;
    ASSERT_EQ(audioGainUnit.process(&block), 1);
    EXPECT_EQ(samples[0], 200.0f);
    EXPECT_EQ(samples[1], 50.0f);
    EXPECT_EQ(samples[2], -32768.0f);  // beyond `frames`

    // Zero frames: the call returns 0 and the restored samples stay as they are.
    block.frames = 0;
    samples = original;
    EXPECT_EQ(audioGainUnit.process(&block), 0);
    EXPECT_EQ(samples[0], 100.0f);
}

// Every product is the single-precision one, whatever the values and the
// piece length (eight, four and two frames at a time and single frames).
TEST(AudioGain, EveryFrameIsTheDefinitionOnAwkwardValues) {
    // Gains include NaN, a subnormal, a huge value whose products overflow to infinity, zero and
    // negative zero.
    const float gains[][2] = {{0.5f, 1.7f}, {-3.0f, 0.0f}, {kNaN, 1e-40f}, {3e38f, -0.0f}};
    for (const auto& gain : gains)
        for (int32_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 13, 4096}) {
            SCOPED_TRACE(testing::Message() << gain[0] << ", " << gain[1] << ", " << frames << " frames");
            // One extra frame past `frames`, checked afterwards to be untouched.
            const std::vector<float> input = awkwardFloats(2 * frames + 2, 5 * frames);
            std::vector<float> samples = input;
            AudioGainBlock block{};
            block.gainLeft = gain[0];
            block.gainRight = gain[1];
            block.frames = frames;
            block.samples = samples.data();
            ASSERT_EQ(audioGainUnit.process(&block), frames);
            // Even indices take gain[0] and odd indices gain[1]; the expected product is the plain
            // float multiplication.
            for (int32_t i = 0; i < 2 * frames; ++i)
                ASSERT_TRUE(sameFloat(samples[i], input[i] * gain[i % 2])) << "sample " << i;
            EXPECT_TRUE(sameFloat(samples[2 * frames], input[2 * frames]));
        }
}

struct LimitCase {
    float limit;
    float input;
    float expected;
};

// Clipping goes from above, then from below, so a negative limit sends every sample to its
// magnitude: with -100, 5 is first cut to -100 and then raised to 100. Comparisons with NaN are
// false, so a NaN sample stays NaN and a NaN limit leaves the sample alone. Limit 0 turns -5 into
// -0, which floatBits tells apart from +0.
TEST(HardLimiter, ClipsEachChannelToItsOwnLimit) {
    const LimitCase cases[] = {
        {32767.0f, 40000.0f, 32767.0f},  {32767.0f, -40000.0f, -32767.0f}, {32767.0f, 1234.5f, 1234.5f},
        {32767.0f, -32768.0f, -32767.0f}, {0.0f, 5.0f, 0.0f},              {0.0f, -5.0f, -0.0f},
        {-100.0f, 5.0f, 100.0f},          {-100.0f, -30000.0f, 100.0f},     {-100.0f, 30000.0f, 100.0f},
        {32767.0f, kNaN, kNaN},           {kNaN, 40000.0f, 40000.0f},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", sample " << c.input);
        // The case's limit on one channel, an untouched 32767 limit on the other.
        float samples[4] = {c.input, 40000.0f, 20000.0f, c.input};
        HardLimiterBlock block{};
        block.limitLeft = c.limit;
        block.limitRight = 32767.0f;
        block.channels = 2;
        block.frames = 1;
        block.samples = samples;
        ASSERT_EQ(hardLimiterUnit.process(&block), 1);
        EXPECT_EQ(floatBits(samples[0]), floatBits(c.expected));
        EXPECT_EQ(samples[1], 32767.0f);
        EXPECT_EQ(samples[2], 20000.0f);  // beyond `frames`

        block.limitLeft = 32767.0f;
        block.limitRight = c.limit;
        block.samples = samples + 2;
        // Reset after the first call so the left channel's 32767 clip shows in the second.
        samples[2] = 40000.0f;
        hardLimiterUnit.process(&block);
        EXPECT_EQ(samples[2], 32767.0f);
        EXPECT_EQ(floatBits(samples[3]), floatBits(c.expected));
    }
}

// Every sample is clipped as the definition says (from above, then from
// below against the clipped value), whatever the values and the piece length.
TEST(HardLimiter, EveryFrameIsTheDefinitionOnAwkwardValues) {
    const float limits[][2] = {{32767.0f, 1000.5f}, {0.0f, -0.0f}, {-100.0f, kNaN}, {1e-40f, 32768.0f}};
    for (const auto& limit : limits)
        for (int32_t frames : {1, 2, 3, 4, 5, 7, 8, 9, 13, 4096}) {
            SCOPED_TRACE(testing::Message() << limit[0] << ", " << limit[1] << ", " << frames << " frames");
            const std::vector<float> input = awkwardFloats(2 * frames + 2, 9 * frames);
            std::vector<float> samples = input;
            HardLimiterBlock block{};
            block.limitLeft = limit[0];
            block.limitRight = limit[1];
            block.channels = 2;
            block.frames = frames;
            block.samples = samples.data();
            ASSERT_EQ(hardLimiterUnit.process(&block), frames);
            for (int32_t i = 0; i < 2 * frames; ++i) {
                float expected = input[i];
                // The lower bound is checked against the already clipped value; for a negative
                // limit this order gives -limit.
                if (expected > limit[i % 2]) expected = limit[i % 2];
                if (expected < -limit[i % 2]) expected = -limit[i % 2];
                ASSERT_TRUE(sameFloat(samples[i], expected)) << "sample " << i;
            }
            // The extra frame past the piece must be left as it was.
            EXPECT_TRUE(sameFloat(samples[2 * frames], input[2 * frames]));
        }
}

// frames is zero from value-initialisation, so process must touch neither sample even with zero
// limits.
TEST(HardLimiter, FrameCountZeroTouchesNothing) {
    float samples[2] = {40000.0f, -40000.0f};
    HardLimiterBlock block{};
    block.limitLeft = 0.0f;
    block.limitRight = 0.0f;
    block.samples = samples;
    EXPECT_EQ(hardLimiterUnit.process(&block), 0);
    EXPECT_EQ(samples[0], 40000.0f);
    EXPECT_EQ(samples[1], -40000.0f);
}

// Limits of magnitude up to 32768 are accepted, and so is NaN, whose comparisons are false;
// 32768.5, -32769, -1e30 and infinity are refused with 0. init and update apply the same check and
// leave the limits unchanged, and quit returns 1.
TEST(HardLimiter, InitAndUpdateAcceptOnlyLimitsWithinTheSixteenBitScale) {
    struct Case {
        float left, right;
        int32_t expected;
    } cases[] = {
        {32767.0f, 32767.0f, 1}, {32768.0f, -32768.0f, 1}, {0.0f, 0.0f, 1},        {kNaN, 100.0f, 1},
        {32768.5f, 0.0f, 0},     {0.0f, -32769.0f, 0},     {-1e30f, 0.0f, 0},       {0.0f, INFINITY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << ", " << c.right);
        HardLimiterBlock block{};
        block.limitLeft = c.left;
        block.limitRight = c.right;
        EXPECT_EQ(hardLimiterUnit.init(&block), c.expected);
        EXPECT_EQ(hardLimiterUnit.update(&block), c.expected);
        EXPECT_EQ(floatBits(block.limitLeft), floatBits(c.left));
        EXPECT_EQ(hardLimiterUnit.quit(&block), 1);
    }
}

}  // namespace
