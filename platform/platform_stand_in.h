// The stand-in platform's own API, for tests: what it recorded, and how a
// test plays the user and the system. Exists only in builds with the
// stand-in (not on Windows).
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// What the stand-in recorded.
struct RecordedMessage {
    WindowHandle owner;
    std::string caption;
    std::string text;
    MessageIcon icon;
};
std::vector<RecordedMessage> recordedMessages();
void clearRecordedMessages();

// Makes moduleFilePath report `path` instead of the real library path
// (null restores the real one).
void overrideModulePath(const char* path);

// The stand-in dialog's state: whether `window` is a live stand-in dialog,
// whether it is visible, and which timers run on it.
bool standInWindowExists(WindowHandle window);
bool standInWindowVisible(WindowHandle window);
std::vector<uintptr_t> standInTimers(WindowHandle window);
// Delivers a message to the stand-in dialog's procedure (as the system would).
intptr_t standInSend(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The stand-in's controls.
struct StandInControl {
    bool exists = false;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t position = 0;
    CheckState check = CheckState::Unchecked;
    std::string text;
};
StandInControl standInControl(WindowHandle dialog, int id);

// What the next chooseExistingFile answers: the chosen path, or a cancel
// for null. Without an answer the stand-in cancels.
void standInAnswerFileDialog(const char* path);
struct RecordedFileDialog {
    WindowHandle owner;
    std::string filter;  // with its separating zero bytes
    size_t capacity;
};
std::vector<RecordedFileDialog> standInFileDialogs();

}  // namespace platform
