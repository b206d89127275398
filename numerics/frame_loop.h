// The one loop of the element-wise units, whose every output frame depends
// only on the same frame of their inputs: four frames a step on 256-bit
// registers where the processor has them (numerics/wide_loops.h), then on
// SSE2 registers two a step or one (in the low half of a register), which
// also takes a last odd frame.
// A unit writes its arithmetic once, as a step generic over the lane type
// (WideFrameLanes, SseFrameLanes<2>, SseFrameLanes<1>): the operators + - *
// and comparisons with ?: act lane by lane on every lane type, and the lane
// types' functions fill, widen to double, narrow and move lanes.
//
// The steps use no AVX intrinsics: a step is a template without the AVX
// target, inlined into the one loop function that has it, and an intrinsic
// would need the target in the step itself. Every function here and every
// step is inlined, and 256-bit values pass only by reference, so no call
// carries them under the plain target's calling convention.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numerics/wide_loops.h"

#define BRIMWELL_INLINE inline __attribute__((always_inline))

// Stereo frames in an SSE2 register: two (left, right, left, right), or one
// in the low half (the high half zero, computed and never stored).
template <size_t kFramesPerStep>
struct SseFrameLanes {
    static_assert(kFramesPerStep == 1 || kFramesPerStep == 2, "one or two frames");
    static constexpr size_t kFrames = kFramesPerStep;
    static constexpr size_t kHalves = kFramesPerStep;  // frames as double registers of one frame each
    using Floats = __m128;
    using Doubles = __m128d;  // left, right
    using Half = __m128;      // one double register's frame as floats, in the low half

    static BRIMWELL_INLINE void load(Floats& x, const float* frames) {
        if constexpr (kFrames == 2) {
            x = _mm_loadu_ps(frames);
        } else {
            x = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(frames));
        }
    }
    static BRIMWELL_INLINE void store(float* frames, const Floats& x) {
        if constexpr (kFrames == 2) {
            _mm_storeu_ps(frames, x);
        } else {
            _mm_storel_pi(reinterpret_cast<__m64*>(frames), x);
        }
    }
    static BRIMWELL_INLINE void fill(Floats& x, float left, float right) { x = _mm_set_ps(right, left, right, left); }
    static BRIMWELL_INLINE void fill(Doubles& x, double left, double right) { x = _mm_set_pd(right, left); }
    static BRIMWELL_INLINE void widen(Doubles (&frames)[kHalves], const Floats& x) {
        frames[0] = _mm_cvtps_pd(x);
        if constexpr (kHalves == 2) frames[1] = _mm_cvtps_pd(_mm_movehl_ps(x, x));
    }
    static BRIMWELL_INLINE void narrow(Floats& x, const Doubles (&frames)[kHalves]) {
        if constexpr (kHalves == 2) {
            x = _mm_movelh_ps(_mm_cvtpd_ps(frames[0]), _mm_cvtpd_ps(frames[1]));
        } else {
            x = _mm_cvtpd_ps(frames[0]);
        }
    }
    // One double register narrowed alone, and halves joined.
    static BRIMWELL_INLINE void narrow(Half& x, const Doubles& frames) { x = _mm_cvtpd_ps(frames); }
    static BRIMWELL_INLINE void join(Floats& x, const Half (&halves)[kHalves]) {
        if constexpr (kHalves == 2) {
            x = _mm_movelh_ps(halves[0], halves[1]);
        } else {
            x = halves[0];
        }
    }
    // (right, left), (left, left), (right, right) of every frame.
    static BRIMWELL_INLINE void swapChannels(Doubles& out, const Doubles& x) { out = _mm_shuffle_pd(x, x, 1); }
    static BRIMWELL_INLINE void leftInBoth(Doubles& out, const Doubles& x) { out = _mm_unpacklo_pd(x, x); }
    static BRIMWELL_INLINE void rightInBoth(Doubles& out, const Doubles& x) { out = _mm_unpackhi_pd(x, x); }
    // Flips the sign bit of every left lane (NaN included).
    static BRIMWELL_INLINE void negateLeft(Half& x) {
        x = _mm_xor_ps(x, _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)));
    }
};

#if BRIMWELL_WIDE_LOOPS
// Four stereo frames in a 256-bit register. The 256-bit values are handled
// with GNU vector builtins only (see above); inside the loop function they
// compile to AVX instructions.
struct WideFrameLanes {
    static constexpr size_t kFrames = 4;
    static constexpr size_t kHalves = 2;  // two frames to a double register
    using Floats = __m256;
    using Doubles = __m256d;
    using Half = __m128;  // one double register's two frames as floats
    typedef double AllDoubles __attribute__((vector_size(64)));

    static BRIMWELL_INLINE void load(Floats& x, const float* frames) { std::memcpy(&x, frames, sizeof x); }
    static BRIMWELL_INLINE void store(float* frames, const Floats& x) { std::memcpy(frames, &x, sizeof x); }
    static BRIMWELL_INLINE void fill(Floats& x, float left, float right) {
        x = Floats{left, right, left, right, left, right, left, right};
    }
    static BRIMWELL_INLINE void fill(Doubles& x, double left, double right) { x = Doubles{left, right, left, right}; }
    // Converted as eight lanes at once, which GCC turns into one vcvtps2pd
    // (vcvtpd2ps) per half; four at a time it would convert two by two.
    static BRIMWELL_INLINE void widen(Doubles (&frames)[kHalves], const Floats& x) {
        const AllDoubles all = __builtin_convertvector(x, AllDoubles);
        frames[0] = __builtin_shufflevector(all, all, 0, 1, 2, 3);
        frames[1] = __builtin_shufflevector(all, all, 4, 5, 6, 7);
    }
    static BRIMWELL_INLINE void narrow(Floats& x, const Doubles (&frames)[kHalves]) {
        x = __builtin_convertvector(__builtin_shufflevector(frames[0], frames[1], 0, 1, 2, 3, 4, 5, 6, 7), Floats);
    }
    static BRIMWELL_INLINE void narrow(Half& x, const Doubles& frames) { x = __builtin_convertvector(frames, Half); }
    // Lane by lane, which GCC turns into one vinsertf128; as a shuffle of the
    // two halves it clears their upper lanes first.
    static BRIMWELL_INLINE void join(Floats& x, const Half (&halves)[kHalves]) {
        const Half& lo = halves[0];
        const Half& hi = halves[1];
        x = Floats{lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
    }
    static BRIMWELL_INLINE void swapChannels(Doubles& out, const Doubles& x) {
        out = __builtin_shufflevector(x, x, 1, 0, 3, 2);
    }
    static BRIMWELL_INLINE void leftInBoth(Doubles& out, const Doubles& x) { out = __builtin_shufflevector(x, x, 0, 0, 2, 2); }
    static BRIMWELL_INLINE void rightInBoth(Doubles& out, const Doubles& x) {
        out = __builtin_shufflevector(x, x, 1, 1, 3, 3);
    }
    static BRIMWELL_INLINE void negateLeft(Half& x) {
        x = _mm_xor_ps(x, _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)));
    }
};
#endif

namespace frame_loop {

// One input stream's frames of a step, loaded.
template <class Lanes>
struct Loaded {
    typename Lanes::Floats value;
    explicit BRIMWELL_INLINE Loaded(const float* frames) { Lanes::load(value, frames); }
};

// Steps of Lanes::kFrames frames from `frame` on; returns the first frame
// not done. The step is a copy, so that no store can alias its parameters
// and they stay in registers.
template <class Lanes, class Step, class... Inputs>
BRIMWELL_INLINE size_t run(size_t frame, size_t frames, const Step step, float* out, Inputs... inputs) {
    for (; frame + Lanes::kFrames <= frames; frame += Lanes::kFrames) {
        typename Lanes::Floats result;
        step(Lanes{}, result, Loaded<Lanes>(inputs + 2 * frame).value...);
        Lanes::store(out + 2 * frame, result);
    }
    return frame;
}

#if BRIMWELL_WIDE_LOOPS
template <class Step, class... Inputs>
BRIMWELL_WIDE size_t runWide(size_t frames, const Step step, float* out, Inputs... inputs) {
    const size_t done = run<WideFrameLanes>(0, frames, step, out, inputs...);
    _mm256_zeroupper();
    return done;
}
#endif

}  // namespace frame_loop

// Runs `step` over `frames` interleaved stereo frames: step(lanes, out,
// in...) forms the output frames from the input frames, each argument a
// Floats of the lane type; `out` may be one of the inputs. Step::kSseFrames
// is the SSE2 loop's frames a step: 2 for arithmetic in float lanes, 1 for
// arithmetic in double lanes, whose register holds one frame (two frames a
// step would cost a shuffle at each end).
template <class Step, class... Inputs>
inline void forEachFrame(size_t frames, const Step& step, float* out, Inputs... inputs) {
    static_assert(Step::kSseFrames == 1 || Step::kSseFrames == 2, "one or two frames a step");
    size_t frame = 0;
#if BRIMWELL_WIDE_LOOPS
    if (useWideLoops()) frame = frame_loop::runWide(frames, step, out, inputs...);
#endif
    if constexpr (Step::kSseFrames == 2) frame = frame_loop::run<SseFrameLanes<2>>(frame, frames, step, out, inputs...);
    frame_loop::run<SseFrameLanes<1>>(frame, frames, step, out, inputs...);
}
