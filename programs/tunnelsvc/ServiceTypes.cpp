#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/service/ServiceFactoryTable.h"
#include "management/httpsrv/win/HttpsrvService.h"
#include "management/server/win/ServiceManager.h"
#include "management/snmp/win/ServiceSnmp.h"
#include "vpn/client/win/VpnSslClient.h"
#include "vpn/nethelper/win/VpnNethelperWindows.h"
#include "vpn/server/win/VpnSslServer.h"

namespace {

// The rows are fixed: a refusal is a fault of this file, shown at the first start.
void addRow(const char* typeName, ServiceCreateFn create, bool createdAtStartup) {
    if (serviceFactoryTable().add(typeName, create, createdAtStartup)) return;
    std::fprintf(stderr, "Tipo de serviço %s não registrado\n", typeName);
    std::abort();
}

}  // namespace

// The product's service types in table order: "SNMP", "HTTPSRV", "MANAGER",
// "VPNSSL_CLIENT", "VPNSSL_SERVER". Each type adds its row here when it joins the program.
void registerServiceTypes() {
    addRow(ServiceSnmp::kTypeName, &ServiceSnmp::create, true);
    addRow(HttpsrvService::kTypeName, &HttpsrvService::create, false);
    addRow(ServiceManager::kTypeName, &ServiceManager::create, true);
    addRow(VpnSslClient::kTypeName, &VpnSslClient::create, false);
    addRow(VpnSslServer::kTypeName, &VpnSslServer::create, false);
    // The client and the server bring the virtual adapter up and make their network
    // helpers through it.
    VpnSslClient::setNethelperProvider(std::make_shared<VpnNethelperWindowsProvider>());
    installManagementCommands();
}
