// ReportListView: a report-style list view whose rows are kept here, outside the control:
// each row's caption, sub-items (also those beyond the visible columns, which the control
// itself would not keep) and a data word. The control shows the caption and one sub-item
// per further column.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "core/text/RcString.h"

namespace ui {

class ReportListView {
public:
    struct Row {
        RcString caption;
        std::vector<RcString> subItems;
        uint32_t data = 0;
    };

    ReportListView() = default;
    // Takes a list view control of a form (the form owns the window).
    void attach(HWND control);
    HWND handle() const { return hwnd_; }

    bool addColumn(const char* caption, int width);
    int columnCount() const { return columns_; }

    int count() const { return static_cast<int>(rows_.size()); }
    Row& row(int index) { return rows_.at(static_cast<size_t>(index)); }
    const Row& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
    // Appends an empty row (shown at once) and returns its index; -1 on failure.
    int addRow();
    void clear();
    // Shows the row's texts in the control again after they were changed.
    void refreshRow(int index);

    // Index of the selected row, or -1.
    int selected() const;
    void select(int index);

    // Drawing is held back between these (nested calls count).
    void beginUpdate();
    void endUpdate();

    // The text the control shows in a cell (column 0 is the caption).
    RcString shownText(int index, int column) const;

private:
    HWND hwnd_ = nullptr;
    int columns_ = 0;
    int updateDepth_ = 0;
    std::vector<Row> rows_;
};

}  // namespace ui
