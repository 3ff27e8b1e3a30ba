// Helpers of the GUI tests: running the thread's messages, acting inside a modal loop,
// recording message boxes, and saving a window's picture from the screen.
#pragma once

#include <windows.h>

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
