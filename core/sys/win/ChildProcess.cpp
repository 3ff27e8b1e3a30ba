#include "core/sys/win/ChildProcess.h"

#include <cstring>
#include <vector>

namespace {

constexpr DWORD kPipeBuffer = 4096;

// Both ends are made non-inheritable here. The child's end becomes inheritable only inside
// start(), under childStartLock(), for the one CreateProcess that hands it over: a child
// started meanwhile by another thread never receives a copy, which would keep the pipe
// open (no end of file for the reader) for as long as that other child runs.
bool makePipe(UniqueHandle& read, UniqueHandle& write) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    sa.lpSecurityDescriptor = nullptr;
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, kPipeBuffer)) return false;
    read.reset(r);
    write.reset(w);
    return true;
}

void setInheritable(const UniqueHandle& h, bool on) {
    if (h) ::SetHandleInformation(h.get(), HANDLE_FLAG_INHERIT, on ? HANDLE_FLAG_INHERIT : 0);
}

RcString systemMessage(DWORD error) {
    char text[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, LANG_USER_DEFAULT, text, 255, nullptr);
    if (n == 0) {
        RcString fallback;
        fallback.format("Error %lu", static_cast<unsigned long>(error));
        return fallback;
    }
    text[255] = 0;
    if (char* cr = std::strchr(text, '\r')) *cr = 0;
    return RcString(text);
}

}  // namespace

std::mutex& childStartLock() {
    static std::mutex lock;
    return lock;
}

bool ChildProcess::createStdinPipe() { return makePipe(childStdinRead_, parentStdinWrite_); }

bool ChildProcess::createStdoutPipe() { return makePipe(parentStdoutRead_, childStdoutWrite_); }

void ChildProcess::setDirectory(const char* dir) {
    hasDirectory_ = dir != nullptr;
    directory_ = dir ? dir : "";
}

bool ChildProcess::start(const char* commandLine) {
    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;

    uint32_t flags = static_cast<uint32_t>(creationFlags_);
    if (!(flags & CREATE_NEW_CONSOLE)) {
        flags = DETACHED_PROCESS;
    } else {
        si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
        if (flags & kShowWindow) {
            flags &= ~kShowWindow;
            si.wShowWindow = SW_SHOWNORMAL;
        } else {
            si.wShowWindow = SW_HIDE;
        }
    }

    BOOL inherit = FALSE;
    if (childStdinRead_ || childStdoutWrite_) {
        si.dwFlags |= STARTF_USESTDHANDLES;
        inherit = TRUE;
        si.hStdInput = childStdinRead_ ? childStdinRead_.get() : INVALID_HANDLE_VALUE;
        si.hStdOutput = childStdoutWrite_ ? childStdoutWrite_.get() : INVALID_HANDLE_VALUE;
        si.hStdError = INVALID_HANDLE_VALUE;
    }

    // CreateProcessA may write into the command line.
    std::vector<char> line;
    const char* cmd = commandLine ? commandLine : "";
    line.assign(cmd, cmd + std::strlen(cmd) + 1);

    PROCESS_INFORMATION pi{};
    BOOL created;
    DWORD createError = 0;
    {
        std::lock_guard<std::mutex> lock(childStartLock());
        setInheritable(childStdinRead_, true);
        setInheritable(childStdoutWrite_, true);
        created = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit, flags,
                                   environment_, hasDirectory_ ? directory_.c_str() : nullptr,
                                   &si, &pi);
        if (!created) createError = ::GetLastError();
        setInheritable(childStdinRead_, false);
        setInheritable(childStdoutWrite_, false);
    }
    if (!created) {
        error_ = systemMessage(createError);
        return false;
    }
    childStdinRead_.reset();
    childStdoutWrite_.reset();
    ::CloseHandle(pi.hThread);
    {
        std::lock_guard<std::mutex> lock(closeLock_);
        process_.reset(pi.hProcess);
        processId_ = pi.dwProcessId;
    }
    return true;
}

void ChildProcess::closeParentHandles() {
    process_.reset();
    parentStdinWrite_.reset();
    parentStdoutRead_.reset();
}

void ChildProcess::closeStdinWrite() { parentStdinWrite_.reset(); }

int ChildProcess::wait(const volatile bool* abort) {
    HANDLE process;
    {
        std::lock_guard<std::mutex> lock(closeLock_);
        process = process_.get();
        if (!process_) return kNoProcess;
        waiting_.store(true);
    }
    struct ClearWaiting {
        std::atomic<bool>& flag;
        ~ClearWaiting() { flag.store(false); }
    } clear{waiting_};

    if (abort && *abort) return 0;

    for (;;) {
        DWORD r = ::MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageA(&msg);
            }
            if (abort && *abort) return kAborted;
            continue;
        }
        return kNoProcess;
    }

    std::lock_guard<std::mutex> lock(closeLock_);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process, &exitCode);
    closeParentHandles();
    return static_cast<int>(exitCode);
}

void ChildProcess::terminate(unsigned exitCode) {
    std::lock_guard<std::mutex> lock(closeLock_);
    if (process_) ::TerminateProcess(process_.get(), exitCode);
    if (!waiting_.load()) closeParentHandles();
}

bool runAndCapture(const char* commandLine, RcString& output) {
    ChildProcess child;
    child.createStdoutPipe();
    bool started = child.start(commandLine);
    if (started) {
        output = "";
        char buf[256];
        DWORD n = 0;
        while (::ReadFile(child.stdoutRead(), buf, 255, &n, nullptr)) {
            if (n > 0) output.append(buf, static_cast<int>(n));
        }
        child.wait(nullptr);
    }
    child.terminate(130);
    return started;
}
