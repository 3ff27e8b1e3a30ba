#include "ui/widgets/win/PopupMenu.h"

#include <cstring>

namespace ui {

PopupMenu::PopupMenu() : menu_(::CreatePopupMenu()) {}

PopupMenu::~PopupMenu() {
    if (menu_) ::DestroyMenu(menu_);
}

bool PopupMenu::append(UINT id, const char* caption, bool isDefault) {
    if (!menu_) return false;
    const bool separator = std::strcmp(caption, "-") == 0;
    if (!::AppendMenuA(menu_, separator ? MF_SEPARATOR : MF_STRING, id, separator ? nullptr : caption))
        return false;
    return !isDefault || ::SetMenuDefaultItem(menu_, id, FALSE);
}

bool PopupMenu::insert(int position, UINT id, const char* caption) {
    return menu_ && ::InsertMenuA(menu_, static_cast<UINT>(position), MF_BYPOSITION | MF_STRING, id, caption);
}

bool PopupMenu::removeAt(int position) {
    return menu_ && ::RemoveMenu(menu_, static_cast<UINT>(position), MF_BYPOSITION);
}

int PopupMenu::count() const { return menu_ ? ::GetMenuItemCount(menu_) : 0; }

UINT PopupMenu::idAt(int position) const {
    if (!menu_) return 0;
    UINT id = ::GetMenuItemID(menu_, position);
    return id == static_cast<UINT>(-1) ? 0 : id;
}

RcString PopupMenu::captionAt(int position) const {
    char buf[256] = {0};
    if (!menu_ || ::GetMenuStringA(menu_, static_cast<UINT>(position), buf, sizeof buf, MF_BYPOSITION) <= 0)
        return RcString();
    return RcString(buf);
}

void PopupMenu::popup(HWND owner, int x, int y) {
    if (!menu_) return;
    // The owner must be foreground for the menu to close when the user clicks elsewhere.
    ::SetForegroundWindow(owner);
    ::TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    ::PostMessageA(owner, WM_NULL, 0, 0);
}

}  // namespace ui
