#include "ui/widgets/win/TrayIcon.h"

#include <shellapi.h>

#include <cstring>

#include "ui/widgets/win/Form.h"

namespace ui {

TrayIcon::TrayIcon(Form& owner, UINT id, const char* tip)
    : owner_(owner), id_(id), icon_(::LoadIconA(nullptr, IDI_APPLICATION)) {
    owner_.trayIcons_[id_] = this;
    tip_ = RcString(tip ? tip : "", 0);
    if (tip_.length() > kMaxTip) tip_ = tip_.substr(1, kMaxTip);
}

TrayIcon::~TrayIcon() {
    remove();
    owner_.trayIcons_.erase(id_);
}

bool TrayIcon::notify(DWORD action) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = owner_.handle();
    data.uID = id_;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayCallbackMessage + id_;
    data.hIcon = icon_;
    // The tip field holds more than the icon shows; copy at most kMaxTip characters.
    static_assert(sizeof data.szTip > TrayIcon::kMaxTip, "tip field too small");
    std::memcpy(data.szTip, tip_.c_str(), static_cast<size_t>(tip_.length()));
    data.szTip[tip_.length()] = '\0';
    return ::Shell_NotifyIconA(action, &data) != FALSE;
}

bool TrayIcon::show() {
    if (shown_) return true;
    if (!owner_.handle()) return false;
    shown_ = notify(NIM_ADD);
    return shown_;
}

void TrayIcon::remove() {
    if (!shown_) return;
    notify(NIM_DELETE);
    shown_ = false;
}

bool TrayIcon::setTip(const char* text) {
    RcString cut(text ? text : "", 0);
    if (cut.length() > kMaxTip) cut = cut.substr(1, kMaxTip);
    tip_ = cut;
    return !shown_ || notify(NIM_MODIFY);
}

void TrayIcon::minimize() { owner_.hide(); }

void TrayIcon::restore() {
    owner_.show();
    ::SetForegroundWindow(owner_.handle());
}

void TrayIcon::handleCallback(LPARAM event) {
    switch (LOWORD(event)) {
    case WM_LBUTTONDBLCLK:
        if (onDoubleClick) onDoubleClick();
        break;
    case WM_RBUTTONUP:
        if (onRightButtonUp) onRightButtonUp();
        break;
    default:
        break;
    }
}

}  // namespace ui
