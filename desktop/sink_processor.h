// The audio-thread side of the desktop sink: planar float stereo through the
// chain (the plug-ins' float adapter, so the sink sounds exactly as the LV2
// plug-in does), with Power off passing the input on time-aligned.
//
// Threads. Process runs on PipeWire's processing thread and allocates,
// locks, logs and waits for nothing. Everything else runs on the app's main
// thread: controls go to the running engine through its wait-free hand-off
// (EnginePost), Power through an atomic flag, and a rate change builds a new
// chain here and hands it over through an atomic pointer; the audio thread
// takes the newest one at the start of a block, and chains older than the one
// it took are freed later, here.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "plugins/float_adapter.h"

class SinkProcessor {
public:
    // The rates the chain is run at; others pass through unchanged.
    static constexpr int32_t kMinRate = 8000;
    static constexpr int32_t kMaxRate = 384000;
    static bool RateSupported(int32_t rate) { return rate >= kMinRate && rate <= kMaxRate; }

    SinkProcessor();
    ~SinkProcessor();
    SinkProcessor(const SinkProcessor&) = delete;
    SinkProcessor& operator=(const SinkProcessor&) = delete;

    // --- Main thread. ---
    // A chain for `rate` holding `record`, handed to the audio thread. False
    // (and pass-through from the next block) when the rate is not supported
    // or memory runs out.
    bool Start(int32_t rate, const SettingsRecord& record);
    // The rate the newest chain runs at, 0 when passing through.
    int32_t rate() const { return rate_; }
    void Post(Control control, float value);
    void PostRecord(const SettingsRecord& record);
    void SetPowerOn(bool on) { powerOn_.store(on, std::memory_order_relaxed); }
    // Frees the chains the audio thread has left behind. True when some are
    // still waiting to be left.
    bool CollectRetired();
    // The newest chain's latency in frames with the FFT equaliser on or off
    // (0 when passing through): what PipeWire is told and --status shows.
    int32_t LatencyFor(bool fftEqOn) const { return newest_ == nullptr ? 0 : fftEqOn ? latencyOn_ : latencyOff_; }
    // The output's peaks since the last call, on the 16-bit scale.
    void TakePeaks(int32_t* left, int32_t* right);

    // --- Audio thread. ---
    void Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, uint32_t frames);

private:
    struct Chain {
        FloatAdapter* adapter;
        uint64_t generation;
        float powerPort;  // the adapter's Power On port, written by the audio thread
    };

    // Main thread.
    std::vector<Chain*> chains_;  // every chain made and not yet freed, oldest first
    uint64_t nextGeneration_ = 1;
    int32_t rate_ = 0;
    Chain* newest_ = nullptr;  // null: pass-through
    int32_t latencyOff_ = 0;
    int32_t latencyOn_ = 0;

    // Shared.
    std::atomic<Chain*> handOver_{nullptr};
    std::atomic<uint64_t> activeGeneration_{0};
    std::atomic<bool> passThrough_{true};
    std::atomic<bool> powerOn_{true};
    std::atomic<int32_t> peakLeft_{0};
    std::atomic<int32_t> peakRight_{0};

    // Audio thread.
    Chain* current_ = nullptr;
};
