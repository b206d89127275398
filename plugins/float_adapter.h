// The chain as a float plug-in, for any host API with ports: stereo float in
// and out, control ports from plugins/ports.h, a fixed latency reported on
// its own port. The LV2 and LADSPA entries are thin wrappers around it.
//
// run() reads the controls once at its start, sets those whose bits changed
// on the engine (on the audio thread itself, so without a lock), processes any number of frames in chunks,
// allocates nothing and does no I/O. The chain is 16-bit: the input is
// quantised by QuantiseSample and the output is the chain's samples / 32768.
//
// The output lags the input by the latency, EngineDelayFrames of the engine:
// the limiter swallows its first 255 frames, so its output is preceded by as
// many frames of silence; the FFT equaliser's delay is inside the chain's
// output. While Power On is off the input passes on through a delay line of
// the same length, and the chain keeps running on the input, so switching
// either way is seamless. When the latency grows (fft_eq on) the delay line
// gets silence at its newest end and when it shrinks it drops its newest
// frames, exactly as the chain itself does when its equaliser is switched.
#pragma once
#include <cstdint>

#include "engine/engine.h"
#include "plugins/ports.h"

// Stereo frames in a fixed ring, interleaved; sized once. Frames go in and
// out in bulk, through at most two contiguous runs each way.
template <typename Sample>
class FrameRing {
public:
    bool allocate(int32_t capacityFrames);
    void release();
    void clear() { start_ = size_ = 0; }
    int32_t size() const { return size_; }
    // Appends `frames` frames (never beyond the capacity, which every ring
    // is sized for): `fill(run, count, done)` writes `count` interleaved
    // frames at `run`, the frames from `done` on.
    template <typename Fill>
    void append(int32_t frames, Fill&& fill);
    void pushSilence(int32_t frames) {
        append(frames, [](Sample* run, int32_t count, int32_t) {
            for (int32_t i = 0; i < 2 * count; ++i) run[i] = Sample(0);
        });
    }
    void dropNewest(int32_t frames) { size_ = frames < size_ ? size_ - frames : 0; }
    // Removes the oldest `frames` frames (at most all there are), handing
    // them to `take(run, count, done)`; returns how many there were.
    template <typename Take>
    int32_t consume(int32_t frames, Take&& take);
    void discard(int32_t frames) {
        consume(frames, [](const Sample*, int32_t, int32_t) {});
    }

private:
    Sample* data_ = nullptr;
    int32_t capacity_ = 0;
    int32_t start_ = 0;
    int32_t size_ = 0;
};

template <typename Sample>
template <typename Fill>
void FrameRing<Sample>::append(int32_t frames, Fill&& fill) {
    if (frames > capacity_ - size_) frames = capacity_ - size_;
    int32_t end = start_ + size_;
    if (end >= capacity_) end -= capacity_;
    for (int32_t done = 0; done < frames;) {
        const int32_t count = frames - done < capacity_ - end ? frames - done : capacity_ - end;
        fill(data_ + 2 * end, count, done);
        done += count;
        end += count;
        if (end == capacity_) end = 0;
    }
    size_ += frames;
}

template <typename Sample>
template <typename Take>
int32_t FrameRing<Sample>::consume(int32_t frames, Take&& take) {
    if (frames > size_) frames = size_;
    for (int32_t done = 0; done < frames;) {
        const int32_t count = frames - done < capacity_ - start_ ? frames - done : capacity_ - start_;
        take(data_ + 2 * start_, count, done);
        done += count;
        start_ += count;
        if (start_ == capacity_) start_ = 0;
    }
    size_ -= frames;
    return frames;
}

class FloatAdapter {
public:
    // Frames handed to the engine at a time.
    static constexpr int32_t kChunkFrames = 4096;

    // Null when the rate is not a positive number of frames per second that
    // fits 32 bits, or when memory runs out.
    static FloatAdapter* Create(double sampleRate);
    ~FloatAdapter();
    FloatAdapter(const FloatAdapter&) = delete;
    FloatAdapter& operator=(const FloatAdapter&) = delete;

    void ConnectPort(uint32_t port, float* data) {
        if (port < kPortCount) ports_[port] = data;
    }
    // Forgets the audio history: a fresh chain with the current settings.
    // Allocates; not for the audio thread.
    void Activate();
    void Run(uint32_t frames);

    int32_t Latency() const { return latency_; }
    Engine* engine() { return engine_; }

private:
    FloatAdapter() = default;
    bool Start(const SettingsRecord& record);
    void ApplyControls();
    void ProcessChunk(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t frames);

    Engine* engine_ = nullptr;
    int32_t sampleRate_ = 0;
    float* ports_[kPortCount] = {};
    uint32_t appliedBits_[kPortCount] = {};  // the sanitised values in force
    bool powerOn_ = true;
    bool fresh_ = true;  // nothing processed since the chain was made
    int32_t latency_ = 0;
    int16_t* chunk_ = nullptr;
    FrameRing<int16_t> wet_;   // the chain's output, behind the limiter's swallowed frames
    FrameRing<float> dry_;     // the input, `latency_` frames deep between runs
};
