// The worker threads of one HTTP server. A connection is handed to the oldest idle worker
// or to a new one; after its request loop the worker destroys the connection and becomes
// idle again. Each worker thread counts as a connection thread of the process (the same
// limit). The pool is shared with its workers: a worker still busy when its service goes
// keeps the pool, not the service, and ends after its connection.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class ConnectionHttpsrv;

class HttpWorkerPool : public std::enable_shared_from_this<HttpWorkerPool> {
public:
    HttpWorkerPool() = default;
    HttpWorkerPool(const HttpWorkerPool&) = delete;
    HttpWorkerPool& operator=(const HttpWorkerPool&) = delete;

    // Runs the connection on a worker; its thread id is given to the connection first.
    // False (the connection stays the caller's) when no worker can be had: the process's
    // connection threads are at their limit, or a thread cannot be made, or the pool is
    // closed.
    bool dispatch(ConnectionHttpsrv* connection);
    // Ends the idle workers and makes busy ones end after their connection.
    void close();
    int workerCount() const;
    int idleCount() const;

private:
    struct Worker;
    static DWORD WINAPI workerMain(void* argument);
    void runWorker(Worker* worker);

    mutable std::mutex lock_;   // idle_, closed_, workers_
    std::deque<Worker*> idle_;  // oldest first
    bool closed_ = false;
    int workers_ = 0;
};
