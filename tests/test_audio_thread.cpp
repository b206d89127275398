// The plug-in's run on the audio thread: with a control changed in every
// call, the FFT equaliser switched too, it takes no lock and allocates
// nothing. Counted by interposing the lock and allocation functions around
// run (in plain builds; the sanitizers keep those functions for themselves,
// and there only operator new is counted).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <vector>

#include "plugins/float_adapter.h"
#include "tests/support/alloc_hook.h"
#include "tests/support/test_signal.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define BRIMWELL_COUNT_LOCKS 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> locks{0};
std::atomic<long> mallocs{0};
}  // namespace

#if BRIMWELL_COUNT_LOCKS
extern "C" {
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting.load(std::memory_order_relaxed)) ++locks;
    return real(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static const Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    if (counting.load(std::memory_order_relaxed)) ++locks;
    return real(mutex);
}
void* malloc(size_t size) {
    if (counting.load(std::memory_order_relaxed)) ++mallocs;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (counting.load(std::memory_order_relaxed)) ++mallocs;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    if (counting.load(std::memory_order_relaxed)) ++mallocs;
    return __libc_realloc(pointer, size);
}
}
#endif

namespace {

TEST(AudioThread, RunWithAControlChangedInEveryCallTakesNoLockAndAllocatesNothing) {
    constexpr uint32_t kFrames = 64;
    constexpr int kCalls = 15000;
    FloatAdapter* adapter = FloatAdapter::Create(48000.0);
    ASSERT_NE(adapter, nullptr);
    float controls[kPortCount];
    for (uint32_t p = 0; p < kPortCount; ++p) {
        controls[p] = PortDefault(kPorts[p]);
        if (kPorts[p].kind == PortKind::control || kPorts[p].kind == PortKind::toggle ||
            kPorts[p].kind == PortKind::latency)
            adapter->ConnectPort(p, &controls[p]);
    }
    const std::vector<int16_t> music = makeTestSignal(kFrames * 100, 48000);
    std::vector<float> inLeft(kFrames), inRight(kFrames), outLeft(kFrames), outRight(kFrames);
    adapter->ConnectPort(kPortInLeft, inLeft.data());
    adapter->ConnectPort(kPortInRight, inRight.data());
    adapter->ConnectPort(kPortOutLeft, outLeft.data());
    adapter->ConnectPort(kPortOutRight, outRight.data());
    adapter->Activate();

    std::vector<uint32_t> changing;
    for (uint32_t p = 0; p < kPortCount; ++p)
        if (kPorts[p].kind == PortKind::control || kPorts[p].kind == PortKind::toggle) changing.push_back(p);

    alloc_hook::arm(0);
    long locksSeen = 0;
    long mallocsSeen = 0;
    for (int call = 0; call < kCalls; ++call) {
        // One control a call, each to a value of its range; every eighth call
        // also switches the FFT equaliser.
        const uint32_t port = changing[static_cast<size_t>(call) % changing.size()];
        const float low = kPorts[port].minimum();
        const float high = kPorts[port].maximum();
        controls[port] = low + (high - low) * static_cast<float>((call * 37) % 101) / 100.0f;
        if (call % 8 == 0) controls[kPortFftEq] = controls[kPortFftEq] > 0.0f ? 0.0f : 1.0f;
        for (uint32_t i = 0; i < kFrames; ++i) {
            const size_t at = (static_cast<size_t>(call) * kFrames + i) % (music.size() / 2);
            inLeft[i] = music[2 * at] / 32768.0f;
            inRight[i] = music[2 * at + 1] / 32768.0f;
        }
        counting = true;
        adapter->Run(kFrames);
        counting = false;
        locksSeen += locks.exchange(0);
        mallocsSeen += mallocs.exchange(0);
    }
    const long newsSeen = alloc_hook::disarm();
    EXPECT_EQ(locksSeen, 0);
    EXPECT_EQ(mallocsSeen, 0);
    EXPECT_EQ(newsSeen, 0);
    delete adapter;
}

#if BRIMWELL_COUNT_LOCKS
// The counters count: a lock and an allocation taken on purpose are seen.
TEST(AudioThread, TheCountersSeeLocksAndAllocations) {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    counting = true;
    pthread_mutex_lock(&mutex);
    void* volatile block = malloc(16);
    counting = false;
    pthread_mutex_unlock(&mutex);
    free(block);
    EXPECT_EQ(locks.exchange(0), 1);
    EXPECT_EQ(mallocs.exchange(0), 1);
}
#endif

}  // namespace
