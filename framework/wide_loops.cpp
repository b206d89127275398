/*
 * Reports whether the processor supports both AVX2 and FMA, checked once and cached.
 */
#include "framework/wide_loops.h"

#if BRIMWELL_WIDE_LOOPS
bool haveWideLoops() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}
#endif
