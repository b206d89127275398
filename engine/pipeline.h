// The sample entry's building blocks: conversions between the host's 16-bit
// samples and the chain's float streams.
#pragma once
#include <cstdint>

constexpr int32_t kPieceFrames = 4096;

void ToFloat(const int16_t* source, float* destination, int32_t frames);
// Truncates toward zero and saturates to the 16-bit range; NaN becomes 0.
void ToShort(const float* source, int16_t* destination, int32_t frames);
