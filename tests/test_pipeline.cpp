// The sample entry: which blocks are processed, how they are cut into
// pieces, the conversions and the meters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_signal.h"
#include "tests/support/player_chain.h"
#include "numerics/numeric.h"
#include "numerics/sample_peaks.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "engine/pipeline.h"
#include "platform/platform_stand_in.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/plugin_loader.h"

namespace {

std::vector<int16_t> testBlock(int frames, int seed = 1) {
    // Two samples beyond the frames * 2 the block needs, so even a zero-frame block owns storage
    // and data() gives a real pointer to hand to the module.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2 + 2);
    uint32_t state = 0x9e3779b9u * static_cast<uint32_t>(seed);
    for (int16_t& s : samples) {
        nextNoise(state);
        // The top 16 bits of the state, shifted down by 32768, cover -32768 to 32767: a top half
        // of 0 gives -32768 and 65535 gives 32767.
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 16) - 32768);
    }
    return samples;
}

// Runs the plug-in in-process with its settings file in a private directory.
class PipelineTest : public ::testing::Test {
protected:
    // The module path is overridden before the module is fetched and initialised, so Init runs
    // with the library path inside the fresh directory; Init must report 0 or the test stops
    // there.
    void SetUp() override {
        directory_ = makeTempDirectory();
        library_ = directory_ + "/dsp_brimwell.so";
        platform::overrideModulePath(library_.c_str());
        module_ = winampDSPGetHeader2()->getModule(0);
        ASSERT_EQ(module_->Init(module_), 0);
    }
    void TearDown() override {
        // The hook is disarmed before Quit, so a test that ends early while armed does not leave
        // Quit, or the tests after it, running under the hook.
        alloc_hook::disarm();
        module_->Quit(module_);
        platform::overrideModulePath(nullptr);
    }
    // Hands the block's storage straight to the module, defaulting to 16-bit stereo at 44100 Hz,
    // and returns the frame count the module reports.
    int32_t run(std::vector<int16_t>& block, int32_t frames, int32_t bits = 16, int32_t channels = 2,
                int32_t rate = 44100) {
        return module_->ModifySamples(module_, block.data(), frames, bits, channels, rate);
    }
    std::string directory_, library_;
    winampDSPModule* module_ = nullptr;
};

TEST_F(PipelineTest, UnsupportedBlocksPassThroughUntouched) {
    // Each case breaks one requirement: 8 or 24 bits, one or six channels, a zero or negative
    // rate, a negative frame count, or a null sample pointer. The other fields stay at 16-bit
    // stereo, 44100 Hz and 576 frames.
    struct Case { int32_t bits, channels, rate, frames; bool nullSamples; } cases[] = {
        {8, 2, 44100, 576, false}, {24, 2, 44100, 576, false}, {16, 1, 44100, 576, false},
        {16, 6, 44100, 576, false}, {16, 2, 0, 576, false},    {16, 2, -44100, 576, false},
        {16, 2, 44100, -5, false},  {16, 2, 44100, 576, true},
    };
    // Sentinel meter values that any block reaching the metering would overwrite.
    dspContext->state.meterLeft = 777;
    dspContext->state.meterRight = 555;
    for (const Case& c : cases) {
        std::vector<int16_t> block = testBlock(576), original = block;
        int16_t* samples = c.nullSamples ? nullptr : block.data();
        // The module returns the frame count it was given, even -5, and the samples stay as they
        // were.
        EXPECT_EQ(module_->ModifySamples(module_, samples, c.frames, c.bits, c.channels, c.rate), c.frames);
        EXPECT_EQ(block, original);
    }
    EXPECT_EQ(dspContext->state.meterLeft, 777);
    EXPECT_EQ(dspContext->state.meterRight, 555);

    // With the power off, a block in the supported format also passes through unchanged and leaves
    // the meters alone.
    dspContext->state.powerOn = 0;
    std::vector<int16_t> block = testBlock(576), original = block;
    EXPECT_EQ(run(block, 576), 576);
    EXPECT_EQ(block, original);
    EXPECT_EQ(dspContext->state.meterLeft, 777);
}

// Records the frame counts AudioFilter is called with, passing audio on.
std::vector<int32_t> pieceSizes;
// Holds the real AudioFilter entry so the recorder can forward each call and the test can put the
// entry back.
UnitEntry realAudioFilterProcess = nullptr;
int32_t recordingProcess(void* block) {
    pieceSizes.push_back(static_cast<AudioFilterBlock*>(block)->frames);
    return realAudioFilterProcess(block);
}

TEST_F(PipelineTest, BlocksAreCutIntoPiecesOfAtMost4096Frames) {
    // The recorder goes into the shared chain. Every check below is an EXPECT, so the loop always
    // finishes and the restore after it runs.
    realAudioFilterProcess = playerChain().ports[kAudioFilter]->process;
    playerChain().ports[kAudioFilter]->process = recordingProcess;
    // 2 * 4096 + 1808 is 10000 frames: two full pieces of 4096 and a last one of 1808. Zero frames
    // still makes one call with 0 frames, and one frame past 4096 makes a second piece of 1.
    struct Case { int32_t frames; std::vector<int32_t> pieces; } cases[] = {
        {0, {0}}, {576, {576}}, {4096, {4096}}, {4097, {4096, 1}}, {8192, {4096, 4096}},
        {2 * 4096 + 1808, {4096, 4096, 1808}},
    };
    for (const Case& c : cases) {
        pieceSizes.clear();
        std::vector<int16_t> block = testBlock(c.frames);
        run(block, c.frames);
        EXPECT_EQ(pieceSizes, c.pieces) << c.frames;
    }
    playerChain().ports[kAudioFilter]->process = realAudioFilterProcess;
}

// Stands in for the last stage: drops the first 100 frames of every piece, as
// the limiter's warm-up does, and labels each produced frame with its piece
// number (left) and its index in the piece (right).
int32_t pieceNumber = 0;
int32_t labellingProcess(void* block) {
    DynamicLimiterBlock* b = static_cast<DynamicLimiterBlock*>(block);
    ++pieceNumber;
    // A piece of 4096 frames returns 3996 labelled frames, 1808 returns 1708, and 100 or fewer
    // return 0.
    int32_t keep = b->frames > 100 ? b->frames - 100 : 0;
    for (int32_t i = 0; i < keep; ++i) {
        // Labels are written as floats and read back as 16-bit samples, so piece numbers up to 3
        // and indices up to 3995 must come through the conversion exactly.
        b->samples[2 * i] = static_cast<float>(pieceNumber);
        b->samples[2 * i + 1] = static_cast<float>(i);
    }
    return keep;
}

TEST_F(PipelineTest, ShortPiecesFormOneRunFromTheStartOfTheBlock) {
    UnitEntry saved = playerChain().ports[kDynamicLimiter]->process;
    playerChain().ports[kDynamicLimiter]->process = labellingProcess;
    // Reset so the first piece of this block is labelled 1.
    pieceNumber = 0;
    const int32_t frames = 2 * 4096 + 1808;
    std::vector<int16_t> block = testBlock(frames);
    int32_t total = run(block, frames);
    // The real entry is restored before any ASSERT can end the test early.
    playerChain().ports[kDynamicLimiter]->process = saved;
    // 10000 frames in pieces of 4096, 4096 and 1808, each shortened by 100, give 9700 frames in
    // all.
    ASSERT_EQ(total, 3996 + 3996 + 1708);
    for (int32_t f = 0; f < total; ++f) {
        // Frames must be packed from the block's start with no gaps. Frame 4000, for example,
        // belongs to piece 2 at index 4000 - 3996 = 4.
        int32_t piece = f < 3996 ? 1 : (f < 7992 ? 2 : 3);
        int32_t index = f - (piece - 1) * 3996;
        ASSERT_EQ(block[2 * f], piece) << f;
        ASSERT_EQ(block[2 * f + 1], index) << f;
    }
}

TEST_F(PipelineTest, ZeroFramesRunOneEmptyPieceAndTheMetersFall) {
    dspContext->state.meterLeft = 150;
    dspContext->state.meterRight = 50;
    // Two zero samples give a valid pointer while the block holds no frames.
    std::vector<int16_t> block(2);
    EXPECT_EQ(run(block, 0), 0);
    // An empty piece has peaks of 0, and each meter falls by 100 without going below 0: 150
    // becomes 50, and 50 becomes 0.
    EXPECT_EQ(dspContext->state.meterLeft, 50);
    EXPECT_EQ(dspContext->state.meterRight, 0);
}

TEST_F(PipelineTest, NoHeapAllocationAfterTheFirstBlock) {
    std::vector<int16_t> block = testBlock(20000);
    // Only this first block may allocate.
    run(block, 576);
    // Lengths cover exactly one piece, one frame past it, several pieces, zero and one frame. The
    // seed equals the length, so each block differs.
    for (int32_t frames : {576, 4096, 4097, 20000, 0, 1}) {
        block = testBlock(20000, frames);
        alloc_hook::arm(0);
        run(block, frames);
        // With the hook armed by arm(0), disarm must return 0 for every later block.
        EXPECT_EQ(alloc_hook::disarm(), 0) << frames;
    }
}

TEST_F(PipelineTest, EveryPositiveSampleRateGivesBoundedOutput) {
    DspArray& c = playerChain();
    c.enableFlags.words[kEnableHardLimiter] = 1;
    // Rates run from 1 Hz to the largest int32, including values around 800 and the common audio
    // rates, all with the hard limiter switched on.
    for (int32_t rate : {1, 2, 3, 100, 799, 800, 801, 1000, 4000, 8000, 11025, 22050, 44100, 48000, 96000, 192000,
                         384000, 1000000, std::numeric_limits<int32_t>::max()}) {
        for (int round = 0; round < 8; ++round) {
            // Eight blocks in a row per rate, each with a different seed, so state carried from
            // block to block is exercised.
            std::vector<int16_t> block = testBlock(4096, (rate % 1000) + round);
            int32_t produced = run(block, 4096, 16, 2, rate);
            // Only the range of the returned count is checked: from 0 up to the 4096 frames given.
            EXPECT_GE(produced, 0);
            EXPECT_LE(produced, 4096);
        }
    }
}

TEST(SampleConversions, ToShortTruncatesSaturatesAndZeroesNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fractions truncate toward zero (1.9 gives 1, -0.5 gives 0). Values at or beyond either
    // 16-bit end saturate, including the float just below 32768 and the infinities. NaN becomes 0.
    float source[] = {1.9f, -1.9f, -0.5f, std::nextafter(32768.0f, 0.0f), 32768.0f, 40000.0f,
                      -32768.0f, -32769.0f, -1e30f, nan, inf, -inf};
    const int16_t expected[] = {1, -1, 0, 32767, 32767, 32767, -32768, -32768, -32768, 0, 32767, -32768};
    int16_t out[12];
    // The count is in frames, so 6 converts all 12 samples.
    ToShort(source, out, 6);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    int16_t in[4] = {-32768, 5, 3, -7};
    float back[4];
    // Two frames cover all four samples; the first and last are checked, including the most
    // negative short.
    ToFloat(in, back, 2);
    EXPECT_EQ(back[0], -32768.0f);
    EXPECT_EQ(back[3], -7.0f);
}

// The conversions and the peaks take groups of samples at a time and the
// rest one by one; every sample must come out as the one-by-one rule says
// wherever it sits, for every length.
TEST(SampleConversions, GroupsAndRemaindersFollowTheSampleRules) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 32767.99f, 32768.0f, -32768.99f,
                              -32769.0f, 3e9f, -3e9f, -0.0f, 0.99f, -0.99f, 1e-40f};
    // Every length from 0 to 13 frames, with an awkward pair moved through every position of each
    // length.
    for (int32_t frames = 0; frames <= 13; ++frames) {
        for (int32_t at = 0; at < 2 * frames; ++at) {
            std::vector<float> source(2 * frames, 1234.5f);
            // Two different specials sit side by side, with (at + 5) % 13 picking the second, on a
            // background of 1234.5.
            source[at] = specials[at % 13];
            if (at + 1 < 2 * frames) source[at + 1] = specials[(at + 5) % 13];
            // One extra sample of 77 past the end must survive, catching any write beyond 2 *
            // frames samples.
            std::vector<int16_t> out(2 * frames + 1, 77);
            ToShort(source.data(), out.data(), frames);
            for (int32_t i = 0; i < 2 * frames; ++i)
                ASSERT_EQ(out[i], static_cast<int16_t>(truncClamp(source[i], -32768, 32767, 0))) << frames << " " << i;
            EXPECT_EQ(out[2 * frames], 77);

            std::vector<int16_t> shorts(2 * frames, 100);
            // The sample at position at gets an extreme: 32767 on even (left) positions and -32768
            // on odd (right) ones. The next sample gets a negative value that varies with at.
            shorts[at] = at % 2 ? -32768 : 32767;
            if (at + 1 < 2 * frames) shorts[at + 1] = static_cast<int16_t>(-300 - at);
            std::vector<float> floats(2 * frames + 1, -5.0f);
            ToFloat(shorts.data(), floats.data(), frames);
            for (int32_t i = 0; i < 2 * frames; ++i) ASSERT_EQ(floats[i], static_cast<float>(shorts[i]));
            EXPECT_EQ(floats[2 * frames], -5.0f);

            int32_t expected[2] = {0, 0};
            for (int32_t i = 0; i < 2 * frames; ++i)
                expected[i % 2] = std::max(expected[i % 2], std::abs(static_cast<int32_t>(shorts[i])));
            // Start values of -1 reveal an output that was never written.
            int32_t left = -1, right = -1;
            MeasurePeaks(shorts.data(), frames, &left, &right);
            EXPECT_EQ(left, expected[0]) << frames << " frames, extreme at " << at;
            EXPECT_EQ(right, expected[1]) << frames << " frames, extreme at " << at;
        }
    }
}

TEST(SampleConversions, PeaksAndTheMeterLaw) {
    // The left samples are -32768, 300 and 5; the right are 10, -400 and 399. The peaks are
    // therefore 32768 and 400, signs dropped.
    int16_t frames[] = {-32768, 10, 300, -400, 5, 399};
    int32_t left = -1, right = -1;
    MeasurePeaks(frames, 3, &left, &right);
    EXPECT_EQ(left, 32768);
    EXPECT_EQ(right, 400);
    // Zero frames overwrite both earlier peaks with 0.
    MeasurePeaks(frames, 0, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    // Each case is meter, peak, next. A peak at or above the meter becomes the meter: 100 and 100
    // give 100, and 0 and 32768 give 32768. Otherwise the meter falls by 100 but not below 0: 150
    // with 120 gives 50, and 99 with 0 gives 0.
    struct Case { int32_t meter, peak, next; } cases[] = {
        {150, 120, 50}, {50, 0, 0}, {100, 100, 100}, {0, 32768, 32768}, {99, 0, 0}};
    for (const Case& c : cases) EXPECT_EQ(nextMeterValue(c.meter, c.peak), c.next);
}

}  // namespace
