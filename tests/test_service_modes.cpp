// The services' copy and allocation modes and their numeric entries.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "framework/dsp_services.h"
#include "numerics/numeric.h"
#include "framework/service_modes.h"
#include "tests/support/alloc_hook.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// The four standard C rounding directions. The tests set each one in turn to show two things:
// results do not depend on the caller's direction, and that direction is left as it was found.
const int kEnvironmentDirections[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// The thread's rounding state as both units see it: the x87/C environment
// and, where there is one, the SSE control register.
struct RoundingState {
    // The C environment's direction, as fegetround reports it.
    int direction;
    // The SSE rounding bits, or 0 without SSE2, so that the comparison then covers only the C
    // environment.
    unsigned sseDirection;
    bool operator==(const RoundingState& other) const {
        return direction == other.direction && sseDirection == other.sseDirection;
    }
};

RoundingState roundingState() {
#if defined(__SSE2__)
    // 0x6000 keeps only MXCSR's rounding-control field. The sticky exception flags in the same
    // register change whenever a conversion raises one, so comparing the whole register would
    // report a change where the direction is unchanged.
    return {std::fegetround(), _mm_getcsr() & 0x6000u};
#else
    return {std::fegetround(), 0};
#endif
}

// Restores round-to-nearest however a test ends.
struct NearestOnExit {
    // Runs even when an ASSERT returns early from the test body, so later tests always start in
    // round-to-nearest.
    ~NearestOnExit() { std::fesetround(FE_TONEAREST); }
};

// --- Rounding. ---

TEST(RoundToInt, EveryModeIgnoresTheCallersDirectionAndLeavesIt) {
    // The cases show what each mode does. Mode 1 rounds half to even (2.5→2, 3.5→4, -0.5→0). Mode
    // 2 floors (-2.5→-3). Mode 3 ceils (-2.9→-2). Every other mode tried (0, 4, 5, 9, -7)
    // truncates toward zero. 2147483520 is the largest float below 2^31 and -2^31 is exactly
    // representable, so both ends convert without overflow.
    struct Case {
        float value;
        int32_t mode;
        int32_t expected;
    } cases[] = {
        {2.5f, 1, 2},      {3.5f, 1, 4},       {-2.5f, 1, -2},      {0.5f, 1, 0},     {-0.5f, 1, 0},
        {1.5f, 1, 2},      {2.6f, 1, 3},       {-2.5f, 2, -3},      {2.9f, 2, 2},     {2.1f, 3, 3},
        {-2.9f, 3, -2},    {-2.9f, 0, -2},     {-2.9f, 4, -2},      {-2.9f, 5, -2},   {-2.9f, 9, -2},
        {2.9f, -7, 2},     {2147483520.0f, 1, 2147483520},          {-2147483648.0f, 3, INT32_MIN},
    };
    // Floats at 2^31 are 256 apart, so 2147483648 is the first value too large and -2147483904 the
    // first too small. Each of these, like NaN and infinity, yields INT32_MIN in every mode.
    const float outOfRange[] = {kNaN, -kNaN, kInf, -kInf, 2147483648.0f, -2147483904.0f, 3e9f};
    NearestOnExit restore;
    for (int direction : kEnvironmentDirections) {
        // Zero means the direction was actually set; otherwise the loop would silently repeat one
        // environment.
        ASSERT_EQ(std::fesetround(direction), 0);
        // Snapshot taken after setting the direction, so the check at the end compares against
        // what the caller chose.
        RoundingState before = roundingState();
        for (const Case& c : cases)
            EXPECT_EQ(serviceRoundToInt(c.mode, c.value), c.expected)
                << c.value << " in mode " << c.mode << ", environment " << direction;
        // Modes 0 to 6 cover the three named modes and several that fall through to truncation.
        for (int32_t mode = 0; mode <= 6; ++mode)
            for (float value : outOfRange) EXPECT_EQ(serviceRoundToInt(mode, value), INT32_MIN) << value;
        EXPECT_TRUE(roundingState() == before);
    }
}

// The conversion keeps only the low 16 bits of the 32-bit result. So 32768 gives -32768, 65537
// gives 1, and 0x7FFFFF80 gives 0xFF80, which is -128. Modes 1 to 4 ignore the environment: mode 1
// gives 3.5→4 under FE_UPWARD, and mode 4 truncates -2.9 to -2 under FE_UPWARD. Other modes use
// the caller's direction.
TEST(FloatToShort, WrapsTheLow16BitsAndRoundsByMode) {
    struct Case {
        int environment;
        int32_t mode;
        float value;
        int16_t expected;
    } cases[] = {
        {FE_TONEAREST, 1, 32768.0f, -32768},  {FE_TONEAREST, 1, 65537.0f, 1},     {FE_TONEAREST, 1, -32769.0f, 32767},
        {FE_TONEAREST, 1, 2.5f, 2},           {FE_UPWARD, 1, 3.5f, 4},            {FE_TONEAREST, 2, -2.5f, -3},
        {FE_TONEAREST, 3, 2.1f, 3},           {FE_UPWARD, 4, -2.9f, -2},          {FE_UPWARD, 2, 2.9f, 2},
        {FE_TONEAREST, 1, 2147483520.0f, -128},  // 0x7FFFFF80
        // Modes 0, 5 and others follow the caller's direction.
        {FE_TONEAREST, 0, 2.5f, 2},           {FE_TONEAREST, 0, 2.6f, 3},         {FE_UPWARD, 0, 2.1f, 3},
        {FE_DOWNWARD, 5, -2.1f, -3},          {FE_TOWARDZERO, 9, -2.9f, -2},      {FE_UPWARD, -1, -2.9f, -2},
        // NaN and values outside 32 bits give 0.
        {FE_TONEAREST, 1, kNaN, 0},           {FE_TONEAREST, 0, kNaN, 0},         {FE_UPWARD, 3, kInf, 0},
        {FE_TONEAREST, 0, -kInf, 0},          {FE_TONEAREST, 4, 2147483648.0f, 0}, {FE_TONEAREST, 0, -3e9f, 0},
    };
    NearestOnExit restore;
    for (const Case& c : cases) {
        ASSERT_EQ(std::fesetround(c.environment), 0);
        RoundingState before = roundingState();
        // out[2] stays at 111 only if the count of 2 is honoured exactly.
        int16_t out[3] = {111, 111, 111};
        // Two equal inputs make the conversion run its loop more than once with the same mode.
        float in[2] = {c.value, c.value};
        serviceFloatToShort(c.mode, in, out, 2);
        EXPECT_EQ(out[0], c.expected) << c.value << " in mode " << c.mode << ", environment " << c.environment;
        EXPECT_EQ(out[1], c.expected);
        EXPECT_EQ(out[2], 111);
        // Holds for modes that follow the caller's direction too, so the routine must not leave a
        // changed direction behind.
        EXPECT_TRUE(roundingState() == before);
    }
    int16_t out = 111;
    float in = 5.0f;
    // A zero or negative count must write nothing, not even the first element.
    serviceFloatToShort(1, &in, &out, 0);
    serviceFloatToShort(1, &in, &out, -3);
    EXPECT_EQ(out, 111);
}

// Inputs to the saturating conversion carry this fixed offset. Callers add it and the result is
// the saturated unbiased sample, as the expected table shows.
float biased(float sample) { return sample + 8421376.0f; }

TEST(FloatToShortSaturating, SaturatesAndRestoresTheElementAfterTheRange) {
    // The inputs cover values beyond both limits, the exact limits, 51969 (whose biased pattern
    // equals the end marker's), and -8421376, which biases to exactly 0.0.
    const float samples[] = {40000, -40000, 1234, 0, 32767, -32768, 32768, -32769, 51969, -1, -8421376, 7};
    const int16_t expected[] = {32767, -32768, 1234, 0, 32767, -32768, 32767, -32768, 32767, -1, -32768, 7};
    constexpr int count = sizeof samples / sizeof samples[0];
    // 51969 biased is the end marker's own pattern; it must not end the loop.
    ASSERT_EQ(floatBits(biased(51969)), 0x4B014B01u);

    // Chosen so that only a bit-for-bit restore of the slot after the range passes the final
    // check. A round trip through float arithmetic could quiet the NaN.
    const uint32_t sentinel = 0x7fa5a5a5;  // a signalling NaN: restored by its bits
    float source[count + 1];
    for (int i = 0; i < count; ++i) source[i] = biased(samples[i]);
    // Copied as bytes, since an assignment through a float value might not keep a signalling NaN's
    // bits.
    std::memcpy(&source[count], &sentinel, 4);
    int16_t out[count + 1];
    // 99 in out[count] shows that nothing is stored past the converted range.
    std::fill(out, out + count + 1, int16_t{99});
    serviceFloatToShortSaturating(source, out, count);
    for (int i = 0; i < count; ++i) EXPECT_EQ(out[i], expected[i]) << samples[i];
    EXPECT_EQ(out[count], 99);
    uint32_t after;
    std::memcpy(&after, &source[count], 4);
    EXPECT_EQ(after, sentinel);

    // Count 0 writes nothing, past the range included.
    std::fill(out, out + count + 1, int16_t{99});
    // With count 0 the slot after the range is source[0] itself. Its bits must come back unchanged
    // and no output is written.
    serviceFloatToShortSaturating(source, out, 0);
    EXPECT_EQ(out[0], 99);
    std::memcpy(&after, &source[0], 4);
    EXPECT_EQ(after, floatBits(biased(40000)));
}

// --- Power and root. ---

TEST(PowerAndRoot, ExactAndBitPatternModes) {
    // Mode 0 is ordinary library maths, so a negative base under root gives NaN. Power mode 7
    // gives the same result as exact power: 2 to the 0.5 equals sqrt(2).
    EXPECT_EQ(serviceRoot(0, 9.0f, 2.0f), 3.0f);
    EXPECT_EQ(serviceRoot(0, 2.0f, 2.0f), static_cast<float>(std::sqrt(2.0)));
    EXPECT_TRUE(std::isnan(serviceRoot(0, -1.0f, 2.0f)));
    EXPECT_EQ(servicePower(0, 2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(servicePower(7, 2.0f, 0.5f), static_cast<float>(std::sqrt(2.0)));
    // The root is pow(x, 1/n) with 1/n rounded to float first, so the cube root of 8 need not be
    // exactly 2.
    EXPECT_EQ(serviceRoot(0, 8.0f, 3.0f), static_cast<float>(std::pow(8.0, static_cast<double>(1.0f / 3.0f))));

    // Mode 1 works on bit patterns. It subtracts 0x3F800000 (1.0) from x's bits, shifts that
    // offset by int(n)-1 taken mod 32, and adds 0x3F800000 back. Power shifts left; root shifts
    // right, arithmetically. Power(2,2): 0x40000000-0x3F800000=0x00800000, shifted left 1 gives
    // 0x01000000, plus 1.0's bits gives 0x40800000 = 4. Root(0.5,0): offset -0x00800000 shifted
    // right 31 gives -1, so the result is 0x3F7FFFFF.
    struct Case {
        bool isRoot;
        float x;
        float n;
        uint32_t expectedBits;
    } cases[] = {
        {false, 2.0f, 2.0f, 0x40800000},     // 4
        {false, 3.0f, 3.0f, 0x42800000},     // log scaled by 4: 64
        {false, 2.0f, 2.9f, 0x40800000},     // exponent truncated to 2
        {false, 2.0f, 33.0f, 0x40000000},    // shift (33 - 1) mod 32 = 0
        {false, 2.0f, 0.0f, 0x3F800000},     // shift 31 pushes the offset out
        {false, 2.0f, kNaN, 0x3F800000},     // NaN counts as INT32_MIN: shift 31
        {false, 2.0f, 1e20f, 0x3F800000},
        {false, 0.5f, 2.0f, 0x3E800000},     // negative offset, shifted left: 0.25
        {true, 4.0f, 2.0f, 0x40000000},      // 2
        {true, 0.25f, 2.0f, 0x3F000000},     // arithmetic shift of a negative offset: 0.5
        {true, 256.0f, 3.0f, 0x40800000},    // log divided by 4: 4
        {true, 0.0f, 2.0f, 0x1FC00000},      // (0 - 0x3F800000) >> 1, sign kept
        {true, 2.0f, 0.0f, 0x3F800000},      // shift 31 of a positive offset
        {true, 0.5f, 0.0f, 0x3F7FFFFF},      // shift 31 of a negative offset: -1
    };
    for (const Case& c : cases) {
        float result = c.isRoot ? serviceRoot(1, c.x, c.n) : servicePower(1, c.x, c.n);
        EXPECT_EQ(floatBits(result), c.expectedBits) << (c.isRoot ? "root " : "power ") << c.x << ", " << c.n;
    }
    // With n=1 the shift is 0. Subtracting and adding the same constant wraps back to the same 32
    // bits, so denormals, infinities and NaN payloads all return unchanged.
    for (float x : {0.0f, -0.0f, 1.0f, 3.25f, -7.5f, 1e-40f, 3e38f, kInf, -kInf})
        EXPECT_EQ(floatBits(servicePower(1, x, 1.0f)), floatBits(x)) << x;
    EXPECT_EQ(floatBits(servicePower(1, floatFromBits(0x7fc01234), 1.0f)), 0x7fc01234u);
}

// --- Allocation. ---

TEST(AlignedAlloc, SixteenAlignedWithTheHeapAddressBeforeIt) {
    std::vector<void*> blocks;
    // Every size from 0 to 100, including 0, must give a usable non-null block.
    for (int32_t bytes = 0; bytes <= 100; ++bytes) {
        void* block = serviceAlloc(1, bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        uintptr_t heap;
        // Read with memcpy because the stored heap address sits just below the block, wherever
        // alignment put it.
        std::memcpy(&heap, static_cast<char*>(block) - sizeof(void*), sizeof heap);
        uintptr_t address = reinterpret_cast<uintptr_t>(block);
        // The gap must hold the stored address and be at most 16 bytes: the address word plus
        // alignment padding.
        EXPECT_GE(address - heap, sizeof(void*));
        EXPECT_LE(address - heap, 16u);
        std::memset(block, 0xab, static_cast<size_t>(bytes));  // every byte usable
        blocks.push_back(block);
    }
    // Freed by the mode they were made in: the heap gets back its own blocks.
    for (void* block : blocks) serviceFree(1, block);
    // Null is accepted by both free modes.
    serviceFree(1, nullptr);
    serviceFree(0, nullptr);

    // When the underlying allocation fails, mode 1 must return null rather than a pointer derived
    // from null.
    alloc_hook::arm(1);
    EXPECT_EQ(serviceAlloc(1, 100), nullptr);
    EXPECT_EQ(alloc_hook::disarm(), 1);
    // Negative sizes are refused in both modes.
    EXPECT_EQ(serviceAlloc(1, -1), nullptr);
    EXPECT_EQ(serviceAlloc(0, -1), nullptr);
}

// --- Block copy. ---

void forwardCopy(unsigned char* destination, const unsigned char* source, size_t bytes) {
    // Ascending byte order is the reference. When the destination precedes an overlapping source,
    // this is also the result any correct forward copy must give.
    for (size_t i = 0; i < bytes; ++i) destination[i] = source[i];
}

// i*131 alone repeats every 256 bytes because 131 is odd. The i>>8 term makes bytes 256 apart
// differ, so a copy misplaced by a multiple of 256 is caught.
unsigned char pattern(size_t i) { return static_cast<unsigned char>(i * 131 + 7 + (i >> 8)); }

// Every copy mode exercised, including 8.
const int32_t kCopyModes[] = {0, 1, 2, 3, 8};

TEST(Copy, EveryModeMatchesAForwardCopyAtEveryAlignment) {
    // 16 bytes for the offsets, 300 for the longest copy, and 64 of slack. Filling with 0xee and
    // comparing the whole buffer catches any write before or after the range.
    constexpr size_t kRoom = 16 + 300 + 64;
    alignas(64) unsigned char source[kRoom];
    alignas(64) unsigned char destination[kRoom];
    alignas(64) unsigned char expected[kRoom];
    for (size_t i = 0; i < kRoom; ++i) source[i] = pattern(i);
    for (int32_t mode : kCopyModes) {
        for (size_t sourceOffset = 0; sourceOffset < 16; ++sourceOffset) {
            for (size_t destinationOffset = 0; destinationOffset < 16; ++destinationOffset) {
                for (int32_t length = 0; length <= 300; ++length) {
                    std::memset(destination, 0xee, kRoom);
                    std::memset(expected, 0xee, kRoom);
                    forwardCopy(expected + destinationOffset, source + sourceOffset, static_cast<size_t>(length));
                    void* result = serviceCopy(mode, destination + destinationOffset, source + sourceOffset, length);
                    // Each mode returns the destination pointer it was given.
                    ASSERT_EQ(result, destination + destinationOffset);
                    ASSERT_EQ(std::memcmp(destination, expected, kRoom), 0)
                        << "mode " << mode << ", source +" << sourceOffset << ", destination +"
                        << destinationOffset << ", " << length << " bytes";
                }
            }
        }
    }
}

TEST(Copy, EveryModeMatchesAForwardCopyWithTheDestinationBeforeTheSource) {
    // Extra room for the largest shift of 100 between source and destination.
    constexpr size_t kRoom = 16 + 100 + 300 + 64;
    // Shifts around 4, 8, 16, 32 and 64 make the source and destination fall on different word and
    // vector alignments.
    const size_t shifts[] = {1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100};
    alignas(64) unsigned char buffer[kRoom];
    alignas(64) unsigned char expected[kRoom];
    for (int32_t mode : kCopyModes) {
        for (size_t destinationOffset = 0; destinationOffset < 16; ++destinationOffset) {
            for (size_t shift : shifts) {
                for (int32_t length = 0; length <= 300; ++length) {
                    // Both buffers are refilled each time because the overlapping copy overwrites
                    // its own source.
                    for (size_t i = 0; i < kRoom; ++i) buffer[i] = expected[i] = pattern(i);
                    unsigned char* destination = buffer + destinationOffset;
                    // The expected copy overlaps in the same way, so it shows what a forward copy
                    // leaves behind.
                    forwardCopy(expected + destinationOffset, expected + destinationOffset + shift,
                                static_cast<size_t>(length));
                    serviceCopy(mode, destination, destination + shift, length);
                    ASSERT_EQ(std::memcmp(buffer, expected, kRoom), 0)
                        << "mode " << mode << ", destination +" << destinationOffset << ", shift " << shift << ", "
                        << length << " bytes";
                }
            }
        }
    }
}

TEST(Copy, NegativeCountsCopyNothing) {
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {0};
    for (int32_t mode : kCopyModes) {
        EXPECT_EQ(serviceCopy(mode, b, a, -5), b);
        EXPECT_EQ(serviceCopy(mode, b, a, 0), b);
    }
    // b was never written, by negative or zero counts alike.
    EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0", 8), 0);
}

// --- Through the table, with the caller's rounding state kept. ---

TEST(ServicesTable, EntriesFollowTheConfiguredModesAndKeepTheRoundingState) {
    DspServices* services = createServices();
    NearestOnExit restore;
    for (int direction : kEnvironmentDirections) {
        ASSERT_EQ(std::fesetround(direction), 0);
        RoundingState before = roundingState();

        // With these settings the entries checked below act as bit-pattern power and root, floor
        // rounding (-2.5→-3), 16-aligned allocation, and a copy that handles overlap with the
        // destination first.
        ServiceSettings modes{2, 1, 1, 2};
        services->configure(&modes);
        alignas(16) unsigned char buffer[200];
        for (int i = 0; i < 200; ++i) buffer[i] = static_cast<unsigned char>(i);
        // The source is 8 bytes after the destination, so buffer[1] gets 9 and buffer[150] gets
        // 158.
        services->copy(buffer + 1, buffer + 9, 150);
        EXPECT_EQ(buffer[1], 9);
        EXPECT_EQ(buffer[150], 158);
        void* block = services->alloc(100);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        services->free(block);
        EXPECT_EQ(floatBits(services->power(2.0f, 2.0f)), 0x40800000u);
        EXPECT_EQ(floatBits(services->root(4.0f, 2.0f)), 0x40000000u);
        EXPECT_EQ(services->roundToInt(-2.5f), -3);
        // in[2] lies just after the single saturating input and must still hold 0.0 afterwards.
        float in[3] = {2.5f, biased(-40000), 0.0f};
        int16_t out[2] = {0, 0};
        // 2.5 gives 2 under every environment direction, so the rounding here does not follow the
        // caller.
        services->floatToShort(in, out, 1);
        EXPECT_EQ(out[0], 2);
        services->floatToShortSaturating(in + 1, out + 1, 1);
        EXPECT_EQ(out[1], -32768);
        EXPECT_EQ(in[2], 0.0f);

        ServiceSettings standard{0, 0, 0, 1};
        services->configure(&standard);
        // Half to even: -2.5 gives -2 here, against -3 under the earlier settings.
        EXPECT_EQ(services->roundToInt(-2.5f), -2);
        // The exact maths round in the caller's direction, like any arithmetic.
        float power = services->power(2.0f, 10.0f);
        if (direction == FE_TONEAREST) {
            EXPECT_EQ(power, 1024.0f);
        }
        // 3 is exact, so the square root gives it in any direction.
        EXPECT_EQ(services->root(9.0f, 2.0f), 3.0f);
        block = services->alloc(10);
        services->free(block);

        EXPECT_TRUE(roundingState() == before) << direction;
    }
}

}  // namespace
