// The worker threads of one HTTP server. A connection is handed to the oldest idle worker
// or to a new one, within a ceiling of connections served at once and a share of it per
// address; after its request loop the worker hands its connection's session slot on,
// destroys the connection and becomes idle again (a few idle ones stay; the others end
// after a while without work). Each worker thread counts as a connection thread of the process (the same
// limit), and the workers of all servers together leave the last kThreadReserve of those
// threads to the other services. The pool is shared with its workers: a worker still busy
// when its service goes keeps the pool, not the service, and ends after its connection.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

class ConnectionHttpsrv;

class HttpWorkerPool : public std::enable_shared_from_this<HttpWorkerPool> {
public:
    // Idle workers beyond this many end after kIdleEndMs without a connection.
    static constexpr int kIdleKept = 4;
    static constexpr DWORD kIdleEndMs = 10000;

    HttpWorkerPool() = default;
    HttpWorkerPool(const HttpWorkerPool&) = delete;
    HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

    enum Dispatch {
        kDispatched,
        kNoThread,       // the process's connection threads are at their limit, a thread
                         // cannot be made, or the pool is closed
        kPastCeiling,    // `ceiling` connections are being served
        kPastAddressShare,   // the peer's address has its share of the ceiling
        kPastThreadShare,    // a new worker would take one of the connection threads
                             // kept for the other services
    };
    // Runs the connection on a worker; its thread id is given to the connection first.
    // At most `ceiling` connections are served at once, and those of one address take at
    // most three quarters of them (all of a ceiling below 4), so that one address never
    // shuts the others out. Anything but kDispatched: the connection stays the caller's.
    Dispatch dispatch(ConnectionHttpsrv* connection, int ceiling);
    // Ends the idle workers and makes busy ones end after their connection.
    void close();
    int workerCount() const;
    int idleCount() const;
    int busyCount() const;
    static int addressShare(int ceiling) { return ceiling < 4 ? ceiling : ceiling - ceiling / 4; }
    // The workers of every HTTP server together never take the last this many of the
    // process's connection threads: they stay for the control protocol and the other
    // services, whatever the servers' ceilings.
    static constexpr int kThreadReserve = 1000;
    static int threadReserve();
    // Tests lower the reserve (0: kThreadReserve).
    static void setThreadReserveForTests(int reserve);
    // Tests shorten the time after which a surplus idle worker ends (0: kIdleEndMs).
    static void setIdleEndForTests(DWORD ms);

private:
    struct Worker;
    static DWORD WINAPI workerMain(void* argument);
    void runWorker(Worker* worker);
    // Under lock_: whether the idle worker leaves the pool (it was not taken meanwhile,
    // and more than kIdleKept are idle); it is then out of idle_.
    bool leaveWhenSurplus(Worker* worker);

    mutable std::mutex lock_;   // idle_, closed_, workers_, busy_, busyByAddress_
    std::deque<Worker*> idle_;  // oldest first
    bool closed_ = false;
    int workers_ = 0;
    int busy_ = 0;
    std::unordered_map<uint32_t, int> busyByAddress_;
};
