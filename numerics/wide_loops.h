// Loops on 256-bit registers, where the build can choose them at run time:
// the native x86 builds test the processor once for AVX2 with FMA; the
// 32-bit Windows build keeps to SSE2 and has none. A wide loop forms every
// value with the same operations as its SSE2 counterpart, so both give the
// same bits, and clears the upper register halves before it returns (SSE2
// code after dirty upper halves would stall).
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) && defined(__GNUC__)
#define BRIMWELL_WIDE_LOOPS 1
#include <immintrin.h>
#define BRIMWELL_WIDE __attribute__((target("avx2,fma")))
// Whether the processor has AVX2 with FMA; checked once.
bool haveWideLoops();
#else
#define BRIMWELL_WIDE_LOOPS 0
inline bool haveWideLoops() { return false; }
#endif

// Whether the audio path takes its wide loops now: the processor has them
// and the switch below is on. Every unit with a wide loop asks this.
bool useWideLoops();

// The one switch over every wide loop (on by default), so that tests and
// benchmarks can run the SSE2 loops on the same processor and compare.
void setWideLoops(bool enabled);
