// WorkerThread: a thread of the user interface's with a stop flag and a bounded wait, and
// a synchronous hand-over: synchronize() runs a function on the user-interface thread
// (the thread that called start()) and returns when it has run.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "core/sys/win/Handles.h"

namespace ui {

class WorkerThread {
public:
    static constexpr DWORD kDestroyWaitMs = 5000;

    // `destroyWaitMs`: how long the destructor waits for a thread that still runs.
    explicit WorkerThread(DWORD destroyWaitMs = kDestroyWaitMs) : destroyWaitMs_(destroyWaitMs) {}
    // Stops the thread (flag, bounded wait) if it still runs; a thread that does not end
    // within the wait is ended forcibly, since it reads this object.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts `body` on a new thread. Call from the user-interface thread. False when the
    // thread or its hand-over window could not be made (or a thread already runs).
    bool start(std::function<void(WorkerThread&)> body);
    bool running() const;

    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }
    // Waits up to `ms` for the thread to end, running the hand-overs it asks for
    // meanwhile. True when it ended.
    bool waitFor(DWORD ms);
    // requestStop() and waitFor(ms); true when the thread ended.
    bool stop(DWORD ms);

    // From the worker: runs `fn` on the user-interface thread and waits for it. False when
    // the user-interface side is gone (nothing was run).
    bool synchronize(const std::function<void()>& fn);

private:
    static DWORD WINAPI threadMain(void* self);
    static LRESULT CALLBACK handOverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    const DWORD destroyWaitMs_;
    UniqueHandle thread_;
    HWND handOver_ = nullptr;
    std::function<void(WorkerThread&)> body_;
    std::atomic<bool> stop_{false};
};

}  // namespace ui
