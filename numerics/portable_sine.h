// The steps of portableSin, written once for a double and for a vector of
// doubles: the FFT equaliser's design evaluates the sine four taps at a time
// on 256-bit registers, and each of its lanes must give portableSin's bits.
// So every value here is formed by the same IEEE operations in the same
// order whatever T is: double, or a GCC vector of doubles (__m256d), whose
// + - * work lane by lane and take a double operand for every lane.
//
// Results come back through references, not by value: these templates are
// compiled for the baseline processor, their vector callers for 256-bit
// registers, and clang rejects a vector passed by value between the two.
#pragma once

namespace portable_sine {

constexpr double kQuarterPi = 0.78539816339744830962;  // up to this |x| is its own reduction
constexpr double kFoldBound = 1.0e6;  // from this |x| on, portableSin folds x by fmod first
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// pi/2 split into pieces of 33 significant bits, so that k times a piece is
// exact for |k| < 2^20, plus the remainder after the third piece.
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi2 = 6.07710050630396597660e-11;
constexpr double kHalfPi3 = 2.02226624871116645580e-21;
constexpr double kHalfPi3Tail = 8.47842766036889956997e-32;

// sin(r) and cos(r) for |r| <= pi/4 by their Taylor series, written as
// r + r^3 * P(r^2) and 1 - r^2/2 + r^4 * Q(r^2) so the leading term is exact.
template <class T>
inline void sinKernel(const T& r, T& result) {
    const T z = r * r;
    T p = -1.0 / 1307674368000.0 + z * (1.0 / 355687428096000.0);
    p = 1.0 / 6227020800.0 + z * p;
    p = -1.0 / 39916800.0 + z * p;
    p = 1.0 / 362880.0 + z * p;
    p = -1.0 / 5040.0 + z * p;
    p = 1.0 / 120.0 + z * p;
    p = -1.0 / 6.0 + z * p;
    result = r + r * (z * p);
}

template <class T>
inline void cosKernel(const T& r, T& result) {
    const T z = r * r;
    T q = 1.0 / 20922789888000.0 + z * (-1.0 / 6402373705728000.0);
    q = -1.0 / 87178291200.0 + z * q;
    q = 1.0 / 479001600.0 + z * q;
    q = -1.0 / 3628800.0 + z * q;
    q = 1.0 / 40320.0 + z * q;
    q = -1.0 / 720.0 + z * q;
    q = 1.0 / 24.0 + z * q;
    const T half = 0.5 * z;
    const T w = 1.0 - half;
    // (1 - w) - half recovers the rounding error of w.
    result = w + (((1.0 - w) - half) + z * z * q);
}

// x - k pi/2 as hi + lo, for the whole number k = floor(x 2/pi + 1/2).
template <class T>
inline void reduceBy(const T& x, const T& k, T& hi, T& lo) {
    const T y = x - k * kHalfPi1;
    T w = k * kHalfPi2;
    const T t = y - w;
    const T err = (y - t) - w;
    w = k * kHalfPi3;
    hi = t - w;
    lo = ((t - hi) - w) + err - k * kHalfPi3Tail;
}

// sin and cos of hi + lo, for |hi| <= pi/4 and lo the small rest.
template <class T>
inline void sinCosReduced(const T& hi, const T& lo, T& sine, T& cosine) {
    T s;
    T c;
    sinKernel(hi, s);
    cosKernel(hi, c);
    sine = s + lo * c;
    cosine = c - lo * s;
}

}  // namespace portable_sine
