/*
 * Runs a TCP service's listener. start() creates a thread whose listenLoop binds the port, reports
 * RUNNING or ERROR through the service state, and accepts peers until stopFlag_ is set; start()
 * meanwhile polls that state. Each accepted socket is checked against the access cache, with
 * loopback always passing. It is then tied to a session for the peer address and handed to the
 * concrete type's acceptConnection. stop() sets the flag and closes the listening socket to wake
 * accept, waits for the thread and terminates it if needed, while listenerLock_ keeps start and
 * stop from overlapping. The TLS context is swapped under tlsLock_ and handed out as counted
 * references.
 */
#include "core/net/win/ServiceTcp.h"

#include "core/crash/win/CrashReport.h"
#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/ServerTlsContext.h"
#include "core/net/win/SessionTable.h"
#include "core/sys/win/SehGuard.h"

namespace {

constexpr const char* kCrashTag = "SERVICE_TCP";
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
std::atomic<void (*)()> g_listenerEndedHook{nullptr};

}  // namespace

ServiceTcp::ServiceTcp(bool allowMultiple, bool hiddenFromList) : Service(allowMultiple, hiddenFromList) {}

void ServiceTcp::setListenerEndedHookForTests(void (*hook)()) { g_listenerEndedHook.store(hook); }

ServiceTcp::~ServiceTcp() {
    // Instances are stopped before they are deleted; this only makes sure that no listener
    // outlives its service.
    if (listener_) {
        stopFlag_ = true;
        if (listenSocket_) listenSocket_->close(false);
        // Waits at most kStopWaitSteps * 100 = 2100 ms for the thread to leave accept before
        // terminating it.
        if (::WaitForSingleObject(listener_.get(), kStopWaitSteps * 100) != WAIT_OBJECT_0)
            ::TerminateThread(listener_.get(), 0);
    }
    delete listenSocket_;
    if (tls_) tls_->release();
}

ServiceTcpParams* ServiceTcp::tcpParams() const { return dynamic_cast<ServiceTcpParams*>(params()); }

bool ServiceTcp::setParams(ServiceParams* params, RcString& errorText) {
    auto* p = dynamic_cast<ServiceTcpParams*>(params);
    if (!p) {
        errorText = kTextBadStructure;
        return false;
    }
    // PORT must be 1..65535, or 0..65535 for types that set allowPortZero_; all checks come before
    // anything is installed, so a refusal changes nothing.
    if (p->port > 65535 || p->port < (allowPortZero_ ? 0 : 1)) {
        errorText = kTextBadPort;
        return false;
    }
    // A negative limit would leave the listener waiting for a free slot for ever while
    // the service reports RUNNING.
    if (p->maxRequests < 0) {
        errorText = kTextBadMaxRequests;
        return false;
    }
    // The running state and the old PORT and MAX_REQUESTS are read before Service::setParams,
    // because after it tcpParams() returns the new parameters.
    const bool wasRunning = state() == kServiceRunning;
    const ServiceTcpParams* old = tcpParams();
    const int32_t oldPort = old ? old->port : 0;
    const int32_t oldMax = old ? old->maxRequests : 0;
    if (!Service::setParams(params, errorText)) return false;
    loadTlsContext(*p);
    accessCache_.setup(p->allowedNets, true, IpAccessCache::kProtocolTcp);
    // Only these two values need a restart, since listenLoop copies them once when it starts;
    // other changes apply to the running listener as they are.
    if (wasRunning && (oldPort != p->port || oldMax != p->maxRequests)) {
        stop();
        start();
    }
    return true;
}

void ServiceTcp::loadTlsContext(const ServiceTcpParams& p) {
    {
        std::lock_guard<std::mutex> guard(tlsLock_);
        // Recorded even when the load below fails, so that startSsl can tell a configured but
        // missing context (refuse) from SSL_CONFIG 0 (plain TCP).
        sslConfig_ = p.sslConfig;
    }
    const char* certificate = p.sslCertificate.c_str();
    switch (p.sslConfig) {
    case ServiceTcpParams::kSslNone:
        return;
    case ServiceTcpParams::kSslBySubject:
    case ServiceTcpParams::kSslFromFile:
    case ServiceTcpParams::kSslByFingerprint:
        break;
    default:
        writeLog(&log(), kLogError, "%s: SSL_CONFIG %d não suportado", typeName(), static_cast<int>(p.sslConfig));
        return;
    }
    ServerTlsContext* fresh = makeServerTlsContext(p.sslConfig, certificate, tlsAlgorithms(p));
    if (!fresh) {
        const char* format = p.sslConfig == ServiceTcpParams::kSslBySubject ? "%s: Certificado para %s não foi localizado."
                             : p.sslConfig == ServiceTcpParams::kSslFromFile
                                 ? "%s: Certificado %s não foi localizado."
                                 : "%s: Certificado contendo fingerprint %s não foi localizado.";
        writeLog(&log(), kLogError, format, typeName(), certificate);
        return;
    }
    ServerTlsContext* old;
    {
        std::lock_guard<std::mutex> guard(tlsLock_);
        old = tls_;
        tls_ = fresh;
    }
    // A connection starting TLS holds its own reference: the old context goes when the
    // last of them is done with it.
    if (old) old->release();
}

// The addRef happens under tlsLock_, so a concurrent loadTlsContext cannot release the context
// between the read of tls_ and the new count.
ServerTlsContext* ServiceTcp::tlsContext(int32_t& sslConfig) {
    std::lock_guard<std::mutex> guard(tlsLock_);
    sslConfig = sslConfig_;
    if (tls_) tls_->addRef();
    return tls_;
}

ServerTlsContext* ServiceTcp::tlsContextRef() {
    int32_t sslConfig = 0;
    return tlsContext(sslConfig);
}

bool ServiceTcp::hasTlsContext() {
    std::lock_guard<std::mutex> guard(tlsLock_);
    return tls_ != nullptr;
}

// A null context with SSL_CONFIG 0 means plain TCP and true; with any other SSL_CONFIG no
// certificate was loaded, and the caller must close the connection.
bool ServiceTcp::startSsl(CV_IPv4Socket& socket) {
    int32_t sslConfig = 0;
    ServerTlsContext* context = tlsContext(sslConfig);
    if (!context) {
        if (sslConfig == ServiceTcpParams::kSslNone) return true;
        writeLog(&log(), kLogWarning, "%s: Erro ao iniciar SSL: %s", typeName(), "SSL was not started");
        return false;
    }
    RcString error;
    const bool ok = context->startServer(socket, error);
    context->release();
    if (!ok)
        writeLog(&log(), kLogWarning, "%s: Erro ao iniciar SSL: %s", typeName(),
                 error.isEmpty() ? "SSL was not started" : error.c_str());
    return ok;
}

void ServiceTcp::fillInfo(ServiceInfo& info) {
    Service::fillInfo(info);
    if (const ServiceTcpParams* p = tcpParams()) info.port = RcString(static_cast<int>(p->port));
}

void ServiceTcp::start() {
    // listenerLock_ is held through the whole wait for the listener's first state, so a stop()
    // arriving meanwhile waits until the start has settled.
    std::unique_lock<std::mutex> guard(listenerLock_);
    if (listener_) {
        // A listener that ended on its own (port in use) is done with.
        if (::WaitForSingleObject(listener_.get(), kStopWaitSteps * 100) != WAIT_OBJECT_0) return;
        listener_.reset();
    }
    delete listenSocket_;
    listenSocket_ = new CV_IPv4Socket(SOCK_STREAM, 0, 0);
    stopFlag_ = false;
    // STOPPED is set before the thread exists, so the wait loop below ends only on the thread's
    // own change to RUNNING or ERROR.
    setState(kServiceStopped);
    listener_.reset(::CreateThread(nullptr, 0, &ServiceTcp::listenerMain, this, 0, nullptr));
    if (!listener_) {
        writeLog(&log(), kLogError, "%s: o thread do serviço não pôde ser criado (erro %lu)", typeName(),
                 static_cast<unsigned long>(::GetLastError()));
        setState(kServiceError);
        return;
    }
    // Polls every 100 ms for at most kStartWaitSteps * 100 ms = 10 s, ending early once the state
    // leaves STOPPED.
    for (int i = 0; i < kStartWaitSteps && state() == kServiceStopped; ++i) ::Sleep(100);
    guard.unlock();
    // Service::start runs only after a successful listen and outside listenerLock_; after ERROR or
    // a time-out it is not called.
    if (state() == kServiceRunning) Service::start();
}

DWORD WINAPI ServiceTcp::listenerMain(void* argument) {
    auto* self = static_cast<ServiceTcp*>(argument);
    // When runGuarded returns false, a crash report is written and the service goes to ERROR
    // instead of STOPPED.
    if (!runGuarded([self] { self->listenLoop(); })) {
        writeGuardedCrashReport(kCrashTag, &self->log(), false);
        self->setState(kServiceError);
    }
    return 0;
}

void ServiceTcp::dropSocket(CV_IPv4Socket* socket) {
    socket->close(false);
    delete socket;
}

void ServiceTcp::listenLoop() {
    const ServiceTcpParams* p = tcpParams();
    const int port = p ? p->port : 0;
    const int maxRequests = p ? p->maxRequests : 0;
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    // bound comes back filled, and its port (the system's choice when PORT is 0) becomes
    // boundPort_.
    if (!listenSocket_->listen(static_cast<uint16_t>(port), &bound)) {
        writeLog(&log(), kLogError, "%s: Porta (%d) já em uso no sistema. Corrija a configuração.", typeName(), port);
        listenSocket_->close(false);
        setState(kServiceError);
        return;
    }
    boundPort_ = ntohs(bound.sin_port);
    listenSocket_->setServiceName(typeName());
    setState(kServiceRunning);

    while (!stopFlag_) {
        // With MAX_REQUESTS above 0, accepting pauses while the live connections are at the limit,
        // rechecking once a second; 0 means no limit.
        if (maxRequests != 0 && liveConnections().load() >= maxRequests) {
            ::Sleep(1000);
            continue;
        }
        sockaddr_in peer{};
        AbSocket* accepted = listenSocket_->accept(&peer, kAcceptedSocketFlags);
        // stopFlag_ is checked after accept because closing the socket is what wakes it; a peer
        // accepted at that moment is closed, not served.
        if (stopFlag_) {
            if (accepted) {
                accepted->close(false);
                delete accepted;
            }
            break;
        }
        if (!accepted) {
            ::Sleep(50);   // a failed accept: try again shortly
            continue;
        }
        auto* socket = dynamic_cast<CV_IPv4Socket*>(accepted);
        if (!socket) {
            accepted->close(false);
            delete accepted;
            continue;
        }
        socket->setServiceName(listenSocket_->serviceName());
        socket->setUserName(listenSocket_->userName());
        uint16_t peerPort = 0;
        uint32_t peerAddress = 0;
        if (socket->queryPeerAddress(&peerPort, &peerAddress)) {
            dropSocket(socket);
            continue;
        }
        // A peer passes when the type turned the check off, when ALLOWED_NETS admits its address,
        // or when it is 127.0.0.1.
        if (!checkIpAccess_ || accessCache_.isAllowed(peerAddress) || peerAddress == kLoopback) {
            Session* session = findOrCreateSession(peerAddress, "", true);
            if (!session) {
                dropSocket(socket);
                continue;
            }
            if (!runGuarded([this, socket, session] { acceptConnection(socket, session); }))
                writeGuardedCrashReport(kCrashTag, &log(), false);
            // Gives back the use that findOrCreateSession counted, without refreshing the
            // session's expiry.
            session->release(false);
        } else {
            writeLog(&log(), kLogWarning, "%s: Tentativa de accesso de ip não autorizado %s", typeName(),
                     ipToString(peerAddress).c_str());
            dropSocket(socket);
        }
    }
    writeLog(&log(), kLogInfo, "%s: Service stopped", typeName());
    setState(kServiceStopped);
}

void ServiceTcp::stop() {
    std::unique_lock<std::mutex> guard(listenerLock_);
    if (listener_) {
        // Read before stopFlag_ is set, since the thread turns RUNNING into STOPPED as it leaves;
        // only a listener that was or is RUNNING gets terminated.
        const bool wasRunning = state() == kServiceRunning;
        stopFlag_ = true;
        if (listenSocket_) listenSocket_->close(false);
        bool ended = false;
        for (int i = 0; i < kStopWaitSteps && !ended; ++i)
            ended = ::WaitForSingleObject(listener_.get(), 100) == WAIT_OBJECT_0;
        if (!ended && (wasRunning || state() == kServiceRunning)) {
            writeLog(nullptr, kLogError, "Serviço %s não encerrou a tempo. Matando o Thread..", typeName());
            if (!::TerminateThread(listener_.get(), 0))
                writeLog(nullptr, kLogError, "Serviço %s: o thread não pôde ser terminado (erro %lu)", typeName(),
                         static_cast<unsigned long>(::GetLastError()));
            ::WaitForSingleObject(listener_.get(), 1000);
        }
        if (auto hook = g_listenerEndedHook.load()) hook();
        if (listenSocket_) {
            listenSocket_->close(false);
            delete listenSocket_;
            listenSocket_ = nullptr;
        }
        listener_.reset();
        // Cleared so that a later start() begins with the flag down and boundPort() reads 0 while
        // nothing listens.
        stopFlag_ = false;
        boundPort_ = 0;
    }
    guard.unlock();
    Service::stop();
}
