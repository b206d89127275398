/*
 * Connects the panel dialog to the panel logic. createPanel sets the shared target before the
 * dialog is created, so the logic has it when messages arrive, and clears it again if creation
 * fails. destroyPanel destroys the window and then clears the target. The dialog procedure passes
 * four kinds of messages to the logic functions.
 */
#include "ui/panel.h"

intptr_t PLATFORM_CALLBACK panelDialogProcedure(platform::WindowHandle panel, uint32_t message, uintptr_t wParam,
                                                intptr_t lParam) {
    platform::WindowHandle control = reinterpret_cast<platform::WindowHandle>(lParam);
    switch (message) {
        case platform::kMsgInitDialog:
            RefreshPanel(panel);
            break;
        case platform::kMsgHScroll:
            panelSliderMoved(panel, control);
            break;
        case platform::kMsgCommand:
            // Only clicks (notification code 0); the control window tells
            // which, so commands without one (Escape's cancel) do nothing.
            if (((wParam >> 16) & 0xFFFF) == 0) panelClicked(panel, control);
            break;
        case platform::kMsgTimer:
            panelTimer(panel);
            break;
        default:
            break;
    }
    // Returning 0 for every message leaves the default dialog handling in place.
    return 0;
}

platform::WindowHandle createPanel(platform::ModuleHandle module, platform::WindowHandle owner, PanelTarget target) {
    setPanelTarget(target);
    platform::registerCommonControls();
    platform::WindowHandle panel = platform::createDialog(module, kPanelTemplateId, owner, panelDialogProcedure);
    // A failed creation leaves no target behind.
    if (panel == nullptr) setPanelTarget(PanelTarget{});
    return panel;
}

void destroyPanel(platform::WindowHandle panel) {
    platform::destroyWindow(panel);
    setPanelTarget(PanelTarget{});
}
