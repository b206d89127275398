/*
 * Runs the 16-bit engine as a float stereo processor. Run applies the control ports and then
 * splits the block into chunks of at most kChunkFrames. For each chunk, the quantised input goes
 * through the engine into wet_, while the float input goes into dry_. The output is taken from one
 * of those rings according to powerOn_, and the other ring is discarded by the same count so the
 * two stay aligned. Start builds an engine and primes both rings. Activate calls it again only
 * once audio has been processed.
 */
#include "plugins/float_adapter.h"

#include <cstring>
#include <new>

#include "numerics/numeric.h"
#include "numerics/sample_quantiser.h"
#include "plugins/stereo_samples.h"

// The samples are value-initialised, so a new ring reads as silence. On failure the capacity is
// zero, so later appends and consumes move no frames.
template <typename Sample>
bool FrameRing<Sample>::allocate(int32_t capacityFrames) {
    data_ = new (std::nothrow) Sample[2 * static_cast<size_t>(capacityFrames)]();
    capacity_ = data_ != nullptr ? capacityFrames : 0;
    clear();
    return data_ != nullptr;
}

template <typename Sample>
void FrameRing<Sample>::release() {
    // Leaves an empty ring of capacity zero; delete[] of null does nothing, so releasing twice is
    // harmless.
    delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    clear();
}

template class FrameRing<int16_t>;
template class FrameRing<float>;

FloatAdapter* FloatAdapter::Create(double sampleRate) {
    // The negated test also rejects NaN. Below 2147483647.5, adding 0.5 and truncating still fits
    // int32_t; for example, 44099.6 becomes 44100.
    if (!(sampleRate >= 0.5 && sampleRate < 2147483647.5)) return nullptr;
    FloatAdapter* adapter = new (std::nothrow) FloatAdapter();
    if (adapter == nullptr) return nullptr;
    adapter->sampleRate_ = truncToInt32(sampleRate + 0.5, 1);
    adapter->chunk_ = new (std::nothrow) int16_t[2 * kChunkFrames];
    // Each ring holds its primed depth plus one chunk. Start comes last because it pushes that
    // silence into both rings.
    const bool ready = adapter->chunk_ != nullptr && adapter->wet_.allocate(EngineLookAheadFrames() + kChunkFrames) &&
                       adapter->dry_.allocate(EngineMaxDelayFrames() + kChunkFrames) &&
                       adapter->Start(DefaultSettingsRecord());
    if (!ready) {
        delete adapter;
        return nullptr;
    }
    // Start built the engine from the default record, so defaults count as applied, and the first
    // ApplyControls sets only ports that differ from them.
    for (uint32_t p = 0; p < kPortCount; ++p) adapter->appliedBits_[p] = floatBits(PortDefault(kPorts[p]));
    return adapter;
}

FloatAdapter::~FloatAdapter() {
    EngineDestroy(engine_);
    delete[] chunk_;
    wet_.release();
    dry_.release();
}

bool FloatAdapter::Start(const SettingsRecord& record) {
    // The FFT equaliser is designed for the instance's rate from the start.
    EngineStartReport report{0, 0};
    // The new engine is complete before it replaces the old one, so a failure leaves the running
    // engine and both rings as they were.
    Engine* engine = EngineCreate(sampleRate_, kReadOk, record, &report);
    if (engine == nullptr || report.missingPorts > 0 || report.failedUnits > 0) {
        EngineDestroy(engine);
        return false;
    }
    EngineDestroy(engine_);
    engine_ = engine;
    latency_ = EngineDelayFrames(engine_);
    wet_.clear();
    // wet_ gets the look-ahead frames the engine withholds, and dry_ gets latency_ frames. That
    // makes both rings yield the input delayed by the same amount.
    wet_.pushSilence(EngineLookAheadFrames());
    dry_.clear();
    dry_.pushSilence(latency_);
    fresh_ = true;
    return true;
}

void FloatAdapter::Activate() {
    // With nothing processed since the last Start, a rebuild would change nothing, so an activate
    // right after Create keeps that engine.
    if (fresh_) return;
    SettingsRecord record = EngineGatherSettings(engine_);
    Start(record);  // on failure the old chain, history and all, carries on
}

void FloatAdapter::ApplyControls() {
    for (uint32_t p = 0; p < kPortCount; ++p) {
        const PortInfo& port = kPorts[p];
        if (port.kind != PortKind::control && port.kind != PortKind::toggle) continue;
        const float value = SanitiseControlValue(*port.control, ports_[p] != nullptr ? *ports_[p] : PortDefault(port));
        const uint32_t bits = floatBits(value);
        // Unchanged bits mean no call. The enabled control stays here rather than in the engine,
        // so the engine keeps running while dry_ feeds the output.
        if (bits == appliedBits_[p]) continue;
        appliedBits_[p] = bits;
        if (port.control->id == Control::enabled)
            powerOn_ = value > 0.0f;
        else
            EngineSet(engine_, port.control->id, value);
    }
    // A control change can alter the engine's delay. For example, a rise of 1024 frames pushes
    // 1024 silent frames onto dry_, and a fall drops as many of its newest.
    const int32_t latency = EngineDelayFrames(engine_);
    if (latency > latency_) dry_.pushSilence(latency - latency_);
    if (latency < latency_) dry_.dropNewest(latency_ - latency);
    latency_ = latency;
}

void FloatAdapter::ProcessChunk(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                int32_t frames) {
    // Every input frame is read before any output frame is written, so the
    // buffers may be the same.
    QuantiseStereo(inLeft, inRight, chunk_, frames);
    dry_.append(frames, [&](float* run, int32_t count, int32_t done) {
        for (int32_t i = 0; i < count; ++i) {
            run[2 * i] = inLeft[done + i];
            run[2 * i + 1] = inRight[done + i];
        }
    });
    const int32_t produced = EngineProcess(engine_, chunk_, frames, sampleRate_);
    wet_.append(produced, [&](int16_t* run, int32_t count, int32_t done) {
        std::memcpy(run, chunk_ + 2 * done, 4 * static_cast<size_t>(count));
    });
    int32_t given;
    // Both rings advance by the same count whichever one feeds the output, so a later switch of
    // powerOn_ finds them at matching positions.
    if (powerOn_) {
        given = wet_.consume(frames, [&](const int16_t* run, int32_t count, int32_t done) {
            DequantiseStereo(run, outLeft + done, outRight + done, count);
        });
        dry_.discard(frames);
    } else {
        given = dry_.consume(frames, [&](const float* run, int32_t count, int32_t done) {
            for (int32_t i = 0; i < count; ++i) {
                outLeft[done + i] = run[2 * i];
                outRight[done + i] = run[2 * i + 1];
            }
        });
        wet_.discard(frames);
    }
    // The rings hold enough by construction; silence, should they not.
    for (int32_t i = given; i < frames; ++i) outLeft[i] = outRight[i] = 0.0f;
}

void FloatAdapter::Run(uint32_t frames) {
    ApplyControls();
    if (ports_[kPortLatency] != nullptr) *ports_[kPortLatency] = static_cast<float>(latency_);
    const float* inLeft = ports_[kPortInLeft];
    const float* inRight = ports_[kPortInRight];
    float* outLeft = ports_[kPortOutLeft];
    float* outRight = ports_[kPortOutRight];
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr) return;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t left = frames - done;
        const int32_t n = left < static_cast<uint32_t>(kChunkFrames) ? static_cast<int32_t>(left) : kChunkFrames;
        ProcessChunk(inLeft + done, inRight + done, outLeft + done, outRight + done, n);
        done += static_cast<uint32_t>(n);
    }
    if (frames > 0) fresh_ = false;
}
