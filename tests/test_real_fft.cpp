// The real transform: packing, signs, scaling, accuracy against a direct DFT,
// the shared workspace's growth and release, and use from two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "numerics/wide_loops.h"
#include "fft/real_fft.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/float_noise.h"

namespace {

// Half a unit in the last place of 1 in single precision; the error bounds below are counted in
// it.
constexpr double kEpsilon = 5.9604644775390625e-08;  // 2^-24
constexpr double kTwoPi = 6.283185307179586;

std::vector<float> randomSignal(int32_t n, uint32_t seed) { return unitNoise(static_cast<size_t>(n), seed); }

// cos and sin of 2 pi i / n for i < n.
void unitCircle(int64_t n, std::vector<double>* cosine, std::vector<double>* sine) {
    // directForward and directInverse index these tables with (j * k) % n, reducing each angle
    // exactly instead of taking the cosine of a large product.
    cosine->resize(static_cast<size_t>(n));
    sine->resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        (*cosine)[i] = std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        (*sine)[i] = std::sin(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    }
}

// The packed forward transform evaluated directly in double precision.
std::vector<double> directForward(const std::vector<float>& a) {
    // Packing puts the real DC term at position 0 and the real n/2 term at position 1. Positions
    // 2k and 2k + 1 hold the real and imaginary parts of bin k for 0 < k < n/2. The imaginary part
    // adds a[j] times the sine, so one sine period gives +n/2 in bin 1. For n = 2 only positions 0
    // and 1 exist.
    const int64_t n = static_cast<int64_t>(a.size());
    std::vector<double> cosine, sine;
    unitCircle(n, &cosine, &sine);
    std::vector<double> packed(static_cast<size_t>(n));
    for (int64_t k = 0; k <= n / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            // In int64, j * k stays exact; the largest product here is 16383 * 8192.
            int64_t index = (j * k) % n;
            re += a[j] * cosine[index];
            im += a[j] * sine[index];
        }
        if (k == 0)
            packed[0] = re;
        else if (k == n / 2)
            packed[1] = re;
        else {
            packed[2 * k] = re;
            packed[2 * k + 1] = im;
        }
    }
    return packed;
}

// The unnormalised inverse evaluated directly in double precision.
std::vector<double> directInverse(const std::vector<float>& x) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> cosine, sine;
    unitCircle(n, &cosine, &sine);
    std::vector<double> a(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        // The DC and n/2 terms count half, and the n/2 term alternates in sign with k. Each other
        // bin adds re * cos + im * sin. With only DC = n set, every output is n/2, so the tests
        // scale round trips by 2/n.
        double sum = (x[0] + x[1] * (k % 2 == 0 ? 1.0 : -1.0)) / 2.0;
        for (int64_t j = 1; j < n / 2; ++j) {
            int64_t index = (j * k) % n;
            sum += x[2 * j] * cosine[index] + x[2 * j + 1] * sine[index];
        }
        a[k] = sum;
    }
    return a;
}

// Euclidean norm in double; the forward error bound is scaled by it.
double norm2(const std::vector<float>& a) {
    double sum = 0.0;
    for (float x : a) sum += static_cast<double>(x) * x;
    return std::sqrt(sum);
}

class RealFftTest : public ::testing::Test {
protected:
    // Disarming here keeps a test that fails while the hook is armed from affecting the tests
    // after it.
    void TearDown() override { alloc_hook::disarm(); }
};

// Inputs with known transforms, at scalar and vector lengths of both parities.
TEST_F(RealFftTest, KnownTransforms) {
    for (int32_t n : {4, 8, 16, 32, 64, 2048, 16384}) {
        SCOPED_TRACE(n);
        // The tolerance grows with n because the outputs grow up to n.
        const double tolerance = 1e-6 * n;
        // Each case gives an input formula and the packed spectrum it must transform to.
        struct Case {
            const char* name;
            float (*input)(int32_t j, int32_t n);
            std::vector<float> (*expected)(int32_t n);
        };
        const Case cases[] = {
            {"impulse", [](int32_t j, int32_t) { return j == 0 ? 1.0f : 0.0f; },
             [](int32_t n) {
                 // An impulse at 0 has every real part equal to 1, DC and n/2 included, and every
                 // imaginary part 0.
                 std::vector<float> e(static_cast<size_t>(n), 0.0f);
                 e[0] = 1.0f;
                 e[1] = 1.0f;
                 for (int32_t k = 1; k < n / 2; ++k) e[2 * k] = 1.0f;
                 return e;
             }},
            {"constant", [](int32_t, int32_t) { return 1.0f; },
             [](int32_t n) {
                 // A constant 1 puts all of its n into DC.
                 std::vector<float> e(static_cast<size_t>(n), 0.0f);
                 e[0] = static_cast<float>(n);
                 return e;
             }},
            {"one sine period",
             [](int32_t j, int32_t n) { return static_cast<float>(std::sin(kTwoPi * j / n)); },
             [](int32_t n) {
                 std::vector<float> e(static_cast<size_t>(n), 0.0f);
                 e[3] = static_cast<float>(n / 2);  // I[1] = +n/2
                 return e;
             }},
            {"alternating", [](int32_t j, int32_t) { return j % 2 == 0 ? 1.0f : -1.0f; },
             [](int32_t n) {
                 // Alternating signs put all of n into the n/2 term at position 1.
                 std::vector<float> e(static_cast<size_t>(n), 0.0f);
                 e[1] = static_cast<float>(n);
                 return e;
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<float> a(static_cast<size_t>(n));
            for (int32_t j = 0; j < n; ++j) a[j] = c.input(j, n);
            std::vector<float> original = a;
            // Direction 1 transforms forward in place and -1 transforms inverse; true means the
            // transform ran.
            ASSERT_TRUE(RealFft(n, 1, a.data()));
            std::vector<float> expected = c.expected(n);
            for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], expected[i], tolerance) << "position " << i;
            // The inverse restores the input times n/2.
            ASSERT_TRUE(RealFft(n, -1, a.data()));
            for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i] * (2.0 / n), original[i], 1e-5) << "sample " << i;
        }
    }
}

// Against a double-precision DFT. Bound: every output within
// 2 * 2^-24 * log2(n) * ||input||_2 of the exact value (the observed error
// is about a quarter of that); the round trip within 2 * 2^-24 * log2(n) of
// the input, which is in [-1, 1].
TEST_F(RealFftTest, MatchesDirectTransformOnRandomData) {
    for (int32_t n : {2, 8, 32, 64, 1024, 2048, 16384}) {
        SCOPED_TRACE(n);
        const double log2n = std::log2(static_cast<double>(n));
        std::vector<float> input = randomSignal(n, static_cast<uint32_t>(n));

        std::vector<float> a = input;
        ASSERT_TRUE(RealFft(n, 1, a.data()));
        std::vector<double> exact = directForward(input);
        // For n = 1024, log2 n is 10 and the bound is 20 * 2^-24 times the input's norm.
        double bound = 2.0 * kEpsilon * log2n * norm2(input);
        for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(a[i], exact[i], bound) << "position " << i;

        std::vector<float> spectrum = input;  // any packed spectrum will do
        std::vector<float> b = spectrum;
        ASSERT_TRUE(RealFft(n, -1, b.data()));
        std::vector<double> exactInverse = directInverse(spectrum);
        bound = 2.0 * kEpsilon * log2n * norm2(spectrum);
        for (int32_t i = 0; i < n; ++i) ASSERT_NEAR(b[i], exactInverse[i], bound) << "sample " << i;

        // a still holds the forward result from above, so this inverse completes the round trip.
        ASSERT_TRUE(RealFft(n, -1, a.data()));
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR(a[i] * (2.0 / n), input[i], 2.0 * kEpsilon * (log2n + 1)) << "sample " << i;
    }
}

// Bitwise equality, except that any two NaNs match whatever their bits. -0.0 and 0.0 differ in the
// sign bit, so signed zeros must agree.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

// The wide passes give the SSE2 passes' bits, forward and inverse, at every
// length of both parities, on random data and on awkward values: denormals,
// signed zeros, huge values whose sums overflow, infinities and NaN.
TEST_F(RealFftTest, WidePassesGiveTheSse2Bits) {
    const std::vector<float> specials = {1e-40f, -1e-45f, -0.0f, 0.0f, 3e38f, -3e38f, INFINITY, NAN};
    // Sixteen lengths from 2 to 65536, each with four kinds of data.
    for (int32_t n = 2; n <= 65536; n *= 2) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
            std::vector<float> input = randomSignal(n, static_cast<uint32_t>(n + kind));
            for (int32_t i = 0; i < n; ++i) {
                if (kind == 1) input[i] *= 1e-38f;                                        // mostly denormal
                if (kind == 2) input[i] *= 3e38f;                                         // overflowing sums
                if (kind == 3 && i % 61 == 5) input[i] = specials[(i / 61) % specials.size()];
            }
            for (int direction : {1, -1}) {
                // The wide passes take 32-byte aligned data only.
                std::vector<float> narrow = input;
                // Eight spare floats: a float address moves in 4-byte steps, so at most 7 steps
                // reach a 32-byte boundary and n floats still fit after it.
                std::vector<float> storage(input.size() + 8);
                float* wide = storage.data();
                while (reinterpret_cast<uintptr_t>(wide) % 32 != 0) ++wide;
                std::copy(input.begin(), input.end(), wide);
                // setWideLoops switches between the two pass sets for all calls; each set
                // transforms its own copy of the same input.
                setWideLoops(false);
                ASSERT_TRUE(RealFft(n, direction, narrow.data()));
                setWideLoops(true);
                ASSERT_TRUE(RealFft(n, direction, wide));
                for (int32_t i = 0; i < n; ++i)
                    ASSERT_TRUE(sameBits(wide[i], narrow[i]))
                        << "direction " << direction << " position " << i << ": " << wide[i] << " vs " << narrow[i];
            }
        }
    }
}

// The product of two transforms is the transform of the circular convolution.
TEST_F(RealFftTest, ProductOfTransformsIsCircularConvolution) {
    const int32_t n = 64;
    std::vector<float> x = randomSignal(n, 7);
    std::vector<float> h = randomSignal(n, 8);
    std::vector<float> X = x;
    std::vector<float> H = h;
    ASSERT_TRUE(RealFft(n, 1, X.data()));
    ASSERT_TRUE(RealFft(n, 1, H.data()));
    std::vector<float> y(static_cast<size_t>(n));
    // The DC and n/2 terms are real, so they multiply directly; each other bin is the complex
    // product of its (re, im) pairs.
    y[0] = X[0] * H[0];
    y[1] = X[1] * H[1];
    for (int32_t k = 1; k < n / 2; ++k) {
        y[2 * k] = X[2 * k] * H[2 * k] - X[2 * k + 1] * H[2 * k + 1];
        y[2 * k + 1] = X[2 * k] * H[2 * k + 1] + X[2 * k + 1] * H[2 * k];
    }
    ASSERT_TRUE(RealFft(n, -1, y.data()));
    for (int32_t i = 0; i < n; ++i) {
        double expected = 0.0;
        for (int32_t j = 0; j < n; ++j) expected += static_cast<double>(x[j]) * h[(i - j + n) % n];
        // The inverse's factor n/2 is removed with 2/n before comparing with the convolution
        // summed directly in double. (i - j + n) % n wraps the index.
        EXPECT_NEAR(y[i] * (2.0 / n), expected, 1e-5) << i;
    }
}

TEST_F(RealFftTest, InvalidRequestsChangeNothing) {
    std::vector<float> a = randomSignal(16, 3);
    const std::vector<float> original = a;
    // Lengths 1, 3, 12 and negatives down to INT32_MIN are rejected, as is a null array at a valid
    // length. Zero is left out because RealFft(0, 1, nullptr) is the request to free the
    // workspace.
    for (int32_t n : {1, 3, 12, -4, -16, INT32_MIN})
        EXPECT_FALSE(RealFft(n, 1, a.data())) << n;
    EXPECT_FALSE(RealFft(16, 1, nullptr));
    EXPECT_EQ(std::memcmp(a.data(), original.data(), a.size() * sizeof(float)), 0);
}

TEST_F(RealFftTest, ReleaseEmptiesAndRebuildGivesTheSameBits) {
    std::vector<float> first = randomSignal(16384, 11);
    std::vector<float> second = first;
    ASSERT_TRUE(RealFft(16384, 1, first.data()));

    // Freeing with no holds open succeeds and leaves zero covered length and zero table floats.
    ASSERT_TRUE(RealFft(0, 1, nullptr));
    FftWorkspaceStatus empty = RealFftWorkspaceStatus();
    EXPECT_EQ(empty.coveredLength, 0);
    EXPECT_EQ(empty.tableFloats, 0);

    ASSERT_TRUE(RealFft(16384, 1, second.data()));
    FftWorkspaceStatus rebuilt = RealFftWorkspaceStatus();
    EXPECT_EQ(rebuilt.coveredLength, 16384);
    // Rebuilding from empty builds more levels than the empty status shows. The transform must
    // still match the one from before the release, bit for bit.
    EXPECT_GT(rebuilt.levelsBuilt, empty.levelsBuilt);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
}

TEST_F(RealFftTest, ShorterTransformReusesTablesWithoutAllocating) {
    std::vector<float> big = randomSignal(16384, 12);
    ASSERT_TRUE(RealFft(16384, 1, big.data()));
    FftWorkspaceStatus before = RealFftWorkspaceStatus();

    std::vector<float> small = randomSignal(1024, 13);
    std::vector<float> expected = small;
    // With tables built for 16384, a 1024 forward and a 16384 inverse must allocate nothing and
    // leave the status as it was.
    alloc_hook::arm(0);
    ASSERT_TRUE(RealFft(1024, 1, small.data()));
    ASSERT_TRUE(RealFft(16384, -1, big.data()));
    EXPECT_EQ(alloc_hook::disarm(), 0);

    FftWorkspaceStatus after = RealFftWorkspaceStatus();
    EXPECT_EQ(after.coveredLength, 16384);
    EXPECT_EQ(after.levelsBuilt, before.levelsBuilt);
    EXPECT_EQ(after.tableFloats, before.tableFloats);

    // The same bits as with tables built for 1024 alone.
    ASSERT_TRUE(RealFft(0, 1, nullptr));
    ASSERT_TRUE(RealFft(1024, 1, expected.data()));
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 1024);
    // Tables built for 1024 alone give the same bits as the 1024 transform made from the larger
    // tables.
    EXPECT_EQ(std::memcmp(small.data(), expected.data(), small.size() * sizeof(float)), 0);
}

TEST_F(RealFftTest, FailedGrowthIsReportedAndLeavesDataUntouched) {
    // Starting from nothing built means every transform below has to grow the tables.
    ASSERT_TRUE(RealFft(0, 1, nullptr));
    std::vector<float> a = randomSignal(16384, 14);
    const std::vector<float> original = a;
    for (long failAt : {1L, 3L, 9L}) {
        SCOPED_TRACE(failAt);
        // Armed with true and each of 1, 3 and 9, the hook makes growth fail. Both the transform
        // and RealFftReserve must then return false and leave the array as it was.
        alloc_hook::arm(failAt, true);
        EXPECT_FALSE(RealFft(16384, 1, a.data()));
        EXPECT_FALSE(RealFftReserve(16384));
        alloc_hook::disarm();
        EXPECT_EQ(std::memcmp(a.data(), original.data(), a.size() * sizeof(float)), 0);
        EXPECT_LT(RealFftWorkspaceStatus().coveredLength, 16384);
    }
    // Nothing half-built is left behind: with memory back, the result is right.
    ASSERT_TRUE(RealFft(16384, 1, a.data()));
    // Compares the result after the failures with one from a freshly freed and rebuilt workspace.
    std::vector<float> clean = original;
    ASSERT_TRUE(RealFft(0, 1, nullptr));
    ASSERT_TRUE(RealFft(16384, 1, clean.data()));
    EXPECT_EQ(std::memcmp(a.data(), clean.data(), a.size() * sizeof(float)), 0);
}

// Holds keep the tables: freeing them is refused while one is open, growth
// goes on beside them, and the last release frees them.
TEST_F(RealFftTest, HoldsKeepTheTablesUntilTheLastRelease) {
    ASSERT_TRUE(RealFft(0, 1, nullptr));
    // Two holds of different lengths count as 2 and cover the larger length, 4096.
    ASSERT_TRUE(RealFftHold(1024));
    ASSERT_TRUE(RealFftHold(4096));
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 2);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 4096);
    // Freeing is refused while any hold is open. An invalid length such as 3 takes no hold.
    EXPECT_FALSE(RealFft(0, 1, nullptr));
    EXPECT_FALSE(RealFftHold(3));
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 2);

    std::vector<float> a = randomSignal(8192, 15);
    ASSERT_TRUE(RealFft(8192, 1, a.data()));  // grows beside the holds
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 8192);
    // The first release leaves one hold and the 8192 tables grown beside the holds, so freeing is
    // still refused.
    RealFftRelease();
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 8192);
    EXPECT_FALSE(RealFft(0, 1, nullptr));
    // The last release frees everything; a release with no holds open is ignored.
    RealFftRelease();
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
    RealFftRelease();  // one too many changes nothing
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);

    // A hold that runs out of memory holds nothing and leaves nothing built.
    alloc_hook::arm(3, true);
    EXPECT_FALSE(RealFftHold(16384));
    alloc_hook::disarm();
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
}

// One thread transforms a held length continuously, checking every result's
// bits, while another grows the tables step by step, takes and ends holds of
// its own and tries to free the tables.
TEST_F(RealFftTest, ConcurrentGrowthAndHoldsBesideHeldTransforms) {
    const int32_t n = 16384;
    // The hold is taken before the other thread starts, so tables covering n stay for the whole
    // test and every free the thread tries must fail.
    ASSERT_TRUE(RealFftHold(n));
    const std::vector<float> input = randomSignal(n, 23);
    std::vector<float> expected = input;
    ASSERT_TRUE(RealFft(n, 1, expected.data()));

    std::atomic<bool> done{false};
    int freed = 0;
    std::thread other([&] {
        // Reserve lengths double from 32768 up to 2^20 and then start again: 32768, 65536, ...,
        // 1048576, 32768.
        for (int32_t length = 2 * n; !done.load(); length = length < (1 << 20) ? 2 * length : 2 * n) {
            EXPECT_TRUE(RealFftReserve(length));
            EXPECT_TRUE(RealFftHold(1024));
            // Counts the frees that succeed; with the main hold open, the count must stay 0. It is
            // a plain int written only by this thread and read after join.
            if (RealFft(0, 1, nullptr)) ++freed;
            RealFftRelease();
        }
    });
    int mismatches = 0;
    std::vector<float> a;
    for (int round = 0; round < 200; ++round) {
        a = input;
        // Each of the 200 rounds must succeed and match the bits computed before the thread began.
        if (!RealFft(n, 1, a.data()) || std::memcmp(a.data(), expected.data(), a.size() * sizeof(float)) != 0)
            ++mismatches;
    }
    done = true;
    other.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(freed, 0);
    // Ends the main hold. A covered length of 0 shows the other thread ended every hold it took.
    RealFftRelease();
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
}

// One thread transforms continuously while another transforms other data and
// keeps releasing and rebuilding the workspace: every result keeps its bits.
TEST_F(RealFftTest, ConcurrentTransformsAndReleases) {
    const int32_t n = 16384;
    const std::vector<float> inputA = randomSignal(n, 21);
    const std::vector<float> inputB = randomSignal(n, 22);
    std::vector<float> expectedA = inputA;
    std::vector<float> expectedB = inputB;
    ASSERT_TRUE(RealFft(n, 1, expectedA.data()));
    // B's expected result is an inverse, so the two threads run opposite directions at the same
    // length.
    ASSERT_TRUE(RealFft(n, -1, expectedB.data()));

    auto worker = [&](const std::vector<float>& input, const std::vector<float>& expected, int32_t direction,
                      bool releasing, int* mismatches) {
        std::vector<float> a;
        for (int round = 0; round < 150; ++round) {
            a = input;
            // Only the releasing worker frees the workspace, at rounds 0, 10, ..., 140 (fifteen
            // times), so its next transform must rebuild the tables.
            if (releasing && round % 10 == 0) RealFft(0, 1, nullptr);
            if (!RealFft(n, direction, a.data()) ||
                std::memcmp(a.data(), expected.data(), a.size() * sizeof(float)) != 0)
                ++*mismatches;
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    // std::cref hands the thread references to the vectors. Each worker counts mismatches in its
    // own int, which is read after join.
    std::thread other(worker, std::cref(inputB), std::cref(expectedB), -1, true, &mismatchesB);
    // The main thread runs the forward worker, which never frees.
    worker(inputA, expectedA, 1, false, &mismatchesA);
    other.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

}  // namespace
