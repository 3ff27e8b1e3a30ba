#include "core/service/win/ConsoleIcon.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/app/win/DataDirectory.h"
#include "core/log/Log.h"
#include "core/service/win/ServiceWrapper.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "core/text/RcString.h"

namespace {

const char kWindowClass[] = "HalvenetXIcon";
const char kWindowTitle[] = "HalvenetX Server";
const char kTip[] = "Corvane VPN";
const char kUpdateTitle[] = "Atualização do Corvane VPN pronta";
const char kUpdateText[] =
    "Clique aqui para iniciar a atualização. O servidor precisa ser interrompido durante a "
    "atualização.";
const char kUpdateFile[] = "updtemp\\filelist.xml";
const char kPageRunner[] = "pagerunner.exe";
const char kAdminArguments[] = "-i CV_ADMIN -r webapps/pub -s admin";
const char kPublicArguments[] = "-i CV_ADMIN -r webapps/pub";
const char kPatchKit[] = "patchkit.exe";

// Ids of the two icons of the window.
constexpr UINT kNormalIconId = 1;
constexpr UINT kUpdateIconId = 2;

const ConsoleIconShell kRealShell = {&Shell_NotifyIconA, &ShellExecuteA};
std::atomic<const ConsoleIconShell*> gShell{&kRealShell};

struct MenuTraits {
    static HMENU invalid() { return nullptr; }
    static bool isValid(HMENU m) { return m != nullptr; }
    static void close(HMENU m) { ::DestroyMenu(m); }
};
using UniqueMenu = UniqueResource<HMENU, MenuTraits>;

// What the window knows; lives on the stack of runIconLoop, which outlives the window.
struct IconWindow {
    bool iconShown = false;    // the loop was asked to show the icon
    bool updateReady = false;  // the update icon is shown
    bool runasNeeded = true;   // helpers that change the server ask for elevation
    bool closing = false;      // the window is being destroyed
    UniqueMenu menu;
    HICON normalIcon = nullptr;
    HICON updateIcon = nullptr;
};

void copyText(char* to, size_t size, const char* text) {
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(to, text, n);
    to[n] = '\0';
}

bool notify(DWORD message, NOTIFYICONDATAA& data) {
    return gShell.load()->notifyIcon(message, &data) != FALSE;
}

NOTIFYICONDATAA normalIconData(HWND window, const IconWindow& state, const char* tip) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kNormalIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kConsoleIconCallback;
    data.hIcon = state.normalIcon;
    copyText(data.szTip, sizeof data.szTip, tip);
    return data;
}

NOTIFYICONDATAA updateIconData(HWND window, const IconWindow& state) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kUpdateIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = kUpdateIconCallback;
    data.hIcon = state.updateIcon;
    copyText(data.szTip, sizeof data.szTip, kUpdateTitle);
    copyText(data.szInfoTitle, sizeof data.szInfoTitle, kUpdateTitle);
    copyText(data.szInfo, sizeof data.szInfo, kUpdateText);
    data.dwInfoFlags = NIIF_INFO;
    return data;
}

void addNormalIcon(HWND window, const IconWindow& state, const char* tip) {
    NOTIFYICONDATAA data = normalIconData(window, state, tip);
    if (!notify(NIM_ADD, data)) writeLog(nullptr, kLogWarning, "ICON: o ícone não pôde ser mostrado");
}

void removeIcon(HWND window, UINT id) {
    NOTIFYICONDATAA data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = id;
    notify(NIM_DELETE, data);  // an icon the shell no longer holds is simply gone
}

// The update check. True when it has just found a new update.
bool checkForUpdate(HWND window, IconWindow& state) {
    if (!state.iconShown) return false;  // nothing to announce it with
    const RcString path = getDataDir(kUpdateFile, false);
    UniqueHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool present = file.valid();
    if (present == state.updateReady) return false;
    state.updateReady = present;
    if (present) {
        NOTIFYICONDATAA data = updateIconData(window, state);
        if (!notify(NIM_ADD, data))
            writeLog(nullptr, kLogWarning, "ICON: o ícone de atualização não pôde ser mostrado");
    } else {
        removeIcon(window, kUpdateIconId);
    }
    if (state.menu)
        ::EnableMenuItem(state.menu.get(), kMenuInstallUpdate,
                         MF_BYCOMMAND | (present ? MF_ENABLED : MF_GRAYED));
    return present;
}

RcString currentDirectory() {
    char buf[MAX_PATH + 1] = {};
    const DWORD n = ::GetCurrentDirectoryA(MAX_PATH, buf);
    return (n == 0 || n > MAX_PATH) ? RcString() : RcString(buf);
}

// The helpers start on their own; a helper that is missing or refused is not the
// server's business, so the result of the start is not reported.
void start(HWND window, const char* verb, const char* program, const char* arguments, const char* directory,
           int show) {
    gShell.load()->execute(window, verb, program, arguments, directory, show);
}

// An .hta page of the program directory's web folders, in the system's HTML application
// host.
void startPage(HWND window, const IconWindow& state, const char* page) {
    const RcString directory = currentDirectory();
    RcString argument("\"");
    argument += directory;
    argument += page;
    argument += "\"";
    start(window, state.runasNeeded ? "runas" : nullptr, "mshta.exe", argument.c_str(), directory.c_str(),
          SW_SHOWDEFAULT);
}

void actOnMenu(HWND window, const IconWindow& state, UINT item) {
    switch (item) {
        case kMenuStartStop:
            startPage(window, state, "\\webapps\\control\\startstop.hta");
            break;
        case kMenuAdministrator:
            start(window, nullptr, kPageRunner, kAdminArguments, nullptr, SW_HIDE);
            break;
        case kMenuSetupWizard:
            start(window, nullptr, kPageRunner, kPublicArguments, nullptr, SW_HIDE);
            startPage(window, state, "\\webapps\\wizard\\wizard.hta");
            break;
        case kMenuInstallUpdate:
            start(window, nullptr, kPatchKit, nullptr, nullptr, SW_SHOWDEFAULT);
            break;
        case kMenuExit:
            // Leaves the way the stop signal does: the window closes and the loop ends.
            ::PostMessageA(window, WM_CLOSE, 0, 0);
            break;
        default:  // the menu was closed without a choice
            break;
    }
}

void onRightButtonUp(HWND window, IconWindow& state) {
    POINT at{};
    ::GetCursorPos(&at);
    ::SetForegroundWindow(window);
    // A fresh update shows its balloon instead of the menu this time.
    if (checkForUpdate(window, state)) return;
    if (state.menu) {
        const UINT item = static_cast<UINT>(::TrackPopupMenu(
            state.menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, at.x, at.y,
            0, window, nullptr));
        actOnMenu(window, state, item);
    }
    // Lets the menu close when the user clicks elsewhere.
    ::PostMessageA(window, WM_NULL, 0, 0);
}

LRESULT handleMessage(HWND window, IconWindow& state, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            if (state.iconShown) {
                addNormalIcon(window, state, kTip);
                ::PostMessageA(window, WM_TIMER, kUpdateCheckTimer, 0);
            }
            return 0;
        case WM_TIMER:
            if (wParam != kUpdateCheckTimer) break;
            checkForUpdate(window, state);
            if (!::SetTimer(window, kUpdateCheckTimer, kUpdateCheckIntervalMs, nullptr)) {
                writeLog(nullptr, kLogWarning,
                         "ICON: a verificação de atualização não pôde ser agendada");
            }
            return 0;
        case kConsoleIconCallback:
            if (LOWORD(lParam) == WM_LBUTTONDBLCLK) {
                start(window, nullptr, kPageRunner, kAdminArguments, nullptr, SW_HIDE);
            } else if (LOWORD(lParam) == WM_RBUTTONUP) {
                onRightButtonUp(window, state);
            }
            return 0;
        case kUpdateIconCallback:
            if (LOWORD(lParam) == NIN_BALLOONUSERCLICK || LOWORD(lParam) == WM_LBUTTONDBLCLK)
                start(window, nullptr, kPatchKit, nullptr, nullptr, SW_SHOWDEFAULT);
            return 0;
        case kConsoleIconReAdd:
            if (state.iconShown) {
                removeIcon(window, kNormalIconId);
                addNormalIcon(window, state, "Corvane VPN ");
            }
            return 0;
        case WM_CLOSE:
            // The stop signal and the wait handle may both ask, the one while the shell
            // calls of the other's WM_DESTROY take sent messages: destroy once.
            if (!state.closing) {
                state.closing = true;
                ::DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY:
            setConsoleIconWindow(nullptr);
            ::KillTimer(window, kUpdateCheckTimer);
            if (state.iconShown) removeIcon(window, kNormalIconId);
            if (state.updateReady) removeIcon(window, kUpdateIconId);
            ::PostQuitMessage(0);
            return 0;
        case WM_PAINT:
            return 0;
        default:
            if (message > 4096) return 1;
            break;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<IconWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!state) return ::DefWindowProcA(window, message, wParam, lParam);
    return handleMessage(window, *state, message, wParam, lParam);
}

bool buildMenu(IconWindow& state, bool withExit) {
    state.menu.reset(::CreatePopupMenu());
    HMENU m = state.menu.get();
    return m && ::AppendMenuA(m, MF_STRING, kMenuStartStop, "Iniciar/Parar o Halvenet") &&
           ::AppendMenuA(m, MF_SEPARATOR, 0, nullptr) &&
           ::AppendMenuA(m, MF_STRING, kMenuAdministrator, "Administrador") &&
           ::SetMenuDefaultItem(m, kMenuAdministrator, FALSE) && ::AppendMenuA(m, MF_SEPARATOR, 0, nullptr) &&
           ::AppendMenuA(m, MF_STRING, kMenuSetupWizard, "Assistente de configuração") &&
           ::AppendMenuA(m, MF_STRING | MF_GRAYED, kMenuInstallUpdate, "Instalar Atualização") &&
           (!withExit || ::AppendMenuA(m, MF_STRING, kMenuExit, "Sair"));
}

bool registerWindowClass(HINSTANCE module) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &windowProc;
    wc.hInstance = module;
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Runs the thread's messages until WM_QUIT or the window is gone. With `wait`, the window
// is closed once the handle is signalled; a handle that cannot be waited on closes it too
// (the loop would otherwise never hear of its end).
void runMessages(HWND window, HANDLE wait) {
    bool closeAsked = false;
    for (;;) {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return;
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        // A modal loop (the menu) may have taken the quit message while the window was
        // destroyed under it.
        if (!::IsWindow(window)) return;
        if (wait && !closeAsked) {
            const DWORD r = ::MsgWaitForMultipleObjects(1, &wait, FALSE, INFINITE, QS_ALLINPUT);
            if (r != WAIT_OBJECT_0 + 1) {
                closeAsked = true;
                ::PostMessageA(window, WM_CLOSE, 0, 0);
            }
        } else if (!::WaitMessage()) {
            return;
        }
    }
}

}  // namespace

bool runIconLoop(HANDLE wait, bool showIcon, bool withExit) {
    IconWindow state;
    state.iconShown = showIcon;
    const int version = getWindowsVersion();
    state.runasNeeded =
        version != winver::kWin2000 && version != winver::kWinXP && version != winver::kWinNT5Other;
    const HINSTANCE module = ::GetModuleHandleA(nullptr);
    if (showIcon) {
        state.normalIcon = ::LoadIconA(module, MAKEINTRESOURCEA(kConsoleIconResource));
        state.updateIcon = ::LoadIconA(module, MAKEINTRESOURCEA(kUpdateIconResource));
        if (!buildMenu(state, withExit)) return false;
    }
    if (!registerWindowClass(module)) return false;
    HWND window =
        ::CreateWindowExA(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, &state);
    if (!window) return false;
    setConsoleIconWindow(window);
    runMessages(window, wait);
    if (::IsWindow(window)) {
        ::DestroyWindow(window);
        MSG quit;
        ::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // the window's own, not the thread's
        // The window must not reach this stack frame's state any more.
        if (::IsWindow(window)) ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    }
    setConsoleIconWindow(nullptr);
    return true;
}

void setConsoleIconShellForTests(const ConsoleIconShell* shell) {
    gShell.store(shell ? shell : &kRealShell);
}
