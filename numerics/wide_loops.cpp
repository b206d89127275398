/*
 * Combines a once-per-process AVX2-and-FMA check with a relaxed atomic switch, so callers take
 * wide loops only when both allow it.
 */
#include "numerics/wide_loops.h"

#include <atomic>

#if BRIMWELL_WIDE_LOOPS
bool haveWideLoops() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}
#endif

namespace {
std::atomic<bool> wideLoopsWanted{true};  // read on the audio path, so relaxed
}

bool useWideLoops() { return haveWideLoops() && wideLoopsWanted.load(std::memory_order_relaxed); }

void setWideLoops(bool enabled) { wideLoopsWanted.store(enabled, std::memory_order_relaxed); }
