// The stereo field rotation.
#include <gtest/gtest.h>

#include "numerics/numeric.h"
#include "numerics/portable_math.h"
#include "tests/support/float_noise.h"
#include "units/field_rotation.h"

namespace {

// Each case is the rotation left' = L·cos − R·sin, right' = R·cos + L·sin of the frame (1000,
// 500). At 45 degrees both terms scale by about 0.70711, giving 353.553 and 1060.660. The small
// offsets in the 90, 180 and 360 degree rows come from the float cosine and sine not being exact
// there, and the 1e-3 tolerance covers them.
TEST(FieldRotation, TurnsTheFieldAsAPlaneRotation) {
    struct Case {
        float degrees, left, right;
    } cases[] = {
        {0.0f, 1000.0f, 500.0f},           {45.0f, 353.553f, 1060.660f},  {90.0f, -500.00003f, 1000.0f},
        {180.0f, -999.99994f, -500.00009f}, {270.0f, 500.0f, -1000.0f},   {360.0f, 999.99994f, 500.00018f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        // A fresh zeroed block per case, so init sees only this angle.
        FieldRotationBlock block{};
        block.angleDegrees = c.degrees;
        ASSERT_EQ(fieldRotationUnit.init(&block), 1);
        float frames[4] = {1000.0f, 500.0f, 0.0f, 0.0f};
        // The second frame is all zero, and a rotation maps (0, 0) to exactly (0, 0), so frames[2]
        // and frames[3] must come back unchanged.
        block.frames = 2;
        block.samples = frames;
        EXPECT_EQ(fieldRotationUnit.process(&block), 2);
        EXPECT_NEAR(frames[0], c.left, 1e-3);
        EXPECT_NEAR(frames[1], c.right, 1e-3);
        EXPECT_EQ(frames[2], 0.0f);
        EXPECT_EQ(frames[3], 0.0f);
    }
}

// Every frame, whatever the piece length and the values, is the rotation
// formed in double from the float cosine and sine and rounded once.
TEST(FieldRotation, EveryFrameIsTheDefinitionOnAwkwardValues) {
    for (float degrees : {30.0f, 90.0f, -45.0f, 123.4f})
        for (int32_t frames : {1, 3, 4, 5, 8, 9, 4096}) {
            SCOPED_TRACE(testing::Message() << degrees << " degrees, " << frames << " frames");
            FieldRotationBlock block{};
            block.angleDegrees = degrees;
            ASSERT_EQ(fieldRotationUnit.init(&block), 1);
            const std::vector<float> input = awkwardFloats(2 * frames, 5 * frames);
            std::vector<float> samples = input;
            block.frames = frames;
            block.samples = samples.data();
            ASSERT_EQ(fieldRotationUnit.process(&block), frames);
            // The expectation rebuilds the unit's arithmetic: cosine and sine of
            // block.angleRadians rounded to float and widened, products and sum in double, then
            // one rounding to float, matched bit for bit.
            const double c = static_cast<float>(portableCos(block.angleRadians));
            const double s = static_cast<float>(portableSin(block.angleRadians));
            for (int32_t i = 0; i < frames; ++i) {
                const double left = input[2 * i], right = input[2 * i + 1];
                ASSERT_TRUE(sameFloat(samples[2 * i], narrowToFloat(left * c - right * s))) << "frame " << i;
                ASSERT_TRUE(sameFloat(samples[2 * i + 1], narrowToFloat(right * c + left * s))) << "frame " << i;
            }
        }
}

// Here update, not init, prepares the zeroed block. At 0 degrees -32768·1 − 32767·0 stays -32768
// exactly.
TEST(FieldRotation, ZeroDegreesIsExactAndAnEmptyPieceTouchesNothing) {
    FieldRotationBlock block{};
    ASSERT_EQ(fieldRotationUnit.update(&block), 1);
    float frame[2] = {-32768.0f, 32767.0f};
    block.samples = frame;
    block.frames = 0;
    EXPECT_EQ(fieldRotationUnit.process(&block), 0);
    block.frames = 1;
    EXPECT_EQ(fieldRotationUnit.process(&block), 1);
    EXPECT_EQ(frame[0], -32768.0f);
    EXPECT_EQ(frame[1], 32767.0f);
}

}  // namespace
