#include "desktop/sink_processor.h"

#include <cmath>
#include <cstring>

namespace {

// The larger magnitude of a channel's block on the 16-bit scale.
int32_t PeakOf(const float* samples, uint32_t frames) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) peak = magnitude;  // NaN never wins
    }
    const double scaled = static_cast<double>(peak) * 32768.0;
    return scaled >= 32768.0 ? 32768 : static_cast<int32_t>(scaled);
}

// Raises a shared peak; a clash with the reader's reset loses one block's peak.
void RaisePeak(std::atomic<int32_t>& shared, int32_t peak) {
    int32_t seen = shared.load(std::memory_order_relaxed);
    if (peak > seen) shared.compare_exchange_strong(seen, peak, std::memory_order_relaxed);
}

// Runs silence through a new chain before the audio thread gets it, so that
// its first blocks there find every buffer's pages mapped and warm. Silence
// leaves the chain as it found it but for the time that passed.
void WarmUp(FloatAdapter& adapter) {
    static float silence[FloatAdapter::kChunkFrames];
    static float sink[FloatAdapter::kChunkFrames];
    adapter.ConnectPort(kPortInLeft, silence);
    adapter.ConnectPort(kPortInRight, silence);
    adapter.ConnectPort(kPortOutLeft, sink);
    adapter.ConnectPort(kPortOutRight, sink);
    for (int i = 0; i < 8; ++i) adapter.Run(FloatAdapter::kChunkFrames);
}

}  // namespace

SinkProcessor::SinkProcessor() = default;

SinkProcessor::~SinkProcessor() {
    // The audio thread has stopped by now: every chain can go.
    for (Chain* chain : chains_) {
        delete chain->adapter;
        delete chain;
    }
}

bool SinkProcessor::Start(int32_t rate, const SettingsRecord& record) {
    FloatAdapter* adapter = RateSupported(rate) ? FloatAdapter::Create(rate) : nullptr;
    Chain* chain = adapter != nullptr ? new Chain{adapter, nextGeneration_++, 1.0f} : nullptr;
    if (chain == nullptr) {
        delete adapter;
        newest_ = nullptr;
        rate_ = 0;
        passThrough_.store(true, std::memory_order_release);
        return false;
    }
    // Not yet seen by the audio thread: the record goes in directly (the
    // engine keeps the equaliser designed for its rate).
    Engine* engine = adapter->engine();
    latencyOff_ = EngineLookAheadFrames();
    latencyOn_ = EngineMaxDelayFrames();
    EngineApplySettings(engine, kReadOk, record);
    EngineFinishDesigns(engine);
    WarmUp(*adapter);
    adapter->ConnectPort(kPortEnabled, &chain->powerPort);
    adapter->ConnectPort(kPortLatency, nullptr);
    chains_.push_back(chain);
    newest_ = chain;
    rate_ = rate;
    Chain* unseen = handOver_.exchange(chain, std::memory_order_acq_rel);
    if (unseen != nullptr) {
        // Handed over but never taken: the audio thread will not see it now.
        for (size_t i = 0; i < chains_.size(); ++i)
            if (chains_[i] == unseen) chains_.erase(chains_.begin() + static_cast<std::ptrdiff_t>(i));
        delete unseen->adapter;
        delete unseen;
    }
    passThrough_.store(false, std::memory_order_release);
    return true;
}

void SinkProcessor::Post(Control control, float value) {
    if (newest_ != nullptr) EnginePost(newest_->adapter->engine(), control, value);
}

void SinkProcessor::PostRecord(const SettingsRecord& record) {
    if (newest_ != nullptr) EnginePostSettings(newest_->adapter->engine(), record);
}

bool SinkProcessor::CollectRetired() {
    const uint64_t active = activeGeneration_.load(std::memory_order_acquire);
    for (size_t i = 0; i < chains_.size();) {
        // The audio thread only ever moves on to newer chains.
        if (chains_[i]->generation < active) {
            delete chains_[i]->adapter;
            delete chains_[i];
            chains_.erase(chains_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return chains_.size() > 1;
}

void SinkProcessor::TakePeaks(int32_t* left, int32_t* right) {
    *left = peakLeft_.exchange(0, std::memory_order_relaxed);
    *right = peakRight_.exchange(0, std::memory_order_relaxed);
}

void SinkProcessor::Process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                            uint32_t frames) {
    if (Chain* next = handOver_.exchange(nullptr, std::memory_order_acq_rel)) {
        current_ = next;
        activeGeneration_.store(next->generation, std::memory_order_release);
    }
    if (current_ == nullptr || passThrough_.load(std::memory_order_acquire)) {
        if (outLeft != inLeft) std::memmove(outLeft, inLeft, frames * sizeof(float));
        if (outRight != inRight) std::memmove(outRight, inRight, frames * sizeof(float));
    } else {
        FloatAdapter& adapter = *current_->adapter;
        current_->powerPort = powerOn_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
        adapter.ConnectPort(kPortInLeft, const_cast<float*>(inLeft));
        adapter.ConnectPort(kPortInRight, const_cast<float*>(inRight));
        adapter.ConnectPort(kPortOutLeft, outLeft);
        adapter.ConnectPort(kPortOutRight, outRight);
        adapter.Run(frames);
        }
    RaisePeak(peakLeft_, PeakOf(outLeft, frames));
    RaisePeak(peakRight_, PeakOf(outRight, frames));
}
