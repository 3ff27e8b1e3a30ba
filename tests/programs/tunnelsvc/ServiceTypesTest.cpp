#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/ServiceFactoryTable.h"
#include "core/service/win/Service.h"
#include "vpn/client/win/VpnSslClient.h"
#include "vpn/nethelper/win/VpnNethelperWindows.h"

// The types the program registers keep the table order SNMP, HTTPSRV, MANAGER,
// VPNSSL_CLIENT, VPNSSL_SERVER; SNMP and MANAGER have one instance made at start-up.
TEST(ServiceTypes, RowsKeepTheTableOrderAndTheirStartupFlags) {
    serviceFactoryTable().clear();
    registerServiceTypes();
    const struct {
        const char* name;
        bool createdAtStartup;
    } order[] = {{"SNMP", true}, {"HTTPSRV", false}, {"MANAGER", true},
                 {"VPNSSL_CLIENT", false}, {"VPNSSL_SERVER", false}};
    const ServiceFactoryTable& table = serviceFactoryTable();
    ASSERT_GE(table.count(), 1);
    EXPECT_STREQ("SNMP", table.row(0).typeName);
    size_t next = 0;
    for (int i = 0; i < table.count(); ++i) {
        const ServiceFactoryRow& row = table.row(i);
        while (next < std::size(order) && std::string(order[next].name) != row.typeName) ++next;
        ASSERT_LT(next, std::size(order)) << row.typeName << " out of order or unknown";
        EXPECT_EQ(order[next].createdAtStartup, row.createdAtStartup) << row.typeName;
        Service* instance = row.create();
        ASSERT_NE(nullptr, instance) << row.typeName;
        EXPECT_STREQ(row.typeName, instance->typeName());
        delete instance;
        ++next;
    }
    serviceFactoryTable().clear();
}

// The VPN client and server bring the virtual adapter up through the Windows network
// helpers, which the program installs with its types.
TEST(ServiceTypes, TheWindowsNetworkHelpersAreInstalled) {
    serviceFactoryTable().clear();
    VpnSslClient::setNethelperProvider(nullptr);
    registerServiceTypes();
    EXPECT_NE(dynamic_cast<VpnNethelperWindowsProvider*>(VpnSslClient::nethelperProvider().get()), nullptr);
    VpnSslClient::setNethelperProvider(nullptr);
    serviceFactoryTable().clear();
}
