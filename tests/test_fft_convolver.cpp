// The FFT convolution engine: timing and delay, band layout against the
// sample rate, the bank cycle, reset, the design against its formulas and its
// measured response, failures, and a design thread racing a processing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <thread>
#include <vector>

#include "numerics/wide_loops.h"
#include "fft/fft_convolver.h"
#include "fft/real_fft.h"
#include "numerics/numeric.h"
#include "numerics/portable_math.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/float_noise.h"

namespace {

constexpr int32_t kBands = kConvolverBandCount;

struct Gains {
    float g[kBands];
};

Gains uniform(float value) {
    Gains gains;
    for (float& g : gains.g) g = value;
    return gains;
}

std::vector<float> noise(size_t count, uint32_t seed) { return unitNoise(count, seed); }

// Feeds `input` (interleaved) through the engine in calls of the given sizes,
// cycling through them, and returns what comes back.
std::vector<float> run(FftConvolver* e, const std::vector<float>& input, int32_t channels,
                       const std::vector<int32_t>& sizes) {
    std::vector<float> out = input;
    const int32_t total = static_cast<int32_t>(input.size()) / channels;
    int32_t position = 0;
    for (size_t call = 0; position < total; ++call) {
        int32_t frames = std::min(sizes[call % sizes.size()], total - position);
        int32_t returned = FftConvolverProcess(e, channels, out.data() + position * channels, frames);
        EXPECT_EQ(returned, frames);
        position += frames;
    }
    return out;
}

class ConvolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = FftConvolverCreate();
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override {
        alloc_hook::disarm();
        FftConvolverDestroy(engine_);
    }
    void design(const Gains& gains, float rate = 44100.0f) { FftConvolverDesign(engine_, gains.g, gains.g, rate); }
    FftConvolver* engine_ = nullptr;
};

// With all gains 1 the response is one tap of 1 at 4095: every frame comes
// back exactly 12286 frames later, the first 8191 frames are exact zeros, and
// call sizes (including 0 and more than a block) do not matter.
TEST_F(ConvolverTest, UnitGainsDelayByExactly12286Frames) {
    for (int32_t channels : {2, 1}) {
        SCOPED_TRACE(channels);
        design(uniform(1.0f));
        FftConvolverReset(engine_);
        const int32_t frames = 45000;
        std::vector<float> input = noise(static_cast<size_t>(frames) * channels, 1);
        std::vector<float> out = run(engine_, input, channels, {4096, 1, 0, 100, 8191, 9000, 4000, 3});
        for (int32_t t = 0; t < kConvolverBlockLength * channels; ++t) ASSERT_EQ(out[t], 0.0f) << t;
        for (int32_t t = kConvolverBlockLength; t < frames; ++t)
            for (int32_t c = 0; c < channels; ++c) {
                float expected = t < kConvolverDelay ? 0.0f : input[(t - kConvolverDelay) * channels + c];
                ASSERT_NEAR(out[t * channels + c], expected, 2e-6) << "frame " << t << " channel " << c;
            }
    }
}

// The engine's processing as plain loops, one value at a time: collect a
// block, transform each channel, multiply bin by bin in double, transform
// back and overlap-add into the pending output.
struct ScalarModel {
    static constexpr int32_t L = kConvolverBlockLength;
    static constexpr int32_t N = kConvolverFftLength;
    std::vector<float> block = std::vector<float>(2 * L, 0.0f);
    std::vector<float> overlap = std::vector<float>(2 * N, 0.0f);
    int32_t fill = 0;
    const float* h[2];

    void filter(int32_t c, int32_t channels) {
        std::vector<float> w(N, 0.0f);
        for (int32_t i = 0; i < L; ++i) w[i] = block[c + i * channels];
        RealFft(N, 1, w.data());
        w[0] = w[0] * h[c][0];
        w[1] = w[1] * h[c][1];
        for (int32_t k = 1; k < N / 2; ++k) {
            double xr = w[2 * k], xi = w[2 * k + 1], hr = h[c][2 * k], hi = h[c][2 * k + 1];
            w[2 * k] = narrowToFloat(xr * hr - xi * hi);
            w[2 * k + 1] = narrowToFloat(hi * xr + xi * hr);
        }
        RealFft(N, -1, w.data());
        for (int32_t i = 0; i < L; ++i) overlap[c + i * channels] += (w[i] * (1.0f / N)) * 2.0f;
        for (int32_t i = L; i < N; ++i) overlap[c + i * channels] = (w[i] * (1.0f / N)) * 2.0f;
    }
    void process(int32_t channels, float* buffer, int32_t frames) {
        for (int32_t t = 0; t < frames; ++t) {
            for (int32_t c = 0; c < channels; ++c) {
                block[fill * channels + c] = buffer[t * channels + c];
                buffer[t * channels + c] = overlap[fill * channels + c];
            }
            if (++fill == L) {
                std::memmove(overlap.data(), overlap.data() + L * channels, sizeof(float) * (N - L) * channels);
                for (int32_t c = 0; c < channels; ++c) filter(c, channels);
                fill = 0;
            }
        }
    }
};

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

// Processing, plain and scaled, on SSE2 and on the wide paths, gives the
// model's bits for any call sizes, on ordinary samples and on awkward ones:
// denormals, signed zeros, infinities, NaN, and blocks whose spectra
// overflow in the bin products.
TEST_F(ConvolverTest, ProcessingMatchesTheScalarModelBitForBit) {
    Gains gains;
    for (int32_t k = 0; k < kBands; ++k) gains.g[k] = 0.25f + 0.37f * static_cast<float>(k);
    // One kind of input per block of frames, so that each reaches the output.
    const int32_t frames = 7 * kConvolverBlockLength + 123;
    std::vector<float> awkward = noise(2 * static_cast<size_t>(frames), 9);
    for (size_t i = 0; i < awkward.size(); ++i) {
        const size_t frame = i / 2;
        switch (frame / kConvolverBlockLength) {
            case 1: awkward[i] *= 1e-40f; break;                              // denormals
            case 2: if (frame % 97 == 0) awkward[i] = i % 2 ? -0.0f : 1e-45f; break;
            case 3:  // one bin near 2.9e38, its products with the gains (over 1.2 there) beyond float range
                awkward[i] = static_cast<float>(7e34 * std::cos(6.283185307179586 * 1000.0 * frame / 16384.0));
                break;
            case 4: awkward[i] *= 3e38f; break;   // sums overflow inside the transform
            case 5: if (frame == 5 * kConvolverBlockLength + 17) awkward[i] = INFINITY; break;
            case 6: if (frame == 6 * kConvolverBlockLength + 4000) awkward[i] = NAN; break;
            default: break;
        }
    }
    for (bool wide : {false, true}) {
        setWideLoops(wide);
        for (int32_t channels : {2, 1}) {
            for (bool scaled : {false, true}) {
                SCOPED_TRACE(testing::Message() << "wide " << wide << " channels " << channels << " scaled " << scaled);
                FftConvolverDestroy(engine_);
                engine_ = FftConvolverCreate();
                ASSERT_NE(engine_, nullptr);
                FftConvolverDesign(engine_, uniform(1.5f).g, gains.g, 44100.0f);
                ScalarModel model;
                const int32_t bank = FftConvolverPendingBank(engine_);
                ASSERT_NE(bank, 0);
                model.h[0] = engine_->spectrumBanks[0][bank - 1];
                model.h[1] = engine_->spectrumBanks[channels == 2 ? 1 : 0][bank - 1];
                std::vector<float> input(static_cast<size_t>(frames) * channels);
                for (size_t t = 0; t < static_cast<size_t>(frames); ++t)
                    for (int32_t c = 0; c < channels; ++c) input[t * channels + c] = awkward[2 * t + c];
                std::vector<float> expected = input;
                std::vector<float> out = input;
                const int32_t sizes[] = {1, 4095, 8191, 3, 10000, 777};
                for (int32_t position = 0, call = 0; position < frames; ++call) {
                    const int32_t n = std::min(sizes[call % 6], frames - position);
                    float* e = expected.data() + static_cast<size_t>(position) * channels;
                    float* o = out.data() + static_cast<size_t>(position) * channels;
                    if (scaled) {
                        for (int32_t i = 0; i < n * channels; ++i) e[i] = e[i] * 0x1p-15f;
                        model.process(channels, e, n);
                        for (int32_t i = 0; i < n * channels; ++i) e[i] = e[i] * 32768.0f;
                        ASSERT_EQ(FftConvolverProcessScaled(engine_, channels, o, n, 0x1p-15f, 32768.0f), n);
                    } else {
                        model.process(channels, e, n);
                        ASSERT_EQ(FftConvolverProcess(engine_, channels, o, n), n);
                    }
                    position += n;
                }
                int32_t nonFinite = 0;
                for (size_t i = 0; i < out.size(); ++i) {
                    ASSERT_TRUE(sameBits(out[i], expected[i])) << i << ": " << out[i] << " vs " << expected[i];
                    nonFinite += !std::isfinite(out[i]);
                }
                EXPECT_GT(nonFinite, 0);
            }
        }
    }
    setWideLoops(true);
}

TEST_F(ConvolverTest, ZeroGainsGiveSilence) {
    design(uniform(0.0f));
    std::vector<float> out = run(engine_, noise(2 * 30000, 2), 2, {4096});
    for (float x : out) ASSERT_EQ(x, 0.0f);
}

TEST_F(ConvolverTest, NothingHappensWithoutWork) {
    float buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(FftConvolverProcess(engine_, 2, buffer, 0), 0);
    EXPECT_EQ(FftConvolverProcess(engine_, 2, buffer, -5), 0);
    EXPECT_EQ(FftConvolverProcess(engine_, 3, buffer, 1), 0);
    EXPECT_EQ(FftConvolverProcess(engine_, 0, buffer, 1), 0);
    EXPECT_EQ(FftConvolverProcess(engine_, 2, nullptr, 1), 0);
    EXPECT_EQ(FftConvolverProcess(nullptr, 2, buffer, 2), 0);
    const float expected[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    FftConvolverDesign(nullptr, uniform(1).g, uniform(1).g, 44100.0f);
    FftConvolverReset(nullptr);
}

// Every design writes the bank not in use and marks it pending; processing
// switches at the start of its next call; two designs in a row write the
// same bank and the later one is used.
TEST_F(ConvolverTest, BankCycleAndLaterDesignWins) {
    EXPECT_EQ(FftConvolverActiveBank(engine_), 1);
    design(uniform(1.0f));
    EXPECT_EQ(FftConvolverPendingBank(engine_), 2);
    float frame[2] = {0, 0};
    FftConvolverProcess(engine_, 2, frame, 1);
    EXPECT_EQ(FftConvolverActiveBank(engine_), 2);
    EXPECT_EQ(FftConvolverPendingBank(engine_), 0);

    design(uniform(0.0f));
    EXPECT_EQ(FftConvolverPendingBank(engine_), 1);
    design(uniform(1.0f));
    EXPECT_EQ(FftConvolverPendingBank(engine_), 1);
    FftConvolverReset(engine_);
    std::vector<float> input = noise(2 * 20000, 3);
    std::vector<float> out = run(engine_, input, 2, {4096});
    EXPECT_EQ(FftConvolverActiveBank(engine_), 1);
    for (int32_t t = kConvolverDelay; t < 20000; ++t)
        ASSERT_NEAR(out[2 * t], input[2 * (t - kConvolverDelay)], 2e-6) << t;
}

TEST_F(ConvolverTest, DesignWithoutAValidRateChangesNothing) {
    design(uniform(1.0f));
    float frame[2] = {0, 0};
    FftConvolverProcess(engine_, 2, frame, 1);
    std::vector<float> banks(4 * kConvolverFftLength);
    for (int i = 0; i < 4; ++i)
        std::memcpy(&banks[i * kConvolverFftLength], engine_->spectrumBanks[i / 2][i % 2],
                    sizeof(float) * kConvolverFftLength);
    for (float rate : {0.0f, -44100.0f, NAN, INFINITY}) {
        design(uniform(0.5f), rate);
        EXPECT_EQ(FftConvolverPendingBank(engine_), 0) << rate;
        EXPECT_EQ(FftConvolverActiveBank(engine_), 2) << rate;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::memcmp(&banks[i * kConvolverFftLength], engine_->spectrumBanks[i / 2][i % 2],
                              sizeof(float) * kConvolverFftLength),
                  0);
}

// After a reset the next 8191 frames are zeros and nothing collected before
// it ever comes out: what follows is the new input alone, delayed.
TEST_F(ConvolverTest, ResetDropsCollectedAndPendingFrames) {
    design(uniform(1.0f));
    run(engine_, noise(2 * 21000, 4), 2, {4096});  // leaves a part-filled block and pending output
    FftConvolverReset(engine_);
    std::vector<float> after = noise(2 * 30000, 5);
    std::vector<float> out = run(engine_, after, 2, {1000, 4096});
    for (int32_t i = 0; i < 2 * kConvolverBlockLength; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (int32_t t = kConvolverBlockLength; t < 30000; ++t) {
        float expected = t < kConvolverDelay ? 0.0f : after[2 * (t - kConvolverDelay)];
        ASSERT_NEAR(out[2 * t], expected, 2e-6) << t;
    }
}

TEST_F(ConvolverTest, WindowConstants) {
    EXPECT_NEAR(engine_->beta, 9.62046, 1e-5);
    EXPECT_NEAR(engine_->windowNorm, 1965.166, 1e-3);
    EXPECT_EQ(engine_->window[0], 1.0f);
    EXPECT_NEAR(engine_->window[kConvolverCentreTap], 5.0886e-4, 1e-7);
    EXPECT_EQ(KaiserWindow(-4095, engine_->beta, engine_->windowNorm, engine_->factorialTable),
              engine_->window[4095]);
    EXPECT_EQ(engine_->factorialTable[0], 1.0f);
    EXPECT_NEAR(engine_->factorialTable[15], 1307674368000.0, 1307674368000.0 * 1e-6);
    struct {
        float attenuation;
        double beta;
    } betas[] = {{10, 0}, {21, 0}, {30, 2.11662}, {50, 4.53351}, {60, 5.65326}, {96, 9.62046}};
    for (auto& b : betas) EXPECT_NEAR(KaiserBeta(b.attenuation), b.beta, 1e-5) << b.attenuation;
}

// The design against BandTap * KaiserWindow evaluated as written for every
// one of the 8191 taps (the negative offsets included): the same bits.
TEST_F(ConvolverTest, DesignIsTheFormulasBitForBit) {
    const Gains sets[] = {{{1.5136f, 1.5136f, 0.42f, 1, 1, 1, 1, 0.96f, 0.94f, 0.86f, 0.7f}},
                          {{3.98f, 0, 2, 0.5f, 1, 4, 0.1f, 2, 3, 0, 1}},
                          {{1, 1, 1, 1, 0, 0, 0, 0, -0.4f, 1, 1}}};
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 96000.0f})
        for (const Gains& gains : sets) {
            SCOPED_TRACE(rate);
            float taps[kConvolverBlockLength];
            FftConvolverDesignTaps(engine_, gains.g, rate, taps);
            BandNode storage[kBands];
            const BandNode* bands = BuildBandList(engine_->bandEdges, gains.g, rate, storage);
            for (int32_t i = 0; i < kConvolverBlockLength; ++i) {
                int32_t n = i - kConvolverCentreTap;
                double window = KaiserWindow(n, engine_->beta, engine_->windowNorm, engine_->factorialTable);
                float literal = static_cast<float>(BandTap(n, bands, rate) * window);
                ASSERT_EQ(std::memcmp(&taps[i], &literal, sizeof literal), 0)
                    << "tap " << i << ": " << taps[i] << " against " << literal;
            }
        }
}

// The design's sine, four at a time on the wide paths, against portableSin:
// the same bits on random arguments and next to every edge of its range
// reduction (pi/4, the half-quadrant points where the quadrant changes, the
// multiples of pi/2 where the reduced argument cancels, 1e6 where it folds
// by fmod first), and on zeros, denormals, infinities and NaN.
TEST(ConvolverDesign, WideSineIsPortableSinBitForBit) {
    std::vector<double> x = {0.0, -0.0, 4.9e-324, -1e-310, 1e-300, 1e300, -1e300, INFINITY, -INFINITY, NAN};
    auto around = [&x](double centre) {
        double up = centre;
        double down = centre;
        for (int i = 0; i < 4; ++i) {
            x.push_back(up);
            x.push_back(down);
            x.push_back(-up);
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
        }
    };
    around(0.78539816339744830962);
    around(1.0e6);
    for (int k = 0; k <= 2000; ++k) {
        around(1.5707963267948966 * k);
        around(1.5707963267948966 * (k + 0.5));
        around(static_cast<float>(1.5707963267948966 * (k + 0.5)));  // the design's arguments are floats
    }
    uint32_t state = 12;
    for (int i = 0; i < 200000; ++i)
        x.push_back(i % 2 ? 1.2e6 * noiseUnit(state) : static_cast<float>(20.0 * noiseUnit(state)));
    x.push_back(1.0);  // an odd count, for the remainder
    std::vector<double> result(x.size());
    DesignSine(x.data(), result.data(), static_cast<int32_t>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const double expected = portableSin(x[i]);
        ASSERT_TRUE(std::memcmp(&result[i], &expected, sizeof expected) == 0 || (result[i] != result[i] && expected != expected))
            << "sin(" << x[i] << ") = " << result[i] << " against " << expected;
    }
}

// The design on the wide paths gives the scalar design's bits, at ordinary
// rates and at ones that drive the arguments of the sine into its far
// ranges (folded by fmod, or infinite at a denormal rate).
TEST_F(ConvolverTest, WideDesignGivesTheScalarBits) {
    const Gains gains = {{1.5136f, 0.3f, 0.42f, 1, 2.5f, 1, 1, 0.96f, 0.94f, 0.86f, 0.7f}};
    for (float rate : {1e-40f, 1e-30f, 1.0f, 7.0f, 100.0f, 8000.0f, 11025.0f, 44100.0f, 192000.0f, 3e38f}) {
        SCOPED_TRACE(rate);
        float narrow[kConvolverBlockLength];
        float wide[kConvolverBlockLength];
        setWideLoops(false);
        FftConvolverDesignTaps(engine_, gains.g, rate, narrow);
        setWideLoops(true);
        FftConvolverDesignTaps(engine_, gains.g, rate, wide);
        for (int32_t i = 0; i < kConvolverBlockLength; ++i)
            ASSERT_TRUE(sameBits(wide[i], narrow[i])) << "tap " << i << ": " << wide[i] << " against " << narrow[i];
    }
}

// Sets one band's gain apart from the rest.
Gains withBand(Gains gains, int band, float value) {
    gains.g[band] = value;
    return gains;
}

// Bands at or above the top band (the first whose upper edge reaches the
// Nyquist frequency) have no effect; the top band's gain does.
TEST_F(ConvolverTest, TopBandFollowsTheNyquistFrequency) {
    struct {
        float rate;
        int topBand;
    } cases[] = {{44100.0f, 10}, {22050.0f, 9}, {8000.0f, 7}};
    const Gains base = {{0.5f, 1.5f, 1, 2, 0.7f, 1, 1.2f, 0.9f, 1.1f, 0.6f, 1.3f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.rate);
        float reference[kConvolverBlockLength];
        float changed[kConvolverBlockLength];
        FftConvolverDesignTaps(engine_, base.g, c.rate, reference);
        for (int band = c.topBand + 1; band < kBands; ++band) {
            FftConvolverDesignTaps(engine_, withBand(base, band, 7.0f).g, c.rate, changed);
            EXPECT_EQ(std::memcmp(reference, changed, sizeof reference), 0) << "band " << band;
        }
        FftConvolverDesignTaps(engine_, withBand(base, c.topBand, 7.0f).g, c.rate, changed);
        EXPECT_NE(std::memcmp(reference, changed, sizeof reference), 0) << "top band " << c.topBand;
    }
}

// Tones through the engine, one per band and away from the band edges, come
// out with their band's gain (0.2% or better) and the 12286-frame delay.
TEST_F(ConvolverTest, MeasuredResponseFollowsTheBandGains) {
    const Gains gains = {{2.0f, 0.5f, 1.5f, 0.25f, 3.0f, 1.0f, 0.75f, 2.5f, 0.1f, 1.25f, 0.6f}};
    struct {
        float rate;
        std::vector<std::pair<double, int>> tones;  // Hz, band
    } cases[] = {
        {44100.0f,
         {{16, 0}, {65, 1}, {130, 2}, {260, 3}, {520, 4}, {1000, 5}, {2000, 6}, {4000, 7}, {7000, 8},
          {10000, 9}, {15000, 10}, {21000, 10}}},
        {22050.0f, {{16, 0}, {65, 1}, {3000, 7}, {6500, 8}, {9500, 9}, {10800, 9}}},
        {8000.0f, {{130, 2}, {2000, 6}, {3300, 7}, {3900, 7}}},
    };
    const int32_t analysis = 16384;
    const int32_t start = kConvolverDelay + kConvolverBlockLength;  // past the response's own start-up
    const int32_t frames = start + analysis;
    for (auto& c : cases) {
        SCOPED_TRACE(c.rate);
        FftConvolverReset(engine_);
        design(gains, c.rate);
        // Each tone on a whole number of cycles of the analysis span.
        std::vector<int32_t> bins;
        for (auto& tone : c.tones) bins.push_back(static_cast<int32_t>(std::lround(tone.first * analysis / c.rate)));
        std::vector<float> input(2 * static_cast<size_t>(frames));
        for (int32_t t = 0; t < frames; ++t) {
            double sum = 0;
            for (size_t i = 0; i < bins.size(); ++i)
                sum += 0.05 * std::sin(6.283185307179586 * bins[i] * t / analysis + i);
            input[2 * t] = static_cast<float>(sum);
            input[2 * t + 1] = static_cast<float>(-sum);
        }
        std::vector<float> out = run(engine_, input, 2, {4096});
        std::vector<float> spectrumIn(analysis), spectrumOut(analysis);
        for (int32_t t = 0; t < analysis; ++t) {
            spectrumIn[t] = input[2 * (start - kConvolverDelay + t)];
            spectrumOut[t] = out[2 * (start + t)];
        }
        ASSERT_TRUE(RealFft(analysis, 1, spectrumIn.data()));
        ASSERT_TRUE(RealFft(analysis, 1, spectrumOut.data()));
        for (size_t i = 0; i < bins.size(); ++i) {
            int32_t k = bins[i];
            std::complex<double> in(spectrumIn[2 * k], spectrumIn[2 * k + 1]);
            std::complex<double> outValue(spectrumOut[2 * k], spectrumOut[2 * k + 1]);
            std::complex<double> ratio = outValue / in;  // real when the delay is exactly 12286
            double gain = gains.g[c.tones[i].second];
            EXPECT_NEAR(ratio.real(), gain, 2e-3 * std::max(gain, 0.5)) << c.tones[i].first << " Hz";
            EXPECT_NEAR(ratio.imag(), 0.0, 2e-3) << c.tones[i].first << " Hz";
        }
    }
}

TEST(ConvolverLifecycle, FailedCreationReleasesEverything) {
    for (long failAt : {1L, 2L, 3L}) {
        SCOPED_TRACE(failAt);
        RealFft(0, 1, nullptr);
        alloc_hook::arm(failAt);
        FftConvolver* engine = FftConvolverCreate();
        alloc_hook::disarm();
        EXPECT_EQ(engine, nullptr);
        EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
    }
    FftConvolver* engine = FftConvolverCreate();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, kConvolverFftLength);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 1);
    FftConvolverDestroy(engine);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);
    // Destroying no engine ends no hold and frees nothing.
    ASSERT_TRUE(RealFftReserve(1024));
    FftConvolverDestroy(nullptr);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 1024);
    ASSERT_TRUE(RealFft(0, 1, nullptr));
}

// Feeds `input` (interleaved stereo) from frame `from` to frame `to` through
// the engine in calls of 4096 frames.
void processFrames(FftConvolver* e, std::vector<float>& buffer, int32_t from, int32_t to) {
    for (int32_t position = from; position < to; position += 4096) {
        const int32_t frames = std::min(4096, to - position);
        ASSERT_EQ(FftConvolverProcess(e, 2, buffer.data() + 2 * static_cast<size_t>(position), frames), frames);
    }
}

// What one engine alone makes of `input` with `gains`.
std::vector<float> processedAlone(const std::vector<float>& input, const Gains& gains) {
    FftConvolver* alone = FftConvolverCreate();
    EXPECT_NE(alone, nullptr);
    FftConvolverDesign(alone, gains.g, gains.g, 44100.0f);
    std::vector<float> out = input;
    processFrames(alone, out, 0, static_cast<int32_t>(input.size() / 2));
    FftConvolverDestroy(alone);
    return out;
}

// Every engine holds the FFT tables while it exists: destroying one leaves
// the other its tables (no transform of it builds them again) and its
// output's bits, and nothing frees them until the last engine goes.
TEST(ConvolverLifecycle, DestroyingOneEngineLeavesTheOtherItsTables) {
    const Gains gains = {{1.5136f, 1.5136f, 0.42f, 1, 1, 1, 1, 0.96f, 0.94f, 0.86f, 0.7f}};
    const int32_t frames = 5 * kConvolverBlockLength;
    const std::vector<float> input = noise(2 * static_cast<size_t>(frames), 31);
    const std::vector<float> expected = processedAlone(input, gains);

    FftConvolver* kept = FftConvolverCreate();
    FftConvolver* ended = FftConvolverCreate();
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 2);
    FftConvolverDesign(kept, gains.g, gains.g, 44100.0f);
    FftConvolverDesign(ended, uniform(0.5f).g, uniform(0.5f).g, 44100.0f);
    std::vector<float> out = input;
    processFrames(kept, out, 0, 2 * kConvolverBlockLength);

    FftConvolverDestroy(ended);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 1);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, kConvolverFftLength);
    EXPECT_FALSE(RealFft(0, 1, nullptr));  // refused while an engine holds the tables
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, kConvolverFftLength);

    const int64_t levelsBefore = RealFftWorkspaceStatus().levelsBuilt;
    alloc_hook::arm(0);
    processFrames(kept, out, 2 * kConvolverBlockLength, frames);
    EXPECT_EQ(alloc_hook::disarm(), 0);
    EXPECT_EQ(RealFftWorkspaceStatus().levelsBuilt, levelsBefore);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);

    FftConvolverDestroy(kept);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
}

// One engine processes while another thread keeps creating, designing,
// running and destroying engines, grows the tables for longer transforms
// and tries to free them: the processing engine's tables stay, and its
// output keeps the bits of an engine running alone.
TEST(ConvolverLifecycle, ConcurrentCreateAndDestroyBesideProcessing) {
    const Gains gains = {{3.98f, 0, 2, 0.5f, 1, 4, 0.1f, 2, 3, 0, 1}};
    const int32_t frames = 16 * kConvolverBlockLength;
    const std::vector<float> input = noise(2 * static_cast<size_t>(frames), 32);
    const std::vector<float> expected = processedAlone(input, gains);

    FftConvolver* engine = FftConvolverCreate();
    ASSERT_NE(engine, nullptr);
    FftConvolverDesign(engine, gains.g, gains.g, 44100.0f);
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    int freed = 0;
    std::thread other([&] {
        for (; !done.load(); ++cycles) {
            FftConvolver* extra = FftConvolverCreate();
            if (extra != nullptr) {
                FftConvolverDesign(extra, uniform(0.5f).g, uniform(2.0f).g, 48000.0f);
                std::vector<float> piece = noise(2 * 9000, 33);
                FftConvolverProcess(extra, 2, piece.data(), 9000);
                FftConvolverDestroy(extra);
            }
            RealFftReserve(kConvolverFftLength << (1 + cycles % 3));
            if (RealFft(0, 1, nullptr)) ++freed;
        }
    });
    std::vector<float> out = input;
    // Half the frames, then the rest once the other thread has gone round at
    // least once, however the two threads are scheduled.
    processFrames(engine, out, 0, frames / 2);
    while (cycles.load() == 0) std::this_thread::yield();
    processFrames(engine, out, frames / 2, frames);
    done = true;
    other.join();
    EXPECT_GT(cycles.load(), 0);
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0);
    FftConvolverDestroy(engine);
    EXPECT_EQ(RealFftWorkspaceStatus().holds, 0);
    EXPECT_EQ(RealFftWorkspaceStatus().coveredLength, 0);
}

TEST_F(ConvolverTest, ProcessingAllocatesNothing) {
    design(uniform(1.0f));
    std::vector<float> input = noise(2 * 4096, 6);
    alloc_hook::arm(0);
    for (int call = 0; call < 5; ++call) FftConvolverProcess(engine_, 2, input.data(), 4096);
    EXPECT_EQ(alloc_hook::disarm(), 0);
}

// One thread processes continuously while another keeps designing, in
// turn, gain 1 and gain 0.5 for every band (responses of one tap of 1 or
// 0.5). A bank read while written, or switched to before it is complete,
// would give frames that are neither the input nor half of it.
TEST_F(ConvolverTest, DesignRaceWithProcessingNeverTearsTheResponse) {
    design(uniform(1.0f));
    const int32_t chunk = 4096;
    const int32_t calls = 160;
    const int32_t frames = chunk * calls;
    const std::vector<float> input = noise(2 * static_cast<size_t>(frames), 7);
    std::vector<float> out = input;
    FftConvolverProcess(engine_, 2, out.data(), chunk);  // takes up the first design
    std::atomic<bool> done{false};
    std::atomic<int> designed{0};
    std::thread designer([&] {
        const Gains one = uniform(1.0f);
        const Gains half = uniform(0.5f);
        // Pauses of about one processing call let processing pick up both.
        for (int round = 0; !done.load(); ++round) {
            const Gains& gains = round % 2 == 0 ? half : one;
            FftConvolverDesign(engine_, gains.g, gains.g, 44100.0f);
            designed.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(round % 3 == 0 ? 0 : 300));
        }
    });
    for (int32_t call = 1; call < calls; ++call) {
        // On a loaded machine the designer may not be scheduled at all: the
        // second half waits for its first design, so both responses occur.
        if (call == calls / 2)
            while (designed.load() == 0) std::this_thread::yield();
        FftConvolverProcess(engine_, 2, out.data() + 2 * static_cast<size_t>(call) * chunk, chunk);
    }
    done = true;
    designer.join();

    int32_t ones = 0;
    int32_t halves = 0;
    for (int32_t t = kConvolverDelay; t < frames; ++t)
        for (int32_t c = 0; c < 2; ++c) {
            float x = input[2 * (t - kConvolverDelay) + c];
            float y = out[2 * t + c];
            bool isOne = std::fabs(y - x) <= 2e-6f;
            bool isHalf = std::fabs(y - 0.5f * x) <= 2e-6f;
            ASSERT_TRUE(isOne || isHalf) << "frame " << t << " channel " << c << ": " << y << " for " << x;
            if (std::fabs(x) > 1e-3f) (isOne ? ones : halves)++;
        }
    EXPECT_GT(ones, 0);
    EXPECT_GT(halves, 0);
}

}  // namespace
