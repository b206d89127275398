/*
 * Keeps a fixed table of paths that signal handlers delete before the process dies. CleanupEntry
 * claims a free slot by compare-exchange, copies the path, then publishes it as a file or
 * directory; forget frees it again. installCleanupOnSignals sends fatal and interruption signals
 * straight to removeAndDie, while deferInterruptions first only records an interruption and rearms
 * so that a second one removes and dies.
 */
#include "tools/render_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace render {
namespace {

// Fixed storage: the handler may only read plain memory and call unlink and
// rmdir. A slot is published by its state once its path is complete.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;
enum SlotState : int { kFree = 0, kClaimed = 1, kFile = 2, kDirectory = 3 };
char slotPaths[kSlots][kPathBytes];
std::atomic<int> slotStates[kSlots];
volatile sig_atomic_t pendingInterruption = 0;

void removeRegisteredPaths() {
    // Files go in the first pass and directories in the second, so a registered directory is
    // already empty of registered files when rmdir runs.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kSlots; ++i) {
            const int state = slotStates[i].load();
            if (pass == 0 && state == kFile) unlink(slotPaths[i]);
            if (pass == 1 && state == kDirectory) rmdir(slotPaths[i]);
        }
}

void removeAndDie(int signalNumber) {
    removeRegisteredPaths();
    // Restoring the default action before raising makes the process end by this same signal rather
    // than re-entering the handler.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void noteInterruption(int signalNumber) {
    pendingInterruption = signalNumber;
    for (int again : {SIGINT, SIGTERM, SIGHUP}) signal(again, removeAndDie);
}

}  // namespace

void CleanupEntry::remember(const std::string& path, bool isDirectory) {
    forget();
    // A path that does not fit, or a table with no free slot, leaves the entry unregistered with
    // slot_ still -1.
    if (path.size() >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        // Claiming before copying keeps the handler off a half-written path, since it acts only on
        // kFile and kDirectory.
        if (!slotStates[i].compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
        slotStates[i].store(isDirectory ? kDirectory : kFile);
        slot_ = i;
        return;
    }
}

void CleanupEntry::forget() {
    if (slot_ < 0) return;
    slotStates[slot_].store(kFree);
    slot_ = -1;
}

void installCleanupOnSignals() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGABRT})
        signal(signalNumber, removeAndDie);
}

void deferInterruptions() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, noteInterruption);
}

int interruptionSignal() { return pendingInterruption; }

void removeRegistered() { removeRegisteredPaths(); }

}  // namespace render
