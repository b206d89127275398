// Full-scale white noise as the chain's float streams carry it: interleaved
// stereo, whole numbers in the 16-bit range.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

inline std::vector<float> fullScaleNoise(int32_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<float> samples(2 * static_cast<size_t>(frames));
    for (float& s : samples) s = static_cast<float>(sample(generator));
    return samples;
}

// Floats of every kind a stage may meet: whole numbers of the 16-bit range,
// fractions of all magnitudes, denormals, signed zeros, infinities and NaN.
inline std::vector<float> awkwardFloats(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_int_distribution<int> kind(0, 15);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const float specials[] = {0.0f, -0.0f, 1e-45f, -1e-40f, 1.17549435e-38f, 3.4028235e38f, -3.4028235e38f,
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> values(count);
    for (float& v : values) {
        const int k = kind(generator);
        if (k < 8) {
            v = static_cast<float>(sample(generator));
        } else if (k < 13) {
            uint32_t b = bits(generator);
            std::memcpy(&v, &b, sizeof v);
        } else {
            v = specials[bits(generator) % (sizeof specials / sizeof specials[0])];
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
