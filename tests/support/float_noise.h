// Noise as the units' tests feed it, from the one noise source (nextNoise):
// whole numbers, fractions, and floats of every kind.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/support/test_signal.h"

// A whole number in [low, high], from the state's high bits.
inline int32_t noiseBetween(uint32_t& state, int32_t low, int32_t high) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1);
    return static_cast<int32_t>(low + static_cast<int64_t>((nextNoise(state) * span) >> 32));
}

// A double in [-1, 1), a multiple of 2^-31.
inline double noiseUnit(uint32_t& state) { return static_cast<int32_t>(nextNoise(state)) * 0x1p-31; }

// `count` whole numbers in [low, high], as floats.
inline std::vector<float> wholeNoise(size_t count, uint32_t seed, int32_t low, int32_t high) {
    std::vector<float> values(count);
    for (float& v : values) v = static_cast<float>(noiseBetween(seed, low, high));
    return values;
}

// Full-scale white noise as the chain's float streams carry it: interleaved
// stereo, whole numbers in the 16-bit range.
inline std::vector<float> fullScaleNoise(int32_t frames, uint32_t seed) {
    return wholeNoise(2 * static_cast<size_t>(frames), seed, -32768, 32767);
}

// `count` floats in [-1, 1), multiples of 2^-23.
inline std::vector<float> unitNoise(size_t count, uint32_t seed) {
    std::vector<float> values(count);
    for (float& v : values) v = static_cast<float>(noiseBetween(seed, -(1 << 23), (1 << 23) - 1)) * 0x1p-23f;
    return values;
}

// Floats of every kind a stage may meet: whole numbers of the 16-bit range,
// fractions of all magnitudes, denormals, signed zeros, infinities and NaN.
inline std::vector<float> awkwardFloats(size_t count, uint32_t seed) {
    const float specials[] = {0.0f, -0.0f, 1e-45f, -1e-40f, 1.17549435e-38f, 3.4028235e38f, -3.4028235e38f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    constexpr int32_t kSpecials = sizeof specials / sizeof specials[0];
    std::vector<float> values(count);
    for (float& v : values) {
        const int32_t kind = noiseBetween(seed, 0, 15);
        if (kind < 8) {
            v = static_cast<float>(noiseBetween(seed, -32768, 32767));
        } else if (kind < 13) {
            const uint32_t bits = nextNoise(seed);
            std::memcpy(&v, &bits, sizeof v);
        } else {
            v = specials[noiseBetween(seed, 0, kSpecials - 1)];
        }
    }
    return values;
}

// The same bits, or both NaN (the sign and payload of a NaN are not kept).
inline bool sameFloat(float a, float b) {
    if (a != a && b != b) return true;
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
