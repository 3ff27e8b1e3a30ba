#include "management/httpsrv/win/HttpWorkerPool.h"

#include <atomic>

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
    uint32_t address = 0;                     // the connection's peer, as counted
    DWORD threadId = 0;
};

namespace {

std::atomic<DWORD> g_idleEndMs{HttpWorkerPool::kIdleEndMs};
std::atomic<int> g_threadReserve{HttpWorkerPool::kThreadReserve};

}  // namespace

int HttpWorkerPool::threadReserve() { return g_threadReserve.load(); }

void HttpWorkerPool::setThreadReserveForTests(int reserve) { g_threadReserve = reserve > 0 ? reserve : kThreadReserve; }

void HttpWorkerPool::setIdleEndForTests(DWORD ms) { g_idleEndMs = ms ? ms : kIdleEndMs; }

HttpWorkerPool::Dispatch HttpWorkerPool::dispatch(ConnectionHttpsrv* connection, int ceiling) {
    const uint32_t address = connection->remoteAddress().address;
    Worker* worker = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return kNoThread;
        if (busy_ >= ceiling) return kPastCeiling;
        int& ofAddress = busyByAddress_[address];
        if (ofAddress >= addressShare(ceiling)) {
            if (ofAddress == 0) busyByAddress_.erase(address);
            return kPastAddressShare;
        }
        // Counted now, so that connections accepted meanwhile see this one.
        ++ofAddress;
        ++busy_;
        if (!idle_.empty()) {
            worker = idle_.front();
            idle_.pop_front();
        }
    }
    auto uncount = [this, address] {
        std::lock_guard<std::mutex> guard(lock_);
        --busy_;
        if (--busyByAddress_[address] == 0) busyByAddress_.erase(address);
    };
    if (!worker) {
        if (!Connection::takeThreadSlot(g_threadReserve.load())) {
            uncount();
            return kPastThreadShare;
        }
        auto fresh = std::make_unique<Worker>();
        fresh->pool = shared_from_this();
        fresh->wake.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
        HANDLE thread = fresh->wake ? ::CreateThread(nullptr, 0, &HttpWorkerPool::workerMain, fresh.get(),
                                                     CREATE_SUSPENDED, &fresh->threadId)
                                    : nullptr;
        if (!thread) {
            Connection::returnThreadSlot();
            uncount();
            return kNoThread;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++workers_;
        }
        if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
            // The thread never ran: it is ended here and gives back what it took.
            if (!::TerminateThread(thread, 0)) {
                // Left suspended for ever: its slot and its worker stay taken.
                static_cast<void>(fresh.release());
                ::CloseHandle(thread);
                uncount();
                return kNoThread;
            }
            ::CloseHandle(thread);
            Connection::returnThreadSlot();
            {
                std::lock_guard<std::mutex> guard(lock_);
                --workers_;
            }
            uncount();
            return kNoThread;
        }
        worker = fresh.release();
        ::CloseHandle(thread);
    }
    connection->setWorkerThreadId(worker->threadId);
    worker->connection = connection;
    worker->address = address;
    if (::SetEvent(worker->wake.get())) return kDispatched;
    // The worker cannot be woken: it is told to end when it ever is, and the connection
    // stays the caller's.
    worker->connection = nullptr;
    uncount();
    return kNoThread;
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

int HttpWorkerPool::busyCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return busy_;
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

bool HttpWorkerPool::leaveWhenSurplus(Worker* worker) {
    if (static_cast<int>(idle_.size()) <= kIdleKept) return false;
    for (auto it = idle_.begin(); it != idle_.end(); ++it)
        if (*it == worker) {
            idle_.erase(it);
            return true;
        }
    return false;   // taken meanwhile: its wake-up is on its way
}

void HttpWorkerPool::runWorker(Worker* worker) {
    bool idle = false;
    for (;;) {
        const DWORD waited = ::WaitForSingleObject(worker->wake.get(), idle ? g_idleEndMs.load() : INFINITE);
        if (waited == WAIT_TIMEOUT) {
            std::lock_guard<std::mutex> guard(lock_);
            if (leaveWhenSurplus(worker)) return;
            continue;
        }
        if (waited != WAIT_OBJECT_0) {
            // The wait failed: the worker ends, and must not be handed a connection then.
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (*it == worker) {
                    idle_.erase(it);
                    break;
                }
            return;
        }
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
        {
            std::lock_guard<std::mutex> guard(lock_);
            --busy_;
            if (--busyByAddress_[worker->address] == 0) busyByAddress_.erase(worker->address);
        }
        // The count is down first: the connection that takes over the session's slot may
        // need this very room of the ceiling.
        connection->handOnSessionSlot();
        connection->destroy();
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
        idle_.push_back(worker);
        idle = true;
    }
}
