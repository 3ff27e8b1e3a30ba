// Native (Linux) programs started from a Windows test under Wine: test peers in Python and
// tools such as openssl. Wine starts a Unix program through CreateProcess but gives no
// process handle to wait on, so a native command runs in the background: it must end by
// itself (give it a time limit), and it reports through files or its connection.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace testsupport {

// Windows path of a Unix path (Wine maps drive Z: to the root).
inline std::string windowsPathOf(const std::string& unixPath) { return "Z:" + unixPath; }

// Closes what CreateProcess handed back. For a Unix program Wine gives no process handle,
// and the thread handle beside it may then be a stale value that names a handle of ours by
// now (a test's listening socket was closed that way): without a process handle neither
// is touched.
inline void closeStartedHandles(const PROCESS_INFORMATION& pi) {
    if (!pi.hProcess) return;
    ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
}

// Writes `shellCommand` into a script below `unixDir` and starts it with /bin/sh, with
// standard input and output on the null device. False when it could not be started.
inline bool startNativeCommand(const std::string& shellCommand, const std::string& unixDir) {
    static std::atomic<int> serial{0};
    char name[128];
    std::snprintf(name, sizeof name, "/native-%lu-%d.sh", (unsigned long)::GetCurrentProcessId(),
                  serial.fetch_add(1));
    const std::string script = unixDir + name;
    FILE* f = std::fopen(windowsPathOf(script).c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "%s\n", shellCommand.c_str());
    if (std::fclose(f) != 0) return false;

    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE nul = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    std::string cmd = "Z:\\bin\\sh " + script;
    BOOL ok = ::CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!ok) return false;
    closeStartedHandles(pi);
    return true;
}

}  // namespace testsupport
