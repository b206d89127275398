// The element-wise units (gain, hard clip, rotation, width, mix) with the
// wide loops switched on and off: the same bits, on awkward values (signed
// zeros, denormals, infinities, NaN, huge values) in lengths that end in
// every loop, with awkward parameters. Only a NaN's sign and payload may
// differ: where two NaNs meet, the one kept follows the compiler's operand
// order, and every NaN leaves the chain as a 0 sample.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "numerics/wide_loops.h"
#include "tests/support/float_noise.h"
#include "units/audio_gain.h"
#include "units/field_rotation.h"
#include "units/hard_limiter.h"
#include "units/stream_combination.h"
#include "units/surround3d.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Runs a unit on `frames` frames: in place on `out` (which holds `a`), or for
// the mix with `a` as the bass and `b` as the main stream.
using UnitRun = std::function<void(const std::vector<float>& a, const std::vector<float>& b,
                                   std::vector<float>& out, int32_t frames)>;

UnitRun gain(float left, float right) {
    return [=](const std::vector<float>&, const std::vector<float>&, std::vector<float>& out, int32_t frames) {
        AudioGainBlock block{};
        block.gainLeft = left;
        block.gainRight = right;
        block.frames = frames;
        block.samples = out.data();
        ASSERT_EQ(audioGainUnit.process(&block), frames);
    };
}

UnitRun clip(float left, float right) {
    return [=](const std::vector<float>&, const std::vector<float>&, std::vector<float>& out, int32_t frames) {
        HardLimiterBlock block{};
        block.limitLeft = left;
        block.limitRight = right;
        block.channels = 2;
        block.frames = frames;
        block.samples = out.data();
        ASSERT_EQ(hardLimiterUnit.process(&block), frames);
    };
}

UnitRun rotate(float degrees) {
    return [=](const std::vector<float>&, const std::vector<float>&, std::vector<float>& out, int32_t frames) {
        FieldRotationBlock block{};
        block.angleDegrees = degrees;
        ASSERT_EQ(fieldRotationUnit.init(&block), 1);
        block.frames = frames;
        block.samples = out.data();
        ASSERT_EQ(fieldRotationUnit.process(&block), frames);
    };
}

UnitRun widen(float width) {
    return [=](const std::vector<float>&, const std::vector<float>&, std::vector<float>& out, int32_t frames) {
        Surround3DBlock block{};
        block.width = width;
        block.channels = 2;
        block.frames = frames;
        block.samples = out.data();
        ASSERT_EQ(surround3DUnit.process(&block), frames);
    };
}

UnitRun mix(float left, float right) {
    return [=](const std::vector<float>& a, const std::vector<float>& b, std::vector<float>& out, int32_t frames) {
        StreamCombinationBlock block{};
        block.mainWeightLeft = left;
        block.mainWeightRight = right;
        block.channels = 2;
        block.frames = frames;
        block.bassSamples = const_cast<float*>(a.data());
        block.mainSamples = const_cast<float*>(b.data());
        block.outSamples = out.data();
        ASSERT_EQ(streamCombinationUnit.process(&block), frames);
    };
}

TEST(ElementWiseLoops, WideLoopsOnAndOffGiveTheSameBits) {
    struct Case {
        const char* name;
        UnitRun run;
    } cases[] = {
        {"gain 0.5, 1.7", gain(0.5f, 1.7f)},
        {"gain NaN, denormal", gain(kNaN, 1e-40f)},
        {"gain -inf, -0", gain(-kInf, -0.0f)},
        {"clip 32767, 1000.5", clip(32767.0f, 1000.5f)},
        {"clip 0, -0", clip(0.0f, -0.0f)},
        {"clip -100, NaN", clip(-100.0f, kNaN)},
        {"clip denormal, inf", clip(1e-40f, kInf)},
        {"rotation 30", rotate(30.0f)},
        {"rotation 90", rotate(90.0f)},
        {"rotation -123.4", rotate(-123.4f)},
        {"width 1.33", widen(1.33f)},
        {"width 0", widen(0.0f)},
        {"width 7.25", widen(7.25f)},
        {"width inf", widen(kInf)},
        {"mix 0.7, 0.7", mix(0.7f, 0.7f)},
        {"mix -2.5, denormal", mix(-2.5f, 1e-40f)},
        {"mix NaN, inf", mix(kNaN, kInf)},
    };
    for (const Case& c : cases) {
        for (int32_t frames : {1, 2, 3, 4, 5, 6, 7, 9, 13, 4097}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << frames << " frames");
            // Two floats beyond the frames, which no loop may touch.
            const std::vector<float> a = awkwardFloats(2 * frames + 2, 11 * frames);
            const std::vector<float> b = awkwardFloats(2 * frames + 2, 13 * frames);
            std::vector<float> wide = a, narrow = a;
            setWideLoops(true);
            c.run(a, b, wide, frames);
            setWideLoops(false);
            c.run(a, b, narrow, frames);
            setWideLoops(true);
            for (size_t i = 0; i < wide.size(); ++i)
                ASSERT_TRUE(sameFloat(wide[i], narrow[i]))
                    << "sample " << i << ": " << wide[i] << " (wide) != " << narrow[i] << " (a = " << a[i]
                    << ", b = " << b[i] << ")";
            EXPECT_EQ(std::memcmp(&wide[2 * frames], &a[2 * frames], 2 * sizeof(float)), 0);
        }
    }
}

}  // namespace
