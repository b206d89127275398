// The LV2 plug-in's run against the player's sample entry, per second of
// audio in 576-frame blocks, on the same signal with the same settings.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "numerics/sample_quantiser.h"
#include "plugins/ports.h"
#include "player/lifecycle.h"
#include "bench/started_player.h"
#include "../tests/support/test_signal.h"

namespace {

// One second of audio at this rate is the work each iteration does in both benchmarks.
constexpr int32_t kRate = 44100;
// 44100 is not a multiple of 576: 76 blocks cover 43776 frames, so the last 324 frames of the
// signal are never played, and the item counts use 76 × 576 to match.
constexpr int32_t kBlock = 576;

// false returns the defaults unchanged; true turns on the first four enable words, gives the FFT
// equaliser its own enable value, and sets a 30-degree angle and both limits to 12000. Both
// entries use the same record, so they are compared on the same settings.
SettingsRecord settingsFor(bool everyStage) {
    SettingsRecord r = DefaultSettingsRecord();
    if (everyStage) {
        for (int w = 0; w < 4; ++w) r.enableFlags[w] = 1;
        r.enableFlags[kEnableFftEqualiser] = kFftEqualiserEnableValue;
        r.angleDegrees = 30.0f;
        r.limitLeft = r.limitRight = 12000.0f;
    }
    return r;
}

// One second of the test signal, 16-bit and as float on the same values.
const std::vector<int16_t>& shortSignal() {
    // The signal is made once, on first use, and shared by every iteration of both benchmarks. It
    // is interleaved stereo, hence the 2 × frame indexing.
    static const std::vector<int16_t> signal = makeTestSignal(kRate);
    return signal;
}

void BM_PlayerEntry(benchmark::State& state) {
    Started started;
    winampDSPModule* module = started.module;
    const SettingsRecord record = settingsFor(state.range(0) != 0);
    {
        // The lock covers only the apply step. The designs are finished after it and before timing
        // starts, so design work does not land in the first timed iterations.
        ChainLock lock(contextGuard());
        EngineApplySettings(dspContext->engine, kReadOk, record);
    }
    EngineFinishDesigns(dspContext->engine);
    std::vector<int16_t> block(2 * kBlock);
    for (auto _ : state) {
        for (int32_t at = 0; at + kBlock <= kRate; at += kBlock) {
            // Each block is copied fresh from the signal because the entry is given the buffer
            // itself, so every pass starts from the same input.
            std::copy(shortSignal().begin() + 2 * at, shortSignal().begin() + 2 * (at + kBlock), block.begin());
            benchmark::DoNotOptimize(module->ModifySamples(module, block.data(), kBlock, 16, 2, kRate));
        }
    }
    state.SetItemsProcessed(state.iterations() * (kRate / kBlock) * kBlock);
    state.SetLabel(state.range(0) != 0 ? "every stage" : "defaults");
}

void BM_Lv2Run(benchmark::State& state) {
    // The plug-in library is loaded straight from its bundle path; descriptor 0 is then
    // instantiated at kRate with an empty bundle path and no features.
    void* library = dlopen(BRIMWELL_LV2_BUNDLE "/brimwell.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return state.SkipWithError("cannot load the LV2 plug-in");
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry(0);
    LV2_Handle handle = descriptor->instantiate(descriptor, kRate, "", nullptr);
    const SettingsRecord record = settingsFor(state.range(0) != 0);
    // Every control and toggle at its value in the record, from the port table.
    float controls[kPortCount] = {};
    for (uint32_t p = 0; p < kPortCount; ++p) {
        const PortKind kind = kPorts[p].kind;
        // Ports that are not control, toggle or latency keep their zero slot and are not connected
        // here. A latency port is connected to a slot left at zero and is not filled from the
        // record.
        if (kind != PortKind::control && kind != PortKind::toggle && kind != PortKind::latency) continue;
        if (kind != PortKind::latency) controls[p] = PortValueIn(kPorts[p], record);
        descriptor->connect_port(handle, p, &controls[p]);
    }
    std::vector<float> left(kRate), right(kRate), outLeft(kBlock), outRight(kBlock);
    for (int32_t i = 0; i < kRate; ++i) {
        left[i] = DequantiseSample(shortSignal()[2 * i]);
        right[i] = DequantiseSample(shortSignal()[2 * i + 1]);
    }
    // Ports 2 and 3 get one block of output each, reused on every run. Ports 0 and 1 are pointed
    // at each block's slice of the whole-second input, so no copy is timed here, unlike the player
    // entry.
    descriptor->connect_port(handle, 2, outLeft.data());
    descriptor->connect_port(handle, 3, outRight.data());
    // The handle is activated once, before the first run, and cleaned up only after all
    // iterations.
    descriptor->activate(handle);
    for (auto _ : state) {
        for (int32_t at = 0; at + kBlock <= kRate; at += kBlock) {
            descriptor->connect_port(handle, 0, &left[at]);
            descriptor->connect_port(handle, 1, &right[at]);
            descriptor->run(handle, kBlock);
        }
        benchmark::DoNotOptimize(outLeft.data());
    }
    descriptor->cleanup(handle);
    dlclose(library);
    state.SetItemsProcessed(state.iterations() * (kRate / kBlock) * kBlock);
    state.SetLabel(state.range(0) != 0 ? "every stage" : "defaults");
}

BENCHMARK(BM_PlayerEntry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lv2Run)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
