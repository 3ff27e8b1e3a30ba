// TSkinButton: a push button drawn from a bitmap strip of equal glyphs (normal, pressed and,
// optionally, hover). A glyph's left and right halves are the button's ends and its middle
// column is stretched across the rest of the width; the caption is drawn over it with a
// one-pixel shadow. The button owns its copies of the strip and the font.
#pragma once

#include <windows.h>

#include <functional>

#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

namespace ui {

template <typename T>
struct GdiObjectTraits {
    static T invalid() { return nullptr; }
    static bool isValid(T object) { return object != nullptr; }
    static void close(T object) { ::DeleteObject(object); }
};
using UniqueBitmap = UniqueResource<HBITMAP, GdiObjectTraits<HBITMAP>>;
using UniqueFont = UniqueResource<HFONT, GdiObjectTraits<HFONT>>;

class TSkinButton {
public:
    TSkinButton();
    ~TSkinButton();
    TSkinButton(const TSkinButton&) = delete;
    TSkinButton& operator=(const TSkinButton&) = delete;

    // Makes the button a child of `parent` with the control id `id`. False when the window
    // could not be made.
    bool create(HWND parent, int id, int x, int y, int width = 40, int height = 20);
    HWND handle() const { return hwnd_; }

    // The caption is the window text; setting it repaints.
    RcString MyGetCaption() const;
    void MySetCaption(const char* text);
    // Copies the font and its colour. False when the font could not be made (the old one
    // stays).
    bool SetFont(const LOGFONTA& font, COLORREF color);
    const LOGFONTA& Font() const { return font_; }
    COLORREF FontColor() const { return fontColor_; }
    // Copies the glyph strip (null empties it). False when it could not be copied (the old
    // one stays).
    bool SetBitmap(HBITMAP strip);
    COLORREF ColorShadow() const { return colorShadow_; }
    void SetColorShadow(COLORREF color);
    COLORREF ColorInctive() const { return colorInctive_; }
    void SetColorInactive(COLORREF color);
    COLORREF ColorHover() const { return colorHover_; }
    void SetColorHover(COLORREF color);
    // Glyphs in the strip; a count below 1 is taken as 1.
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int count);
    // Drawn pressed while set.
    bool Down() const { return down_; }
    void SetFDown(bool down);
    // Caption position in client pixels; negative centres it on that axis.
    int TextPosX() const { return textPosX_; }
    void SetTextPosX(int x);
    int TextPosY() const { return textPosY_; }
    void SetTextPosY(int y);
    bool Enabled() const;
    void SetEnabled(bool on);
    void SetTabStop(bool on);
    void SetVisible(bool on);

    std::function<void()> OnClick;
    std::function<void(WORD key)> OnKeyDown;

    // The mouse is over the button / the left button or the space bar holds it down.
    bool hover() const { return hover_; }
    bool pressed() const { return pressed_; }

    // The click of the button: fires OnClick.
    void Click();
    // Draws the button as it stands now into `dc`, over its client area.
    void Paint(HDC dc);

private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void MouseMove(int x, int y);
    void MouseDown(UINT message, WPARAM keys, int x, int y);
    void MouseUp(UINT message, int x, int y);
    void KeyDown(WORD key);
    void KeyUp(WORD key);
    void DoEnter();
    void DoExit();
    void repaint();
    SIZE clientSize() const;

    HWND hwnd_ = nullptr;
    bool hover_ = false;
    bool pressed_ = false;
    bool clickStarted_ = false;  // the left button went down on the button
    COLORREF colorShadow_ = 0xFFFFFF;
    COLORREF colorInctive_ = 0x808080;
    COLORREF colorHover_ = 0x800000;
    UniqueBitmap bitmap_;
    LOGFONTA font_{};
    COLORREF fontColor_;
    UniqueFont fontHandle_;
    int numGlyphs_ = 2;
    bool down_ = false;
    int textPosX_ = -1;
    int textPosY_ = -1;
};

}  // namespace ui
