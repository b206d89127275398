// The biquad filter classes and the Audio Filter unit that splits the input
// into a low and a high band at the crossover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "numerics/wide_loops.h"
#include "framework/dsp_services.h"
#include "tests/support/alloc_hook.h"
#include "units/audio_filter.h"
#include "units/biquad_filters.h"
#include "tests/support/test_signal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Runs the unit as the pipeline does and keeps both bands of every piece.
class BandSplit {
public:
    // Builds a zeroed AudioFilterBlock, sets the crossover and q, attaches the services from
    // createServices and runs the unit's init, keeping its result for initResult(). The defaults
    // of 400 Hz and q 1 are also designFor's defaults, so a filter designed with designFor() alone
    // is the one the unit should hold. The destructor runs the unit's quit on the same block.
    explicit BandSplit(int32_t crossover = 400, float q = 1.0f) {
        block_ = AudioFilterBlock{};
        block_.crossoverFrequency = crossover;
        block_.q = q;
        block_.services = createServices();
        initResult_ = audioFilterUnit.init(&block_);
    }
    ~BandSplit() { audioFilterUnit.quit(&block_); }

    // Frames are the sample count divided by channels, so 8192 stereo samples give 4096 frames.
    // Rate and channel count are set on every call, so a test can change the rate from one piece
    // to the next. It returns what the unit's process returns, which the tests expect to be the
    // frame count.
    int32_t run(std::vector<int16_t>& input, int32_t rate, int32_t channels = 2) {
        const int32_t frames = static_cast<int32_t>(input.size()) / channels;
        // Both bands are zeroed to the input's size before each piece, so any sample the unit
        // leaves unwritten reads as 0. On a later call with the same size, assign reuses the
        // storage, which is why the allocation test runs once before counting.
        low.assign(input.size(), 0);
        high.assign(input.size(), 0);
        block_.channels = channels;
        block_.sampleRate = rate;
        block_.frames = frames;
        block_.input = input.data();
        block_.lowOutput = low.data();
        block_.highOutput = high.data();
        return audioFilterUnit.process(&block_);
    }

    // Exposes the block so tests can reach the two filters and change crossover and q before
    // calling the unit's update.
    AudioFilterBlock& block() { return block_; }
    int32_t initResult() const { return initResult_; }
    // These hold the bands of the most recent piece only; each call to run overwrites them.
    std::vector<int16_t> low, high;

private:
    AudioFilterBlock block_;
    int32_t initResult_ = 0;
};

// Both channels get the same rounded sine value. `start` offsets the phase so that consecutive
// pieces could continue one waveform. At 400 Hz and 44100 Hz one cycle is 110.25 frames.
std::vector<int16_t> stereoSine(double frequency, double amplitude, int32_t rate, int frames, int start = 0) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const int16_t v = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * frequency * (start + i) / rate)));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// `from` counts samples, not frames: passing 4096 on a 4096-frame stereo vector skips the first
// 2048 frames, where the filters are still settling.
int peakMagnitude(const std::vector<int16_t>& samples, size_t from) {
    int peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

// Coefficients are normalised, with a0 already divided out, as CFilter stores them.
struct Coefficients {
    double b0, b1, b2, a1, a2;
};

// The cookbook sections evaluated in double, for comparison with the float design.
Coefficients idealDesign(bool lowPass, double frequency, double q, double rate) {
    // For 400 Hz at 44100 Hz: w0 ≈ 0.05699, c ≈ 0.998376 and alpha ≈ 0.02848, so a0 ≈ 1.02848. The
    // low-pass then has b1 ≈ 0.001579 and b0 = b2 ≈ 0.00079, with a1 ≈ -1.94147 and a2 ≈ 0.94462.
    const double w0 = 2 * kPi * frequency / rate;
    const double c = std::cos(w0), alpha = std::sin(w0) / (2 * q), a0 = 1 + alpha;
    // The low-pass has b1 = 1 - cos and the high-pass has b1 = -(1 + cos); in both, b0 and b2 are
    // half of |b1|.
    const double b1 = lowPass ? (1 - c) : -(1 + c);
    return {std::fabs(b1) / 2 / a0, b1 / a0, std::fabs(b1) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// Every design here goes through ComputeCoefficients after setting frequency, q and rate, the same
// fields the unit's filters carry.
void designFor(CFilter& filter, int32_t rate, int32_t frequency = 400, float q = 1.0f) {
    filter.frequency = frequency;
    filter.q = q;
    filter.sampleRate = rate;
    filter.ComputeCoefficients();
}

// Exact equality is used because a redesign must reproduce the same bits as a fresh design, not
// merely close values.
void expectSameCoefficients(const CFilter& a, const CFilter& b) {
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

TEST(BiquadDesign, MatchesCookbookSectionsAcrossSupportedRates) {
    for (int32_t rate : {8000, 22050, 44100, 48000, 96000, 192000, 384000}) {
        SCOPED_TRACE(rate);
        CLowPassFilter low;
        CHighPassFilter high;
        designFor(low, rate);
        designFor(high, rate);
        for (int band = 0; band < 2; ++band) {
            // Band 0 is the low-pass and band 1 the high-pass; idealDesign takes the same flag.
            const CFilter& f = band == 0 ? static_cast<const CFilter&>(low) : high;
            const Coefficients ideal = idealDesign(band == 0, 400, 1.0, rate);
            // Float rounding of cos(w0) near 1 limits the agreement at high rates.
            EXPECT_NEAR(f.b0, ideal.b0, 1e-6);
            EXPECT_NEAR(f.b1, ideal.b1, 1e-6);
            // The float design must give b2 exactly equal to b0, as the cookbook form does.
            EXPECT_EQ(f.b2, f.b0);
            EXPECT_NEAR(f.a1, ideal.a1, 1e-6);
            EXPECT_NEAR(f.a2, ideal.a2, 1e-6);
        }
    }
}

// Both bands run in one pass in the unit; that pass must give the bits of
// one Process after the other, including the stereo history's unclamped
// outputs, and truncClamp's rule for outputs beyond the int32 range and NaN.
TEST(BiquadProcess, PairedPassMatchesSeparateProcessCalls) {
    std::vector<int16_t> input(2 * 20000);
    uint32_t noise = 7;
    for (size_t i = 0; i < input.size(); ++i) {
        // Samples alternate in 3000-sample stretches (1500 frames) between noise from the LCG's
        // high bits and a full-scale square. The square flips every 90 samples, i.e. 45 frames,
        // and is identical on both channels.
        nextNoise(noise);
        // Full-scale square bursts with noise: the resonant sections overshoot.
        const int16_t square = (i / 90) % 2 ? 32767 : -32768;
        input[i] = (i / 3000) % 2 ? square : static_cast<int16_t>(noise >> 16);
    }
    struct Case {
        int32_t frequency;
        float q;
        // A large b0 of either sign drives outputs past the int32 range, and NaN checks the NaN
        // rule. A poked value of 0 leaves the design untouched.
        float pokedB0;  // 0: as designed
    } cases[] = {{400, 1.0f, 0.0f}, {3000, 30.0f, 0.0f}, {400, 1.0f, 1e6f}, {400, 1.0f, -1e6f}, {400, 1.0f, NAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, q " << c.q << ", b0 " << c.pokedB0);
        CLowPassFilter lowA, lowB;
        CHighPassFilter highA, highB;
        for (CFilter* f : {static_cast<CFilter*>(&lowA), static_cast<CFilter*>(&lowB),
                           static_cast<CFilter*>(&highA), static_cast<CFilter*>(&highB)})
            designFor(*f, 44100, c.frequency, c.q);
        // The same value goes into all four filters, so the separate and paired runs start from
        // identical sections.
        if (c.pokedB0 != 0.0f) lowA.b0 = lowB.b0 = highA.b0 = highB.b0 = c.pokedB0;
        std::vector<int16_t> lowSeparate = input, highSeparate = input, lowPaired = input, highPaired = input;
        size_t at = 0;
        for (int32_t call = 0; at < input.size() / 2; ++call) {
            // Every third call is a single frame and the others are 1000 + call frames, clamped to
            // what is left: 1, 1001, 1002, 1, 1004, and so on. This crosses piece boundaries with
            // history carried over.
            const int32_t n = std::min<int32_t>(call % 3 == 0 ? 1 : 1000 + call, static_cast<int32_t>(input.size() / 2 - at));
            lowA.Process(lowSeparate.data() + 2 * at, n, 2, 44100);
            highA.Process(highSeparate.data() + 2 * at, n, 2, 44100);
            // The pair call takes no channel count or rate, so it is only compared here on stereo
            // at the rate the filters were designed for.
            CFilter::ProcessStereoPair(lowB, lowPaired.data() + 2 * at, highB, highPaired.data() + 2 * at, n);
            at += n;
        }
        EXPECT_EQ(lowPaired, lowSeparate);
        EXPECT_EQ(highPaired, highSeparate);
        const CFilter* separateFilters[2] = {&lowA, &highA};
        const CFilter* pairedFilters[2] = {&lowB, &highB};
        for (int band = 0; band < 2; ++band) {
            // Histories are compared after the last piece, so the state a following call would
            // start from must match bit for bit as well.
            const FilterHistory* separate[2] = {&separateFilters[band]->left, &separateFilters[band]->right};
            const FilterHistory* paired[2] = {&pairedFilters[band]->left, &pairedFilters[band]->right};
            for (int side = 0; side < 2; ++side) {
                EXPECT_EQ(paired[side]->x1, separate[side]->x1);
                EXPECT_EQ(paired[side]->x2, separate[side]->x2);
                EXPECT_EQ(paired[side]->y1, separate[side]->y1);
                EXPECT_EQ(paired[side]->y2, separate[side]->y2);
            }
        }
    }
}

// The pair's wide pass (where the processor has one) fuses y1 * a1 into the
// difference while the outputs stay within 2^29 and truncates in double; at
// the bound, and for NaN or beyond the int32 range, it hands frames to the
// exact steps. Either way, on or off, the bits are those of Process, with
// one section on the awkward coefficients beside a normal one.
TEST(BiquadProcess, PairedPassMatchesProcessOnAwkwardCoefficients) {
    std::vector<int16_t> input(2 * 20001);
    uint32_t noise = 11;
    for (size_t i = 0; i < input.size(); ++i) {
        nextNoise(noise);
        // Segments of 2500 samples cycle through noise, a full-scale square with a 140-sample
        // period, zeros, and values from -1 to -8, since noise >> 29 is between 0 and 7.
        const int16_t square = (i / 70) % 2 ? 32767 : -32768;
        const size_t segment = (i / 2500) % 4;
        // Noise, full-scale squares, silence and small negative values.
        input[i] = segment == 0   ? static_cast<int16_t>(noise >> 16)
                   : segment == 1 ? square
                   : segment == 2 ? 0
                                  : static_cast<int16_t>(-1 - static_cast<int>(noise >> 29));
    }
    const float inf = INFINITY;
    // Three coefficients of 5461.5 give a DC gain of 16384.5, so full-scale input reaches about
    // 536.9 million, just past 2^29 (536,870,912). Three of 21845.5 give 65536.5, which takes full
    // scale past 2^31. A b0 of 4096 with a1 of -0.9999 has a DC gain near 41 million.
    struct Case {
        const char* name;
        int32_t frequency;  // designed at 44100 Hz when b0 is 0
        float q;
        float b0, b1, b2, a1, a2;
    } cases[] = {
        {"designed 400 Hz", 400, 1.0f, 0, 0, 0, 0, 0},
        {"designed near half the rate", 22000, 0.5f, 0, 0, 0, 0, 0},
        {"designed resonant near half the rate", 22049, 10.0f, 0, 0, 0, 0, 0},
        {"designed near 0 Hz", 3, 0.7f, 0, 0, 0, 0, 0},
        {"gain around 2^29", 0, 0, 5461.5f, 5461.5f, 5461.5f, 0, 0},
        {"gain beyond int32", 0, 0, 21845.5f, 21845.5f, 21845.5f, 0, 0},
        {"leaky integrator to saturation", 0, 0, 4096.0f, 0, 0, -0.9999f, 0},
        {"resonator through 2^29", 0, 0, 64.0f, -64.0f, 0, -1.9999f, 0.99995f},
        {"feedback with full mantissas", 0, 0, 1000.0f, 0, 0, -0.99999988f, 0.0000001f},
        {"denormal coefficients", 0, 0, 1e-41f, -1e-42f, 1e-40f, -1e-42f, 1e-41f},
        {"outputs between -1 and 0", 0, 0, 1e-5f, 0, 0, 0.5f, 0.25f},
        {"NaN", 0, 0, NAN, 1.0f, 1.0f, 0, 0},
        {"infinite gain", 0, 0, inf, 0, 0, 0, 0},
        {"infinite feedback", 0, 0, 1.0f, 0, 0, -inf, 0},
        {"unstable", 0, 0, 1.0f, 0, 0, 3.0f, 0},
    };
    for (const Case& c : cases) {
        // `wide` toggles setWideLoops. `awkwardFirst` swaps which slot of the pair holds the
        // awkward section, so both positions are checked against Process.
        for (bool wide : {true, false}) {
            for (bool awkwardFirst : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << (wide ? ", wide" : ", SSE2") << (awkwardFirst ? ", first" : ", second"));
                CLowPassFilter awkwardA, awkwardB;
                CHighPassFilter normalA, normalB;
                for (CFilter* f : {static_cast<CFilter*>(&awkwardA), static_cast<CFilter*>(&awkwardB)}) {
                    // Designed cases use their own frequency and q. Poked cases start from the 400
                    // Hz, q 1 design and then overwrite all five coefficients.
                    designFor(*f, 44100, c.b0 == 0.0f ? c.frequency : 400, c.b0 == 0.0f ? c.q : 1.0f);
                    if (c.b0 != 0.0f) {
                        f->b0 = c.b0;
                        f->b1 = c.b1;
                        f->b2 = c.b2;
                        f->a1 = c.a1;
                        f->a2 = c.a2;
                    }
                }
                designFor(normalA, 44100);
                designFor(normalB, 44100);
                std::vector<int16_t> awkwardSeparate = input, normalSeparate = input;
                std::vector<int16_t> awkwardPaired = input, normalPaired = input;
                setWideLoops(wide);
                size_t at = 0;
                for (int32_t call = 0; at < input.size() / 2; ++call) {
                    // Every fourth call is 1 to 3 frames (call 0 gives 1, call 4 gives 2, call 8
                    // gives 3); the others are 777 + call frames.
                    const int32_t n = std::min<int32_t>(call % 4 == 0 ? 1 + call % 3 : 777 + call,
                                                        static_cast<int32_t>(input.size() / 2 - at));
                    awkwardA.Process(awkwardSeparate.data() + 2 * at, n, 2, 44100);
                    normalA.Process(normalSeparate.data() + 2 * at, n, 2, 44100);
                    if (awkwardFirst) {
                        CFilter::ProcessStereoPair(awkwardB, awkwardPaired.data() + 2 * at, normalB,
                                                   normalPaired.data() + 2 * at, n);
                    } else {
                        CFilter::ProcessStereoPair(normalB, normalPaired.data() + 2 * at, awkwardB,
                                                   awkwardPaired.data() + 2 * at, n);
                    }
                    at += n;
                }
                // The wide setting is put back to on after each run, so every later case and test
                // starts with it on.
                setWideLoops(true);
                EXPECT_EQ(awkwardPaired, awkwardSeparate);
                EXPECT_EQ(normalPaired, normalSeparate);
                const CFilter* separate[2] = {&awkwardA, &normalA};
                const CFilter* paired[2] = {&awkwardB, &normalB};
                for (int k = 0; k < 2; ++k) {
                    // The pointer to member walks the left and then the right history of each
                    // section.
                    for (auto side : {&CFilter::left, &CFilter::right}) {
                        const FilterHistory& s = separate[k]->*side;
                        const FilterHistory& p = paired[k]->*side;
                        EXPECT_EQ(p.x1, s.x1);
                        EXPECT_EQ(p.x2, s.x2);
                        EXPECT_EQ(p.y1, s.y1);
                        EXPECT_EQ(p.y2, s.y2);
                    }
                }
            }
        }
    }
}

TEST(BandSplit, DcSettlesInLowBandAndVanishesFromHighBand) {
    BandSplit split;
    // The unit's init returns 1 on success.
    ASSERT_EQ(split.initResult(), 1);
    std::vector<int16_t> dc(2 * 4096, 10000);
    ASSERT_EQ(split.run(dc, 44100), 4096);
    // The second piece continues from the first piece's history, so its tail shows the settled
    // response.
    ASSERT_EQ(split.run(dc, 44100), 4096);
    // The last 200 samples are 100 frames, more than 8000 frames after the DC step.
    const size_t tail = split.low.size() - 200;
    for (size_t i = tail; i < split.low.size(); ++i) {
        EXPECT_LE(std::abs(split.high[i]), 1) << i;
        // Truncation toward zero leaves the low band a little short of the input.
        EXPECT_NEAR(split.low[i], 10000, 350) << i;
    }
    // The input is only read; the unit writes to the band buffers alone.
    EXPECT_TRUE(std::all_of(dc.begin(), dc.end(), [](int16_t v) { return v == 10000; }));
}

TEST(BandSplit, CrossoverSinePassesBothBandsAtAboutUnity) {
    BandSplit split;
    // At its own frequency, a cookbook low-pass or high-pass section has gain q, so with q 1 each
    // band should peak near the input's 16000.
    std::vector<int16_t> sine = stereoSine(400, 16000, 44100, 4096);
    ASSERT_EQ(split.run(sine, 44100), 4096);
    const int lowPeak = peakMagnitude(split.low, 4096);
    const int highPeak = peakMagnitude(split.high, 4096);
    EXPECT_NEAR(lowPeak, 16000, 16000 * 0.03);
    EXPECT_NEAR(highPeak, 16000, 16000 * 0.03);
    EXPECT_NEAR(lowPeak, highPeak, 16000 * 0.02);
}

TEST(BiquadProcess, OvershootIsClampedWhileStereoHistoryKeepsTheTrueOutput) {
    // A full-scale 220 Hz square: the Q 1 low-pass rings past full scale.
    auto square = [](int i) -> int16_t { return (i / 100) % 2 == 0 ? 32767 : -32768; };
    CLowPassFilter stereo, mono;
    designFor(stereo, 44100);
    designFor(mono, 44100);
    int32_t stereoHistoryMax = 0, stereoHistoryMin = 0, monoHistoryMax = 0, monoHistoryMin = 0;
    int written[2] = {0, 0};
    int monoWritten[2] = {0, 0};
    for (int i = 0; i < 2000; ++i) {
        int16_t frame[2] = {square(i), square(i)};
        // One frame per call, so the history can be read after every output.
        stereo.Process(frame, 1, 2, 44100);
        written[0] = std::min<int>(written[0], frame[0]);
        written[1] = std::max<int>(written[1], frame[0]);
        EXPECT_EQ(frame[0], frame[1]);
        stereoHistoryMax = std::max(stereoHistoryMax, stereo.left.y1);
        stereoHistoryMin = std::min(stereoHistoryMin, stereo.left.y1);
        EXPECT_EQ(stereo.left.y1, stereo.right.y1);

        int16_t sample = square(i);
        mono.Process(&sample, 1, 1, 44100);
        monoWritten[0] = std::min<int>(monoWritten[0], sample);
        monoWritten[1] = std::max<int>(monoWritten[1], sample);
        monoHistoryMax = std::max(monoHistoryMax, mono.left.y1);
        monoHistoryMin = std::min(monoHistoryMin, mono.left.y1);
    }
    EXPECT_EQ(written[0], -32768);
    EXPECT_EQ(written[1], 32767);
    // In stereo, the samples written are clamped, but y1 keeps the unclamped output beyond the
    // int16 range.
    EXPECT_GT(stereoHistoryMax, 32767);
    EXPECT_LT(stereoHistoryMin, -32768);
    EXPECT_EQ(monoWritten[0], -32768);
    EXPECT_EQ(monoWritten[1], 32767);
    // In mono, the history stays within the int16 range, and the right history is never touched,
    // so its y1 stays 0.
    EXPECT_EQ(monoHistoryMax, 32767);
    EXPECT_EQ(monoHistoryMin, -32768);
    EXPECT_EQ(mono.right.y1, 0);
}

TEST(BiquadProcess, RateChangeRedesignsThroughTheDerivedClassEvenWithoutFrames) {
    struct Case {
        int32_t frames;
        int32_t channels;
    } cases[] = {{0, 2}, {-5, 2}, {0, 1}, {4, 3}, {4, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
        CHighPassFilter high;
        designFor(high, 44100);
        CHighPassFilter expected;
        designFor(expected, 48000);
        int16_t samples[12] = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000, 5000, -5000, 6000, -6000};
        CFilter& filter = high;
        // The call goes through the base reference, yet the redesign at 48000 Hz must produce the
        // high-pass coefficients.
        filter.Process(samples, c.frames, c.channels, 48000);
        EXPECT_EQ(high.sampleRate, 48000);
        expectSameCoefficients(high, expected);
        // With no frames or three channels, the rate is still taken and the section redesigned,
        // but the samples and history stay untouched.
        if (c.frames <= 0 || c.channels == 3) {
            EXPECT_EQ(samples[0], 1000);
            EXPECT_EQ(samples[11], -6000);
            EXPECT_EQ(high.left.x1, 0);
            EXPECT_EQ(high.left.y1, 0);
        } else {
            EXPECT_NE(high.left.x1, 0);
        }
    }
}

TEST(BandSplit, UpdateRedesignsAtTheCurrentRateAndKeepsHistory) {
    BandSplit split;
    std::vector<int16_t> sine = stereoSine(1000, 12000, 48000, 300);
    // 300 frames at 48000 Hz leave the rate at 48000 and the history non-zero.
    split.run(sine, 48000);
    CLowPassFilter& low = *split.block().lowPass;
    const FilterHistory before = low.left;
    // A non-zero y1 keeps the history check below from passing trivially.
    ASSERT_NE(before.y1, 0);

    split.block().crossoverFrequency = 1500;
    split.block().q = 0.5f;
    // The unit's update returns 1 when it redesigns.
    ASSERT_EQ(audioFilterUnit.update(&split.block()), 1);

    CLowPassFilter expectedLow;
    // The expected design uses the block's current rate of 48000 Hz, not the 44100 Hz it was
    // created with.
    designFor(expectedLow, 48000, 1500, 0.5f);
    EXPECT_EQ(low.sampleRate, 48000);
    EXPECT_EQ(low.frequency, 1500);
    expectSameCoefficients(low, expectedLow);
    EXPECT_EQ(low.left.x1, before.x1);
    EXPECT_EQ(low.left.y1, before.y1);
    EXPECT_EQ(low.left.y2, before.y2);
    EXPECT_EQ(split.block().highPass->frequency, 1500);
    EXPECT_EQ(split.block().highPass->q, 0.5f);
}

TEST(BandSplit, FirstPieceAtAnotherRateRedesignsBeforeFiltering) {
    BandSplit split;
    ASSERT_EQ(split.block().lowPass->sampleRate, 44100);
    std::vector<int16_t> none;
    // An empty piece returns 0 frames but still redesigns both filters at the new rate.
    EXPECT_EQ(split.run(none, 96000), 0);
    CLowPassFilter expected;
    designFor(expected, 96000);
    EXPECT_EQ(split.block().lowPass->sampleRate, 96000);
    EXPECT_EQ(split.block().highPass->sampleRate, 96000);
    expectSameCoefficients(*split.block().lowPass, expected);
}

TEST(BandSplit, InitFailureIsReportedAndQuitAcceptsAnyBlock) {
    // With the allocation hook armed at 1 or at 2, init returns 0 and leaves both filter pointers
    // null. Update then refuses with 0, while quit still returns 1.
    for (long failAt : {1L, 2L}) {
        SCOPED_TRACE(failAt);
        AudioFilterBlock block{};
        block.crossoverFrequency = 400;
        block.q = 1.0f;
        alloc_hook::arm(failAt);
        const int32_t result = audioFilterUnit.init(&block);
        alloc_hook::disarm();
        EXPECT_EQ(result, 0);
        EXPECT_EQ(block.lowPass, nullptr);
        EXPECT_EQ(block.highPass, nullptr);
        EXPECT_EQ(audioFilterUnit.update(&block), 0);
        EXPECT_EQ(audioFilterUnit.quit(&block), 1);
    }
    // A block that was never initialised can be quit twice; quit returns 1 each time.
    AudioFilterBlock never{};
    EXPECT_EQ(audioFilterUnit.quit(&never), 1);
    EXPECT_EQ(audioFilterUnit.quit(&never), 1);
}

TEST(BandSplit, ProcessDoesNotAllocate) {
    BandSplit split;
    std::vector<int16_t> sine = stereoSine(300, 20000, 44100, 4096);
    // This first run sizes the output vectors; later runs reuse them, so only the unit itself is
    // counted.
    split.run(sine, 44100);  // sizes the output vectors
    alloc_hook::arm(0);
    split.run(sine, 44100);
    // This piece at 48000 Hz forces a redesign inside process, and that path must not allocate
    // either.
    split.run(sine, 48000);
    const long allocations = alloc_hook::count();
    alloc_hook::disarm();
    EXPECT_EQ(allocations, 0);
}

// Any host rate gives bounded output and history. Where the crossover is not
// below half the rate, all of the signal lies below it: the low band is the
// input and the high band is silent.
TEST(BandSplit, EveryRateFromOneHertzToOneMegahertzStaysBounded) {
    uint32_t state = 7;
    std::vector<int16_t> noise(2 * 4096);
    for (int16_t& v : noise) v = static_cast<int16_t>(nextNoise(state) >> 16);
    // The first frame is forced to both extremes of the int16 range.
    noise[0] = -32768;
    noise[1] = 32767;
    for (int32_t rate : {1, 2, 100, 799, 800, 801, 1000, 8000, 44100, 384000, 1000000}) {
        SCOPED_TRACE(rate);
        BandSplit split;
        for (int piece = 0; piece < 8; ++piece) {
            ASSERT_EQ(split.run(noise, rate), 4096);
            for (const CFilter* f : {static_cast<const CFilter*>(split.block().lowPass),
                                     static_cast<const CFilter*>(split.block().highPass)}) {
                for (const FilterHistory& h : {f->left, f->right}) {
                    // A bound of 2^20 on both y terms shows the history stays finite at every
                    // rate.
                    EXPECT_LE(std::llabs(h.y1), 1 << 20);
                    EXPECT_LE(std::llabs(h.y2), 1 << 20);
                }
            }
        }
        // At 800 Hz, half the rate is exactly the 400 Hz crossover, which is not below it, so the
        // edge response applies. At 801 Hz half the rate is 400.5 and a real section is designed.
        if (rate <= 800) {
            EXPECT_EQ(split.low, noise);
            EXPECT_TRUE(std::all_of(split.high.begin(), split.high.end(), [](int16_t v) { return v == 0; }));
        }
    }
}

TEST(BiquadDesign, UnusableParametersGiveAStableEdgeResponse) {
    const float nan = std::nanf("");
    struct Case {
        int32_t frequency;
        float q;
        int32_t rate;
        bool lowPasses;  // else the high-pass passes
        bool designed;   // a regular section rather than an edge response
    } cases[] = {
        {400, 0.0f, 44100, true, false},   {400, -1.0f, 44100, true, false}, {400, nan, 44100, true, false},
        {400, 1e-30f, 44100, true, true},  {0, 1.0f, 44100, false, false},   {-400, 1.0f, 44100, false, false},
        {400, 1.0f, 0, true, false},       {400, 1.0f, -44100, false, false}, {0, 1.0f, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz, q " << c.q << ", " << c.rate << " Hz");
        CLowPassFilter low;
        CHighPassFilter high;
        designFor(low, c.rate, c.frequency, c.q);
        designFor(high, c.rate, c.frequency, c.q);
        for (const CFilter* f : {static_cast<const CFilter*>(&low), static_cast<const CFilter*>(&high)}) {
            EXPECT_TRUE(std::isfinite(f->b0) && std::isfinite(f->b1) && std::isfinite(f->b2));
            // Together with the next check, this is the stability triangle for a second-order
            // section: |a2| < 1 and |a1| < 1 + a2.
            EXPECT_LT(std::fabs(f->a2), 1.0f);
            EXPECT_LT(std::fabs(f->a1), 1.0f + f->a2);
        }
        if (!c.designed) {
            // An edge response is a plain gain of 1 or 0 with no feedback.
            EXPECT_EQ(low.b0, c.lowPasses ? 1.0f : 0.0f);
            EXPECT_EQ(high.b0, c.lowPasses ? 0.0f : 1.0f);
            EXPECT_EQ(low.a1, 0.0f);
            EXPECT_EQ(high.a2, 0.0f);
        }
    }
}

TEST(BandSplit, ReturningToANormalRateAfterADegenerateOneFiltersAgain) {
    BandSplit split;
    std::vector<int16_t> sine = stereoSine(400, 16000, 44100, 4096);
    // At a 400 Hz rate the crossover is not below half the rate, so the low band is the input
    // itself.
    split.run(sine, 400);
    EXPECT_EQ(split.low, sine);
    split.run(sine, 44100);
    // The second piece at 44100 Hz is the one measured, so the transient from the rate switch has
    // passed before the peak is read.
    split.run(sine, 44100);
    EXPECT_NEAR(peakMagnitude(split.high, 4096), 16000, 16000 * 0.03);
}

}  // namespace
