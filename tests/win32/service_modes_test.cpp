// The services' copy modes and numeric entries on i686 Windows: the SSE2
// paths (32-bit non-temporal stores there), the explicit rounding and the
// caller's rounding state. Built from the sources themselves, since the DLL
// exports nothing but the player's entry.
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include <xmmintrin.h>

#include "numerics/portable_math.cpp"
#include "framework/service_modes.cpp"

namespace {

// Count of failed checks; main turns any nonzero count into exit status 1.
int failures = 0;

// Prints only failures, so a clean run shows just the summary line from main.
void check(bool condition, const char* what) {
    if (!condition) {
        std::printf("FAIL %s\n", what);
        ++failures;
    }
}

// Copies the float's storage into an integer so that tests compare exact bit patterns rather than
// values that == could treat as equal, such as +0 and -0.
uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, 4);
    return b;
}

// Compares serviceCopy with a byte-by-byte reference for modes 0 to 3, every source and
// destination offset below 16 and every length from 0 to 300, so unaligned heads, tails and empty
// copies are all exercised; the first mismatch is reported and the function returns.
void checkCopies() {
    // Static keeps these buffers off the stack; the furthest byte touched is 15 + 100 + 300 = 415,
    // inside the 512.
    static unsigned char source[512], destination[512], expected[512];
    // The stride makes neighbouring bytes differ (7, 138, 13, ...), so a copy from a wrong offset
    // is caught.
    for (int i = 0; i < 512; ++i) source[i] = static_cast<unsigned char>(i * 131 + 7);
    for (int mode = 0; mode <= 3; ++mode)
        for (int from = 0; from < 16; ++from)
            for (int to = 0; to < 16; ++to)
                for (int length = 0; length <= 300; ++length) {
                    // Both buffers share the 0xee fill, so any write outside the copied range
                    // makes memcmp fail.
                    std::memset(destination, 0xee, sizeof destination);
                    std::memset(expected, 0xee, sizeof expected);
                    for (int i = 0; i < length; ++i) expected[to + i] = source[from + i];
                    serviceCopy(mode, destination + to, source + from, length);
                    if (std::memcmp(destination, expected, sizeof expected) != 0) {
                        std::printf("FAIL copy mode %d, +%d -> +%d, %d bytes\n", mode, from, to, length);
                        ++failures;
                        return;
                    }
                }
    // Destination before the source, inside one buffer.
    for (int mode = 0; mode <= 3; ++mode)
        for (int to = 0; to < 16; ++to)
            for (int shift : {1, 3, 8, 16, 33, 64, 100})
                for (int length = 0; length <= 300; ++length) {
                    // The reference copies forward one byte at a time, which matches a move when
                    // the source lies above the destination, because each byte is read before
                    // anything is written there.
                    for (int i = 0; i < 512; ++i) destination[i] = expected[i] = source[i];
                    for (int i = 0; i < length; ++i) expected[to + i] = expected[to + shift + i];
                    // The ranges overlap whenever shift is below length; for example, shift 1 with
                    // 300 bytes moves the block down by one byte.
                    serviceCopy(mode, destination + to, destination + to + shift, length);
                    if (std::memcmp(destination, expected, sizeof expected) != 0) {
                        std::printf("FAIL overlapping copy mode %d, +%d, shift %d, %d bytes\n", mode, to, shift,
                                    length);
                        ++failures;
                        return;
                    }
                }
}

// Repeats the numeric checks under each of the four rounding directions, so results must not
// depend on the caller's mode and the mode must come back unchanged.
void checkNumbers() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int direction : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(direction);
        unsigned csr = _mm_getcsr() & 0x6000u;  // the rounding bits, not the sticky flags
        // Expected per mode: 1 rounds half to even (2.5 to 2, 3.5 to 4), 2 rounds down (-2.5 to
        // -3) and 3 rounds up (2.1 to 3).
        check(serviceRoundToInt(1, 2.5f) == 2 && serviceRoundToInt(1, 3.5f) == 4, "ties to even");
        check(serviceRoundToInt(2, -2.5f) == -3 && serviceRoundToInt(3, 2.1f) == 3, "down and up");
        for (int mode : {0, 4, 5, 9}) check(serviceRoundToInt(mode, -2.9f) == -2, "toward zero");
        // NaN and 3e9, which is above INT32_MAX, are both expected to give INT32_MIN.
        check(serviceRoundToInt(1, nan) == INT32_MIN && serviceRoundToInt(3, 3e9f) == INT32_MIN, "out of range");
        float in[3] = {32768.0f, 65537.0f, nan};
        int16_t out[3];
        serviceFloatToShort(1, in, out, 3);
        // 32768 wraps to -32768 and 65537 to 1, which is modulo 65536; NaN gives 0.
        check(out[0] == -32768 && out[1] == 1 && out[2] == 0, "floatToShort wraps");
        // Each input carries the same added offset, which must not show in the output: 40000 and
        // -40000 clamp to 32767 and -32768, and 1234 comes through. The fourth element lies past
        // the count of 3 and must still read 5.
        float biased[4] = {40000.0f + 8421376.0f, -40000.0f + 8421376.0f, 1234.0f + 8421376.0f, 5.0f};
        serviceFloatToShortSaturating(biased, out, 3);
        check(out[0] == 32767 && out[1] == -32768 && out[2] == 1234 && biased[3] == 5.0f, "saturating");
        check(std::fegetround() == direction && (_mm_getcsr() & 0x6000u) == csr, "rounding state kept");
    }
    // Back to round-to-nearest for the remaining checks.
    std::fesetround(FE_TONEAREST);
    check(serviceRoot(0, 9.0f, 2.0f) == 3.0f && servicePower(0, 2.0f, 10.0f) == 1024.0f, "exact maths");
    check(bits(servicePower(1, 3.25f, 1.0f)) == bits(3.25f), "power(x, 1) in mode 1");
    // 0x3F000000 is the IEEE pattern of 0.5f, the square root of 0.25.
    check(bits(serviceRoot(1, 0.25f, 2.0f)) == 0x3F000000u, "arithmetic shift in root");
    void* block = serviceAlloc(1, 100);
    // Mode 1 must return a 16-byte-aligned block; the memset then writes all 100 bytes before the
    // block is freed in the same mode.
    check(block != nullptr && reinterpret_cast<uintptr_t>(block) % 16 == 0, "aligned alloc");
    if (block != nullptr) std::memset(block, 1, 100);
    serviceFree(1, block);
}

}  // namespace

int main() {
    checkCopies();
    checkNumbers();
    std::printf("%s\n", failures == 0 ? "service modes: all passed" : "service modes: FAILED");
    return failures == 0 ? 0 : 1;
}
