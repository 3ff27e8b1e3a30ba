// Helpers of the GUI tests: running the thread's messages, acting inside a modal loop,
// recording message boxes, and saving a window's picture from the screen.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/widgets/win/MessageBox.h"

namespace guitest {

// Runs the thread's messages for `ms` milliseconds.
inline void pump(DWORD ms) {
    const DWORD start = ::GetTickCount();
    MSG msg;
    do {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::Sleep(5);
    } while (::GetTickCount() - start < ms);
}

// Runs the thread's messages until `condition` holds or `timeoutMs` has passed; whether it
// held.
template <typename Condition>
bool waitFor(Condition condition, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start >= timeoutMs) return condition();
        pump(10);
    }
    return true;
}

// Runs `action` once from the thread's message loop, `delayMs` from now: a way to act
// inside a modal dialog's own loop.
class DuringModal {
public:
    DuringModal(std::function<void()> action, UINT delayMs = 50) {
        current() = std::move(action);
        id_ = ::SetTimer(nullptr, 0, delayMs, &DuringModal::fire);
    }
    ~DuringModal() {
        if (id_) ::KillTimer(nullptr, id_);
        current() = nullptr;
    }

private:
    static std::function<void()>& current() {
        static std::function<void()> f;
        return f;
    }
    static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        auto f = std::move(current());
        current() = nullptr;
        if (f) f();
    }
    UINT_PTR id_ = 0;
};

// Every message box of the process goes here while the object lives.
class BoxRecorder {
public:
    struct Box {
        std::string text;
        std::string caption;
        UINT flags = 0;
    };
    BoxRecorder() {
        self() = this;
        ui::setMessageBoxHook(&BoxRecorder::hook);
    }
    ~BoxRecorder() {
        ui::setMessageBoxHook(nullptr);
        self() = nullptr;
    }
    std::vector<Box> boxes;
    // Runs while a box "is open" (a real box runs the thread's messages meanwhile).
    std::function<void()> whileOpen;
    // The button every box answers with.
    int answer = IDOK;

private:
    static BoxRecorder*& self() {
        static BoxRecorder* r = nullptr;
        return r;
    }
    static int hook(HWND, const char* text, const char* caption, UINT flags) {
        BoxRecorder* r = self();
        if (!r) return IDOK;
        r->boxes.push_back({text, caption, flags});
        if (r->whileOpen) r->whileOpen();
        return r->answer;
    }
};

// What the screen shows in `r` (screen coordinates), as 0xRRGGBB values row by row; empty
// on failure. Read from the screen, not from the window's own drawing.
inline std::vector<uint32_t> screenPixels(const RECT& r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> out;
    if (w <= 0 || h <= 0) return out;
    HDC screen = ::GetDC(nullptr);
    if (!screen) return out;
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = mem ? ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bmp && bits) {
        HGDIOBJ old = ::SelectObject(mem, bmp);
        if (::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY)) {
            ::GdiFlush();
            const uint32_t* p = static_cast<const uint32_t*>(bits);
            out.reserve(static_cast<size_t>(w) * h);
            for (int i = 0; i < w * h; ++i) out.push_back(p[i] & 0xFFFFFF);
        }
        ::SelectObject(mem, old);
    }
    if (bmp) ::DeleteObject(bmp);
    if (mem) ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return out;
}

// A COLORREF as screenPixels gives it.
inline uint32_t screenRgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// The message box (dialog class "#32770") this thread shows, or null.
inline HWND shownMessageBox() {
    struct Found {
        HWND box = nullptr;
    } found;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND h, LPARAM p) -> BOOL {
            char cls[16] = {0};
            ::GetClassNameA(h, cls, sizeof cls);
            if (std::string(cls) == "#32770" && ::IsWindowVisible(h)) {
                reinterpret_cast<Found*>(p)->box = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.box;
}

// Whether the screen shows the text of a message box drawn: in the rectangle of its text
// (the static control with the message), most pixels are the dialog's face colour and
// some are the text's colour. A box left undrawn shows one colour (black) throughout.
inline bool messageBoxTextDrawn(HWND box, std::string* why = nullptr) {
    HWND text = ::GetDlgItem(box, 0xFFFF);   // the message text of a message box
    RECT r{};
    if (!text || !::GetWindowRect(text, &r)) {
        if (why) *why = "no text control";
        return false;
    }
    const std::vector<uint32_t> pixels = screenPixels(r);
    if (pixels.empty()) {
        if (why) *why = "screen not read";
        return false;
    }
    const uint32_t face = screenRgb(::GetSysColor(COLOR_BTNFACE));
    const uint32_t ink = screenRgb(::GetSysColor(COLOR_WINDOWTEXT));
    size_t faces = 0, inks = 0;
    for (uint32_t p : pixels) {
        if (p == face) ++faces;
        if (p == ink) ++inks;
    }
    if (why)
        *why = std::to_string(pixels.size()) + " pixels, " + std::to_string(faces) + " of the face colour, " +
               std::to_string(inks) + " of the text colour";
    return faces * 2 > pixels.size() && inks >= 20;
}

// Closes every message box of this thread as it appears, after `check` looked at the first.
class BoxCloser {
public:
    explicit BoxCloser(std::function<void(HWND)> check) {
        current() = this;
        check_ = std::move(check);
        id_ = ::SetTimer(nullptr, 0, 300, &BoxCloser::fire);
    }
    ~BoxCloser() {
        ::KillTimer(nullptr, id_);
        current() = nullptr;
    }
    int closed = 0;

private:
    static BoxCloser*& current() {
        static BoxCloser* c = nullptr;
        return c;
    }
    static void CALLBACK fire(HWND, UINT, UINT_PTR, DWORD) {
        BoxCloser* self = current();
        if (!self || self->busy_) return;
        HWND box = shownMessageBox();
        if (!box) return;
        self->busy_ = true;
        if (self->closed == 0 && self->check_) self->check_(box);
        ++self->closed;
        ::PostMessageA(box, WM_COMMAND, IDOK, 0);
        self->busy_ = false;
    }
    std::function<void(HWND)> check_;
    UINT_PTR id_ = 0;
    bool busy_ = false;
};

// Saves what the screen shows of the window as a 24-bit BMP file. False on failure.
inline bool saveWindowPicture(HWND window, const std::string& path) {
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pump(200);
    RECT r{};
    if (!::GetWindowRect(window, &r)) return false;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return false;
    HDC screen = ::GetDC(nullptr);
    HDC mem = ::CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = ::CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && mem) {
        HGDIOBJ old = ::SelectObject(mem, bmp);
        ok = ::BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
        ::SelectObject(mem, old);
        ::GdiFlush();
    }
    if (ok) {
        const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
        BITMAPFILEHEADER fh{};
        fh.bfType = 0x4d42;
        fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
        fh.bfSize = fh.bfOffBits + stride * static_cast<DWORD>(h);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
             std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             std::fwrite(bits, stride * static_cast<DWORD>(h), 1, f) == 1;
        if (f) ok = (std::fclose(f) == 0) && ok;
    }
    if (bmp) ::DeleteObject(bmp);
    if (mem) ::DeleteDC(mem);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

// The folder where the test run keeps its pictures (created on demand).
// (A path given by the build is a Linux path; Wine reaches it through drive Z:.)
inline std::string pictureFolder(const char* binaryDir) {
    std::string dir = std::string(binaryDir) + "/screenshots";
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    for (char& c : dir)
        if (c == '/') c = '\\';
    ::CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

}  // namespace guitest
