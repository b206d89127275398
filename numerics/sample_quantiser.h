// The one rule by which float audio (full scale 1.0) becomes the chain's
// 16-bit samples, shared by the plug-in adapters and brimwell-render so that
// both give the same samples for the same float input.
#pragma once
#include <cstdint>

// x * 32768, clamped to [-32768, 32767], rounded to the nearest integer with
// ties to even; NaN gives 0 and the infinities clamp. The rounding is done by
// hand, so it does not depend on the floating-point environment's mode.
inline int16_t QuantiseSample(float sample) {
    double scaled = static_cast<double>(sample) * 32768.0;  // exact
    if (scaled != scaled) return 0;
    if (scaled <= -32768.0) return -32768;
    if (scaled >= 32767.0) return 32767;
    int32_t whole = static_cast<int32_t>(scaled);  // toward zero
    const double fraction = scaled - static_cast<double>(whole);  // exact, in (-1, 1)
    if (fraction > 0.5 || (fraction == 0.5 && (whole & 1) != 0)) ++whole;
    if (fraction < -0.5 || (fraction == -0.5 && (whole & 1) != 0)) --whole;
    return static_cast<int16_t>(whole);
}

// The chain's 16-bit output as float audio: divided by 32768, exact.
inline float DequantiseSample(int16_t sample) { return static_cast<float>(sample) * (1.0f / 32768.0f); }
