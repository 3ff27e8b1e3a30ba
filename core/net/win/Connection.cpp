#include "core/net/win/Connection.h"

#include <process.h>

#include <atomic>

#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SessionTable.h"
#include "core/service/win/Service.h"
#include "core/sys/win/SehGuard.h"

namespace {

std::atomic<uint32_t> g_limitPerIp{0};
std::atomic<int> g_threads{0};
std::atomic<int> g_threadLimit{Connection::kDefaultThreadLimit};
std::atomic<int> g_lingerMs{2000};

SocketEndpoint endpointOf(const sockaddr_in& address) {
    SocketEndpoint e;
    e.address = address.sin_addr.s_addr;
    e.port = ntohs(address.sin_port);
    return e;
}

LogChannel* channelOf(Service* service) { return service ? &service->log() : nullptr; }

}  // namespace

void setMaxConnectionsPerIp(uint32_t limit) { g_limitPerIp.store(limit); }
uint32_t connectionLimitPerIp() { return g_limitPerIp.load(); }

int Connection::runningThreads() { return g_threads.load(); }

bool Connection::takeThreadSlot(int leaveFree) {
    int now = g_threads.load();
    do {
        if (now >= g_threadLimit.load() - leaveFree) return false;
    } while (!g_threads.compare_exchange_weak(now, now + 1));
    return true;
}

void Connection::returnThreadSlot() { g_threads.fetch_sub(1); }
void Connection::setThreadLimitForTests(int limit) { g_threadLimit.store(limit); }
void Connection::setLingerForTests(int milliseconds) { g_lingerMs.store(milliseconds); }

Connection::Connection(Service* service, CV_IPv4Socket* socket, Session* session, bool swap, uintptr_t creatorWord)
    : BaseConnection(service), socket_(socket), session_(session), creatorWord_(creatorWord) {
    if (socket) {
        sockaddr_in peer{}, local{};
        socket->peerSockaddr(&peer);
        socket->localSockaddr(&local);
        remote_ = endpointOf(swap ? local : peer);
        local_ = endpointOf(swap ? peer : local);
        socket->setConnection(this);
    }
}

void Connection::joinService() {
    BaseConnection::joinService();
    // LIST_CONNECTIONS and LOGOFF_IP (the latter before any login) walk the session's list
    // and call into what they meet: the connection joins it only now that it is whole.
    addConnectionToSession(session_, this);
}

Connection::~Connection() {
    CV_IPv4Socket* s;
    {
        std::lock_guard<std::mutex> guard(socketLock_);
        s = socket_;
        socket_ = nullptr;
    }
    if (s) {
        s->close(false);
        delete s;
    }
}

void Connection::destroy() {
    leaveService();
    removeConnectionFromSession(session_, this);
    delete this;
}

void Connection::close() {
    if (session_ && session_->leaveQueue(this)) {
        // A walk of the session table holds session locks: it destroys the connection
        // once it has left them.
        if (!deferDestroyDuringTableWalk(this)) destroy();
        return;
    }
    std::lock_guard<std::mutex> guard(socketLock_);
    if (socket_) socket_->shutdown(SD_SEND);
}

RcString Connection::userName() const {
    std::lock_guard<std::mutex> guard(socketLock_);
    return socket_ ? RcString(socket_->userName()) : RcString();
}

bool Connection::traffic(uint32_t& lastTime, uint64_t& bytesIn, uint64_t& bytesOut) const {
    std::lock_guard<std::mutex> guard(socketLock_);
    if (!socket_) {
        lastTime = 0;
        bytesIn = bytesOut = 0;
        return false;
    }
    lastTime = socket_->lastTransferTime();
    bytesIn = socket_->bytesReceived();
    bytesOut = socket_->bytesSent();
    return true;
}

void Connection::interfaceWords(uint32_t& from, uint32_t& to) const {
    from = ifFrom_;
    to = ifTo_;
}

void Connection::setInterfaceWords(uint32_t from, uint32_t to) {
    ifFrom_ = from;
    ifTo_ = to;
}

bool Connection::terminateThread() {
    if (!thread_) return false;
    return ::TerminateThread(thread_.get(), 0) != 0;
}

CV_IPv4Socket* Connection::socket() const {
    std::lock_guard<std::mutex> guard(socketLock_);
    return socket_;
}

CV_IPv4Socket* Connection::detachSocket() {
    std::lock_guard<std::mutex> guard(socketLock_);
    CV_IPv4Socket* s = socket_;
    socket_ = nullptr;
    if (s) {
        s->setConnection(nullptr);
        s->setServiceName("");
    }
    return s;
}

const char* Connection::serviceTypeName() const { return service() ? service()->typeName() : "NO_SERVICE"; }

bool Connection::start() {
    joinService();
    if (session_ && !takeSlotOrQueue()) return true;
    return startThread();
}

Connection::StartResult Connection::startUnlessQueued() {
    joinService();
    if (session_) {
        // Queueing and leaving the queue under one hold of the session's lock: no walker of
        // the session sees the connection waiting, so it stays the caller's.
        std::lock_guard<CriticalSection> guard(session_->lock());
        if (!takeSlotOrQueue()) {
            static_cast<void>(session_->leaveQueue(this));
            return kWouldWait;
        }
    }
    return startThread() ? kStarted : kRefused;
}

bool Connection::takeSlotOrQueue() {
    const uint32_t limit = g_limitPerIp.load();
    // Once queued, the connection belongs to its session: a close may destroy it at once,
    // so the queue line takes nothing from the connection after the queueing.
    LogChannel* const channel = channelOf(service());
    const char* const typeName = serviceTypeName();
    const RcString address = limit != 0 ? session_->ipText() : RcString();
    const int port = remote_.port;
    if (session_->takeSlotOrWait(this, limit)) return true;
    writeLog(channel, kLogWarning,
             "%s: Limit of %d connections for IP %s was reached. New connection from port %d will be queued", typeName,
             static_cast<int>(limit), address.c_str(), port);
    return false;
}

void Connection::handOnSessionSlot() {
    if (session_)
        if (Connection* next = session_->passSlot()) next->startThread();
}

bool Connection::waitForThread(DWORD milliseconds) const {
    if (!thread_) return true;
    return ::WaitForSingleObject(thread_.get(), milliseconds) == WAIT_OBJECT_0;
}

bool Connection::startThread() {
    if (launchThread()) return true;
    // The slot goes to the next waiting connection of the session (which tries to start in
    // turn), so that none stays queued while nothing of its session runs.
    Connection* next = session_ ? session_->passSlot() : nullptr;
    destroy();
    while (next) {
        if (next->launchThread()) break;
        Connection* after = next->session_->passSlot();
        next->destroy();
        next = after;
    }
    return false;
}

bool Connection::launchThread() {
    Service* owner = service();
    const RcString address = session_ ? session_->ipText() : RcString("0.0.0.0");
    if (g_threads.load() >= g_threadLimit.load()) {
        writeLog(channelOf(owner), kLogError,
                 "%s: Nova conexão de %s: o número máximo de threads de conexão foi alcançado. A conexão não será criada",
                 serviceTypeName(), address.c_str());
        return false;
    }
    g_threads.fetch_add(1);
    unsigned id = 0;
    // Suspended: the handle and id are stored before the thread can end the connection.
    const uintptr_t h = ::_beginthreadex(nullptr, 0, &Connection::threadMain, this, CREATE_SUSPENDED, &id);
    if (h == 0) {
        const int error = errno;
        writeLog(channelOf(owner), kLogError,
                 "%s: Nova conexão de %s será abortada: não foi possível criar um novo thread (errno %d)",
                 serviceTypeName(), address.c_str(), error);
        g_threads.fetch_sub(1);
        return false;
    }
    thread_.reset(reinterpret_cast<HANDLE>(h));
    threadId_ = id;
    if (::ResumeThread(thread_.get()) == static_cast<DWORD>(-1)) {
        // The thread never ran: it cannot clean up, so this does.
        const DWORD error = ::GetLastError();
        ::TerminateThread(thread_.get(), 0);
        writeLog(channelOf(owner), kLogError,
                 "%s: Nova conexão de %s será abortada: não foi possível criar um novo thread (errno %d)",
                 serviceTypeName(), address.c_str(), static_cast<int>(error));
        g_threads.fetch_sub(1);
        return false;
    }
    return true;
}

unsigned __stdcall Connection::threadMain(void* argument) {
    static_cast<Connection*>(argument)->runThread();
    g_threads.fetch_sub(1);
    return 0;
}

void Connection::runThread() {
    threadId_ = ::GetCurrentThreadId();
    Service* owner = service();
    if (!runGuarded([this] {
            try {
                run();
            } catch (const std::exception& e) {
                writeLog(channelOf(service()), kLogError, "%s: exceção na conexão: %s", serviceTypeName(), e.what());
            } catch (...) {
                writeLog(channelOf(service()), kLogError, "%s: exceção na conexão", serviceTypeName());
            }
        })) {
        writeGuardedCrashReport("CONNECTION", channelOf(owner), false);
        writeGuardedCrashReport(serviceTypeName(), channelOf(owner), false);
    }
    if (!runGuarded([this] {
            handOnSessionSlot();
            if (destroyAfterRun_) {
                {
                    std::lock_guard<std::mutex> guard(socketLock_);
                    if (socket_) socket_->shutdown(SD_BOTH);
                }
                ::Sleep(static_cast<DWORD>(g_lingerMs.load()));
                destroy();
            } else {
                onStop();
            }
        }))
        writeGuardedCrashReport("CONNECTION_DELETE", nullptr, false);
}
