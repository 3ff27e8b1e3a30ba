// trayconsole as a program: a second copy makes the first one leave.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/TestFiles.h"

namespace {

const char* const kClass = "TTrayconsoleForm";
const char* const kCaption = "Corvane - Cliente de VPN";

struct Copy {
    PROCESS_INFORMATION pi{};
    bool started = false;
    Copy() {
        std::string exe = testsupport::windowsPath(CV_TRAYCONSOLE_EXE);
        std::string cmd = "\"" + exe + "\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started = ::CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != FALSE;
    }
    ~Copy() {
        if (!started) return;
        if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi.hProcess, 9);
        ::WaitForSingleObject(pi.hProcess, 5000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    bool endedWithin(DWORD ms) const { return ::WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
};

// The started window of the copy with that process id (null when none within the wait).
HWND windowOf(DWORD pid, DWORD ms) {
    const DWORD start = ::GetTickCount();
    do {
        for (HWND w = ::FindWindowA(kClass, kCaption); w; w = ::FindWindowExA(nullptr, w, kClass, kCaption)) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            if (owner == pid) return w;
        }
        ::Sleep(50);
    } while (::GetTickCount() - start < ms);
    return nullptr;
}

TEST(TrayProgram, SecondCopyMakesTheFirstLeaveAndGoesOn) {
    Copy first;
    ASSERT_TRUE(first.started);
    HWND firstWindow = windowOf(first.pi.dwProcessId, 20000);
    ASSERT_NE(nullptr, firstWindow);

    Copy second;
    ASSERT_TRUE(second.started);
    // The first copy leaves; the second waits for that (at most 21 x 200 ms), then starts.
    EXPECT_TRUE(first.endedWithin(15000));
    HWND secondWindow = windowOf(second.pi.dwProcessId, 20000);
    ASSERT_NE(nullptr, secondWindow);
    EXPECT_FALSE(second.endedWithin(0));

    // The session's end closes the second copy the same way.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutA(secondWindow, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &ignored);
    ::SendMessageTimeoutA(secondWindow, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &ignored);
    EXPECT_TRUE(second.endedWithin(15000));
}

}  // namespace
