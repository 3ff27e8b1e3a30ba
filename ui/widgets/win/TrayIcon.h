// TrayIcon: the form's icon in the notification area, with its tip, a handler for the
// double click and one for the right-button release (which usually opens a popup menu),
// and minimising to / restoring from the notification area.
#pragma once

#include <windows.h>

#include <functional>

#include "core/text/RcString.h"

namespace ui {

class Form;

// Callback messages of tray icons: this value plus the icon's id (0..15).
constexpr UINT kTrayCallbackMessage = WM_APP + 0x200;

class TrayIcon {
public:
    // Longest tip the icon shows; longer texts are cut there.
    static constexpr int kMaxTip = 63;

    TrayIcon(Form& owner, UINT id, const char* tip);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds the icon to the notification area. False when the shell refused.
    bool show();
    void remove();
    bool shown() const { return shown_; }
    // Sets the tip (cut at kMaxTip characters); the icon is updated when shown. False
    // when the shell refused the change.
    bool setTip(const char* text);
    // The tip as the icon holds it.
    const RcString& tip() const { return tip_; }

    // Hides the owner form (it lives on in the notification area) / shows it again.
    void minimize();
    void restore();

    std::function<void()> onDoubleClick;
    std::function<void()> onRightButtonUp;

    // A callback message from the shell (the mouse event in `event`).
    void handleCallback(LPARAM event);

private:
    bool notify(DWORD action);

    Form& owner_;
    UINT id_;
    RcString tip_;
    HICON icon_;
    bool shown_ = false;
};

}  // namespace ui
