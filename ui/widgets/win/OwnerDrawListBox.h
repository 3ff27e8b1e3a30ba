// OwnerDrawListBox: a list box whose lines its form draws (the form's onDrawItem passes
// each WM_DRAWITEM to draw()). Each line keeps a text and a data word; the drawing handler
// gets both.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "core/text/RcString.h"

namespace ui {

class OwnerDrawListBox {
public:
    using DrawHandler = std::function<void(const DRAWITEMSTRUCT& item, const RcString& text, uintptr_t data)>;

    void attach(HWND control) { hwnd_ = control; }
    HWND handle() const { return hwnd_; }

    // Appends a line; its index, or -1 when the control refused it.
    int add(const char* text, uintptr_t data = 0);
    bool removeAt(int index);
    void clear();
    int count() const;
    RcString text(int index) const;
    uintptr_t data(int index) const;
    // Scrolls so that the line is visible at the bottom.
    void showLast();

    DrawHandler onDraw;
    // Draws one line through onDraw (or as plain text without a handler).
    void draw(const DRAWITEMSTRUCT& item) const;

private:
    HWND hwnd_ = nullptr;
};

}  // namespace ui
