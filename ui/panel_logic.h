// What the panel's messages do to the context and to the controls. Plain
// code over the platform's control operations, so the same logic runs
// against real controls on Windows and the stand-in's elsewhere.
#pragma once
#include <cstdint>

#include "platform/platform.h"

struct Engine;
class ChainGuard;

// The player's own switches and meters, which the panel shows and changes
// beside the engine's controls.
struct PlayerState {
    int32_t powerOn;
    int32_t showAtStartup;
    int32_t meterLeft;
    int32_t meterRight;
};

// What the panel works on: the engine, the player's state, and the lock they
// share with the thread that processes.
struct PanelTarget {
    Engine* engine = nullptr;
    PlayerState* state = nullptr;
    ChainGuard* guard = nullptr;
};

// Points the panel's messages at `target`'s context; an empty target makes
// every message do nothing.
void setPanelTarget(PanelTarget target);
PanelTarget panelTarget();

// Sets every control of `panel` from the target.
void RefreshPanel(platform::WindowHandle panel);

// A trackbar of the panel moved (any scroll code); `control` is the window
// the message carries. Windows that are not one of the panel's sliders are
// ignored.
void panelSliderMoved(platform::WindowHandle panel, platform::WindowHandle control);

// A button or box of the panel was clicked; `control` as above.
void panelClicked(platform::WindowHandle panel, platform::WindowHandle control);

// The meter timer fired.
void panelTimer(platform::WindowHandle panel);

// The About box text (256 bytes at most, terminator included).
constexpr int kAboutTextCapacity = 256;
void formatAboutText(char* out, int capacity);

extern const char kPanelCaption[];           // "Brimwell"
extern const char kAboutCaption[];           // "About QELTA"
extern const char kInvalidSettingsText[];    // shown when Load Config meets a file it cannot use
extern const char kSettingsFileFilter[];     // the open-file dialog's filter list
constexpr int kSettingsFileNameCapacity = 1024;
