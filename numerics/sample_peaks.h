// The level meters' arithmetic: the peak of each channel of a 16-bit stereo
// block, and how a meter follows the peaks block by block.
#pragma once
#include <cstdint>

constexpr int32_t kMeterDecay = 100;

// The largest magnitude of each channel of `frames` interleaved stereo
// frames (-32768 counts as 32768).
void MeasurePeaks(const int16_t* source, int32_t frames, int32_t* leftPeak, int32_t* rightPeak);

// The meter law: rise to the peak at once, otherwise fall by 100, never below 0.
int32_t nextMeterValue(int32_t meter, int32_t peak);
