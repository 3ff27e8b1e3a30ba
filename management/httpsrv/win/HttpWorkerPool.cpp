#include "management/httpsrv/win/HttpWorkerPool.h"

#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/net/win/Connection.h"
#include "core/service/win/Service.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SehGuard.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"

struct HttpWorkerPool::Worker {
    std::shared_ptr<HttpWorkerPool> pool;
    UniqueHandle wake;                        // auto-reset
    ConnectionHttpsrv* connection = nullptr;  // null when woken: end
    DWORD threadId = 0;
};

bool HttpWorkerPool::dispatch(ConnectionHttpsrv* connection) {
    Worker* worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return false;
        if (!idle_.empty()) {
            worker = idle_.front();
            idle_.pop_front();
        }
    }
    if (!worker) {
        if (!Connection::takeThreadSlot()) return false;
        auto fresh = std::make_unique<Worker>();
        fresh->pool = shared_from_this();
        fresh->wake.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
        HANDLE thread = fresh->wake ? ::CreateThread(nullptr, 0, &HttpWorkerPool::workerMain, fresh.get(),
                                                     CREATE_SUSPENDED, &fresh->threadId)
                                    : nullptr;
        if (!thread) {
            Connection::returnThreadSlot();
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++workers_;
        }
        worker = fresh.release();
        ::ResumeThread(thread);
        ::CloseHandle(thread);
    }
    connection->setWorkerThreadId(worker->threadId);
    worker->connection = connection;
    if (::SetEvent(worker->wake.get())) return true;
    // The worker cannot be woken: it is told to end when it ever is, and the connection
    // stays the caller's.
    worker->connection = nullptr;
    return false;
}

void HttpWorkerPool::close() {
    std::deque<Worker*> idle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        idle.swap(idle_);
    }
    for (Worker* w : idle) {
        w->connection = nullptr;
        ::SetEvent(w->wake.get());
    }
}

int HttpWorkerPool::workerCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return workers_;
}

int HttpWorkerPool::idleCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(idle_.size());
}

DWORD WINAPI HttpWorkerPool::workerMain(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    std::shared_ptr<HttpWorkerPool> pool = worker->pool;
    pool->runWorker(worker);
    {
        std::lock_guard<std::mutex> guard(pool->lock_);
        --pool->workers_;
    }
    delete worker;
    Connection::returnThreadSlot();
    return 0;
}

void HttpWorkerPool::runWorker(Worker* worker) {
    for (;;) {
        if (::WaitForSingleObject(worker->wake.get(), INFINITE) != WAIT_OBJECT_0) return;
        ConnectionHttpsrv* connection = worker->connection;
        if (!connection) return;
        worker->connection = nullptr;
        LogChannel* channel = connection->service() ? &connection->service()->log() : nullptr;
        // As on a connection's own thread: a fault or an exception ends the request loop,
        // not the worker, and the connection is still cleaned up.
        if (!runGuarded([connection, channel] {
                try {
                    connection->run();
                } catch (const std::exception& e) {
                    writeLog(channel, kLogError, "HTTPSRV: exceção na conexão: %s", e.what());
                } catch (...) {
                    writeLog(channel, kLogError, "HTTPSRV: exceção na conexão");
                }
            }))
            writeGuardedCrashReport("CONNECTION", channel, false);
        connection->destroy();
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        idle_.push_back(worker);
    }
}
