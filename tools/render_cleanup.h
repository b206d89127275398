// Files and directories that a signal must not leave behind: temporary
// outputs, the spooled standard input and private plug-in copies. The
// handler removes whatever is registered, then dies of the same signal.
#pragma once
#include <string>

namespace render {

// One registered path; forgotten (not removed) when destroyed.
class CleanupEntry {
public:
    CleanupEntry() = default;
    CleanupEntry(const CleanupEntry&) = delete;
    CleanupEntry& operator=(const CleanupEntry&) = delete;
    ~CleanupEntry() { forget(); }

    // Registers `path`; a directory is removed after every file.
    void remember(const std::string& path, bool isDirectory = false);
    void forget();

private:
    int slot_ = -1;
};

// Signals after which the registered paths are removed: interruptions, and
// a crash inside the plug-in too, so that no half-written output remains.
void installCleanupOnSignals();

// Interruptions (SIGINT, SIGTERM, SIGHUP) only set a flag that
// interruptionSignal() reports; a second one removes and dies as above. For
// runs that stop their jobs themselves and clean up on the way out.
void deferInterruptions();
// The signal that asked to stop, or 0.
int interruptionSignal();

// Removes every registered path now, for a run that cannot wait for its
// jobs to stop.
void removeRegistered();

}  // namespace render
