// The stand-in platform layer for systems other than Windows.
#include <dlfcn.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/platform_stand_in.h"

namespace platform {
namespace {

// Guards the recorded messages and both module-path override fields, which messageBox,
// moduleFilePath and the test accessors reach from any thread.
std::mutex recordMutex;
std::vector<RecordedMessage> messages;
std::string modulePathOverride;
bool hasModulePathOverride = false;

}  // namespace

// Prints to stderr and then records the call, with null caption or text stored as empty strings so
// tests can compare them; no user is ever asked.
void messageBox(WindowHandle owner, const char* text, const char* caption, MessageIcon icon) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::lock_guard<std::mutex> lock(recordMutex);
    messages.push_back(RecordedMessage{owner, caption ? caption : "", text ? text : "", icon});
}

// Returns a copy taken under the lock, so a test can walk it while other threads keep posting
// messages.
std::vector<RecordedMessage> recordedMessages() {
    std::lock_guard<std::mutex> lock(recordMutex);
    return messages;
}

void clearRecordedMessages() {
    std::lock_guard<std::mutex> lock(recordMutex);
    messages.clear();
}

// Null clears the override; both fields change under one lock so moduleFilePath never sees the
// flag and the string out of step.
void overrideModulePath(const char* path) {
    std::lock_guard<std::mutex> lock(recordMutex);
    hasModulePathOverride = path != nullptr;
    modulePathOverride = path ? path : "";
}

// The module handle is ignored: the path comes from the override or from the file that holds this
// function. Example: a 20-byte path needs capacity 21; with capacity 20 this returns false and out
// stays empty.
bool moduleFilePath(ModuleHandle, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    // Emptied first so that every later false return leaves an empty string.
    out[0] = '\0';
    std::string path;
    {
        // Only the copy is made under the lock; dladdr runs after it is released.
        std::lock_guard<std::mutex> lock(recordMutex);
        if (hasModulePathOverride) path = modulePathOverride;
    }
    // An override set to the empty string lands here too and falls back to the real library path.
    if (path.empty()) {
        // There is no module handle to ask: find the file this function lives in.
        Dl_info info;
        // dladdr returns 0 when the address lies in no loaded object.
        if (dladdr(reinterpret_cast<void*>(&moduleFilePath), &info) == 0 || info.dli_fname == nullptr)
            return false;
        path = info.dli_fname;
    }
    // The terminator needs one byte beyond the path's length.
    if (path.size() + 1 > capacity) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool deleteFile(const char* path) { return path != nullptr && unlink(path) == 0; }

// std::rename replaces an existing `to` in one step on POSIX systems; a null name on either side
// fails without touching any file.
bool replaceFile(const char* from, const char* to) {
    return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

// Only the owner write bit counts, so a file that lacks it reads as read-only even when group or
// others may write; a missing file or null path gives false.
bool isReadOnlyFile(const char* path) {
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) return false;
    return (status.st_mode & S_IWUSR) == 0;
}

// fflush moves the stdio buffer into the kernel, then fsync pushes the kernel's copy to the
// device; both must succeed.
bool flushFileToDisk(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

void sleepMilliseconds(int milliseconds) {
    // Zero and negative requests return at once.
    if (milliseconds <= 0) return;
    // Whole seconds and the nanosecond remainder: 1500 ms gives 1 s and 500000000 ns.
    timespec duration{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    nanosleep(&duration, nullptr);
}

}  // namespace platform

// --- Stand-in dialogs: an in-memory model that tests drive. ---
#include <algorithm>
#include <map>
#include <memory>

namespace platform {
namespace {

// One dialog's model: the procedure is called at creation and by standInSend, visible starts false
// as a hidden dialog would, and timers lists ids once each.
struct StandInDialog {
    DialogProcedure procedure = nullptr;
    bool visible = false;
    std::vector<uintptr_t> timers;
};

// A function-local static, so the map exists on first use whatever order static objects are built
// in.
std::map<WindowHandle, std::unique_ptr<StandInDialog>>& dialogs() {
    static std::map<WindowHandle, std::unique_ptr<StandInDialog>> all;
    return all;
}

// Null for a handle never created or already destroyed; every operation below then does nothing.
StandInDialog* findDialog(WindowHandle window) {
    auto it = dialogs().find(window);
    return it == dialogs().end() ? nullptr : it->second.get();
}

constexpr uint32_t kInitDialogMessage = 0x0110;

}  // namespace

WindowHandle createDialog(ModuleHandle, int, WindowHandle, DialogProcedure procedure) {
    auto dialog = std::make_unique<StandInDialog>();
    dialog->procedure = procedure;
    // Handles are never reused, so a stale one is always recognised.
    static uintptr_t nextHandle = 0x10000;
    WindowHandle handle = reinterpret_cast<WindowHandle>(nextHandle += 0x10);
    // Stored before the procedure runs, so its initialisation handler can already find the dialog
    // and touch its controls.
    dialogs()[handle] = std::move(dialog);
    if (procedure != nullptr) procedure(handle, kInitDialogMessage, 0, 0);
    return handle;
}

void showWindow(WindowHandle window, bool show) {
    if (StandInDialog* dialog = findDialog(window)) dialog->visible = show;
}

// Control entries stay in the tables, but control() and standInControl() look up the dialog first,
// so they become unreachable.
void destroyWindow(WindowHandle window) { dialogs().erase(window); }

// The interval is ignored and nothing fires; a timer message reaches the procedure only through
// standInSend. Setting the same id twice keeps one entry.
bool setTimer(WindowHandle window, uintptr_t id, unsigned) {
    StandInDialog* dialog = findDialog(window);
    if (dialog == nullptr) return false;
    if (std::find(dialog->timers.begin(), dialog->timers.end(), id) == dialog->timers.end())
        dialog->timers.push_back(id);
    return true;
}

// An unknown window or id is silently ignored.
void killTimer(WindowHandle window, uintptr_t id) {
    if (StandInDialog* dialog = findDialog(window))
        dialog->timers.erase(std::remove(dialog->timers.begin(), dialog->timers.end(), id), dialog->timers.end());
}

bool standInWindowExists(WindowHandle window) { return findDialog(window) != nullptr; }
bool standInWindowVisible(WindowHandle window) {
    StandInDialog* dialog = findDialog(window);
    return dialog != nullptr && dialog->visible;
}
std::vector<uintptr_t> standInTimers(WindowHandle window) {
    StandInDialog* dialog = findDialog(window);
    return dialog ? dialog->timers : std::vector<uintptr_t>{};
}
// Returns 0 when the window is gone or was created without a procedure.
intptr_t standInSend(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    StandInDialog* dialog = findDialog(window);
    if (dialog == nullptr || dialog->procedure == nullptr) return 0;
    return dialog->procedure(window, message, wParam, lParam);
}

}  // namespace platform

// --- Stand-in controls: each dialog's controls exist from their first use. ---
namespace platform {
namespace {

// Controls per dialog, keyed by id; entries appear on first touch through control().
std::map<WindowHandle, std::map<int, StandInControl>>& controlTable() {
    static std::map<WindowHandle, std::map<int, StandInControl>> all;
    return all;
}
// Control handles are kept apart and made only when dialogItem is asked, so other calls never
// spend handle numbers.
std::map<WindowHandle, std::map<int, WindowHandle>>& controlHandles() {
    static std::map<WindowHandle, std::map<int, WindowHandle>> all;
    return all;
}
std::vector<RecordedFileDialog> fileDialogs;
// The answer the next file dialog gives; none means a cancel.
bool fileDialogHasAnswer = false;
std::string fileDialogAnswer;

// A fresh control starts as the system's trackbar and progress bar do: range
// 0 to 100, position 0, unchecked, no text.
StandInControl* control(WindowHandle dialog, int id) {
    // Only a live dialog gets controls, so calls on a dead handle come back null and every setter
    // does nothing.
    if (findDialog(dialog) == nullptr) return nullptr;
    // operator[] default-constructs a missing entry with maximum 0; the first touch raises it to
    // 100 to match the system's default range.
    StandInControl& entry = controlTable()[dialog][id];
    if (!entry.exists) {
        entry.exists = true;
        entry.maximum = 100;
    }
    return &entry;
}

// Maximum is applied before minimum, so an inverted range yields the minimum: clampTo(5, 10, 0)
// first gives 0, then 10.
int32_t clampTo(int32_t value, int32_t minimum, int32_t maximum) {
    if (value > maximum) value = maximum;
    if (value < minimum) value = minimum;
    return value;
}

}  // namespace

// Nothing needs registering for in-memory controls.
void registerCommonControls() {}

// Also creates the control entry, as any control access does.
WindowHandle dialogItem(WindowHandle dialog, int id) {
    if (control(dialog, id) == nullptr) return nullptr;
    WindowHandle& handle = controlHandles()[dialog][id];
    if (handle == nullptr) {
        // Distinct from every dialog handle and every other control's.
        static uintptr_t nextControlHandle = 0x40000000;
        handle = reinterpret_cast<WindowHandle>(nextControlHandle += 0x10);
    }
    return handle;
}

// Mirrors the system order, clamping after each bound: position 50 with range 60 to 80 stays 50
// after the maximum 80, then rises to 60 with the minimum.
void setSliderRange(WindowHandle dialog, int id, int32_t minimum, int32_t maximum) {
    if (StandInControl* c = control(dialog, id)) {
        c->maximum = maximum;
        if (c->position > c->maximum) c->position = c->maximum;
        c->minimum = minimum;
        if (c->position < c->minimum) c->position = c->minimum;
    }
}

void setSliderPosition(WindowHandle dialog, int id, int32_t position) {
    if (StandInControl* c = control(dialog, id)) c->position = clampTo(position, c->minimum, c->maximum);
}

int32_t sliderPosition(WindowHandle dialog, int id) {
    StandInControl* c = control(dialog, id);
    return c ? c->position : 0;
}

// Both bounds are set before one clamp, unlike setSliderRange.
void setProgressRange(WindowHandle dialog, int id, int32_t minimum, int32_t maximum) {
    if (StandInControl* c = control(dialog, id)) {
        c->minimum = minimum;
        c->maximum = maximum;
        c->position = clampTo(c->position, minimum, maximum);
    }
}

void setProgressPosition(WindowHandle dialog, int id, int32_t position) {
    if (StandInControl* c = control(dialog, id)) c->position = clampTo(position, c->minimum, c->maximum);
}

void setCheck(WindowHandle dialog, int id, bool checked) {
    if (StandInControl* c = control(dialog, id)) c->check = checked ? CheckState::Checked : CheckState::Unchecked;
}

// setCheck stores only Checked or Unchecked, so Indeterminate is never reported here.
CheckState checkState(WindowHandle dialog, int id) {
    StandInControl* c = control(dialog, id);
    return c ? c->check : CheckState::Unchecked;
}

void setItemText(WindowHandle dialog, int id, const char* text) {
    if (StandInControl* c = control(dialog, id)) c->text = text ? text : "";
}

void itemText(WindowHandle dialog, int id, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    out[0] = '\0';
    StandInControl* c = control(dialog, id);
    if (c == nullptr) return;
    // Cuts the text to capacity minus one: "hello" with capacity 4 gives "hel".
    size_t length = std::min(c->text.size(), capacity - 1);
    std::memcpy(out, c->text.data(), length);
    out[length] = '\0';
}

bool chooseExistingFile(WindowHandle owner, const char* filter, char* path, size_t capacity) {
    if (path == nullptr || capacity == 0) return false;
    // Emptied first so a cancel leaves an empty path.
    path[0] = '\0';
    std::string filterBytes;
    // Copies each description and pattern with its zero separator, up to the empty string that
    // ends the list, so tests compare the exact bytes; a null filter records nothing.
    for (const char* p = filter; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
        filterBytes.append(p);
        filterBytes.push_back('\0');
    }
    fileDialogs.push_back(RecordedFileDialog{owner, filterBytes, capacity});
    // An answer that does not fit with its terminator counts as a cancel: a 10-character answer
    // needs capacity 11.
    bool confirmed = fileDialogHasAnswer && fileDialogAnswer.size() + 1 <= capacity;
    if (confirmed) std::memcpy(path, fileDialogAnswer.c_str(), fileDialogAnswer.size() + 1);
    // The answer is used up even when it did not fit, so the next call cancels unless a new answer
    // is set.
    fileDialogHasAnswer = false;
    return confirmed;
}

// Reads without creating, unlike control(): an untouched control comes back with exists false.
StandInControl standInControl(WindowHandle dialog, int id) {
    if (findDialog(dialog) == nullptr) return StandInControl{};
    auto byDialog = controlTable().find(dialog);
    if (byDialog == controlTable().end()) return StandInControl{};
    auto byId = byDialog->second.find(id);
    return byId == byDialog->second.end() ? StandInControl{} : byId->second;
}

void standInAnswerFileDialog(const char* path) {
    fileDialogHasAnswer = path != nullptr;
    fileDialogAnswer = path ? path : "";
}

std::vector<RecordedFileDialog> standInFileDialogs() { return fileDialogs; }

}  // namespace platform
