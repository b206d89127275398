// The equaliser, the surround units, the reverb and the rotation over every
// sample rate the player could report, on full-scale noise.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "framework/dsp_services.h"
#include "engine/context.h"
#include "tests/support/started_engine.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/float_noise.h"

namespace {

SettingsRecord rotatedRecord() {
    SettingsRecord record = DefaultSettingsRecord();
    record.angleDegrees = 45.0f;
    return record;
}

// The units of a started engine with the default parameters; rotation at 45 degrees.
struct Units {
    Units() : started(rotatedRecord()), eq(started.chain().superBass), realSurround(started.chain().realSurround),
              surround(started.chain().surround3D), reverb(started.chain().digitalReverb),
              rotation(started.chain().fieldRotation) {
        EXPECT_TRUE(started.running());
    }

    // As the pipeline does: the equaliser on the bass stream, the surround
    // units and the reverb on the main stream, the rotation afterwards.
    void process(float* bass, float* main, int32_t frames, int32_t rate) {
        eq.sampleRate = rate;
        eq.frames = frames;
        eq.samples = bass;
        EXPECT_EQ(superBassUnit.process(&eq), frames);
        realSurround.frames = frames;
        realSurround.samples = main;
        EXPECT_EQ(realSurroundUnit.process(&realSurround), frames);
        surround.frames = frames;
        surround.samples = main;
        EXPECT_EQ(surround3DUnit.process(&surround), frames);
        reverb.sampleRate = rate;
        reverb.frames = frames;
        reverb.samples = main;
        EXPECT_EQ(digitalReverbUnit.process(&reverb), frames);
        for (float* stream : {bass, main}) {
            rotation.frames = frames;
            rotation.samples = stream;
            EXPECT_EQ(fieldRotationUnit.process(&rotation), frames);
        }
    }

    StartedEngine started;
    SuperBassBlock& eq;
    RealSurroundBlock& realSurround;
    Surround3DBlock& surround;
    DigitalReverbBlock& reverb;
    FieldRotationBlock& rotation;
};

// Includes the rates where a band edge of the equaliser (120 and 9000 Hz
// with the defaults) meets half and a quarter of the rate, and those just
// beside them.
TEST(UnitRateSweep, OutputsStayFiniteAndBoundedAtEveryRateWithoutAllocating) {
    const int32_t rates[] = {1,     2,     3,      7,      100,    239,    240,     241,    479,       480,
                             481,   600,   720,    1000,   8000,   11025,  16000,   17999,  18000,     18001,
                             18100, 19000, 22050,  32000,  35999,  36000,  36001,   44100,  48000,     88200,
                             96000, 176400, 192000, 384000, 768000, 1000000, 2147483647, 44100};
    const int32_t pieces[] = {1152, 576, 4096, 1, 100, 4096};
    Units units;
    unsigned seed = 1;
    for (int32_t rate : rates) {
        SCOPED_TRACE(rate);
        float peak = 0.0f;
        for (int round = 0; round < 4; ++round) {
            for (int32_t frames : pieces) {
                std::vector<float> bass = fullScaleNoise(frames, seed++);
                std::vector<float> main = fullScaleNoise(frames, seed++);
                alloc_hook::arm(0);
                units.process(bass.data(), main.data(), frames, rate);
                EXPECT_EQ(alloc_hook::disarm(), 0);
                for (int32_t i = 0; i < 2 * frames; ++i) {
                    ASSERT_TRUE(std::isfinite(bass[i]) && std::isfinite(main[i])) << "sample " << i;
                    peak = std::fmax(peak, std::fmax(std::fabs(bass[i]), std::fabs(main[i])));
                }
            }
        }
        // Where an edge lies between a sixth and a quarter of the rate its
        // stages raise half the rate (their coefficient exceeds 1), the four
        // together up to (1 + sqrt 2)^4 = 34 times; full-scale noise straight
        // into the equaliser then peaks far above full scale (in the chain the
        // crossover keeps such content from it). Elsewhere the level stays
        // within a few times full scale.
        auto raisesHalfTheRate = [rate](int64_t edge) { return 6 * edge > rate && 4 * edge <= rate; };
        const bool resonant = raisesHalfTheRate(units.eq.lowFrequency) || raisesHalfTheRate(units.eq.highFrequency);
        EXPECT_LT(peak, resonant ? 1e7f : 2e5f);
    }
}

}  // namespace
