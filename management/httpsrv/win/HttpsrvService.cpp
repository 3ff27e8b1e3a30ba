#include "management/httpsrv/win/HttpsrvService.h"

#include <atomic>
#include <cstring>

#include "core/app/win/DataDirectory.h"
#include "core/app/win/HostName.h"
#include "core/app/win/ProgramTitle.h"
#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/records/HandlerHelp.h"
#include "core/sys/win/SystemHelpers.h"
#include "management/httpsrv/HandlerText.h"
#include "management/httpsrv/RequestEnvironment.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "management/httpsrv/win/HttpWorkerPool.h"
#include "management/httpsrv/win/IsapiHandler.h"

namespace {

std::vector<std::string> processEnvironment() {
    std::vector<std::string> texts;
    char* block = ::GetEnvironmentStringsA();
    if (!block) return texts;
    for (const char* p = block; *p; p += std::strlen(p) + 1)
        if (*p != '=') texts.emplace_back(p);   // "=C:=C:\\..." entries are the shell's, not variables
    ::FreeEnvironmentStringsA(block);
    return texts;
}

}  // namespace

Service* HttpsrvService::create() { return new HttpsrvService(); }

HttpsrvService::HttpsrvService()
    : ServiceTcp(true, false), workers_(std::make_shared<HttpWorkerPool>()), fastCgi_(std::make_unique<FastCgiPool>()) {}

HttpsrvService::~HttpsrvService() {
    workers_->close();
    HttpsrvConfig* config = nullptr;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        std::swap(config, config_);
    }
    if (config) config->release();
}

ServiceParams* HttpsrvService::createParams() {
    auto* config = new HttpsrvConfig();
    config->docroot = getDataDir("wwwroot", false);
    return config;
}

bool HttpsrvService::setParams(ServiceParams* params, RcString& errorText) {
    auto* config = dynamic_cast<HttpsrvConfig*>(params);
    if (!config) return failWith(errorText, "Bloco de parâmetros recebido não é HttpsrvConfig");
    BaseEnvironmentInputs in;
    in.processEnvironment = processEnvironment();
    in.port = config->port;
    in.docroot = config->docroot.c_str();
    in.hostName = hostName().c_str();
    in.serverText = programTitle().c_str();
    in.windowsVersion = getWindowsVersion();
    config->baseEnvironment = buildBaseEnvironment(in);
    config->handlers.clear();
    for (int i = 0; i < config->extensions.count(); ++i) {
        HandlerInfo* handler = config->handlers.add();
        configureHandler(*handler, *config->extensions[i]);
        if (handler->kind == kHandlerIsapi) handler->isapi = std::make_shared<IsapiModule>(handler->programPath);
    }
    // The pool changes only once the parameters are taken: a refused change (a bad PORT)
    // leaves the programs of the configuration in force running.
    if (!ServiceTcp::setParams(params, errorText)) return false;
    fastCgi_->emptyPool();
    for (int i = 0; i < config->handlers.count(); ++i) {
        const HandlerInfo* handler = config->handlers[i];
        if (handler->kind == kHandlerFastCgi) fastCgi_->addApplication(handler->programPath, handler->fastCgiMaxThreads);
    }
    config->addRef();
    HttpsrvConfig* old;
    {
        std::lock_guard<std::mutex> guard(configLock_);
        old = config_;
        config_ = config;
    }
    if (old) old->release();
    return true;
}

HttpsrvConfig* HttpsrvService::acquireConfig() {
    std::lock_guard<std::mutex> guard(configLock_);
    if (config_) config_->addRef();
    return config_;
}

int HttpsrvService::workerCount() const { return workers_->workerCount(); }

int HttpsrvService::idleWorkerCount() const { return workers_->idleCount(); }

void HttpsrvService::acceptConnection(CV_IPv4Socket* socket, Session* session) {
    HttpsrvConfig* config = acquireConfig();
    auto* connection = new ConnectionHttpsrv(this, socket, session, config);
    // Waits in its session's queue beyond the per-address limit; destroyed (logged) when
    // refused.
    static_cast<void>(connection->start());
}

namespace {

std::atomic<int> g_defaultCeiling{HttpsrvService::kDefaultWorkerCeiling};

const char* const kServiceUnavailable =
    "HTTP/1.0 503 Service Unavailable\r\nConnection: Close\r\nContent-length: 0\r\n\r\n";

// The refusal, then the sending side shut and what the client already sent read, so that
// the close that follows does not reset the connection before the refusal is read. Nothing
// here waits.
void refuse(CV_IPv4Socket& socket, bool plain) {
    if (plain && socket.send(kServiceUnavailable, static_cast<int>(std::strlen(kServiceUnavailable)), 0) <= 0) return;
    if (socket.shutdown(SD_SEND) != 0) return;
    u_long waiting = 0;
    char discard[1024];
    if (::ioctlsocket(socket.handle(), FIONREAD, &waiting) == 0 && waiting > 0)
        static_cast<void>(::recv(socket.handle(), discard, static_cast<int>(sizeof discard), 0));
}

}  // namespace

void HttpsrvService::setDefaultWorkerCeilingForTests(int ceiling) {
    g_defaultCeiling = ceiling > 0 ? ceiling : kDefaultWorkerCeiling;
}

bool HttpsrvService::serveOnWorker(ConnectionHttpsrv* connection) {
    const int ceiling = connection->config().maxRequests > 0 ? connection->config().maxRequests : g_defaultCeiling.load();
    const HttpWorkerPool::Dispatch result = workers_->dispatch(connection, ceiling);
    switch (result) {
    case HttpWorkerPool::kDispatched:
        return true;
    case HttpWorkerPool::kNoThread:
        writeLog(&log(), kLogError,
                 "%s: Nova conexão de %s: o número máximo de threads de conexão foi alcançado. A conexão não será criada",
                 typeName(), connection->peerText().c_str());
        return false;
    case HttpWorkerPool::kPastCeiling:
        writeLog(&log(), kLogWarning, "%s: Nova conexão de %s recusada: %d conexões já em atendimento", typeName(),
                 connection->peerText().c_str(), ceiling);
        break;
    case HttpWorkerPool::kPastAddressShare:
        writeLog(&log(), kLogWarning, "%s: Nova conexão de %s recusada: %d conexões deste endereço já em atendimento",
                 typeName(), connection->peerText().c_str(), HttpWorkerPool::addressShare(ceiling));
        break;
    case HttpWorkerPool::kPastThreadShare:
        writeLog(&log(), kLogWarning,
                 "%s: Nova conexão de %s recusada: os últimos %d threads de conexão ficam para os outros serviços",
                 typeName(), connection->peerText().c_str(), HttpWorkerPool::threadReserve());
        break;
    }
    if (CV_IPv4Socket* s = connection->socket()) refuse(*s, !hasTlsContext());
    return false;
}
