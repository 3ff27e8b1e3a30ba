// Route, local-address and ARP queries over a table-backed NetworkReads, "route print" on
// the two old systems through the route.exe stand-in beside this program, and the
// system's own tables as Wine gives them.
#include "core/net/win/RouteQueries.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/net/win/NetworkConfigStore.h"
#include "core/net/win/NetworkReads.h"
#include "core/sys/win/SystemHelpers.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "support/TestAddress.h"
#include "support/TestFiles.h"

using testsupport::dotted;

namespace {

// A host with a LAN interface (index 4, two addresses) and a default route through it.
struct FakeHost : ::testing::Test {
    FakeNetworkReads reads;
    // The scope points the route queries at the fake for the fixture's lifetime; it is declared
    // after reads, so it is destroyed first.
    ScopedNetworkReads scope{reads};
    FakeHost() {
        reads.addAddress(dotted("127.0.0.1"), dotted("255.0.0.0"), 1);
        reads.addAddress(dotted("172.16.0.5"), dotted("255.255.0.0"), 4);
        reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), 4);
        reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("192.168.1.1"), 4);
        reads.addRoute(dotted("10.8.0.0"), dotted("255.255.0.0"), dotted("172.16.0.1"), 4);
    }
};

// The version code for a scope.
struct VersionOverride {
    explicit VersionOverride(int code) { overrideWindowsVersion(code); }
    // -1 ends the version override.
    ~VersionOverride() { overrideWindowsVersion(-1); }
};

// The stand-in's folder for a scope (CV_STANDIN_DIR).
struct StandinFolder {
    testsupport::TempDir dir{"routestandin"};
    // Passing nullptr as the value removes the variable again.
    StandinFolder() { ::SetEnvironmentVariableA("CV_STANDIN_DIR", dir.path().c_str()); }
    ~StandinFolder() { ::SetEnvironmentVariableA("CV_STANDIN_DIR", nullptr); }
};

}  // namespace

TEST_F(FakeHost, BestRouteGivesTheInterfaceAddressOnTheNextHopsSubnet) {
    // routeMask starts at 1, so reading 0 below proves that the default route's mask was written.
    uint32_t local = 0, localMask = 0, nextHop = 0, routeMask = 1;
    ASSERT_TRUE(getBestRoute(dotted("8.8.8.8"), &local, &localMask, &nextHop, &routeMask));
    EXPECT_EQ(local, dotted("192.168.1.10"));
    EXPECT_EQ(localMask, dotted("255.255.255.0"));
    EXPECT_EQ(nextHop, dotted("192.168.1.1"));
    EXPECT_EQ(routeMask, 0u);
    ASSERT_TRUE(getBestRoute(dotted("10.8.3.4"), &local, &localMask));
    EXPECT_EQ(local, dotted("172.16.0.5"));
}

TEST_F(FakeHost, NoRouteOrNoAddressOrNoIpHelperGivesFalse) {
    uint32_t local = 0;
    reads.removeRoute(0, 0);
    EXPECT_FALSE(getBestRoute(dotted("8.8.8.8"), &local));
    // Interface 9 has a route but no address, so there is no local address to give.
    reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("10.1.1.1"), 9);   // interface without address
    EXPECT_FALSE(getBestRoute(dotted("8.8.8.8"), &local));
    reads.present = false;
    const int calls = reads.bestRouteCalls;
    EXPECT_FALSE(getBestRoute(dotted("10.8.3.4"), &local));
    // Without IP Helper, the fake's best-route query is not called at all.
    EXPECT_EQ(reads.bestRouteCalls, calls);
}

TEST_F(FakeHost, OldSystemsReadRoutePrintEvenWithoutIpHelper) {
    StandinFolder standin;
    ASSERT_TRUE(testsupport::writeFile(standin.dir.file("route-print.txt"),
                                       "Active Routes:\r\n"
                                       "  Network Address          Netmask  Gateway Address        Interface  Metric\r\n"
                                       "          0.0.0.0          0.0.0.0      192.168.7.1     192.168.7.20       1\r\n"
                                       "        10.30.0.0      255.255.0.0      192.168.7.1     192.168.7.21       1\r\n"));
    reads.present = false;
    for (int code : {2, 6}) {
        VersionOverride version(code);
        uint32_t local = 0, localMask = 0, nextHop = 77, routeMask = 77;
        ASSERT_TRUE(getBestRoute(dotted("10.30.1.1"), &local, &localMask, &nextHop, &routeMask)) << code;
        EXPECT_EQ(local, dotted("192.168.7.21"));
        EXPECT_EQ(localMask, dotted("255.255.0.0"));
        EXPECT_EQ(nextHop, 77u);   // not set on this path
        EXPECT_EQ(routeMask, 77u);
        ASSERT_TRUE(getBestRoute(dotted("8.8.8.8"), &local)) << code;
        EXPECT_EQ(local, dotted("192.168.7.20"));
    }
    for (int code : {3, 7, 12}) {
        VersionOverride version(code);
        uint32_t local = 0;
        EXPECT_FALSE(getBestRoute(dotted("10.30.1.1"), &local)) << code;
    }
    EXPECT_EQ(reads.bestRouteCalls, 0);
    // Two calls for each of codes 2 and 6 make four runs; codes 3, 7 and 12 run nothing.
    EXPECT_EQ(testsupport::readFile(standin.dir.file("route.log")),
              "route print\r\nroute print\r\nroute print\r\nroute print\r\n");
}

TEST_F(FakeHost, ArpCacheHitSendsNoArpRequest) {
    const uint8_t cached[6] = {0x02, 0x50, 0xf2, 0x80, 0x50, 0x01};
    const uint8_t shortRow[4] = {9, 9, 9, 9};
    // The row with a 4-byte physical address is passed over in favour of the 6-byte one for the
    // same address.
    reads.addNeighbour(dotted("192.168.1.20"), 4, shortRow, 4);
    reads.addNeighbour(dotted("192.168.1.20"), 4, cached, 6);
    uint8_t mac[6] = {};
    ASSERT_TRUE(getMacAddress(dotted("192.168.1.20"), mac));
    EXPECT_EQ(std::memcmp(mac, cached, 6), 0);
    EXPECT_EQ(reads.arpRequests, 0);
}

TEST_F(FakeHost, ArpRequestAnswersWhenTheCacheHasNoRowAndItsFailureIsFalse) {
    const uint8_t answered[6] = {1, 2, 3, 4, 5, 6};
    reads.setArpAnswer(dotted("192.168.1.30"), answered);
    reads.failNeighbourTable = true;
    uint8_t mac[6] = {};
    ASSERT_TRUE(getMacAddress(dotted("192.168.1.30"), mac));
    EXPECT_EQ(std::memcmp(mac, answered, 6), 0);
    // With the neighbour table failing, each lookup sends an ARP request: the one for .30 is
    // answered, the one for .31 is not and gives false, which makes two requests in all.
    EXPECT_FALSE(getMacAddress(dotted("192.168.1.31"), mac));
    EXPECT_EQ(reads.arpRequests, 2);
}

TEST_F(FakeHost, RouteTableAndBoundariesFailWithoutTheForwardTable) {
    auto snapshot = getRouteTable();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->size(), 2u);
    EXPECT_EQ((*snapshot)[1].localAddress, dotted("172.16.0.5"));
    std::vector<uint32_t> cuts;
    // The bounds are given in host order.
    ASSERT_TRUE(collectRouteBoundaries(cuts, testsupport::toHostOrder(dotted("10.0.0.0")),
                                       testsupport::toHostOrder(dotted("10.255.255.255"))));
    EXPECT_EQ(cuts.size(), 4u);
    reads.failForwardTable = true;
    EXPECT_FALSE(getRouteTable());
    EXPECT_FALSE(collectRouteBoundaries(cuts, 1, 2));
}

TEST_F(FakeHost, LocalAddressListDeniesTheAddressOfTheDefaultRoute) {
    reads.addAddress(dotted("10.234.234.1"), dotted("255.255.255.0"), 8);
    ParamList<NetworkAddress> list;
    ASSERT_TRUE(listLocalAddresses(list));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list[0]->address, dotted("172.16.0.5"));
    EXPECT_EQ(list[0]->name, "Rede 2");
    EXPECT_EQ(list[0]->control, NetworkAddress::kAllowedUnnamed);
    EXPECT_EQ(list[1]->address, dotted("192.168.1.10"));
    EXPECT_EQ(list[1]->control, NetworkAddress::kDenied);
    reads.failAddressTable = true;
    ParamList<NetworkAddress> none;
    EXPECT_FALSE(listLocalAddresses(none));
}

// What Wine's IP Helper gives: the tables read, the best route leaves from an address of
// the table, GetIpInterfaceEntry is not there to be bound, ARP requests fail.
TEST(SystemNetworkReads, WineTablesReadConsistently) {
    NetworkReads& system = systemNetworkReads();
    ASSERT_TRUE(system.ipHelperPresent());
    std::vector<AddressRow> addresses;
    ASSERT_TRUE(system.addressTable(addresses, true));
    bool loopback = false;
    for (const AddressRow& a : addresses) loopback = loopback || a.address == dotted("127.0.0.1");
    EXPECT_TRUE(loopback);
    std::vector<ForwardRow> routes;
    ASSERT_TRUE(system.forwardTable(routes));
    auto snapshot = getRouteTable();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->size(), routes.size());
    uint32_t local = 0;
    if (getBestRoute(dotted("8.8.8.8"), &local)) {
        bool listed = false;
        for (const AddressRow& a : addresses) listed = listed || a.address == local;
        EXPECT_TRUE(listed);
    }
    std::vector<AdapterRow> adapters;
    ASSERT_TRUE(system.interfaceTable(adapters));
    for (const AdapterRow& a : adapters) {
        EXPECT_NE(a.name.find('{'), std::string::npos) << a.name;
        InterfaceEntryRow entry;
        EXPECT_TRUE(system.interfaceEntry(a.index, entry)) << a.index;
    }
    uint32_t mtu = 0;
    // GetIpInterfaceEntry could not be bound, so the MTU query returns false.
    EXPECT_FALSE(system.ipInterfaceMtu(1, mtu));
    std::vector<NeighbourRow> neighbours;
    EXPECT_TRUE(system.neighbourTable(neighbours));
    std::vector<RasConnectionRow> ras;
    EXPECT_TRUE(system.rasConnections(ras));
    EXPECT_TRUE(ras.empty());
    uint8_t physical[8];
    uint32_t length = 6;
    EXPECT_EQ(system.sendArp(dotted("127.0.0.1"), physical, &length), 50u);
}
