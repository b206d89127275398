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
// Every function declared between BRIMWELL_WIDE_BEGIN and BRIMWELL_WIDE_END
// is compiled as if marked BRIMWELL_WIDE. A function template takes its
// target from where it is written, not from where it is used, so a loop
// written once as a template over the register type gets its 256-bit version
// by having its text included between these (see fft/real_fft.cpp).
#if defined(__clang__)
#define BRIMWELL_WIDE_BEGIN \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define BRIMWELL_WIDE_END _Pragma("clang attribute pop")
#else
#define BRIMWELL_WIDE_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define BRIMWELL_WIDE_END _Pragma("GCC pop_options")
#endif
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
