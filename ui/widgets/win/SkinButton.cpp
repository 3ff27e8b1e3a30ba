#include "ui/widgets/win/SkinButton.h"

#include <windowsx.h>

#include <vector>

namespace ui {

namespace {

const char kClassName[] = "TSkinButton";

// A memory DC with one bitmap selected into it for its lifetime.
class BitmapDc {
public:
    BitmapDc(HDC compatible, HBITMAP bitmap) : dc_(::CreateCompatibleDC(compatible)) {
        if (dc_) old_ = ::SelectObject(dc_, bitmap);
    }
    ~BitmapDc() {
        if (!dc_) return;
        if (old_) ::SelectObject(dc_, old_);
        ::DeleteDC(dc_);
    }
    BitmapDc(const BitmapDc&) = delete;
    BitmapDc& operator=(const BitmapDc&) = delete;
    HDC get() const { return old_ ? dc_ : nullptr; }

private:
    HDC dc_;
    HGDIOBJ old_ = nullptr;
};

}  // namespace

TSkinButton::TSkinButton() {
    ::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof font_, &font_);
    fontColor_ = ::GetSysColor(COLOR_WINDOWTEXT);
}

TSkinButton::~TSkinButton() {
    if (hwnd_) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

bool TSkinButton::create(HWND parent, int id, int x, int y, int width, int height) {
    if (hwnd_) return true;
    static const bool registered = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TSkinButton::windowProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClassName;
        return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return false;
    if (!fontHandle_ && !SetFont(font_, fontColor_)) return false;
    hwnd_ = ::CreateWindowExA(0, kClassName, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, width, height,
                              parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleA(nullptr), this);
    return hwnd_ != nullptr;
}

RcString TSkinButton::MyGetCaption() const {
    if (!hwnd_) return RcString();
    const int n = ::GetWindowTextLengthA(hwnd_);
    if (n <= 0) return RcString();
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    const int got = ::GetWindowTextA(hwnd_, buf.data(), n + 1);
    return got > 0 ? RcString(buf.data(), got) : RcString();
}

void TSkinButton::MySetCaption(const char* text) {
    if (!hwnd_) return;
    ::SetWindowTextA(hwnd_, text ? text : "");
    repaint();
}

bool TSkinButton::SetFont(const LOGFONTA& font, COLORREF color) {
    HFONT made = ::CreateFontIndirectA(&font);
    if (!made) return false;
    fontHandle_.reset(made);
    font_ = font;
    fontColor_ = color;
    repaint();
    return true;
}

bool TSkinButton::SetBitmap(HBITMAP strip) {
    HBITMAP copy = nullptr;
    if (strip) {
        copy = static_cast<HBITMAP>(::CopyImage(strip, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        if (!copy) return false;
    }
    bitmap_.reset(copy);
    repaint();
    return true;
}

void TSkinButton::SetColorShadow(COLORREF color) {
    colorShadow_ = color;
    repaint();
}

void TSkinButton::SetColorInactive(COLORREF color) {
    colorInctive_ = color;
    repaint();
}

void TSkinButton::SetColorHover(COLORREF color) {
    colorHover_ = color;
    repaint();
}

void TSkinButton::SetNumGlyphs(int count) {
    // The glyph width is the strip's width divided by this count.
    numGlyphs_ = count < 1 ? 1 : count;
    repaint();
}

void TSkinButton::SetFDown(bool down) {
    down_ = down;
    repaint();
}

void TSkinButton::SetTextPosX(int x) {
    textPosX_ = x;
    repaint();
}

void TSkinButton::SetTextPosY(int y) {
    textPosY_ = y;
    repaint();
}

bool TSkinButton::Enabled() const {
    return hwnd_ && ::IsWindowEnabled(hwnd_);
}

void TSkinButton::SetEnabled(bool on) {
    if (hwnd_) ::EnableWindow(hwnd_, on ? TRUE : FALSE);  // WM_ENABLE repaints
}

void TSkinButton::SetTabStop(bool on) {
    if (!hwnd_) return;
    LONG_PTR style = ::GetWindowLongPtrA(hwnd_, GWL_STYLE);
    style = on ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    ::SetWindowLongPtrA(hwnd_, GWL_STYLE, style);
}

void TSkinButton::SetVisible(bool on) {
    if (hwnd_) ::ShowWindow(hwnd_, on ? SW_SHOWNA : SW_HIDE);
}

void TSkinButton::Click() {
    if (OnClick) OnClick();
}

SIZE TSkinButton::clientSize() const {
    RECT r{};
    if (hwnd_) ::GetClientRect(hwnd_, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void TSkinButton::repaint() {
    if (hwnd_) ::InvalidateRect(hwnd_, nullptr, FALSE);
}

void TSkinButton::Paint(HDC dc) {
    const SIZE size = clientSize();
    const int width = size.cx, height = size.cy;
    BITMAP strip{};
    if (bitmap_ && ::GetObjectA(bitmap_.get(), sizeof strip, &strip) == sizeof strip) {
        const int w = strip.bmWidth / numGlyphs_, h = strip.bmHeight, half = w / 2;
        int d = 0;
        if (pressed_ || down_) {
            d = w;
        } else if (hover_ && numGlyphs_ == 3) {
            d = 2 * w;
        }
        BitmapDc source(dc, bitmap_.get());
        if (source.get() && half > 0) {
            const int oldMode = ::SetStretchBltMode(dc, COLORONCOLOR);
            ::StretchBlt(dc, 0, 0, half, h, source.get(), d, 0, half, h, SRCCOPY);
            ::StretchBlt(dc, width - half, 0, half, h, source.get(), d + half, 0, w - half, h, SRCCOPY);
            if (width - 2 * half > 0)
                ::StretchBlt(dc, half, 0, width - 2 * half, h, source.get(), d + half - 1, 0, 1, h, SRCCOPY);
            ::SetStretchBltMode(dc, oldMode);
        }
    }

    const RcString caption = MyGetCaption();
    const HGDIOBJ oldFont = ::SelectObject(dc, fontHandle_.get());
    SIZE text{};
    ::GetTextExtentPoint32A(dc, caption.c_str(), caption.length(), &text);
    const int x = textPosX_ < 0 ? (width - text.cx) / 2 : textPosX_;
    const int y = textPosY_ < 0 ? (height - text.cy) / 2 : textPosY_;
    const int oldBk = ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, colorShadow_);
    ::TextOutA(dc, x, y + 1, caption.c_str(), caption.length());
    ::SetTextColor(dc, !Enabled() ? colorInctive_ : hover_ ? colorHover_ : fontColor_);
    ::TextOutA(dc, x, y, caption.c_str(), caption.length());
    ::SetBkMode(dc, oldBk);
    if (oldFont) ::SelectObject(dc, oldFont);

    if (hwnd_ && ::GetFocus() == hwnd_) {
        RECT focus{2, 2, width - 2, height - 2};
        ::DrawFocusRect(dc, &focus);
    }
}

void TSkinButton::MouseMove(int x, int y) {
    const SIZE size = clientSize();
    if (x < 0 || x > size.cx || y < 0 || y > size.cy) {
        if (!pressed_ && ::GetCapture() == hwnd_) ::ReleaseCapture();
        hover_ = false;
        repaint();
        return;
    }
    if (::GetCapture() != hwnd_) ::SetCapture(hwnd_);
    if (!hover_) {
        hover_ = true;
        repaint();
    }
}

void TSkinButton::MouseDown(UINT message, WPARAM keys, int x, int y) {
    if (message != WM_LBUTTONDOWN) return;
    // The release must come back here even when it falls outside.
    ::SetCapture(hwnd_);
    clickStarted_ = true;
    const bool modifiers = (keys & (MK_SHIFT | MK_CONTROL)) != 0 || ::GetKeyState(VK_MENU) < 0;
    if (modifiers) return;
    pressed_ = true;
    hover_ = false;
    repaint();
}

void TSkinButton::MouseUp(UINT message, int x, int y) {
    pressed_ = false;
    hover_ = true;
    if (::GetCapture() == hwnd_) ::ReleaseCapture();
    repaint();
    if (message != WM_LBUTTONUP || !clickStarted_) return;
    clickStarted_ = false;
    const SIZE size = clientSize();
    if (x >= 0 && x < size.cx && y >= 0 && y < size.cy) Click();
}

void TSkinButton::KeyDown(WORD key) {
    if (key == VK_RETURN) {
        Click();
    } else if (key == VK_SPACE) {
        pressed_ = true;
        repaint();
    }
    if (OnKeyDown) OnKeyDown(key);
}

void TSkinButton::KeyUp(WORD key) {
    if (key != VK_SPACE || !pressed_) return;
    pressed_ = false;
    repaint();
    Click();
}

void TSkinButton::DoEnter() {
    repaint();
}

void TSkinButton::DoExit() {
    repaint();
}

LRESULT TSkinButton::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;  // the paint covers it: no erase, no flicker
        case WM_PAINT: {
            PAINTSTRUCT ps;
            if (HDC dc = ::BeginPaint(hwnd_, &ps)) {
                Paint(dc);
                ::EndPaint(hwnd_, &ps);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            MouseMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            MouseDown(message, wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            MouseUp(message, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_KEYDOWN:
            KeyDown(static_cast<WORD>(wParam));
            return 0;
        case WM_KEYUP:
            KeyUp(static_cast<WORD>(wParam));
            return 0;
        case WM_GETDLGCODE: {
            // Enter belongs to the button, not to the form's default button.
            const auto* msg = reinterpret_cast<const MSG*>(lParam);
            if (msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) return DLGC_WANTMESSAGE;
            break;
        }
        case WM_SETFOCUS:
            DoEnter();
            return 0;
        case WM_KILLFOCUS:
            pressed_ = false;
            DoExit();
            return 0;
        case WM_ENABLE:
            repaint();
            return 0;
        default:
            break;
    }
    return ::DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK TSkinButton::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* button = static_cast<TSkinButton*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        if (button) {
            button->hwnd_ = hwnd;
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(button));
        }
    }
    auto* button = reinterpret_cast<TSkinButton*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!button) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return button->Dispatch(message, wParam, lParam);
}

}  // namespace ui
