// A console run of the service program (no argument, or a server mode and a port) stays
// up until its console sends Ctrl+C, then leaves with exit code 0. With a display it runs
// its notification icon's window meanwhile; without one, the plain wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CfgRoot.h"
#include "RunProgram.h"
#include "core/app/win/DataDirectory.h"
#include "core/sys/win/Handles.h"

namespace {

struct ConsoleRunResult {
    bool stayedUp = false;     // still running 2 s after the start
    bool iconWindow = false;   // the run's icon window existed then
    bool sent = false;         // the Ctrl+C event was sent
    bool ended = false;        // ended within 20 s of the event
    DWORD exitCode = 12345;
};

// Whether the process has a window of the console icon's class (hidden, never shown).
bool hasIconWindow(DWORD processId) {
    struct Search {
        DWORD processId;
        bool found;
    } search{processId, false};
    EnumWindows(
        [](HWND window, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            char cls[32] = {};
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->processId && GetClassNameA(window, cls, sizeof cls) > 0 &&
                std::string(cls) == "HalvenetXIcon")
                s->found = true;
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// With `stdoutPath`, the run's standard output goes to that file (its console stays its
// own, for the Ctrl+C event).
ConsoleRunResult runUntilCtrlC(const std::string& arguments, const std::string& stdoutPath = "") {
    ConsoleRunResult r;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!stdoutPath.empty()) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        out = CreateFileA(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return r;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = INVALID_HANDLE_VALUE;
        si.hStdOutput = out;
        si.hStdError = out;
    }
    std::vector<char> line = testsupport::commandLineOf(serviceProgramPath(), arguments);
    // A console of its own, which this test then joins to send the event.
    const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr,
                                        out != INVALID_HANDLE_VALUE, CREATE_NEW_CONSOLE,
                                        nullptr, nullptr, &si, &pi);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!started) return r;
    r.stayedUp = WaitForSingleObject(pi.hProcess, 2000) == WAIT_TIMEOUT;
    r.iconWindow = hasIconWindow(pi.dwProcessId);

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

TEST(ConsoleRun, StaysUpUntilCtrlCThenLeavesWithZero) {
    deleteCfgValue("LOGFILE");   // the run writes its global log under the default name
    const std::string log = getDataDir("logs\\GLOBAL.LOG", true).c_str();
    DeleteFileA(log.c_str());
    const ConsoleRunResult r = runUntilCtrlC("");
    EXPECT_TRUE(r.stayedUp);
    EXPECT_TRUE(r.iconWindow);   // the test runs with a display
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(testsupport::readFile(log).find("INIT: Corvane VPN "), std::string::npos);
}

// Run by its own CTest entry, without a display: no window can be made, the run keeps the
// plain wait, and Ctrl+C ends it all the same.
TEST(ConsoleRunWithoutDisplay, StaysUpUntilCtrlCThenLeavesWithZero) {
    char display[256] = {};
    ASSERT_EQ(GetEnvironmentVariableA("DISPLAY", display, sizeof display), 0u) << display;
    const ConsoleRunResult r = runUntilCtrlC("");
    EXPECT_TRUE(r.stayedUp);
    EXPECT_FALSE(r.iconWindow);
    EXPECT_TRUE(r.sent);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
}

// The icons of the console run are the program's own resources.
TEST(ConsoleRun, ProgramCarriesItsTwoIcons) {
    HMODULE program = LoadLibraryExA(serviceProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(program, nullptr);
    for (int id : {102, 103}) {
        EXPECT_NE(FindResourceA(program, MAKEINTRESOURCEA(id), RT_GROUP_ICON), nullptr) << id;
    }
    FreeLibrary(program);
}

TEST(ConsoleRun, ProxyModeWritesItsOwnGlobalLog) {
    deleteCfgValue("LOGFILE");   // the run writes its global log under the default name
    const std::string log = getDataDir("logs\\GLOBAL_PROXY.LOG", true).c_str();
    DeleteFileA(log.c_str());
    const ConsoleRunResult r = runUntilCtrlC("proxy 9000");
    EXPECT_TRUE(r.stayedUp);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(testsupport::readFile(log).find("INIT: Corvane VPN "), std::string::npos);
}

// With CV_SET_DEBUG=on the debug flag is on while the server starts: every line posted
// after the variable is read (here the FullDumpAtCrash notice) is echoed on standard
// output. Without it, or with another value, nothing is echoed.
struct DebugCase {
    const char* value;   // CV_SET_DEBUG, or null for unset
    bool echoed;
    const char* name;
};

class ConsoleRunDebug : public ::testing::TestWithParam<DebugCase> {};

TEST_P(ConsoleRunDebug, EchoesStartUpLinesOnStandardOutputOnlyWhenOn) {
    const DebugCase c = GetParam();
    setCfgDword("FullDumpAtCrash", 1);
    const std::string outPath = serviceProgramDirectory() + "\\console-debug-out.txt";
    SetEnvironmentVariableA("CV_SET_DEBUG", c.value);
    const ConsoleRunResult r = runUntilCtrlC("", outPath);
    SetEnvironmentVariableA("CV_SET_DEBUG", nullptr);
    deleteCfgValue("FullDumpAtCrash");
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.exitCode, 0u);
    const std::string out = testsupport::readFile(outPath);
    DeleteFileA(outPath.c_str());
    EXPECT_EQ(out.find(" I MANAGER: Fulldump em caso de falha ativado.") != std::string::npos,
              c.echoed)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Values, ConsoleRunDebug,
                         ::testing::Values(DebugCase{"on", true, "On"},
                                           DebugCase{nullptr, false, "Unset"},
                                           DebugCase{"ON", false, "UpperCase"}),
                         [](const ::testing::TestParamInfo<DebugCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
