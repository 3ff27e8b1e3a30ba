#include "ui/widgets/win/ReportListView.h"

#include <commctrl.h>

namespace ui {

void ReportListView::attach(HWND control) {
    hwnd_ = control;
    if (hwnd_)
        ListView_SetExtendedListViewStyle(hwnd_, LVS_EX_FULLROWSELECT);
}

bool ReportListView::addColumn(const char* caption, int width) {
    if (!hwnd_) return false;
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = const_cast<char*>(caption);
    col.cx = width;
    col.iSubItem = columns_;
    if (::SendMessageA(hwnd_, LVM_INSERTCOLUMNA, static_cast<WPARAM>(columns_),
                       reinterpret_cast<LPARAM>(&col)) < 0)
        return false;
    ++columns_;
    return true;
}

int ReportListView::addRow() {
    if (!hwnd_) return -1;
    LVITEMA item{};
    item.mask = LVIF_TEXT;
    item.iItem = count();
    item.pszText = const_cast<char*>("");
    int at = static_cast<int>(::SendMessageA(hwnd_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    if (at < 0) return -1;
    rows_.emplace_back();
    return count() - 1;
}

void ReportListView::clear() {
    if (hwnd_) ::SendMessageA(hwnd_, LVM_DELETEALLITEMS, 0, 0);
    rows_.clear();
}

void ReportListView::refreshRow(int index) {
    if (!hwnd_ || index < 0 || index >= count()) return;
    const Row& r = rows_[static_cast<size_t>(index)];
    for (int column = 0; column < columns_; ++column) {
        const RcString* text = nullptr;
        if (column == 0) text = &r.caption;
        else if (static_cast<size_t>(column - 1) < r.subItems.size()) text = &r.subItems[column - 1];
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = const_cast<char*>(text ? text->c_str() : "");
        ::SendMessageA(hwnd_, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    }
}

int ReportListView::selected() const {
    if (!hwnd_) return -1;
    return static_cast<int>(::SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void ReportListView::select(int index) {
    if (!hwnd_ || index < 0 || index >= count()) return;
    LVITEMA item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageA(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

void ReportListView::beginUpdate() {
    if (updateDepth_++ == 0 && hwnd_) ::SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void ReportListView::endUpdate() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0 && hwnd_) {
        ::SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(hwnd_, nullptr, TRUE);
    }
}

RcString ReportListView::shownText(int index, int column) const {
    if (!hwnd_) return RcString();
    char buf[512] = {0};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    ::SendMessageA(hwnd_, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
    return RcString(buf);
}

}  // namespace ui
