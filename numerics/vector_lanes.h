// Register types for the loops that are written once for both widths and
// included once per width (units/*_loops.inc): Lanes128 on SSE2 registers,
// Lanes256 on AVX2 ones. Both offer the same operations:
//   Floats  a register of kFloats floats, made of kParts 128-bit parts;
//   Quad    four doubles (two SSE2 registers, or one 256-bit register).
// An operation forms each lane exactly as its scalar counterpart would, so
// the widths give the same bits. Lanes256 is declared between
// BRIMWELL_WIDE_BEGIN and BRIMWELL_WIDE_END and may only be used from code
// compiled with those targets.
#pragma once
#include <emmintrin.h>

#include <cstdint>

#include "numerics/numeric.h"
#include "numerics/wide_loops.h"

struct Lanes128 {
    static constexpr int kFloats = 4;
    static constexpr int kParts = 1;
    using Floats = __m128;
    struct Quad {
        __m128d lo, hi;
    };

    static Floats load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, Floats x) { _mm_storeu_ps(p, x); }
    static Floats fill(float x) { return _mm_set1_ps(x); }
    static Floats fillPairs(float even, float odd) { return _mm_set_ps(odd, even, odd, even); }
    static Floats add(Floats a, Floats b) { return _mm_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) { return _mm_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) { return _mm_mul_ps(a, b); }
    static Floats bitOr(Floats a, Floats b) { return _mm_or_ps(a, b); }
    static Floats absolute(Floats x) { return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }
    static Floats greater(Floats a, Floats b) { return _mm_cmpgt_ps(a, b); }
    static bool any(Floats mask) { return _mm_movemask_ps(mask) != 0; }
    static __m128 part(Floats x, int) { return x; }

    // Zero, subnormal, infinite and NaN lanes become +0: zero and all-ones
    // exponents, moved up by one exponent step, end at or below that step
    // (the all-ones one wraps to the sign bit); every other lands above it.
    static Floats flushToZero(Floats x) {
        const __m128i step = _mm_set1_epi32(0x00800000);
        const __m128i exponent = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7F800000));
        const __m128i keep = _mm_cmpgt_epi32(_mm_add_epi32(exponent, step), step);
        return _mm_and_ps(x, _mm_castsi128_ps(keep));
    }
    // Whether any lane has the exponent of the smallest normal numbers.
    static bool anyLowestExponent(Floats x) {
        const __m128i exponent = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7F800000));
        return _mm_movemask_epi8(_mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x00800000))) != 0;
    }
    // (a0 b0 a1 b1, a2 b2 a3 b3) and its inverse.
    static void interleave(Floats a, Floats b, Floats& first, Floats& second) {
        first = _mm_unpacklo_ps(a, b);
        second = _mm_unpackhi_ps(a, b);
    }
    static void deinterleave(Floats first, Floats second, Floats& evens, Floats& odds) {
        evens = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        odds = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // Transposes the 4 x 4 matrix in each 128-bit part of the four registers.
    static void transpose4(Floats& r0, Floats& r1, Floats& r2, Floats& r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }

    static Quad widenQuad(__m128 x) { return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))}; }
    static __m128 narrowQuad(const Quad& x) { return _mm_movelh_ps(_mm_cvtpd_ps(x.lo), _mm_cvtpd_ps(x.hi)); }
    static void widen(Quad (&quads)[kFloats / 4], Floats x) { quads[0] = widenQuad(x); }
    static Floats narrow(const Quad (&quads)[kFloats / 4]) { return narrowQuad(quads[0]); }
    // Each lane rounded to float, `f` applied to the floats (a register of
    // them, in its low lanes), and widened again.
    template <class F>
    static Quad viaFloats(const Quad& x, F f) {
        return {_mm_cvtps_pd(f(_mm_cvtpd_ps(x.lo))), _mm_cvtps_pd(f(_mm_cvtpd_ps(x.hi)))};
    }
    static Quad fillQuad(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
    // The value of a pair that holds it twice.
    static Quad fillQuad(const double (&twice)[2]) {
        const __m128d x = _mm_load_pd(twice);
        return {x, x};
    }
    static Quad joinQuad(__m128d lo, __m128d hi) { return {lo, hi}; }
    // Pair i of a (0 the low one) and pair j of b.
    template <int i, int j>
    static Quad pairs(const Quad& a, const Quad& b) {
        return {i == 0 ? a.lo : a.hi, j == 0 ? b.lo : b.hi};
    }
    static __m128d lowPair(const Quad& x) { return x.lo; }
    static __m128d highPair(const Quad& x) { return x.hi; }
    static void storeQuad(double* p, const Quad& x) {
        _mm_storeu_pd(p, x.lo);
        _mm_storeu_pd(p + 2, x.hi);
    }
    static Quad add(const Quad& a, const Quad& b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static Quad sub(const Quad& a, const Quad& b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    static Quad mul(const Quad& a, const Quad& b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
    static Quad bitAnd(const Quad& a, const Quad& b) { return {_mm_and_pd(a.lo, b.lo), _mm_and_pd(a.hi, b.hi)}; }
    static Quad bitOr(const Quad& a, const Quad& b) { return {_mm_or_pd(a.lo, b.lo), _mm_or_pd(a.hi, b.hi)}; }
    // c + a x b, for a product that is exact in double (as of two floats).
    static Quad mulAddExact(const Quad& a, const Quad& b, const Quad& c) { return add(c, mul(a, b)); }
    // All ones in each lane whose flag is set.
    static Quad mask(bool a, bool b, bool c, bool d) {
        return {_mm_castsi128_pd(_mm_set_epi64x(b ? -1 : 0, a ? -1 : 0)),
                _mm_castsi128_pd(_mm_set_epi64x(d ? -1 : 0, c ? -1 : 0))};
    }
    // ifSet where the mask is all ones, else ifClear.
    static Quad select(const Quad& mask, const Quad& ifSet, const Quad& ifClear) {
        return {_mm_or_pd(_mm_and_pd(mask.lo, ifSet.lo), _mm_andnot_pd(mask.lo, ifClear.lo)),
                _mm_or_pd(_mm_and_pd(mask.hi, ifSet.hi), _mm_andnot_pd(mask.hi, ifClear.hi))};
    }
    // All ones where lowest <= |x| < firstOutside (both positive), else
    // zero; NaN gives zero.
    static Quad magnitudeWithin(const Quad& x, double lowest, double firstOutside) {
        const __m128d bits = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        const __m128d low = _mm_set1_pd(lowest), high = _mm_set1_pd(firstOutside);
        const __m128d lo = _mm_and_pd(x.lo, bits), hi = _mm_and_pd(x.hi, bits);
        return {_mm_and_pd(_mm_cmpge_pd(lo, low), _mm_cmplt_pd(lo, high)),
                _mm_and_pd(_mm_cmpge_pd(hi, low), _mm_cmplt_pd(hi, high))};
    }
    // The control and status register, read after `x` is formed.
    static unsigned statusAfter(const Quad& x) {
        unsigned control;
        asm volatile("stmxcsr %0" : "=m"(control) : "x"(x.lo), "x"(x.hi) : "memory");
        return control;
    }
    static void finish() {}
};

#if BRIMWELL_WIDE_LOOPS
BRIMWELL_WIDE_BEGIN

struct Lanes256 {
    static constexpr int kFloats = 8;
    static constexpr int kParts = 2;
    using Floats = __m256;
    using Quad = __m256d;

    static Floats load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Floats x) { _mm256_storeu_ps(p, x); }
    static Floats fill(float x) { return _mm256_set1_ps(x); }
    static Floats fillPairs(float even, float odd) { return _mm256_set_ps(odd, even, odd, even, odd, even, odd, even); }
    static Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    static Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    static Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    static Floats bitOr(Floats a, Floats b) { return _mm256_or_ps(a, b); }
    static Floats absolute(Floats x) { return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))); }
    static Floats greater(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static bool any(Floats mask) { return _mm256_movemask_ps(mask) != 0; }
    static __m128 part(Floats x, int h) { return h == 0 ? _mm256_castps256_ps128(x) : _mm256_extractf128_ps(x, 1); }

    static Floats flushToZero(Floats x) {
        const __m256i step = _mm256_set1_epi32(0x00800000);
        const __m256i exponent = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7F800000));
        const __m256i keep = _mm256_cmpgt_epi32(_mm256_add_epi32(exponent, step), step);
        return _mm256_and_ps(x, _mm256_castsi256_ps(keep));
    }
    static bool anyLowestExponent(Floats x) {
        const __m256i exponent = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7F800000));
        return _mm256_movemask_epi8(_mm256_cmpeq_epi32(exponent, _mm256_set1_epi32(0x00800000))) != 0;
    }
    // Unpacking works within each 128-bit part; the parts are then put in order.
    static void interleave(Floats a, Floats b, Floats& first, Floats& second) {
        const __m256 low = _mm256_unpacklo_ps(a, b);
        const __m256 high = _mm256_unpackhi_ps(a, b);
        first = _mm256_permute2f128_ps(low, high, 0x20);
        second = _mm256_permute2f128_ps(low, high, 0x31);
    }
    static void deinterleave(Floats first, Floats second, Floats& evens, Floats& odds) {
        evens = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
        odds = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void transpose4(Floats& r0, Floats& r1, Floats& r2, Floats& r3) {
        const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r0, r1));
        const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(r0, r1));
        const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r2, r3));
        const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(r2, r3));
        r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
        r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
        r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
        r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
    }

    static Quad widenQuad(__m128 x) { return _mm256_cvtps_pd(x); }
    static __m128 narrowQuad(Quad x) { return _mm256_cvtpd_ps(x); }
    static void widen(Quad (&quads)[kFloats / 4], Floats x) {
        quads[0] = widenQuad(_mm256_castps256_ps128(x));
        quads[1] = widenQuad(_mm256_extractf128_ps(x, 1));
    }
    static Floats narrow(const Quad (&quads)[kFloats / 4]) {
        return _mm256_set_m128(narrowQuad(quads[1]), narrowQuad(quads[0]));
    }
    template <class F>
    static Quad viaFloats(Quad x, F f) {
        return _mm256_cvtps_pd(f(_mm256_cvtpd_ps(x)));
    }
    static Quad fillQuad(double x) { return _mm256_set1_pd(x); }
    static Quad fillQuad(const double (&twice)[2]) { return _mm256_broadcast_sd(&twice[0]); }
    static Quad joinQuad(__m128d lo, __m128d hi) { return _mm256_set_m128d(hi, lo); }
    template <int i, int j>
    static Quad pairs(Quad a, Quad b) {
        return _mm256_permute2f128_pd(a, b, i | (2 + j) << 4);
    }
    static __m128d lowPair(Quad x) { return _mm256_castpd256_pd128(x); }
    static __m128d highPair(Quad x) { return _mm256_extractf128_pd(x, 1); }
    static void storeQuad(double* p, Quad x) { _mm256_storeu_pd(p, x); }
    static Quad add(Quad a, Quad b) { return _mm256_add_pd(a, b); }
    static Quad sub(Quad a, Quad b) { return _mm256_sub_pd(a, b); }
    static Quad mul(Quad a, Quad b) { return _mm256_mul_pd(a, b); }
    static Quad bitAnd(Quad a, Quad b) { return _mm256_and_pd(a, b); }
    static Quad bitOr(Quad a, Quad b) { return _mm256_or_pd(a, b); }
    // One fused multiply-add: with the product exact, it rounds only the sum.
    static Quad mulAddExact(Quad a, Quad b, Quad c) { return _mm256_fmadd_pd(a, b, c); }
    static Quad mask(bool a, bool b, bool c, bool d) {
        return _mm256_castsi256_pd(_mm256_set_epi64x(d ? -1 : 0, c ? -1 : 0, b ? -1 : 0, a ? -1 : 0));
    }
    static Quad select(Quad mask, Quad ifSet, Quad ifClear) { return _mm256_blendv_pd(ifClear, ifSet, mask); }
    // The magnitude's bits, doubled to drop the sign and moved so that a
    // signed comparison orders them as unsigned ones, fall below one bound.
    static Quad magnitudeWithin(Quad x, double lowest, double firstOutside) {
        const uint64_t low = doubleBits(lowest), high = doubleBits(firstOutside);
        const __m256i doubled = _mm256_slli_epi64(_mm256_castpd_si256(x), 1);
        const __m256i moved =
            _mm256_add_epi64(doubled, _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull - 2 * low)));
        const __m256i bound =
            _mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull + 2 * (high - low)));
        return _mm256_castsi256_pd(_mm256_cmpgt_epi64(bound, moved));
    }
    static unsigned statusAfter(Quad x) {
        unsigned control;
        asm volatile("vstmxcsr %0" : "=m"(control) : "x"(x) : "memory");
        return control;
    }
    // SSE2 code follows: clear the upper register halves.
    static void finish() { _mm256_zeroupper(); }
};

BRIMWELL_WIDE_END
#endif
