// A console run of the service program (no argument, or a server mode and a port) stays
// up until its console sends Ctrl+C, then leaves with exit code 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "core/app/win/ProcessGlobals.h"

namespace {

struct ConsoleRunResult {
    bool stayedUp = false;     // still running 2 s after the start
    bool sent = false;         // the Ctrl+C event was sent
    bool ended = false;        // ended within 20 s of the event
    DWORD exitCode = 12345;
};

ConsoleRunResult runUntilCtrlC(const std::string& arguments) {
    ConsoleRunResult r;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + serviceProgramPath() + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // A console of its own, which this test then joins to send the event.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                        nullptr, nullptr, &si, &pi)) {
        return r;
    }
    r.stayedUp = WaitForSingleObject(pi.hProcess, 2000) == WAIT_TIMEOUT;

    FreeConsole();
    if (AttachConsole(pi.dwProcessId)) {
        SetConsoleCtrlHandler(nullptr, TRUE);   // this test ignores the event itself
        r.sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    }
    r.ended = WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0;
    if (r.ended) {
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
    } else {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    FreeConsole();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

std::string readWholeFile(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return text;
}

TEST(ConsoleRun, StaysUpUntilCtrlCThenLeavesWithZero) {
    const std::string log = getDataDir("logs\\GLOBAL.LOG", true).c_str();
    DeleteFileA(log.c_str());
    const ConsoleRunResult r = runUntilCtrlC("");
    EXPECT_TRUE(r.stayedUp);
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(readWholeFile(log).find("INIT: Corvane VPN "), std::string::npos);
}

TEST(ConsoleRun, ProxyModeWritesItsOwnGlobalLog) {
    const std::string log = getDataDir("logs\\GLOBAL_PROXY.LOG", true).c_str();
    DeleteFileA(log.c_str());
    const ConsoleRunResult r = runUntilCtrlC("proxy 9000");
    EXPECT_TRUE(r.stayedUp);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(readWholeFile(log).find("INIT: Corvane VPN "), std::string::npos);
}

}  // namespace
