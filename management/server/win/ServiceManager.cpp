/*
 * Implements the management service. Its parameters are ManagerParams, and its allowed-network
 * cache is rebuilt from every TCP parameter set it accepts. Each accepted socket gets a started
 * ConnectionManager, which can ask admits() about addresses. At start-up, applyCommandLinePort
 * changes the MANAGER instance's port through a copy of its parameters.
 */
#include "management/server/win/ServiceManager.h"

#include "core/app/ServerMode.h"
#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/RunningServices.h"
#include "management/server/ManagerParams.h"
#include "management/server/win/ConnectionManager.h"

Service* ServiceManager::create() { return new ServiceManager(); }

ServiceManager::ServiceManager() : ServiceTcp(false, true) {}

ServiceManager::~ServiceManager() = default;

ServiceParams* ServiceManager::createParams() { return new ManagerParams(); }

// The cache changes only after the base class accepts the parameters, so refused parameters leave
// the old allowed networks in force. Parameters that are not TCP parameters leave the cache as it
// is.
bool ServiceManager::setParams(ServiceParams* params, RcString& errorText) {
    if (!ServiceTcp::setParams(params, errorText)) return false;
    if (auto* tcp = dynamic_cast<ServiceTcpParams*>(params))
        access_.setup(tcp->allowedNets, false, IpAccessCache::kProtocolTcp);
    return true;
}

bool ServiceManager::admits(uint32_t address) { return access_.isAllowed(address); }

void ServiceManager::acceptConnection(CV_IPv4Socket* socket, Session* session) {
    // The connection is started and not kept: this service holds no list of its connections.
    auto* connection = new ConnectionManager(this, socket, session);
    connection->start();
}

bool applyCommandLinePort(RcString& failure) {
    const int port = commandLinePort();
    // A port of 0 means no port was given on the command line.
    if (port == 0) return true;
    Service* service = findService("MANAGER");
    if (!service || !service->params()) return false;
    // A fresh parameter object receives a copy of the current fields with only the port changed,
    // so the instance's own parameters are not edited in place.
    ServiceParams* params = service->createParams();
    if (!params) return false;
    bool applied = false;
    RcString errorText;
    if (params->copyFieldsFrom(*service->params())) {
        if (auto* tcp = dynamic_cast<ServiceTcpParams*>(params)) tcp->port = port;
        applied = service->setParams(params, errorText);
        // When copyFieldsFrom fails, the result is false and `failure` is left untouched.
        if (!applied) failure.format("MANAGER: a porta %d não foi aceita: %s", port, errorText.c_str());
    }
    // Released on every path once created, whether or not setParams accepted it.
    params->release();
    return applied;
}
