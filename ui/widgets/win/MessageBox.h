// The one message-box function of the user interface. Tests replace the box by a hook that
// records the call and answers at once.
#pragma once

#include <windows.h>

namespace ui {

using MessageBoxHook = int (*)(HWND owner, const char* text, const char* caption, UINT flags);

// Modal box owned by `owner` (may be null); returns the button pressed (IDOK ...).
int messageBox(HWND owner, const char* text, const char* caption, UINT flags);

// Null restores the real box. Process-wide.
void setMessageBoxHook(MessageBoxHook hook);

// How many boxes (messageBox, the test hook's included) and modal forms (Form::showModal)
// are open now. Their loops run the windows' timers, tray-icon and menu messages:
// handlers that would wait on someone else or open a dialog of their own look at this.
int openModals();

// Counts one open box or modal form while it lives.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

}  // namespace ui
