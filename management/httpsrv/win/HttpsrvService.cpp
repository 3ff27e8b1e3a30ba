#include "management/httpsrv/win/HttpsrvService.h"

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
    connection->joinService();
    if (workers_->dispatch(connection)) return;
    writeLog(&log(), kLogError,
             "%s: Nova conexão de %s: o número máximo de threads de conexão foi alcançado. A conexão não será criada",
             typeName(), connection->peerText().c_str());
    connection->destroy();
}
