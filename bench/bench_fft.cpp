// The real FFT against FFTW's single-precision real transform, the FFT
// equaliser's processing, and one redesign of it.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_signal.h"
#include "numerics/wide_loops.h"
#include "fft/fft_convolver.h"
#include "fft/real_fft.h"
#include "engine/context.h"
#include "tests/support/player_chain.h"
#include "engine/engine.h"
#include "player/lifecycle.h"
#include "platform/platform_stand_in.h"

namespace {

constexpr int32_t kLength = 16384;

std::vector<float> randomData(int32_t n) {
    std::vector<float> data(static_cast<size_t>(n));
    uint32_t state = 1;
    for (float& x : data) {
        nextNoise(state);
        x = static_cast<float>(static_cast<int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
    }
    return data;
}

void BM_RealFftForwardInverse(benchmark::State& state) {
    // On 64-byte aligned data, like the equaliser's buffers.
    const std::vector<float> source = randomData(kLength);
    std::vector<float> storage(kLength + 16);
    float* data = storage.data();
    while (reinterpret_cast<uintptr_t>(data) % 64 != 0) ++data;
    std::copy(source.begin(), source.end(), data);
    RealFftReserve(kLength);
    const float scale = 2.0f / kLength;
    for (auto _ : state) {
        RealFft(kLength, 1, data);
        RealFft(kLength, -1, data);
        // Keep the data from growing without bound between iterations.
        for (int32_t i = 0; i < kLength; ++i) data[i] *= scale;
        benchmark::ClobberMemory();
    }
    state.SetLabel("n = 16384, forward + inverse (+ rescale)");
}
BENCHMARK(BM_RealFftForwardInverse);

// The same on the SSE2 passes only, as the 32-bit build runs it.
void BM_RealFftForwardInverseSse2(benchmark::State& state) {
    setWideLoops(false);
    BM_RealFftForwardInverse(state);
    setWideLoops(true);
}
BENCHMARK(BM_RealFftForwardInverseSse2);

// The equaliser's engine on 4096-frame stereo pieces in the 16-bit scale, as
// the unit runs it (argument 0: SSE2 only, 1: wide paths where available).
void BM_FftConvolverPiece(benchmark::State& state) {
    setWideLoops(state.range(0) != 0);
    FftConvolver* engine = FftConvolverCreate();
    const float gains[kConvolverBandCount] = {1.5f, 1.5f, 0.42f, 1, 1, 1, 1, 0.96f, 0.94f, 0.86f, 0.7f};
    FftConvolverDesign(engine, gains, gains, 44100.0f);
    const int32_t frames = 4096;
    std::vector<float> source = randomData(2 * frames);
    for (float& x : source) x *= 20000.0f;
    std::vector<float> work = source;
    for (auto _ : state) {
        state.PauseTiming();
        work = source;
        state.ResumeTiming();
        FftConvolverProcessScaled(engine, 2, work.data(), frames, 3.0517578125e-05f, 32768.0f);
        benchmark::ClobberMemory();
    }
    FftConvolverDestroy(engine);
    setWideLoops(true);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FftConvolverPiece)->Arg(0)->Arg(1);

void BM_FftwfForwardInverse(benchmark::State& state) {
    float* real = fftwf_alloc_real(kLength);
    fftwf_complex* spectrum = fftwf_alloc_complex(kLength / 2 + 1);
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(kLength, real, spectrum, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(kLength, spectrum, real, FFTW_MEASURE);
    std::vector<float> data = randomData(kLength);
    std::copy(data.begin(), data.end(), real);
    const float scale = 1.0f / kLength;
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        for (int32_t i = 0; i < kLength; ++i) real[i] *= scale;
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(spectrum);
    fftwf_free(real);
    state.SetLabel("fftwf r2c + c2r, FFTW_MEASURE (+ rescale)");
}
BENCHMARK(BM_FftwfForwardInverse);

// One update of the FFT equaliser: its gains and the design of both channels.
void BM_FftEqualiserUpdate(benchmark::State& state) {
    static std::string library = [] {
        char pattern[] = "/tmp/brimwell-bench-XXXXXX";
        return std::string(mkdtemp(pattern)) + "/dsp_brimwell.so";
    }();
    platform::overrideModulePath(library.c_str());
    winampDSPModule* module = winampDSPGetHeader2()->getModule(0);
    module->Init(module);
    DspArray& c = playerChain();
    for (auto _ : state) benchmark::DoNotOptimize(c.ports[kFftEqualiser]->update(&c.fftEqualiser));
    module->Quit(module);
    state.SetLabel("reset + design of both channels");
}
BENCHMARK(BM_FftEqualiserUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
