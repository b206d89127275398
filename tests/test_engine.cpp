// The engine as an object: contexts that run side by side without touching
// each other, the same bits as the player's entry, and the delay the chain
// truly holds back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "player/lifecycle.h"
#include "tests/support/plugin_loader.h"
#include "tests/support/render_blocks.h"

namespace {

// A started context with the defaults, changed by `shape`.
template <typename Shape>
Engine* makeContext(Shape shape) {
    SettingsRecord record = DefaultSettingsRecord();
    shape(record);
    Engine* context = EngineCreate(44100, kReadOk, record);
    EXPECT_NE(context, nullptr);
    return context;
}

Engine* everyStageContext() {
    return makeContext([](SettingsRecord& r) {
        for (int w = 0; w < 4; ++w) r.enableFlags[w] = 1;
        r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
        r.angleDegrees = 30.0f;
        r.limitLeft = r.limitRight = 12000.0f;
    });
}

Engine* quieterContext() {
    return makeContext([](SettingsRecord& r) {
        r.gainLeft = 0.5f;
        r.roomSize = 0.9f;
        r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    });
}

// Feeds `input` to the context in blocks whose sizes follow `blockSize` and
// collects the frames produced.
struct Stream {
    Engine* context;
    const std::vector<int16_t>* input;
    int32_t (*blockSize)(int32_t call);
    size_t position = 0;
    int32_t call = 0;
    std::vector<int16_t> output;

    bool done() const { return position >= input->size() / 2; }
    void step() {
        const size_t frames = std::min<size_t>(static_cast<size_t>(blockSize(call++)), input->size() / 2 - position);
        std::vector<int16_t> block(input->begin() + 2 * position, input->begin() + 2 * (position + frames));
        const int32_t produced = EngineProcess(context, block.data(), static_cast<int32_t>(frames), 44100);
        ASSERT_GE(produced, 0);
        ASSERT_LE(static_cast<size_t>(produced), frames);
        output.insert(output.end(), block.begin(), block.begin() + 2 * produced);
        position += frames;
    }
    void runToEnd() {
        while (!done()) step();
    }
};

int32_t playerBlocks(int32_t call) { return testBlockSize(call); }
int32_t oddBlocks(int32_t call) { return 1 + (call * 7919) % 5000; }

std::vector<int16_t> noiseSignal(int32_t frames) {
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    uint32_t state = 99;
    for (int16_t& s : samples) s = static_cast<int16_t>(static_cast<int32_t>(nextNoise(state) >> 16) - 32768) / 3;
    return samples;
}

std::vector<int16_t> renderAlone(Engine* context, const std::vector<int16_t>& input,
                                 int32_t (*blockSize)(int32_t)) {
    Stream stream{context, &input, blockSize};
    stream.runToEnd();
    EngineDestroy(context);
    return stream.output;
}

TEST(EngineContexts, TwoContextsInterleavedGiveTheBitsOfEachAlone) {
    const std::vector<int16_t> music = makeTestSignal(3 * 44100);
    const std::vector<int16_t> noise = noiseSignal(3 * 44100);
    const std::vector<int16_t> first = renderAlone(everyStageContext(), music, playerBlocks);
    const std::vector<int16_t> second = renderAlone(quieterContext(), noise, oddBlocks);
    // Every frame but the limiter's and the FFT equaliser's start-up comes out.
    ASSERT_EQ(first.size(), music.size() - 2 * 255);
    ASSERT_NE(std::count(first.begin(), first.end(), 0), static_cast<long>(first.size()));

    Stream a{everyStageContext(), &music, playerBlocks};
    Stream b{quieterContext(), &noise, oddBlocks};
    while (!a.done() || !b.done()) {
        if (!a.done()) a.step();
        if (!b.done()) b.step();
    }
    EXPECT_TRUE(a.output == first);
    EXPECT_TRUE(b.output == second);
    EngineDestroy(a.context);
    EngineDestroy(b.context);
}

TEST(EngineContexts, TwoContextsOnTwoThreadsGiveTheBitsOfEachAlone) {
    const std::vector<int16_t> music = makeTestSignal(2 * 44100);
    const std::vector<int16_t> noise = noiseSignal(2 * 44100);
    const std::vector<int16_t> first = renderAlone(everyStageContext(), music, oddBlocks);
    const std::vector<int16_t> second = renderAlone(quieterContext(), noise, playerBlocks);

    Stream a{everyStageContext(), &music, oddBlocks};
    Stream b{quieterContext(), &noise, playerBlocks};
    std::thread other([&] { b.runToEnd(); });
    a.runToEnd();
    other.join();
    EXPECT_TRUE(a.output == first);
    EXPECT_TRUE(b.output == second);
    EngineDestroy(a.context);
    EngineDestroy(b.context);
}

// The engine gives the bits of the player's exported entry for the same
// settings and blocks.
TEST(EngineContexts, SameBitsAsThePlayersEntry) {
    std::string directory = makeTempDirectory();
    std::string library = copyPluginInto(directory);
    Engine* context = everyStageContext();
    const SettingsRecord record = EngineGatherSettings(context);
    ASSERT_EQ(WriteSettingsFile((directory + "/QELTA.cfg").c_str(), &record), kWriteOk);
    const std::vector<int16_t> music = makeTestSignal(2 * 44100);

    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.load(library));
    plugin.module->hDllInstance = plugin.library;
    ASSERT_EQ(plugin.module->Init(plugin.module), 0);
    const std::vector<int16_t> player = renderThroughModule(plugin.module, music, 44100);
    plugin.module->Quit(plugin.module);

    EXPECT_TRUE(renderAlone(context, music, playerBlocks) == player);
}

// The delay measured on an impulse: the frames the chain keeps back plus the
// place the impulse comes out, against where it went in.
int32_t measuredDelay(Engine* context) {
    constexpr int32_t kFrames = 40000;
    constexpr int32_t kImpulseAt = 3000;
    std::vector<int16_t> input(2 * kFrames, 0);
    input[2 * kImpulseAt] = input[2 * kImpulseAt + 1] = 20000;
    Stream stream{context, &input, playerBlocks};
    stream.runToEnd();
    const int32_t heldBack = kFrames - static_cast<int32_t>(stream.output.size() / 2);
    size_t loudest = 0;
    for (size_t i = 0; i < stream.output.size(); i += 2)
        if (std::abs(stream.output[i]) > std::abs(stream.output[loudest])) loudest = i;
    return heldBack + static_cast<int32_t>(loudest / 2) - kImpulseAt;
}

TEST(EngineContexts, ReportedDelayIsWhatTheChainHoldsBack) {
    for (bool equaliser : {false, true}) {
        Engine* context = makeContext([&](SettingsRecord& r) {
            r.enableFlags[kEnableDigitalReverb] = 0;  // no echo louder than the direct sound
            if (equaliser) r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
        });
        EXPECT_EQ(measuredDelay(context), EngineDelayFrames(context)) << "FFT equaliser " << equaliser;
        EXPECT_EQ(EngineDelayFrames(context), equaliser ? 255 + 12286 : 255);
        EngineDestroy(context);
    }
}

// A start the units refuse leaves an engine that passes blocks through
// untouched and still holds the record's values.
TEST(EngineContexts, FailedStartPassesThrough) {
    SettingsRecord record = DefaultSettingsRecord();
    record.surroundWidth = -1.0f;
    EngineStartReport report{0, 0};
    Engine* context = EngineCreate(44100, kReadOk, record, &report);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(report.failedUnits, 1);
    std::vector<int16_t> block = makeTestSignal(100);
    const std::vector<int16_t> before = block;
    EXPECT_EQ(EngineProcess(context, block.data(), 100, 44100), 100);
    EXPECT_TRUE(block == before);
    EXPECT_EQ(EngineGatherSettings(context).surroundWidth, -1.0f);
    EngineDestroy(context);
}

// The defaults written in one place: the record the settings format gives
// is the one an engine with the defaults saves.
TEST(EngineContexts, DefaultRecordIsWhatDefaultsSave) {
    Engine* context = EngineCreate(44100, kReadCannotOpen, SettingsRecord{});
    const SettingsRecord gathered = EngineGatherSettings(context);
    const SettingsRecord defaults = DefaultSettingsRecord();
    EXPECT_EQ(std::memcmp(&gathered, &defaults, sizeof gathered), 0);
    EngineDestroy(context);
}

// A record applied to a running engine keeps the FFT equaliser designed for
// the engine's rate: the output is that of an engine started from the record.
TEST(EngineContexts, AppliedRecordKeepsTheEnginesRate) {
    SettingsRecord record = DefaultSettingsRecord();
    record.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    const std::vector<int16_t> music = makeTestSignal(48000, 48000);
    auto render = [&](Engine* context) {
        std::vector<int16_t> block = music;
        const int32_t produced = EngineProcess(context, block.data(), 48000, 48000);
        block.resize(2 * static_cast<size_t>(produced));
        EngineDestroy(context);
        return block;
    };
    Engine* applied = EngineCreate(48000, kReadCannotOpen, SettingsRecord{});
    EngineApplySettings(applied, kReadOk, record);
    EngineFinishDesigns(applied);
    EXPECT_TRUE(render(applied) == render(EngineCreate(48000, kReadOk, record)));
}

TEST(EngineControls, RefusesWhatItDoesNotHold) {
    Engine* context = everyStageContext();
    const Control nonsense = static_cast<Control>(kControlCount);
    EXPECT_EQ(EngineSet(context, nonsense, 1.0f), EngineChange::unknownControl);
    EXPECT_EQ(EnginePost(context, static_cast<Control>(-1), 1.0f), EngineChange::unknownControl);
    EXPECT_EQ(EngineSetWord(context, Control::bass, 1), EngineChange::unknownControl);
    EXPECT_EQ(EngineSet(context, Control::enabled, 0.0f), EngineChange::hostControl);
    EXPECT_EQ(EnginePost(context, Control::showAtStartup, 0.0f), EngineChange::hostControl);
    EXPECT_TRUE(EngineGet(context, nonsense) != EngineGet(context, nonsense));  // NaN
    EngineDestroy(context);
}

// A change posted from another thread lands at the start of the next block:
// the output is the one of the same change set there on the audio thread.
TEST(EngineControls, PostedChangesLandAtTheNextBlock) {
    const std::vector<int16_t> music = makeTestSignal(44100);
    const struct {
        Control control;
        float value;
    } changes[] = {{Control::bass, 7.5f}, {Control::rotationOn, 1.0f}, {Control::fftEq, 1.0f}, {Control::wet, 0.9f}};
    auto render = [&](bool post) {
        Engine* context = quieterContext();
        Stream stream{context, &music, playerBlocks};
        std::vector<int16_t> out;
        for (int block = 0; !stream.done(); ++block) {
            if (block == 10) {
                for (const auto& change : changes) {
                    const EngineChange result = post ? EnginePost(context, change.control, change.value)
                                                     : EngineSet(context, change.control, change.value);
                    EXPECT_EQ(result, EngineChange::applied);
                }
            }
            stream.step();
        }
        EXPECT_EQ(EngineDelayFrames(context), 255 + 12286);
        EngineDestroy(context);
        return stream.output;
    };
    EXPECT_TRUE(render(true) == render(false));
}

// Posting from one thread while another processes: every post lands, and the
// record gathered at the end holds the last values posted.
TEST(EngineControls, PostsFromAnotherThreadWhileProcessing) {
    Engine* context = quieterContext();
    const std::vector<int16_t> music = makeTestSignal(20000);
    std::thread poster([&] {
        for (int i = 0; i <= 2000; ++i) {
            EnginePost(context, Control::gainLeft, 0.01f * static_cast<float>(1 + i % 100));
            EnginePost(context, Control::reverb, static_cast<float>(i % 2));
        }
    });
    std::vector<int16_t> block;
    for (int round = 0; round < 200; ++round) {
        block.assign(music.begin(), music.begin() + 2 * 100);
        EngineProcess(context, block.data(), 100, 44100);
    }
    poster.join();
    block.assign(music.begin(), music.begin() + 2 * 100);
    EngineProcess(context, block.data(), 100, 44100);
    const SettingsRecord record = EngineGatherSettings(context);
    EXPECT_EQ(record.gainLeft, 0.01f * 1.0f);
    EXPECT_EQ(record.enableFlags[kEnableDigitalReverb], 0);
    EngineDestroy(context);
}

}  // namespace
