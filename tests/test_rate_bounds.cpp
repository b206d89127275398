// The whole chain through the exported entry at every sample rate a host can
// announce, on quiet signals: from 8000 Hz on the output level stays within
// what the gains of the chain account for, and below that and at absurd
// rates the chain runs and returns every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_signal.h"
#include "engine/context.h"
#include "engine/engine.h"
#include "settings/settings_file.h"
#include "tests/support/plugin_loader.h"
#include "tests/support/render_blocks.h"

namespace {

constexpr int32_t kFrames = 40000;

// Quiet white noise, -40 dBFS RMS, different in the two channels.
std::vector<int16_t> quietNoise() {
    std::vector<int16_t> samples(2 * kFrames);
    uint32_t state = 7;
    for (int16_t& s : samples) {
        nextNoise(state);
        s = static_cast<int16_t>(static_cast<int32_t>(state >> 21) % 1137 - 568);
    }
    return samples;
}

// A 60 Hz tone at -29 dBFS (peak), the same in both channels; the phase
// offset keeps it from sampling only zeros at a rate of 1 or 2 Hz.
std::vector<int16_t> quietLowTone(int32_t rate) {
    std::vector<int16_t> samples(2 * kFrames);
    for (int32_t i = 0; i < kFrames; ++i) {
        const double phase = 2.0 * 3.14159265358979323846 * 60.0 * i / rate + 1.0;
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(std::lround(1164.0 * std::sin(phase)));
    }
    return samples;
}

double rms(const int16_t* samples, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return count == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(count));
}

// A private copy of the plug-in whose settings file holds the defaults, or
// the defaults with every stage on (enable words 0..3 at 1, word 15 at 38).
class Plugin {
public:
    explicit Plugin(bool everyStage) {
        const std::string directory = makeTempDirectory();
        DspArray* context = new DspArray();
        ApplyDefaults(context);
        ApplyDefaultSwitchState(context);
        if (everyStage) {
            for (int w = 0; w < 4; ++w) context->enableFlags.words[w] = 1;
            context->enableFlags.words[kEnableFftEqualiser] = kFftEqualiserEnableValue;
        }
        SettingsRecord record = GatherSettings(context);
        delete context;
        EXPECT_EQ(WriteSettingsFile((directory + "/QELTA.cfg").c_str(), &record), kWriteOk);
        EXPECT_TRUE(plugin_.load(copyPluginInto(directory)));
        plugin_.module->hDllInstance = plugin_.library;
    }

    // Output RMS over input RMS: a fresh start at `rate`, the signal in the
    // test's block sizes, every frame but the limiter's 255 returned, the
    // level of the output's second half (past the FFT equaliser's delay).
    double gain(const std::vector<int16_t>& input, int32_t rate) {
        winampDSPModule* module = plugin_.module;
        EXPECT_EQ(module->Init(module), 0);
        const std::vector<int16_t> output = renderThroughModule(module, input, rate);
        module->Quit(module);
        EXPECT_EQ(output.size(), input.size() - 2 * 255);
        const size_t half = output.size() / 2 & ~size_t{1};
        return rms(output.data() + half, output.size() - half) / rms(input.data(), input.size());
    }

private:
    LoadedPlugin plugin_;
};

// The most the chain should raise a signal: content wholly below the bass
// equaliser's low edge is multiplied by its low gain, 3.2, and the mix's 0.9,
// 2.88 in all; the main stream (width, reverb) adds less than its own level,
// and 4 leaves room for the FFT equaliser's bass as well. A rate at which the
// output exceeds it has a stage amplifying what it should not.
constexpr double kMostGain = 4.0;

// From 8000 Hz on, the level is bounded; below, and at absurd rates, the
// chain runs and returns every frame (the levels are printed). There the
// crossover passes everything to the bass stream, and where the low edge
// (120 Hz) lies between a sixth and a quarter of the rate the equaliser's
// stages raise half the rate up to (1 + sqrt 2)^4 = 34 times.
TEST(RateBounds, EveryRateRunsAndFrom8000HzTheLevelIsBounded) {
    std::vector<int32_t> rates = {1,     2,      7,      100,    239,    240,    241,    479,    480,
                                  481,   600,    799,    800,    801,    1000,   4000,   7999,   8000,
                                  11025, 12000,  16000,  24000,  32000,  35999,  36000,  36001,  44100,
                                  48000, 64000,  88200,  96000,  176400, 192000, 352800, 384000, 705600,
                                  768000, 1000000, 2147483647};
    // Where the bass equaliser's high edge (9000 Hz) nears half the rate.
    for (int32_t rate = 17999; rate <= 18003; ++rate) rates.push_back(rate);
    for (int32_t rate = 18050; rate <= 22050; rate += 50) rates.push_back(rate);
    const std::vector<int16_t> noise = quietNoise();
    for (bool everyStage : {false, true}) {
        Plugin plugin(everyStage);
        for (int32_t rate : rates) {
            SCOPED_TRACE(testing::Message() << rate << (everyStage ? " Hz, every stage" : " Hz, defaults"));
            const double noiseGain = plugin.gain(noise, rate);
            const double toneGain = plugin.gain(quietLowTone(rate), rate);
            std::printf("  %s %10d Hz: noise x%.3f, tone x%.3f\n", everyStage ? "every stage" : "defaults   ",
                        rate, noiseGain, toneGain);
            if (rate >= 8000 && rate <= 768000) {
                EXPECT_LE(noiseGain, kMostGain);
                EXPECT_LE(toneGain, kMostGain);
            }
        }
    }
}

}  // namespace
