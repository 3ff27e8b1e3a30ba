// The notification icon of a console run: a hidden window whose message loop keeps the
// console run going, an icon whose menu starts the helper programs of the program
// directory, and a second icon that announces a downloaded update.
#pragma once

#include <windows.h>
#include <shellapi.h>

// The program's icons (its resource file): the normal icon and the update-ready icon.
constexpr int kConsoleIconResource = 102;
constexpr int kUpdateIconResource = 103;

// Messages of the icon window: the two icons' callbacks and the request, sent by another
// program, to put the icon back (for instance after the notification area was rebuilt).
constexpr UINT kConsoleIconCallback = 5468;
constexpr UINT kUpdateIconCallback = 6579;
constexpr UINT kConsoleIconReAdd = 4357;
// The update check runs on this timer's message, every 120 s.
constexpr UINT_PTR kUpdateCheckTimer = 1003;
constexpr UINT kUpdateCheckIntervalMs = 120000;

// Entries of the icon's menu.
enum ConsoleIconMenuItem : UINT {
    kMenuStartStop = 1,
    kMenuAdministrator = 3,
    kMenuSetupWizard = 8,
    kMenuExit = 13,
    kMenuInstallUpdate = 14,
};

// Makes the hidden window (class "HalvenetXIcon"), registers it for the stop signal and
// runs its messages until the window is destroyed: by WM_CLOSE (the stop signal, `wait`
// signalled, or the menu's "Sair"). With `showIcon` the icon is shown with its menu; the
// menu has "Sair" only with `withExit`. `wait` may be null. False, at once, when the window
// or its menu could not be made (a process without a display).
[[nodiscard]] bool runIconLoop(HANDLE wait, bool showIcon, bool withExit);

// The shell calls of the icon, replaceable by tests: the helper programs must not really
// start there, and the icons' records are observed.
struct ConsoleIconShell {
    BOOL(WINAPI* notifyIcon)(DWORD message, PNOTIFYICONDATAA data);
    HINSTANCE(WINAPI* execute)
    (HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
};
// Null puts the real shell back. The pointed-to table must outlive its use.
void setConsoleIconShellForTests(const ConsoleIconShell* shell);
