// The LV2 plug-in loaded through liblilv as a host loads it: any block
// sequence and rate gives the engine's own bits, instances stay apart, the
// controls are sanitised, run never allocates, and switching fft_eq or
// enabled keeps the output continuous at the reported latency.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/test_signal.h"
#include "engine/engine.h"
#include "numerics/sample_quantiser.h"
#include "tests/support/alloc_hook.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Frames by which the output trails the input with the equaliser off; the reference shifts by this
// and the latency port reports it.
constexpr int32_t kWarmUp = 255;
// Latency reported with the FFT equaliser on: the warm-up plus 12286 frames, 12541 in all.
constexpr int32_t kEqualiserLatency = 255 + 12286;

// Two planar channels. Equality compares raw bytes, so -0 differs from 0 and identical NaN bit
// patterns match.
struct Stereo {
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
    bool operator==(const Stereo& o) const {
        return std::memcmp(left.data(), o.left.data(), left.size() * 4) == 0 &&
               std::memcmp(right.data(), o.right.data(), right.size() * 4) == 0 && left.size() == o.left.size();
    }
};

// Tones and noise, not on the 16-bit grid, so the quantiser rounds.
Stereo testSignal(size_t frames, int32_t rate = 44100) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    uint32_t state = 12345;
    for (size_t i = 0; i < frames; ++i) {
        nextNoise(state);
        // The top 24 bits of the noise state, scaled to [-0.1, 0.1), are added to the 0.4 tone on
        // the left and subtracted from the 0.3 tone on the right, so both channels stay within
        // about ±0.5.
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.2;
        const double t = static_cast<double>(i) / rate;
        s.left[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 70 * t) + noise);
        s.right[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 500 * t) - noise);
    }
    return s;
}

// Loads the LV2 specifications, plug-in classes and the bundle named at build time into one lilv
// world, then finds the plug-in by its URI; plugin_ stays null if it is not found.
class Lv2World {
public:
    Lv2World() {
        world_ = lilv_world_new();
        lilv_world_load_specifications(world_);
        lilv_world_load_plugin_classes(world_);
        // The trailing slash marks the bundle path as a directory.
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, BRIMWELL_LV2_BUNDLE "/");
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world_, "https://brimwell.invalid/plugins/brimwell");
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
    }
    ~Lv2World() { lilv_world_free(world_); }
    const LilvPlugin* plugin() const { return plugin_; }
    // Maps a port symbol to its index; an unknown symbol fails the current test and yields index
    // 0.
    uint32_t port(const char* symbol) const {
        LilvNode* node = lilv_new_string(world_, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, node);
        lilv_node_free(node);
        EXPECT_NE(port, nullptr) << symbol;
        return port != nullptr ? lilv_port_get_index(plugin_, port) : 0;
    }
    // The port's default from its declared range, or 0 when none is declared; the node is freed
    // after reading.
    float defaultOf(uint32_t index) const {
        LilvNode* value = nullptr;
        lilv_port_get_range(plugin_, lilv_plugin_get_port_by_index(plugin_, index), &value, nullptr, nullptr);
        const float result = value != nullptr ? lilv_node_as_float(value) : 0.0f;
        lilv_node_free(value);
        return result;
    }

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
};

// One world, built on first use and shared by every test, so the bundle loads only once.
const Lv2World& world() {
    static Lv2World w;
    return w;
}

// One instance with its control values, every control connected.
class Instance {
public:
    // Ports 0 to 3 are the audio buffers, connected on each run; every port from 4 up is connected
    // to an element of controls_ preset to its default. controls_ is sized before any address is
    // handed out and never resized afterwards, so those addresses stay valid for the instance's
    // life.
    explicit Instance(double rate = 44100) {
        instance_ = lilv_plugin_instantiate(world().plugin(), rate, nullptr);
        EXPECT_NE(instance_, nullptr);
        const uint32_t count = lilv_plugin_get_num_ports(world().plugin());
        controls_.assign(count, 0.0f);
        for (uint32_t p = 4; p < count; ++p) {
            controls_[p] = world().defaultOf(p);
            lilv_instance_connect_port(instance_, p, &controls_[p]);
        }
        // Activated once here and deactivated in the destructor, around every run.
        lilv_instance_activate(instance_);
    }
    ~Instance() {
        // Nothing to release if instantiation failed.
        if (instance_ == nullptr) return;
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Writes the connected control storage; the plug-in reads it at its next run.
    void set(const char* symbol, float value) { controls_[world().port(symbol)] = value; }
    // latency is an output port, read back from the storage the plug-in writes.
    float latency() const { return controls_[world().port("latency")]; }

    // The audio ports are reconnected before every run, so callers may pass different or in-place
    // buffers each time.
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) {
        lilv_instance_connect_port(instance_, 0, const_cast<float*>(inL));
        lilv_instance_connect_port(instance_, 1, const_cast<float*>(inR));
        lilv_instance_connect_port(instance_, 2, outL);
        lilv_instance_connect_port(instance_, 3, outR);
        lilv_instance_run(instance_, frames);
    }

    // Runs frames [from, from + frames) of `in` into the same frames of `out`.
    void run(const Stereo& in, Stereo& out, size_t from, uint32_t frames) {
        run(&in.left[from], &in.right[from], &out.left[from], &out.right[from], frames);
    }

    // The whole signal, in blocks of the sizes `blocks` cycles through.
    Stereo render(const Stereo& in, const std::vector<uint32_t>& blocks) {
        Stereo out{std::vector<float>(in.frames()), std::vector<float>(in.frames())};
        // Block sizes repeat in turn, and the last block is cut to what remains; a zero size still
        // makes a run of zero frames.
        for (size_t at = 0, call = 0; at < in.frames(); ++call) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[call % blocks.size()], in.frames() - at));
            run(in, out, at, n);
            at += n;
        }
        return out;
    }

private:
    LilvInstance* instance_ = nullptr;
    std::vector<float> controls_;
};

// What the engine itself gives for `in` with `record`: the quantised input
// through ProcessBlock, behind the limiter's swallowed frames, over 32768.
Stereo engineReference(const Stereo& in, const SettingsRecord& record, int32_t rate = 44100) {
    // The engine is fed 576-frame blocks of the quantised input; each call reports how many frames
    // it produced, and those are packed in order at the front of samples.
    Engine* context = EngineCreate(rate, kReadOk, record);
    std::vector<int16_t> samples(2 * in.frames());
    for (size_t i = 0; i < in.frames(); ++i) {
        samples[2 * i] = QuantiseSample(in.left[i]);
        samples[2 * i + 1] = QuantiseSample(in.right[i]);
    }
    int32_t produced = 0;
    for (size_t at = 0; at < in.frames(); at += 576) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(576, in.frames() - at));
        std::vector<int16_t> block(samples.begin() + 2 * at, samples.begin() + 2 * (at + n));
        const int32_t got = EngineProcess(context, block.data(), n, rate);
        std::copy(block.begin(), block.begin() + 2 * got, samples.begin() + 2 * produced);
        produced += got;
    }
    EngineDestroy(context);
    // The packed output is dequantised and placed kWarmUp frames later, which leaves the first 255
    // frames zero and drops what would fall past the end.
    Stereo out{std::vector<float>(in.frames(), 0.0f), std::vector<float>(in.frames(), 0.0f)};
    for (int32_t i = 0; i + kWarmUp < static_cast<int32_t>(in.frames()); ++i) {
        out.left[i + kWarmUp] = DequantiseSample(samples[2 * i]);
        out.right[i + kWarmUp] = DequantiseSample(samples[2 * i + 1]);
    }
    return out;
}

// The settings record matching setEveryStage: flags 0 to 3 on, the FFT equaliser on with its own
// enable value, a 30 degree rotation and 12000 limits. The two must be kept in step.
SettingsRecord everyStageRecord() {
    SettingsRecord r = DefaultSettingsRecord();
    for (int w = 0; w < 4; ++w) r.enableFlags[w] = 1;
    r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
    r.angleDegrees = 30.0f;
    r.limitLeft = r.limitRight = 12000.0f;
    return r;
}

// The control-port side of everyStageRecord.
void setEveryStage(Instance& instance) {
    for (const char* toggle : {"super_bass", "reverb", "rotation_on", "hard_limiter", "fft_eq"}) instance.set(toggle, 1);
    instance.set("rotation", 30);
    instance.set("limit_l", 12000);
    instance.set("limit_r", 12000);
}

// Quantising scales by 32768, rounds ties to even, clamps to [-32768, 32767] and maps NaN to 0. So
// 1.5/32768 gives 2, -2.5/32768 gives -2, 32766.5/32768 gives the even 32766, and 2.0 or infinity
// clamp to 32767.
TEST(Lv2Quantiser, ScalesRoundsTiesToEvenAndClamps) {
    const struct {
        float in;
        int16_t out;
    } cases[] = {{0.0f, 0},           {0.5f / 32768, 0},    {1.5f / 32768, 2},   {-2.5f / 32768, -2},
                 {2.75f / 32768, 3},  {-0.25f / 32768, 0}, {1.0f, 32767},       {-1.0f, -32768},
                 {2.0f, 32767},       {-1e30f, -32768},    {kInf, 32767},       {-kInf, -32768},
                 {kNaN, 0},           {32766.5f / 32768, 32766}};
    for (const auto& c : cases) EXPECT_EQ(QuantiseSample(c.in), c.out) << c.in;
}

// Block sequences of every shape give the engine's bits, FFT equaliser and all.
TEST(Lv2Host, AnyBlockSequenceGivesTheEngineBits) {
    // Sizes include zero-frame runs, primes that share no factor with the reference's 576, and a
    // million frames in one call.
    const struct {
        const char* name;
        size_t frames;
        std::vector<uint32_t> blocks;
    } cases[] = {
        {"player blocks", 60000, {576}},
        {"zero and one frame", 3000, {0, 1, 0, 1, 1}},
        {"primes", 60000, {2, 3, 5, 7, 11, 13, 4093, 4099, 8191}},
        {"a million frames at once", 1000000, {1000000}},
    };
    for (const auto& c : cases) {
        const Stereo input = testSignal(c.frames);
        // A fresh instance per case, so no state carries from one shape to the next.
        Instance instance;
        setEveryStage(instance);
        EXPECT_TRUE(instance.render(input, c.blocks) == engineReference(input, everyStageRecord())) << c.name;
    }
}

TEST(Lv2Host, EveryRateGivesTheEngineBits) {
    // Rates from 8000 to 384000 with default settings; the latency port must read kWarmUp at each.
    for (int32_t rate : {8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000, 384000}) {
        const Stereo input = testSignal(30000, rate);
        Instance instance(rate);
        const Stereo output = instance.render(input, {1024});
        EXPECT_TRUE(output == engineReference(input, DefaultSettingsRecord(), rate)) << rate;
        EXPECT_EQ(instance.latency(), kWarmUp) << rate;
    }
}

// Two instances with different settings run in turn on blocks of 333 + (call × 97) mod 3000
// frames. Each must equal its own reference, which shows that nothing is shared between them.
TEST(Lv2Host, InterleavedInstancesEqualEachAlone) {
    const Stereo input = testSignal(50000);
    Instance plain;
    Instance full;
    setEveryStage(full);
    Stereo a{std::vector<float>(input.frames()), std::vector<float>(input.frames())};
    Stereo b = a;
    for (size_t at = 0, call = 0; at < input.frames(); ++call) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(333 + (call * 97) % 3000, input.frames() - at));
        plain.run(input, a, at, n);
        full.run(input, b, at, n);
        at += n;
    }
    EXPECT_TRUE(a == engineReference(input, DefaultSettingsRecord()));
    EXPECT_TRUE(b == engineReference(input, everyStageRecord()));
}

// Buffers change between runs, and half the runs are in place.
TEST(Lv2Host, PortsMovedMidStreamAndInPlaceBuffers) {
    const Stereo input = testSignal(40000);
    Instance instance;
    Stereo output{std::vector<float>(input.frames()), std::vector<float>(input.frames())};
    std::vector<float> left, right;
    for (size_t at = 0, call = 0; at < input.frames(); ++call) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(1000 + call * 13, input.frames() - at));
        left.assign(input.left.begin() + at, input.left.begin() + at + n);  // fresh buffers every call
        right.assign(input.right.begin() + at, input.right.begin() + at + n);
        // Even calls run in place on fresh copies and copy the result out; odd calls read fresh
        // copies and write straight into output.
        if (call % 2 == 0) {
            instance.run(left.data(), right.data(), left.data(), right.data(), n);
            std::copy(left.begin(), left.end(), output.left.begin() + at);
            std::copy(right.begin(), right.end(), output.right.begin() + at);
        } else {
            instance.run(left.data(), right.data(), &output.left[at], &output.right[at], n);
        }
        at += n;
    }
    EXPECT_TRUE(output == engineReference(input, DefaultSettingsRecord()));
}

// A run of zero frames after each toggle must be enough for the latency port to follow fft_eq,
// both on and off.
TEST(Lv2Host, LatencyFollowsTheEqualiserAfterRunOfZeroFrames) {
    Instance instance;
    const float none = 0.0f;
    float sink = 0.0f;
    for (float equaliser : {0.0f, 1.0f, 0.0f, 1.0f}) {
        instance.set("fft_eq", equaliser);
        instance.run(&none, &none, &sink, &sink, 0);
        EXPECT_EQ(instance.latency(), equaliser != 0 ? kEqualiserLatency : kWarmUp);
    }
}

// A written control value acts as its sanitised value: NaN the default,
// everything else clamped to the range.
TEST(Lv2Host, ControlsAreSanitised) {
    // Each case renders one instance given the raw value and one given the value it should act as.
    // rotation_on is set on both so the rotation control takes effect; a rotation of 400, for
    // example, must act as 360.
    const struct {
        const char* symbol;
        float written;
        float meant;
    } cases[] = {
        {"rotation", kNaN, 0},        {"rotation", kInf, 360},       {"rotation", -kInf, 0},
        {"rotation", 400, 360},       {"gain_l", 1e30f, 10},         {"gain_r", -5, 0.01f},
        {"limit_l", 40000, 32768},    {"bass", kNaN, 3.2f},          {"field_surround", 0, 1},
        {"room_size", -kInf, 0.01f},  {"soft", kInf, 3.5f},          {"fft_eq", kNaN, 0},
        {"hard_limiter", 7, 1},       {"enabled", -kInf, 0},
    };
    const Stereo input = testSignal(20000);
    for (const auto& c : cases) {
        Instance written;
        Instance meant;
        for (Instance* i : {&written, &meant}) i->set("rotation_on", 1);
        written.set(c.symbol, c.written);
        meant.set(c.symbol, c.meant);
        EXPECT_TRUE(written.render(input, {4096}) == meant.render(input, {4096})) << c.symbol << " " << c.written;
    }
}

// Every control at either end of its range keeps the output finite and in range.
TEST(Lv2Host, ControlsAtTheirLimitsGiveSoundOutput) {
    const Stereo input = testSignal(16000);
    const uint32_t count = lilv_plugin_get_num_ports(world().plugin());
    // Every control port from 4 on except the last; each end of each range is tried on a fresh
    // instance.
    for (uint32_t p = 4; p + 1 < count; ++p) {
        LilvNode* low = nullptr;
        LilvNode* high = nullptr;
        lilv_port_get_range(world().plugin(), lilv_plugin_get_port_by_index(world().plugin(), p), nullptr, &low,
                            &high);
        const std::string symbol =
            lilv_node_as_string(lilv_port_get_symbol(world().plugin(), lilv_plugin_get_port_by_index(world().plugin(), p)));
        for (LilvNode* end : {low, high}) {
            Instance instance;
            instance.set(symbol.c_str(), lilv_node_as_float(end));
            const Stereo out = instance.render(input, {4096});
            // Output must lie in [-1, 1), the span of dequantised 16-bit samples, whose top is
            // 32767/32768.
            for (size_t i = 0; i < out.frames(); ++i) {
                ASSERT_TRUE(out.left[i] >= -1.0f && out.left[i] < 1.0f) << symbol << " frame " << i;
                ASSERT_TRUE(out.right[i] >= -1.0f && out.right[i] < 1.0f) << symbol << " frame " << i;
            }
        }
        // Freed only after both ends have been used.
        lilv_node_free(low);
        lilv_node_free(high);
    }
}

// NaN, infinite and out-of-range samples act as their quantised values.
TEST(Lv2Host, WildInputSamplesActAsTheirQuantisedValues) {
    const struct {
        float wild;
        float meant;
    } cases[] = {{kNaN, 0.0f}, {kInf, 32767.0f / 32768}, {-kInf, -1.0f}, {2.0f, 32767.0f / 32768},
                 {-3.0f, -1.0f}, {1e30f, 32767.0f / 32768}};
    for (const auto& c : cases) {
        Stereo wild = testSignal(20000);
        Stereo meant = wild;
        // Every 37th frame gets the wild value on the left and in the next frame on the right (the
        // same frame at the very end). The paired signal gets the quantised meaning: NaN as 0,
        // +infinity or 2.0 as 32767/32768, and -infinity as -1.
        for (size_t i = 0; i < wild.frames(); i += 37) {
            wild.left[i] = wild.right[i + 1 < wild.frames() ? i + 1 : i] = c.wild;
            meant.left[i] = meant.right[i + 1 < meant.frames() ? i + 1 : i] = c.meant;
        }
        Instance a;
        Instance b;
        EXPECT_TRUE(a.render(wild, {576}) == b.render(meant, {576})) << c.wild;
    }
}

// Samples on the quantiser's edges (ties, ends, NaN, infinities, subnormals)
// give through the plug-in what the scalar rule gives through the engine.
TEST(Lv2Host, EdgeSamplesQuantiseAsTheScalarRule) {
    // Ties, half-steps, ends, NaN, infinities, subnormals and -0 around the quantiser's edges.
    const float edges[] = {0.5f / 32768,  -0.5f / 32768, 1.5f / 32768,  -1.5f / 32768, 2.5f / 32768,
                           -2.5f / 32768, 0.25f / 32768, 0.75f / 32768, 32766.5f / 32768, -32767.5f / 32768,
                           32767.5f / 32768, 1.0f, -1.0f, kNaN, kInf, -kInf, 1e-40f, -1e-40f, 3.0f, -0.0f};
    Stereo input = testSignal(20000);
    size_t k = 0;
    // Every third frame takes an edge value, with the right channel seven entries further through
    // the list.
    for (size_t i = 0; i < input.frames(); i += 3, ++k) {
        input.left[i] = edges[k % (sizeof edges / sizeof edges[0])];
        input.right[i] = edges[(k + 7) % (sizeof edges / sizeof edges[0])];
    }
    Instance instance;
    // Reverb is off both on the instance and in the reference record, so both sides run the same
    // chain.
    instance.set("reverb", 0);
    SettingsRecord record = DefaultSettingsRecord();
    record.enableFlags[kEnableDigitalReverb] = 0;
    EXPECT_TRUE(instance.render(input, {1000}) == engineReference(input, record));
}

// Nothing in run allocates: control changes (the equaliser's reset and
// design included), power switches, blocks of every size.
TEST(Lv2Host, RunAllocatesNothing) {
    const Stereo input = testSignal(60000);
    Stereo output = input;
    // disarm returns the allocations counted since arm; instantiation must show some, which proves
    // the hook sees the plug-in.
    alloc_hook::arm(0);
    Instance instance;
    const long atInstantiate = alloc_hook::disarm();
    EXPECT_GT(atInstantiate, 0) << "the hook must see the plug-in's allocations";
    alloc_hook::arm(0);
    size_t at = 0;
    // Block sizes include 0, 1 and 10000 and sum to 27883, which fits within the 60000-frame
    // signal.
    const uint32_t blocks[] = {0, 1, 4096, 10000, 17, 576, 5000, 8192, 1};
    for (int step = 0; step < 9; ++step) {
        // fft_eq turns on at steps 1, 4 and 7 and power goes off at steps 2 and 6, while rotation
        // and room_size change every step, all inside the armed window.
        instance.set("fft_eq", step % 3 == 1 ? 1.0f : 0.0f);
        instance.set("enabled", step % 4 == 2 ? 0.0f : 1.0f);
        instance.set("rotation", 10.0f * step);
        instance.set("room_size", 0.1f * (step + 1));
        instance.run(input, output, at, blocks[step]);
        at += blocks[step];
    }
    EXPECT_EQ(alloc_hook::disarm(), 0);
}

// Power off passes the input on at the reported latency; power on again
// takes up the chain's output as if it had never been off.
TEST(Lv2Host, PowerOffPassesTheInputOnDelayed) {
    // Blocks of 1000, with power off for frames 20000 to 39999; a steady instance with the same
    // fft_eq supplies the powered output.
    const Stereo input = testSignal(60000);
    for (float equaliser : {0.0f, 1.0f}) {
        Instance switched;
        Instance steady;
        for (Instance* i : {&switched, &steady}) i->set("fft_eq", equaliser);
        const Stereo reference = steady.render(input, {1000});
        Stereo output{std::vector<float>(input.frames()), std::vector<float>(input.frames())};
        for (size_t at = 0; at < input.frames(); at += 1000) {
            switched.set("enabled", at >= 20000 && at < 40000 ? 0.0f : 1.0f);
            switched.run(input, output, at, 1000);
        }
        // fft_eq never changes here, so the latency read at the end holds for the whole run.
        const size_t latency = static_cast<size_t>(switched.latency());
        for (size_t i = 0; i < input.frames(); ++i) {
            const bool bypassed = i >= 20000 && i < 40000;
            // While off, frame i must be exactly input frame i − latency; the bypass starts at
            // 20000 and latency is at most 12541, so the index never goes negative.
            const float wantLeft = bypassed ? input.left[i - latency] : reference.left[i];
            const float wantRight = bypassed ? input.right[i - latency] : reference.right[i];
            ASSERT_EQ(output.left[i], wantLeft) << "equaliser " << equaliser << " frame " << i;
            ASSERT_EQ(output.right[i], wantRight) << "equaliser " << equaliser << " frame " << i;
        }
    }
}

// While bypassed, the delay line changes length as the chain does when the
// equaliser is switched: silence inserted when the latency grows, the newest
// frames dropped when it shrinks.
TEST(Lv2Host, BypassFollowsTheLatencyAsTheChainDoes) {
    // Power stays off while fft_eq is on for frames 10000 to 49999.
    const Stereo input = testSignal(80000);
    Instance instance;
    instance.set("enabled", 0);
    Stereo output{std::vector<float>(input.frames()), std::vector<float>(input.frames())};
    constexpr size_t kOn = 10000;
    constexpr size_t kOff = 50000;
    for (size_t at = 0; at < input.frames(); at += 1000) {
        instance.set("fft_eq", at >= kOn && at < kOff ? 1.0f : 0.0f);
        instance.run(input, output, at, 1000);
    }
    for (size_t i = 0; i < input.frames(); ++i) {
        long source;  // the input frame expected, or -1 for silence
        // Traced: frames 10255 to 22540 are silence while the delay grows by 12286, and frame
        // 22541 carries input 10000. At 50255 the delay shrinks back, so output jumps from input
        // 37713 to input 50000, and inputs 37714 to 49999 are dropped.
        if (i < kOn + kWarmUp)
            source = static_cast<long>(i) - kWarmUp;
        else if (i < kOn + kEqualiserLatency)
            source = -1;
        else if (i < kOff + kWarmUp)
            source = static_cast<long>(i) - kEqualiserLatency;
        else
            source = static_cast<long>(i) - kWarmUp;
        const float want = source < 0 ? 0.0f : input.left[static_cast<size_t>(source)];
        ASSERT_EQ(output.left[i], want) << "frame " << i;
    }
}

// The equaliser switched on again starts from silence, not from what it
// held when it was switched off.
TEST(Lv2Host, EqualiserSwitchedOnAgainHoldsNothingStale) {
    // Music first fills the equaliser, then silence follows in a separate buffer, so that leftover
    // music could only come from stale equaliser state.
    const Stereo music = testSignal(40000);
    const Stereo silence{std::vector<float>(60000, 0.0f), std::vector<float>(60000, 0.0f)};
    Instance instance;
    instance.set("reverb", 0);  // no tail to wait for
    Stereo sink = music;
    instance.set("fft_eq", 1);
    instance.run(music, sink, 0, 30000);  // the equaliser full of music
    instance.set("fft_eq", 0);
    instance.run(music, sink, 30000, 10000);
    Stereo quiet = silence;
    instance.run(silence, quiet, 0, 5000);  // the limiter's look-ahead emptied
    instance.set("fft_eq", 1);
    instance.run(silence, quiet, 5000, 55000);
    // From frame 5000 on, every sample must be exactly 0; stale equaliser content would show as
    // non-zero output.
    for (size_t i = 5000; i < quiet.frames(); ++i) ASSERT_EQ(quiet.left[i], 0.0f) << "frame " << i;
}

}  // namespace
