// The control panel as the lifecycle sees it: create, show, hide, destroy,
// and the meter timer.
#pragma once
#include "platform/platform.h"
#include "ui/panel_logic.h"

constexpr int kPanelTemplateId = 102;
constexpr uintptr_t kMeterTimerId = 1;
constexpr unsigned kMeterTimerPeriodMs = 60;

// Creates the panel hidden, owned by `owner`, from the library's own
// template, working on `target`'s context; null on failure. One panel at a
// time.
platform::WindowHandle createPanel(platform::ModuleHandle module, platform::WindowHandle owner, PanelTarget target);

// Destroys the panel; afterwards no panel code reaches the context.
void destroyPanel(platform::WindowHandle panel);

// The panel's dialog procedure: passes the initialisation, scroll, command
// and timer messages to the panel logic (ui/panel_logic.h) and returns 0 for
// every message, leaving the rest to the default dialog handling.
intptr_t PLATFORM_CALLBACK panelDialogProcedure(platform::WindowHandle panel, uint32_t message, uintptr_t wParam,
                                                intptr_t lParam);
