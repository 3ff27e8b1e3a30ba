// A console run of the service program (no argument) stays up until its console sends
// Ctrl+C, then leaves with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

TEST(ConsoleRun, StaysUpUntilCtrlCThenLeavesWithZero) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + serviceProgramPath() + "\"";
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // A console of its own, which this test then joins to send the event.
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                               nullptr, nullptr, &si, &pi));

    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 2000), static_cast<DWORD>(WAIT_TIMEOUT));

    FreeConsole();
    BOOL sent = FALSE;
    if (AttachConsole(pi.dwProcessId)) {
        SetConsoleCtrlHandler(nullptr, TRUE);   // this test ignores the event itself
        sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    }
    EXPECT_TRUE(sent) << GetLastError();

    const DWORD waited = WaitForSingleObject(pi.hProcess, 20000);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 12345;
    GetExitCodeProcess(pi.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    FreeConsole();
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

}  // namespace
