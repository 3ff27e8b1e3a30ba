// Per-thread request events for overlapped device requests: each thread that asks gets
// its own auto-reset event, kept in a fiber-local slot whose callback closes it when the
// thread ends (whatever made the thread). A slot is made once and kept for the process: a
// thread may send on several handles in turn, and its event outlives any one of them.
#pragma once

#include <windows.h>

#include <atomic>

class ThreadEventSlot {
public:
    ThreadEventSlot();
    ThreadEventSlot(const ThreadEventSlot&) = delete;
    ThreadEventSlot& operator=(const ThreadEventSlot&) = delete;

    // The calling thread's event, made on first use; null when none can be made.
    HANDLE event();
    // Events alive now (one per thread that asked, until it ends).
    int alive() const { return alive_.load(); }

private:
    DWORD slot_;
    std::atomic<int> alive_{0};
};
