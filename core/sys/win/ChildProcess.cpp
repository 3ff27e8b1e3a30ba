#include "core/sys/win/ChildProcess.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kPipeBuffer = 4096;

// Both ends are made non-inheritable and stay so: start() hands the child's ends over
// through inheritable duplicates that live only for its CreateProcess and are named in
// that call's handle list. No other child (started by another thread meanwhile) can
// receive a copy, which would keep the pipe open (no end of file for the reader) for as
// long as that other child runs.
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

// A pipe whose read end is the server end of a named pipe open for overlapped reads: one
// instance only, its write end opened here at once, so no other process can be the
// writer (a connect that came first makes the open here fail).
bool makeOverlappedReadPipe(const char* name, UniqueHandle& read, UniqueHandle& write) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    sa.lpSecurityDescriptor = nullptr;
    HANDLE r = ::CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer, kPipeBuffer, 0, &sa);
    if (r == INVALID_HANDLE_VALUE) return false;
    UniqueHandle readEnd(r);
    HANDLE w = ::CreateFileA(name, GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) return false;
    read = std::move(readEnd);
    write.reset(w);
    return true;
}

// A pipe whose write end is open for overlapped writes: the read end is the server end of
// a named pipe of that name (one instance), the write end opened here at once, so no other
// process can be the writer.
bool makeOverlappedWritePipe(const char* name, UniqueHandle& read, UniqueHandle& write) {
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = FALSE;
    sa.lpSecurityDescriptor = nullptr;
    HANDLE r = ::CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kPipeBuffer, kPipeBuffer, 0, &sa);
    if (r == INVALID_HANDLE_VALUE) return false;
    UniqueHandle readEnd(r);
    HANDLE w = ::CreateFileA(name, GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (w == INVALID_HANDLE_VALUE) return false;
    read = std::move(readEnd);
    write.reset(w);
    return true;
}

// The standard handles one child inherits: inheritable duplicates of the child's pipe ends,
// named in a PROC_THREAD_ATTRIBUTE_HANDLE_LIST so that CreateProcess hands over these and
// no other inheritable handle of the process (sockets, files, other children's pipes).
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }

    // Either end may be null (no such pipe). False, with the system's error as the
    // thread's last error, when a duplicate or the list cannot be made.
    bool prepare(HANDLE stdIn, HANDLE stdOut) {
        return add(stdIn, stdIn_) && add(stdOut, stdOut_) && buildList();
    }
    // The child's standard handles: the duplicates, or INVALID_HANDLE_VALUE for none.
    HANDLE stdIn() const { return stdIn_; }
    HANDLE stdOut() const { return stdOut_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    bool add(HANDLE h, HANDLE& given) {
        if (!h) return true;
        HANDLE self = ::GetCurrentProcess();
        HANDLE dup = nullptr;
        if (!::DuplicateHandle(self, h, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) return false;
        owned_[count_].reset(dup);
        handles_[count_++] = dup;
        given = dup;
        return true;
    }
    bool buildList() {
        SIZE_T size = 0;
        // The size query fails by design (ERROR_INSUFFICIENT_BUFFER); only the size counts.
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
        list_ = list;
        return ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                           count_ * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }

    UniqueHandle owned_[2];
    HANDLE handles_[2] = {};   // the list points here: kept as long as the list
    size_t count_ = 0;
    HANDLE stdIn_ = INVALID_HANDLE_VALUE;
    HANDLE stdOut_ = INVALID_HANDLE_VALUE;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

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

// Terminates a child still running when the bound runs out. Its end of the output pipe
// closes with it, so the reader and the wait of a captured run come back.
class TerminateAtBound {
public:
    TerminateAtBound() = default;
    TerminateAtBound(const TerminateAtBound&) = delete;
    TerminateAtBound& operator=(const TerminateAtBound&) = delete;
    ~TerminateAtBound() { disarm(); }

    // Watches a handle of its own, so that the child's wait may close the child's handle.
    bool arm(HANDLE process, DWORD limitMs) {
        HANDLE self = ::GetCurrentProcess();
        if (!::DuplicateHandle(self, process, self, process_.put(), SYNCHRONIZE | PROCESS_TERMINATE,
                               FALSE, 0))
            return false;
        if (::RegisterWaitForSingleObject(&wait_, process_.get(), &TerminateAtBound::onWait, this,
                                          limitMs, WT_EXECUTEONLYONCE))
            return true;
        wait_ = nullptr;
        return false;
    }
    // Returns once the callback has run or can no longer run.
    void disarm() {
        if (!wait_) return;
        // With INVALID_HANDLE_VALUE the call waits for a running callback; it fails only
        // for a wait handle that is not a registered wait.
        ::UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
        wait_ = nullptr;
    }
    // The child was still running at the bound and has been terminated.
    bool fired() const { return fired_.load(); }

private:
    static void CALLBACK onWait(void* context, BOOLEAN timedOut) {
        auto* self = static_cast<TerminateAtBound*>(context);
        if (timedOut && ::TerminateProcess(self->process_.get(), 130)) self->fired_.store(true);
    }

    UniqueHandle process_;
    HANDLE wait_ = nullptr;
    std::atomic<bool> fired_{false};
};

}  // namespace

bool ChildProcess::createStdinPipe(const char* overlappedPipeName) {
    if (overlappedPipeName) return makeOverlappedWritePipe(overlappedPipeName, childStdinRead_, parentStdinWrite_);
    return makePipe(childStdinRead_, parentStdinWrite_);
}

bool ChildProcess::createStdoutPipe(const char* overlappedPipeName) {
    if (overlappedPipeName) return makeOverlappedReadPipe(overlappedPipeName, parentStdoutRead_, childStdoutWrite_);
    return makePipe(parentStdoutRead_, childStdoutWrite_);
}

void ChildProcess::setDirectory(const char* dir) {
    hasDirectory_ = dir != nullptr;
    directory_ = dir ? dir : "";
}

bool ChildProcess::start(const char* commandLine) {
    STARTUPINFOEXA si;
    std::memset(&si, 0, sizeof si);
    si.StartupInfo.cb = sizeof si;

    uint32_t flags = static_cast<uint32_t>(creationFlags_);
    if (!(flags & CREATE_NEW_CONSOLE)) {
        flags = DETACHED_PROCESS;
    } else {
        si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
        if (flags & kShowWindow) {
            flags &= ~kShowWindow;
            si.StartupInfo.wShowWindow = SW_SHOWNORMAL;
        } else {
            si.StartupInfo.wShowWindow = SW_HIDE;
        }
    }

    InheritedHandles inherited;
    BOOL inherit = FALSE;
    if (childStdinRead_ || childStdoutWrite_) {
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        if (!inherited.prepare(childStdinRead_.get(), childStdoutWrite_.get())) {
            error_ = systemMessage(::GetLastError());
            return false;
        }
        si.StartupInfo.hStdInput = inherited.stdIn();
        si.StartupInfo.hStdOutput = inherited.stdOut();
        si.StartupInfo.hStdError = INVALID_HANDLE_VALUE;
        si.lpAttributeList = inherited.list();
        inherit = TRUE;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    // CreateProcessA may write into the command line.
    std::vector<char> line;
    const char* cmd = commandLine ? commandLine : "";
    line.assign(cmd, cmd + std::strlen(cmd) + 1);

    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit, flags, environment_,
                          hasDirectory_ ? directory_.c_str() : nullptr, &si.StartupInfo, &pi)) {
        error_ = systemMessage(::GetLastError());
        return false;
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);
    childStdinRead_.reset();
    childStdoutWrite_.reset();
    {
        std::lock_guard<std::mutex> lock(closeLock_);
        process_ = std::move(process);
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

bool runAndCapture(const char* commandLine, RcString& output, DWORD limitMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    ChildProcess child;
    if (!child.createStdoutPipe() || !child.start(commandLine)) return false;
    TerminateAtBound bound;
    if (!bound.arm(child.processHandle(), limitMs)) {
        // Unbounded, the read below could wait for ever: the run is given up.
        child.terminate(130);
        return false;
    }
    output = "";
    char buf[256];
    DWORD n = 0;
    while (::ReadFile(child.stdoutRead(), buf, 255, &n, nullptr)) {
        if (n > 0) output.append(buf, static_cast<int>(n));
    }
    child.wait(nullptr);
    bound.disarm();
    child.terminate(130);
    if (timedOut) *timedOut = bound.fired();
    return !bound.fired();
}
