// Starting Windows programs from a test: the full exit code, the standard output when
// asked for, and a bounded wait after which a program still running is ended.
#pragma once

#include <windows.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// Folder of the running test program, without a trailing backslash.
inline std::string testProgramDirectory() {
    char path[MAX_PATH + 1] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

struct ProgramOptions {
    std::string workingDirectory;   // empty: the test's own
    bool captureOutput = false;     // standard output and error into ProgramRun::output
    DWORD timeoutMs = 30000;
    UINT exitCodeWhenEnded = 99;    // given to a program still running at the time limit
};

struct ProgramRun {
    bool started = false;
    DWORD startError = 0;   // GetLastError of a failed start
    bool finished = false;  // ended within the time limit
    DWORD exitCode = 0;
    std::string output;
};

// A started program's process; the thread handle is closed at once.
class StartedProgram {
public:
    StartedProgram() = default;
    StartedProgram(HANDLE process, DWORD startError) : process_(process), error_(startError) {}
    ~StartedProgram() {
        if (process_) ::CloseHandle(process_);
    }
    StartedProgram(StartedProgram&& other) noexcept
        : process_(other.process_), error_(other.error_) {
        other.process_ = nullptr;
    }
    StartedProgram& operator=(StartedProgram&& other) noexcept {
        std::swap(process_, other.process_);
        error_ = other.error_;
        return *this;
    }
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    explicit operator bool() const { return process_ != nullptr; }
    HANDLE handle() const { return process_; }
    DWORD startError() const { return error_; }

private:
    HANDLE process_ = nullptr;
    DWORD error_ = 0;
};

// `"program" arguments` as the writable, terminated text CreateProcess takes.
inline std::vector<char> commandLineOf(const std::string& program, const std::string& arguments) {
    std::string text = "\"" + program + "\"";
    if (!arguments.empty()) text += " " + arguments;
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    return line;
}

// Starts `"program" arguments`; with `output` (an inheritable handle), standard output and
// error go there.
inline StartedProgram startProgram(const std::string& program, const std::string& arguments,
                                   const ProgramOptions& options = ProgramOptions(),
                                   HANDLE output = nullptr) {
    std::vector<char> line = commandLineOf(program, arguments);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info = {};
    const char* folder =
        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr,
                          folder, &startup, &info))
        return StartedProgram(nullptr, ::GetLastError());
    ::CloseHandle(info.hThread);
    return StartedProgram(info.hProcess, 0);
}

// Runs the program to its end (bounded by options.timeoutMs).
inline ProgramRun runProgram(const std::string& program, const std::string& arguments,
                             const ProgramOptions& options = ProgramOptions()) {
    ProgramRun result;
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (options.captureOutput) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
            result.startError = ::GetLastError();
            return result;
        }
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    }
    StartedProgram process = startProgram(program, arguments, options, writeEnd);
    if (writeEnd) ::CloseHandle(writeEnd);
    if (!process) {
        result.startError = process.startError();
        if (readEnd) ::CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    std::thread reader;
    if (readEnd) {
        reader = std::thread([&result, readEnd]() {
            char buf[512];
            DWORD got = 0;
            while (::ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0)
                result.output.append(buf, got);
        });
    }
    if (::WaitForSingleObject(process.handle(), options.timeoutMs) == WAIT_OBJECT_0) {
        result.finished = true;
        ::GetExitCodeProcess(process.handle(), &result.exitCode);
    } else {
        ::TerminateProcess(process.handle(), options.exitCodeWhenEnded);
        ::WaitForSingleObject(process.handle(), 5000);
    }
    if (reader.joinable()) reader.join();
    if (readEnd) ::CloseHandle(readEnd);
    return result;
}

}  // namespace testsupport
