// Loops on 256-bit registers, chosen at run time: every x86 build, the
// 32-bit Windows DLL included, tests once whether the processor has AVX2
// with FMA and the system saves the wide registers, and otherwise keeps to
// its SSE2 loops. A wide loop forms every value with the same operations as
// its SSE2 counterpart, so both give the same bits, and clears the upper
// register halves before it returns (SSE2 code after dirty upper halves
// would stall). On 32-bit Windows the incoming stack is only 4-byte aligned;
// GCC realigns the frame of any function that keeps 32-byte values there,
// so wide spills stay aligned. BRIMWELL_NO_WIDE_LOOPS builds without them
// (the Windows tests compare such a DLL with the normal one).
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(BRIMWELL_NO_WIDE_LOOPS)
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
