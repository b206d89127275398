#include "units/reverb_engine.h"

#include <emmintrin.h>

#include <cstring>
#include <new>

#include "numerics/numeric.h"
#include "numerics/vector_lanes.h"

namespace {

using reverb_tuning::kAllPassLengths;
using reverb_tuning::kBlockFrames;
using reverb_tuning::kCombLengths;
using reverb_tuning::kStereoSpread;

constexpr float kNormalInputGain = 0.015f;

constexpr int32_t kLineCount = 2 * reverb_tuning::kCombCount;
constexpr int kQuads = kLineCount / 4;  // lines as quads of double lanes

// Frames the comb loops take from each line at a time (at most); a window
// holds a whole number of such groups.
constexpr int32_t kGroupFrames = 8;
static_assert(kBlockFrames % kGroupFrames == 0, "a block is a whole number of groups");

// Where a comb line's samples for one block are worked on: in the line
// itself when the block's stretch of it is contiguous and a whole number of
// groups, otherwise in a copy that is written back afterwards.
struct CombWindows {
    float* at[kLineCount];
    bool copied[kLineCount];
    alignas(64) float copies[kLineCount][kBlockFrames];
};

void openWindows(CombWindows& windows, DelayLine* const* lines, int32_t count) {
    for (int c = 0; c < kLineCount; ++c) {
        const DelayLine& line = *lines[c];
        const int32_t first = count < line.size - line.index ? count : line.size - line.index;
        windows.copied[c] = first < count || count % kGroupFrames != 0;
        if (!windows.copied[c]) {
            windows.at[c] = line.buffer + line.index;
            continue;
        }
        float* copy = windows.copies[c];
        std::memcpy(copy, line.buffer + line.index, static_cast<size_t>(first) * sizeof(float));
        std::memcpy(copy + first, line.buffer, static_cast<size_t>(count - first) * sizeof(float));
        for (int32_t i = count; i % kGroupFrames != 0; ++i) copy[i] = 0.0f;
        windows.at[c] = copy;
    }
}

// Writes the copies back and moves every line on by `count`.
void closeWindows(const CombWindows& windows, DelayLine* const* lines, int32_t count) {
    for (int c = 0; c < kLineCount; ++c) {
        DelayLine& line = *lines[c];
        const int32_t first = count < line.size - line.index ? count : line.size - line.index;
        if (windows.copied[c]) {
            std::memcpy(line.buffer + line.index, windows.at[c], static_cast<size_t>(first) * sizeof(float));
            std::memcpy(line.buffer, windows.at[c] + first, static_cast<size_t>(count - first) * sizeof(float));
        }
        line.index += count;
        if (line.index >= line.size) line.index -= line.size;
    }
}


// How the comb loop flushes the store, flushToZero(float(mixed)): by a mask
// from the unrounded value, by the float's bits, or not at all, the
// processor's sticky exception flags telling afterwards whether any store
// needed it.
// Under round-to-nearest, float(mixed) is zero or subnormal exactly when
// |mixed| is below the midpoint between the largest subnormal and the
// smallest normal float (a tie rounds to the even normal), and infinite
// from the midpoint between the largest float and 2^128 on (a tie rounds to
// infinity); NaN fails both tests. Taking the mask from mixed keeps the test
// off the recursion, which then waits only for the two conversions.
// kFromBits tests the float's bits instead, right under any rounding mode.
enum class StoreFlush { kFromMixed, kFromBits, kChecked };
constexpr double kLowestKept = 0x1p-126 - 0x1p-150;
constexpr double kFirstInfinite = 0x1p128 - 0x1p103;

// Exception flags that a store needing the flush raises, with every
// exception masked and round-to-nearest: a float result that is zero or
// subnormal and inexact raises underflow, an exact subnormal one raises
// denormal-operand when it is widened again, an infinite one overflow. An
// exact zero needs no flush when it cannot be -0, which takes damp2 > 0
// (no delayed sample is -0, flushed or not, so delayed x damp2 is never -0
// then).
// Other operations in the loop raise them only on values the flush does not
// concern; that merely sends a block down the exact path.
constexpr unsigned kFlushFlags = 0x02u | 0x08u | 0x10u;  // denormal, overflow, underflow

// Coefficients of the eight left/right pairs: damp1, damp2, feedback.
struct CombCoefficients {
    __m128d pair[reverb_tuning::kCombCount][3];
};

namespace narrow {
using Lanes = Lanes128;
#include "units/reverb_loops.inc"
}  // namespace narrow

#if BRIMWELL_WIDE_LOOPS
BRIMWELL_WIDE_BEGIN
namespace wide {
using Lanes = Lanes256;
#include "units/reverb_loops.inc"
}  // namespace wide
BRIMWELL_WIDE_END
#endif

}  // namespace

CReverbEngine* CReverbEngine::create() { return new (std::nothrow) CReverbEngine(); }

// Delay memory is laid out left comb 1, right comb 1, left comb 2, ..., then
// the all-passes the same way.
CReverbEngine::CReverbEngine() {
    float* next = delayMemory_;
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].setBuffer(next, kCombLengths[k]);
        next += kCombLengths[k];
        combRight_[k].setBuffer(next, kCombLengths[k] + kStereoSpread);
        next += kCombLengths[k] + kStereoSpread;
    }
    for (int k = 0; k < kAllPassCount; ++k) {
        allPassLeft_[k].setBuffer(next, kAllPassLengths[k]);
        next += kAllPassLengths[k];
        allPassRight_[k].setBuffer(next, kAllPassLengths[k] + kStereoSpread);
        next += kAllPassLengths[k] + kStereoSpread;
    }
    Mute();
}

void CReverbEngine::Update() {
    const double width = width_;
    wetSameSide_ = static_cast<float>(static_cast<double>(wet_) * (width * 0.5 + 0.5));
    wetCross_ = static_cast<float>(static_cast<double>(wet_) * ((1.0 - width) * 0.5));
    if (frozen()) {
        // Lossless, undamped loops that take no new input: the tail sustains.
        effectiveFeedback_ = 1.0f;
        effectiveDamp_ = 0.0f;
        inputGain_ = 0.0f;
    } else {
        effectiveFeedback_ = roomSize_;
        effectiveDamp_ = damp_;
        inputGain_ = kNormalInputGain;
    }
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].setFeedback(effectiveFeedback_);
        combLeft_[k].setDamp(effectiveDamp_);
        combRight_[k].setFeedback(effectiveFeedback_);
        combRight_[k].setDamp(effectiveDamp_);
    }
}

void CReverbEngine::Mute() {
    if (frozen()) return;
    for (int k = 0; k < kCombCount; ++k) {
        combLeft_[k].mute();
        combRight_[k].mute();
    }
    for (int k = 0; k < kAllPassCount; ++k) {
        allPassLeft_[k].mute();
        allPassRight_[k].mute();
    }
}

// The per-sample definitions in CCombFilter and CAllPassFilter, run a block
// at a time: every comb's delayed samples are read for the whole block (no
// line wraps inside a block that it could see), the comb loops run with the
// sixteen combs as four quads of double lanes, and the all-passes run on
// whole blocks (units/reverb_loops.inc). Each value is formed exactly as the
// per-sample code forms it.
void CReverbEngine::Process(const float* inputLeft, const float* inputRight, float* outputLeft,
                            float* outputRight, int32_t count) {
    static_assert(kBlockFrames <= kAllPassLengths[kAllPassCount - 1] && kBlockFrames <= kCombLengths[0],
                  "a block must not be longer than any delay line");
    for (int32_t done = 0; done < count; done += kBlockFrames) {
        const int32_t n = count - done < kBlockFrames ? count - done : kBlockFrames;
        processBlock(inputLeft + done, inputRight + done, outputLeft + done, outputRight + done, n);
    }
}

void CReverbEngine::processBlock(const float* inputLeft, const float* inputRight, float* outputLeft,
                                 float* outputRight, int32_t count) {
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops())
        return processBlockWith<wide::ReverbLoops>(inputLeft, inputRight, outputLeft, outputRight, count);
#endif
    processBlockWith<narrow::ReverbLoops>(inputLeft, inputRight, outputLeft, outputRight, count);
}

template <class Loops>
void CReverbEngine::processBlockWith(const float* inputLeft, const float* inputRight, float* outputLeft,
                                     float* outputRight, int32_t count) {
    alignas(16) double input[kBlockFrames][2];           // the mono input, in both lanes
    alignas(64) float accumulated[2][kBlockFrames + 4];  // left, right
    DelayLine* lines[kLineCount];  // left comb 1, right comb 1, left comb 2, ...
    for (int k = 0; k < kCombCount; ++k) {
        lines[2 * k] = &combLeft_[k].line_;
        lines[2 * k + 1] = &combRight_[k].line_;
    }

    // The mono input, rounded to float, then widened.
    const __m128d gain = _mm_set1_pd(inputGain_);
    __m128d spread = _mm_setzero_pd();  // sums of mono - mono: zero while every value is finite
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 l = _mm_loadu_ps(inputLeft + i);
        const __m128 r = _mm_loadu_ps(inputRight + i);
        const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(l), _mm_cvtps_pd(r)), gain);
        const __m128d hi =
            _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(l, l)), _mm_cvtps_pd(_mm_movehl_ps(r, r))), gain);
        const __m128d wideLo = _mm_cvtps_pd(_mm_cvtpd_ps(lo));
        const __m128d wideHi = _mm_cvtps_pd(_mm_cvtpd_ps(hi));
        spread = _mm_add_pd(spread, _mm_add_pd(_mm_sub_pd(wideLo, wideLo), _mm_sub_pd(wideHi, wideHi)));
        _mm_store_pd(input[i], _mm_unpacklo_pd(wideLo, wideLo));
        _mm_store_pd(input[i + 1], _mm_unpackhi_pd(wideLo, wideLo));
        _mm_store_pd(input[i + 2], _mm_unpacklo_pd(wideHi, wideHi));
        _mm_store_pd(input[i + 3], _mm_unpackhi_pd(wideHi, wideHi));
    }
    for (; i < count; ++i) {
        const double mono = static_cast<float>(
            (static_cast<double>(inputLeft[i]) + static_cast<double>(inputRight[i])) * inputGain_);
        input[i][0] = mono;
        input[i][1] = mono;
        spread = _mm_add_pd(spread, _mm_set1_pd(mono - mono));
    }

    // The combs: their summed outputs go to `accumulated`.
    __m128d store[kCombCount];
    CombCoefficients coefficients;
    for (int k = 0; k < kCombCount; ++k) {
        store[k] = _mm_set_pd(combRight_[k].filterStore_, combLeft_[k].filterStore_);
        coefficients.pair[k][0] = _mm_set_pd(combRight_[k].damp1_, combLeft_[k].damp1_);
        coefficients.pair[k][1] = _mm_set_pd(combRight_[k].damp2_, combLeft_[k].damp2_);
        coefficients.pair[k][2] = _mm_set_pd(combRight_[k].feedback_, combLeft_[k].feedback_);
    }
    CombWindows windows;
    openWindows(windows, lines, count);
    // Update gives every comb the same feedback and damping.
    const CCombFilter& comb = combLeft_[0];
    // The fast store flushes assume round-to-nearest (a host may have set
    // another mode); the flag-checked one also wants every exception masked,
    // no flush-to-zero or denormals-are-zero, and finite damping with
    // damp2 > 0.
    const unsigned control = _mm_getcsr();
    const bool nearest = (control & 0x6000u) == 0;
    const bool checked = (control & 0xFFC0u) == 0x1F80u && comb.damp2_ > 0.0f && comb.damp2_ <= 1e30f &&
                         comb.damp1_ >= -1e30f && comb.damp1_ <= 1e30f;
    // The lines hold no infinity, NaN or -0 once every comb line has gone
    // round since a block that could have written one: one not run here, or
    // with a feedback not in (0, 1e30], or a mono input not finite, or a
    // value that overflowed. With feedback > 0, input + store x feedback is
    // -0 only when the input and the product both are, and the product is
    // not while the store is never -0.
    const bool finiteInput = _mm_movemask_pd(_mm_cmpeq_pd(spread, _mm_setzero_pd())) == 3;
    bool cleanWrites = checked && finiteInput && comb.feedback_ > 0.0f && comb.feedback_ <= 1e30f;
    if (checked) {
        _mm_setcsr(control & ~0x3Fu);
        if (unflushedReadsIn_ > 0)
            Loops::template combSection<StoreFlush::kChecked, true>(windows.at, input, count, accumulated[0],
                                                                    accumulated[1], store, coefficients);
        else
            Loops::template combSection<StoreFlush::kChecked, false>(windows.at, input, count, accumulated[0],
                                                                     accumulated[1], store, coefficients);
        const unsigned flags = _mm_getcsr() & 0x3Fu;
        _mm_setcsr(control | flags);
        if ((flags & 0x08u) != 0) cleanWrites = false;  // overflow
    } else if (nearest) {
        Loops::template combSection<StoreFlush::kFromMixed, true>(windows.at, input, count, accumulated[0],
                                                                  accumulated[1], store, coefficients);
    } else {
        Loops::template combSection<StoreFlush::kFromBits, true>(windows.at, input, count, accumulated[0],
                                                                 accumulated[1], store, coefficients);
    }
    closeWindows(windows, lines, count);
    constexpr int32_t kLongestLine = kCombLengths[kCombCount - 1] + kStereoSpread;
    unflushedReadsIn_ = cleanWrites ? (unflushedReadsIn_ > count ? unflushedReadsIn_ - count : 0) : kLongestLine;
    for (int k = 0; k < kCombCount; ++k) {
        const __m128 stores = _mm_cvtpd_ps(store[k]);
        combLeft_[k].filterStore_ = _mm_cvtss_f32(stores);
        combRight_[k].filterStore_ = _mm_cvtss_f32(_mm_shuffle_ps(stores, stores, _MM_SHUFFLE(1, 1, 1, 1)));
    }

    for (int k = 0; k < kAllPassCount; ++k) {
        Loops::allPassBlock(allPassLeft_[k].line_, allPassLeft_[k].feedback_, accumulated[0], count);
        Loops::allPassBlock(allPassRight_[k].line_, allPassRight_[k].feedback_, accumulated[1], count);
    }

    const float* const wet[2] = {accumulated[0], accumulated[1]};
    const float* const in[2] = {inputLeft, inputRight};
    float* const out[2] = {outputLeft, outputRight};
    Loops::mix(wet, in, out, count, wetSameSide_, wetCross_, dry_);
}
