// A child process started with optional pipes for its standard input and output, waited
// for while the calling thread's window messages keep flowing.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

class ChildProcess {
public:
    // wait(): no process, or the wait itself failed.
    static constexpr int kNoProcess = -16;
    // wait(): the abort flag was seen set after a window message; the child keeps running.
    static constexpr int kAborted = 999999;
    // Creation flag bit 31 (with CREATE_NEW_CONSOLE): show the console window normally.
    static constexpr uint32_t kShowWindow = 0x80000000u;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    // A pipe with a 4096-byte buffer; the child's end is inherited by this child alone at
    // start, the parent's end is kept (and never inherited).
    // With a pipe name (\\.\pipe\name), the parent's write end is open for overlapped
    // writes, to a named pipe of that name (one instance); the caller makes the name
    // unpredictable.
    bool createStdinPipe(const char* overlappedPipeName = nullptr);
    // With a pipe name (\\.\pipe\name), the parent's read end is a named pipe of that
    // name (one instance) open for overlapped reads; the caller makes the name
    // unpredictable.
    bool createStdoutPipe(const char* overlappedPipeName = nullptr);

    // Starts the command line. Without CREATE_NEW_CONSOLE in the creation flags the child
    // is started detached. The child inherits its pipe ends and no other handle of this
    // process. On failure errorText() holds the system's message.
    bool start(const char* commandLine);

    // Waits for the child, dispatching the thread's window messages. Returns its exit code,
    // 0 at once when *abort is already set, kAborted when *abort is found set after a
    // message, kNoProcess without a process or when the wait fails. Once the child has
    // ended, the process handle and the parent's pipe ends are closed.
    int wait(const volatile bool* abort = nullptr);

    // Terminates the child with the exit code. Unless a wait is running (which then keeps
    // the handles), also closes the process handle and the parent's pipe ends.
    void terminate(unsigned exitCode);

    void setCreationFlags(int32_t flags) { creationFlags_ = flags; }
    int32_t creationFlags() const { return creationFlags_; }
    // Environment block handed to CreateProcessA as is (the caller keeps it alive).
    void setEnvironment(void* block) { environment_ = block; }
    // Working directory of the child (null: the parent's).
    void setDirectory(const char* dir);

    const RcString& errorText() const { return error_; }
    bool waiting() const { return waiting_.load(); }
    HANDLE processHandle() const { return process_.get(); }
    DWORD processId() const { return processId_; }
    // Parent's ends: write to the child's standard input, read its standard output.
    HANDLE stdinWrite() const { return parentStdinWrite_.get(); }
    HANDLE stdoutRead() const { return parentStdoutRead_.get(); }
    // Closes the parent's write end so that the child reads end of file.
    void closeStdinWrite();

private:
    void closeParentHandles();

    UniqueHandle process_;
    std::atomic<bool> waiting_{false};
    UniqueHandle childStdinRead_;
    UniqueHandle childStdoutWrite_;
    int32_t creationFlags_ = 0;
    RcString error_;
    void* environment_ = nullptr;
    RcString directory_;
    bool hasDirectory_ = false;
    UniqueHandle parentStdinWrite_;
    UniqueHandle parentStdoutRead_;
    DWORD processId_ = 0;
    // Taken by terminate and by the end of wait, which both close handles.
    std::mutex closeLock_;
};

// Bound of a captured run: a child still running then is terminated.
constexpr DWORD kCaptureLimitMs = 60000;

// Runs the command line detached with its standard output captured into `output`.
// False (output untouched) when the process could not be started; false as well, with
// `*timedOut` set and the output read so far, when the child was still running after
// `limitMs` and was terminated (exit code 130).
bool runAndCapture(const char* commandLine, RcString& output, DWORD limitMs = kCaptureLimitMs,
                   bool* timedOut = nullptr);
