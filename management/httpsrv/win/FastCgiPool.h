// The FastCGI programs of one HTTP server: one application per program (command line),
// each with up to its limit of running instances. An instance is a started program that
// accepts on a named pipe handed to it as its standard input (the only handle it
// inherits), and this side's end of that pipe, connected before the program starts. The
// pipe has an unpredictable name, one instance and an access list for the service's
// account alone, so no other process reaches the program. A request takes an instance
// (waiting up to 30 s in steps of 100 ms for one to be free), and gives it back: a good
// one is kept for up to 200 requests, any other is ended.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/win/AbSocket.h"
#include "core/sys/win/Handles.h"
#include "core/text/RcString.h"

struct FastCgiApplication {
    RcString program;
    int requestsPerInstance = 200;
    int limit = 20;
    int running = 0;   // instances that exist for it, idle or busy
};

struct FastCgiInstance {
    int uses = 0;
    RcString program;
    UniqueHandle process;
    FastCgiApplication* application = nullptr;   // null once the pool was emptied
    UniqueHandle pipe;                           // this side's end; null before the first start
    std::string pipeName;
    bool reusable = false;   // set by an END_REQUEST with status 0; cleared when taken
};

class FastCgiPool {
public:
    static constexpr int kRequestsPerInstance = 200;
    static constexpr DWORD kAcquireTimeoutMs = 30000;
    static constexpr DWORD kRetryMs = 100;

    FastCgiPool() = default;
    FastCgiPool(const FastCgiPool&) = delete;
    FastCgiPool& operator=(const FastCgiPool&) = delete;
    // Ends every instance and frees every application.
    ~FastCgiPool();

    // A program already listed keeps its first application (and its limit).
    void addApplication(const RcString& program, int limit);
    // An instance reserved for the caller, or null once the wait for one has run out (30 s
    // unless a test set another).
    FastCgiInstance* acquireInstance(const RcString& program);
    void releaseInstance(FastCgiInstance* instance);
    // Makes the instance's pipe, connects to it and starts the program; false (program
    // ended, no pipe) on any failure, with the system error code as the thread's last
    // error.
    bool startInstance(FastCgiInstance* instance);
    // Frees every application: idle instances end now, busy ones when released.
    void emptyPool();

    // Tests: how long acquireInstance waits for a free instance.
    void setAcquireTimeoutForTests(DWORD milliseconds) { acquireTimeoutMs_ = milliseconds; }

    // Introspection for tests.
    int idleCount() const;
    int busyCount() const;
    int runningCount(const char* program) const;

private:
    FastCgiApplication* findApplication(const RcString& program) const;
    static void destroyInstance(FastCgiInstance* instance);
    static void endProgram(FastCgiInstance* instance);

    std::atomic<DWORD> acquireTimeoutMs_{kAcquireTimeoutMs};
    mutable std::mutex lock_;   // applications_, idle_, busy_ and every count
    std::vector<std::unique_ptr<FastCgiApplication>> applications_;
    std::deque<FastCgiInstance*> idle_;   // oldest first
    std::vector<FastCgiInstance*> busy_;
};
