#include "ui/widgets/win/MessageBox.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "ui/widgets/BoxPlace.h"

namespace ui {

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
std::atomic<int> g_openModals{0};

BoxRect boxRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The shown, not minimised top-level windows of this process other than `box`.
std::vector<BoxRect> otherWindowsOfThisProcess(HWND box) {
    struct Search {
        HWND box;
        DWORD process;
        std::vector<BoxRect> found;
    } search{box, ::GetCurrentProcessId(), {}};
    ::EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD process = 0;
            RECT r{};
            if (h != s->box && ::GetWindowThreadProcessId(h, &process) && process == s->process &&
                ::IsWindowVisible(h) && !::IsIconic(h) && ::GetWindowRect(h, &r))
                s->found.push_back(boxRect(r));
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Moves a box that lies wholly inside the program's other windows to where part of it
// sticks out of them (see BoxPlace.h); a box that cannot be measured stays where it is.
void keepBoxUncovered(HWND box) {
    RECT window{}, client{};
    POINT origin{0, 0};
    if (!::GetWindowRect(box, &window) || !::GetClientRect(box, &client) || !::ClientToScreen(box, &origin))
        return;
    const BoxRect inner{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    BoxRect work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    if (::GetMonitorInfoA(::MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor))
        work = boxRect(monitor.rcWork);
    const BoxRect place = uncoveredBoxPlace(boxRect(window), inner, otherWindowsOfThisProcess(box), work);
    if (place.left == window.left && place.top == window.top) return;
    // A box that cannot be moved stays where it is (and black under Wine).
    (void)::SetWindowPos(box, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Watches the thread's windows while a box is open: the box, once placed and about to be
// shown (its activation), is moved if it lies wholly inside the program's other windows.
LRESULT CALLBACK watchBox(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        HWND h = reinterpret_cast<HWND>(wParam);
        char cls[16] = {0};
        if (::GetClassNameA(h, cls, sizeof cls) > 0 && std::strcmp(cls, "#32770") == 0) keepBoxUncovered(h);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int openModals() { return g_openModals.load(); }

ModalScope::ModalScope() { ++g_openModals; }
ModalScope::~ModalScope() { --g_openModals; }

int messageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    const ModalScope open;
    if (MessageBoxHook hook = g_hook.load()) return hook(owner, text, caption, flags);
    // Without the watch the box still opens, where the system puts it.
    HHOOK watch = ::SetWindowsHookExA(WH_CBT, &watchBox, nullptr, ::GetCurrentThreadId());
    const int answer = ::MessageBoxA(owner, text, caption, flags);
    if (watch) ::UnhookWindowsHookEx(watch);
    return answer;
}

void setMessageBoxHook(MessageBoxHook hook) { g_hook.store(hook); }

}  // namespace ui
