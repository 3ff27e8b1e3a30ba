/*
 * Starts the service program with its standard output and error sent into one pipe, collects what
 * it prints on a reader thread, and waits a bounded time for it to end, terminating it past the
 * limit. serviceProgramPath gives the Windows form of the build's path, which runServiceProgram
 * quotes at the head of the command line; serviceProgramDirectory cuts the file name off that
 * path.
 */
#include "RunProgram.h"

#include <thread>
#include <vector>

std::string serviceProgramPath() {
    // For example, a build path /b/svc/x.exe becomes Z:\b\svc\x.exe.
    std::string path = "Z:";
    path += CV_TUNNELSVC_EXE;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string serviceProgramDirectory() {
    std::string path = serviceProgramPath();
    return path.substr(0, path.find_last_of('\\'));
}

RunResult runServiceProgram(const std::string& arguments, DWORD timeoutMs) {
    RunResult result;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
    // Only the write end may be inherited; if the child also held the read end, the pipe would
    // never report its end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    std::string commandLine = "\"" + serviceProgramPath() + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &si, &pi);
    // The parent's copy of the write end must be closed, or ReadFile would never see the pipe end
    // and reader.join() would hang.
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    // Reading while the program runs keeps a program that fills the pipe buffer from blocking
    // before it can exit.
    std::thread reader([&result, readEnd]() {
        char buf[512];
        DWORD got = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) {
            result.output.append(buf, got);
        }
    });
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
    } else {
        // A timed-out run keeps finished false and the default exitCode; the output read up to
        // then is still returned.
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}
