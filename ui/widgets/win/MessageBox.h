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

}  // namespace ui
