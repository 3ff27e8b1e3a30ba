#include "ui/widgets/win/OwnerDrawListBox.h"

#include <vector>

namespace ui {

int OwnerDrawListBox::add(const char* text, uintptr_t data) {
    if (!hwnd_) return -1;
    LRESULT at = ::SendMessageA(hwnd_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    if (at < 0) return -1;
    ::SendMessageA(hwnd_, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(data));
    return static_cast<int>(at);
}

bool OwnerDrawListBox::removeAt(int index) {
    return hwnd_ && ::SendMessageA(hwnd_, LB_DELETESTRING, static_cast<WPARAM>(index), 0) != LB_ERR;
}

void OwnerDrawListBox::clear() {
    if (hwnd_) ::SendMessageA(hwnd_, LB_RESETCONTENT, 0, 0);
}

int OwnerDrawListBox::count() const {
    return hwnd_ ? static_cast<int>(::SendMessageA(hwnd_, LB_GETCOUNT, 0, 0)) : 0;
}

RcString OwnerDrawListBox::text(int index) const {
    if (!hwnd_) return RcString();
    LRESULT n = ::SendMessageA(hwnd_, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (n <= 0) return RcString();
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    LRESULT got = ::SendMessageA(hwnd_, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buf.data()));
    return got > 0 ? RcString(buf.data(), static_cast<int>(got)) : RcString();
}

uintptr_t OwnerDrawListBox::data(int index) const {
    if (!hwnd_) return 0;
    LRESULT d = ::SendMessageA(hwnd_, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    return d == LB_ERR ? 0 : static_cast<uintptr_t>(d);
}

void OwnerDrawListBox::showLast() {
    int n = count();
    if (n > 0) ::SendMessageA(hwnd_, LB_SETTOPINDEX, static_cast<WPARAM>(n - 1), 0);
}

void OwnerDrawListBox::draw(const DRAWITEMSTRUCT& item) const {
    if (item.itemID == static_cast<UINT>(-1)) return;
    const int index = static_cast<int>(item.itemID);
    const RcString line = text(index);
    if (onDraw) {
        onDraw(item, line, data(index));
        return;
    }
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT r = item.rcItem;
    ::DrawTextA(item.hDC, line.c_str(), line.length(), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}

}  // namespace ui
