// PopupMenu: a context menu whose entries send WM_COMMAND with their id to the window it
// is opened for. Entries can be inserted and removed at positions; "-" is a separator.
#pragma once

#include <windows.h>

#include "core/text/RcString.h"

namespace ui {

class PopupMenu {
public:
    PopupMenu();
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    HMENU handle() const { return menu_; }
    // False when the system refused the entry.
    bool append(UINT id, const char* caption, bool isDefault = false);
    bool insert(int position, UINT id, const char* caption);
    bool removeAt(int position);
    int count() const;
    // The entry's id (0 for a separator or a position out of range) and caption.
    UINT idAt(int position) const;
    RcString captionAt(int position) const;

    // Opens the menu at a screen position for `owner`; returns when it closes.
    void popup(HWND owner, int x, int y);

private:
    HMENU menu_;
};

}  // namespace ui
