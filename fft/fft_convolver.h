// A two-channel linear-phase FIR equaliser. From eleven band gains per
// channel and a sample rate it designs an 8191-tap response by the Kaiser
// window method (96 dB), keeps it as a 16384-point spectrum, and filters
// interleaved frames by FFT overlap-add in blocks of 8191 frames. Every frame
// comes back 12286 frames later: 8191 frames of block buffering plus the
// 4095 frames of the centred response. Samples are in full scale 1.0.
//
// Threads: processing (one thread) may run at the same time as design
// requests and designs (any other threads). A design computes into the bank
// that processing is not using and publishes it in one atomic step;
// processing switches banks only at the start of a call. Designs run one at
// a time, the latest request last; a request never waits for a design. A
// reset acts at once and must not overlap processing (the processing thread
// calls it, or no one processes). While an engine exists it holds the FFT
// tables (RealFftHold), so its transforms never build them or take a lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

constexpr int32_t kConvolverBlockLength = 8191;  // L: frames per block, taps per response
constexpr int32_t kConvolverFftLength = 16384;   // N
constexpr int32_t kConvolverCentreTap = 4095;
constexpr int32_t kConvolverDelay = kConvolverBlockLength + kConvolverCentreTap;  // 12286
constexpr int32_t kConvolverBandCount = 11;
constexpr float kDesignAttenuation = 96.0f;  // dB

// One band of the ordered list a design walks.
struct BandNode {
    BandNode* next;   // the next higher band, or null
    float lowerEdge;  // Hz
    float upperEdge;  // Hz
    float gain;       // linear
};

struct FftConvolver {
    float* spectrumBanks[2][2];  // [channel][bank - 1]: N floats each, packed as RealFft leaves them
    float* designBuffer;         // N floats, scratch of designs
    float* workBuffers[2];       // N floats each, per channel: the frames of the current block, then scratch
    // Active bank (1 or 2) in bits 0..7, pending bank (0: none) in bits 8..15.
    std::atomic<uint32_t> bankState;
    int32_t blockLength;  // L
    int32_t fftLength;    // N
    int32_t fill;         // frames of the current block collected so far
    float* overlapBuffer; // N interleaved stereo frames: pending output, then the tail of the last block
    int32_t bandCount;
    float bandEdges[kConvolverBandCount - 1];  // upper edges of bands 0..9, Hz
    float factorialTable[16];                  // k! for k = 0..15
    float beta;                                // KaiserBeta(kDesignAttenuation)
    float windowNorm;                          // BesselI0(beta)
    float window[kConvolverCentreTap + 1];     // KaiserWindow(n) for n = 0..4095
    // The latest design request, and whether a design is running; guarded
    // by requestMutex, which is held only to copy a request, never during a
    // design.
    std::mutex requestMutex;
    bool requestPending;
    bool designing;
    float requestGains[2][kConvolverBandCount];
    float requestRate;
    // What the last successful design was made from, so that a request for
    // the same response (a Default click, a settings load) publishes nothing
    // new and costs nothing. Touched only by the one running design.
    bool hasDesign;
    float designedGains[2][kConvolverBandCount];
    float designedRate;
    float* memory;  // the one allocation behind every buffer
};

// Null when memory runs out (holding nothing then).
FftConvolver* FftConvolverCreate();

// Asks for a design of both channels' responses for `sampleRate`, replacing
// any request not yet designed. Short (it copies the gains), so it may run
// where a design must not. No effect when the engine is null or the rate is
// not a positive finite number.
void FftConvolverRequestDesign(FftConvolver* engine, const float gains0[kConvolverBandCount],
                               const float gains1[kConvolverBandCount], float sampleRate);

// Designs the latest request, if one is waiting, and publishes it for the
// next processing call. When another thread is designing already, returns at
// once: that thread designs this request too, after its own.
void FftConvolverFinishDesign(FftConvolver* engine);

// FftConvolverRequestDesign, then FftConvolverFinishDesign.
void FftConvolverDesign(FftConvolver* engine, const float gains0[kConvolverBandCount],
                        const float gains1[kConvolverBandCount], float sampleRate);

// Filters `frames` interleaved frames of `channels` (1 or 2) in place and
// returns `frames`; returns 0 with the buffer untouched when the engine is
// null, channels is not 1 or 2, or frames is not positive.
int32_t FftConvolverProcess(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames);

// FftConvolverProcess with the samples multiplied by `inputScale` (in float)
// as they enter and the output by `outputScale` as it leaves, in the same
// pass as the exchange.
int32_t FftConvolverProcessScaled(FftConvolver* engine, int32_t channels, float* buffer, int32_t frames,
                                  float inputScale, float outputScale);

// Drops the frames collected for the current block and the pending output,
// now; never while processing runs. The spectra stay.
void FftConvolverReset(FftConvolver* engine);

// Frees the engine (null is fine) and ends its hold on the FFT tables.
void FftConvolverDestroy(FftConvolver* engine);

// The bank processing uses, and the bank it will switch to at its next call
// (0: none), for tests.
int32_t FftConvolverActiveBank(const FftConvolver* engine);
int32_t FftConvolverPendingBank(const FftConvolver* engine);

// The design, step by step.
float KaiserBeta(float attenuationDb);
void FillFactorialTable(float table[16]);
float BesselI0(float x, const float factorialTable[16]);
float KaiserWindow(int32_t offset, float beta, float windowNorm, const float factorialTable[16]);
// The ideal low-pass with cutoff `cutoff` at tap offset `offset`, evaluated
// as written: (2 fc / fs) sin(x) / x with x rounded to single precision.
double LowpassTap(int32_t offset, float cutoff, float sampleRate);
// Builds the band list in `storage` and returns its head.
BandNode* BuildBandList(const float bandEdges[kConvolverBandCount - 1], const float gains[kConvolverBandCount],
                        float sampleRate, BandNode storage[kConvolverBandCount]);
// The ideal piecewise-constant response at `offset`, walking `bands` as written.
double BandTap(int32_t offset, const BandNode* bands, float sampleRate);
// The 8191 windowed taps a design transforms, as the fast design computes them.
void FftConvolverDesignTaps(const FftConvolver* engine, const float gains[kConvolverBandCount], float sampleRate,
                            float taps[kConvolverBlockLength]);
// portableSin of `count` arguments as the design evaluates it: four at a
// time on 256-bit registers where the wide paths are active. For tests.
void DesignSine(const double* x, double* result, int32_t count);
