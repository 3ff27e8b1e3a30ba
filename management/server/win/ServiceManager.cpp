#include "management/server/win/ServiceManager.h"

#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/service/ServiceFactoryTable.h"
#include "management/server/ManagerParams.h"
#include "management/server/win/ConnectionManager.h"

Service* ServiceManager::create() { return new ServiceManager(); }

ServiceManager::ServiceManager() : ServiceTcp(false, true) {}

ServiceManager::~ServiceManager() = default;

ServiceParams* ServiceManager::createParams() { return new ManagerParams(); }

bool ServiceManager::setParams(ServiceParams* params, RcString& errorText) {
    if (!ServiceTcp::setParams(params, errorText)) return false;
    if (auto* tcp = dynamic_cast<ServiceTcpParams*>(params))
        access_.setup(tcp->allowedNets, false, IpAccessCache::kProtocolTcp);
    return true;
}

bool ServiceManager::admits(uint32_t address) { return access_.isAllowed(address); }

void ServiceManager::acceptConnection(CV_IPv4Socket* socket, Session* session) {
    auto* connection = new ConnectionManager(this, socket, session);
    connection->start();
}
