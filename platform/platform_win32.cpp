// The platform layer on Windows: thin calls into Win32.
#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

void messageBox(WindowHandle owner, const char* text, const char* caption, MessageIcon icon) {
    UINT style = MB_OK | (icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION);
    // Blocks until the user presses OK.
    MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

bool moduleFilePath(ModuleHandle module, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = '\0';
    DWORD size = static_cast<DWORD>(capacity);
    DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), out, size);
    // A length equal to the buffer size means the name was cut short.
    if (length == 0 || length >= size) {
        // The buffer may hold a cut-off path, so it is emptied again.
        out[0] = '\0';
        return false;
    }
    return true;
}

unsigned long processId() { return GetCurrentProcessId(); }

bool deleteFile(const char* path) { return DeleteFileA(path) != 0; }

bool replaceFile(const char* from, const char* to) {
    // Write-through makes the call return only after the move is flushed to disk; an existing
    // target is overwritten.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool isReadOnlyFile(const char* path) {
    if (path == nullptr) return false;
    // A missing file yields INVALID_FILE_ATTRIBUTES and so counts as not read-only.
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool flushFileToDisk(std::FILE* file) {
    if (file == nullptr || std::fflush(file) != 0) return false;
    // _commit asks the system to write the descriptor's buffered data to disk after fflush has
    // emptied the C runtime buffer.
    return _commit(_fileno(file)) == 0;
}

// Negative requests become Sleep(0), which only gives up the rest of the time slice.
void sleepMilliseconds(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

}  // namespace platform

namespace platform {

WindowHandle createDialog(ModuleHandle module, int templateId, WindowHandle owner, DialogProcedure procedure) {
    // The cast to DLGPROC relies on PLATFORM_CALLBACK making DialogProcedure use the same calling
    // convention and pointer-sized parameters.
    return CreateDialogParamW(static_cast<HINSTANCE>(module), MAKEINTRESOURCEW(templateId), static_cast<HWND>(owner),
                              reinterpret_cast<DLGPROC>(procedure), 0);
}

void showWindow(WindowHandle window, bool show) { ShowWindow(static_cast<HWND>(window), show ? SW_SHOWNORMAL : SW_HIDE); }
void destroyWindow(WindowHandle window) { DestroyWindow(static_cast<HWND>(window)); }
bool setTimer(WindowHandle window, uintptr_t id, unsigned milliseconds) {
    // With a window handle, setting an id already running replaces that timer.
    return SetTimer(static_cast<HWND>(window), id, milliseconds, nullptr) != 0;
}
void killTimer(WindowHandle window, uintptr_t id) { KillTimer(static_cast<HWND>(window), id); }

}  // namespace platform

// --- Dialog controls. ---
#include <commctrl.h>
#include <commdlg.h>

namespace platform {

// Fails the build if the panel's numbers ever differ from the system headers.
static_assert(kMsgInitDialog == WM_INITDIALOG && kMsgCommand == WM_COMMAND && kMsgTimer == WM_TIMER &&
                  kMsgHScroll == WM_HSCROLL,
              "panel message numbers");

namespace {
LRESULT sendToItem(WindowHandle dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendDlgItemMessageA(static_cast<HWND>(dialog), id, message, wParam, lParam);
}
}  // namespace

void registerCommonControls() {
    INITCOMMONCONTROLSEX classes;
    classes.dwSize = sizeof classes;
    // The bar classes cover the trackbar; the progress bar needs its own flag.
    classes.dwICC = ICC_BAR_CLASSES | ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&classes);
}

WindowHandle dialogItem(WindowHandle dialog, int id) { return GetDlgItem(static_cast<HWND>(dialog), id); }

void setSliderRange(WindowHandle dialog, int id, int32_t minimum, int32_t maximum) {
    // Both bounds skip redrawing; the next setSliderPosition, which redraws, shows the result.
    sendToItem(dialog, id, TBM_SETRANGEMAX, FALSE, maximum);
    sendToItem(dialog, id, TBM_SETRANGEMIN, FALSE, minimum);
}

void setSliderPosition(WindowHandle dialog, int id, int32_t position) {
    sendToItem(dialog, id, TBM_SETPOS, TRUE, position);
}

int32_t sliderPosition(WindowHandle dialog, int id) {
    return static_cast<int32_t>(sendToItem(dialog, id, TBM_GETPOS, 0, 0));
}

void setProgressRange(WindowHandle dialog, int id, int32_t minimum, int32_t maximum) {
    // The 32-bit message takes minimum in wParam and maximum in lParam, so ranges beyond 16 bits
    // survive.
    sendToItem(dialog, id, PBM_SETRANGE32, static_cast<WPARAM>(minimum), maximum);
}

void setProgressPosition(WindowHandle dialog, int id, int32_t position) {
    sendToItem(dialog, id, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void setCheck(WindowHandle dialog, int id, bool checked) {
    sendToItem(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

CheckState checkState(WindowHandle dialog, int id) {
    switch (sendToItem(dialog, id, BM_GETCHECK, 0, 0)) {
        case BST_CHECKED: return CheckState::Checked;
        case BST_INDETERMINATE: return CheckState::Indeterminate;
        default: return CheckState::Unchecked;
    }
}

void setItemText(WindowHandle dialog, int id, const char* text) {
    SetDlgItemTextA(static_cast<HWND>(dialog), id, text);
}

void itemText(WindowHandle dialog, int id, char* out, size_t capacity) {
    if (out == nullptr || capacity == 0) return;
    out[0] = '\0';
    // The system cuts long text to fit and terminates it; out was emptied first so a failed read
    // leaves an empty string.
    GetDlgItemTextA(static_cast<HWND>(dialog), id, out, static_cast<int>(capacity));
}

bool chooseExistingFile(WindowHandle owner, const char* filter, char* path, size_t capacity) {
    if (path == nullptr || capacity == 0) return false;
    path[0] = '\0';
    OPENFILENAMEA request;
    std::memset(&request, 0, sizeof request);
    request.lStructSize = sizeof request;
    request.hwndOwner = static_cast<HWND>(owner);
    // The filter must be the zero-separated list ending in an empty string; index 1 picks its
    // first pair, as the index counts from 1.
    request.lpstrFilter = filter;
    request.nFilterIndex = 1;
    // The buffer was emptied above, so the dialog opens without a suggested file name.
    request.lpstrFile = path;
    request.nMaxFile = static_cast<DWORD>(capacity);
    request.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    // Zero means a cancel or an error; both read as not confirmed.
    return GetOpenFileNameA(&request) != 0;
}

}  // namespace platform
