// The network helper of one connection over the simulated host: its capture layer, the
// adapter's address, routes with their proxy-ARP entries and firewall rules, and what its
// end takes away.
#include "vpn/nethelper/win/VpnNethelperWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "capture/flowshim/win/FlowshimNetdriver.h"
#include "capture/flowshim/win/FlowshimSys.h"
#include "vpn/nethelper/win/NethelperWorld.h"
#include "support/TestPackets.h"
#include "vpn/nethelper/VirtualAdapter.h"

using namespace testsupport;
using Strings = std::vector<std::string>;

namespace {

const uint32_t kMask24 = dotted("255.255.255.0");
const uint32_t kHost = dotted("255.255.255.255");

// An activated adapter (so that the firewall exists) and a helper with its address and
// local interface in place.
struct Connected {
    // Declared before helper, so the simulated host is built first and, by reverse destruction
    // order, outlives the helper, whose teardown (address delete, proxy-ARP deletes) must still
    // find it.
    NethelperWorld world;
    std::unique_ptr<VpnNethelperWindows> helper;
    explicit Connected(const char* kind = "netdriver_wfp", const char* local = "10.99.0.10",
                       const char* mask = "255.255.255.255")
        : world(kind) {
        RcString error;
        EXPECT_TRUE(vpnadapter::activate(error)) << error.c_str();
        helper = std::make_unique<VpnNethelperWindows>();
        EXPECT_EQ(helper->errorText(), "");
        // Any other local value, such as "none", returns with neither the adapter address nor the
        // capture layer's local interface set. A test can then make either call with its own
        // values, or watch it fail. The mask argument is unused in that case.
        if (std::string(local) != "10.99.0.10") return;
        // setAdapterIp adds the address and its firewall rule. setLocalIf hands the local
        // interface to the capture layer, which addRoute needs; a test below shows the capture
        // failing without it.
        EXPECT_TRUE(helper->setAdapterIp(dotted(local), dotted(mask))) << helper->errorText().c_str();
        EXPECT_TRUE(helper->setLocalIf(dotted(local), dotted(mask)));
    }
};

}  // namespace

// The kind given to the world picks the capture class, checked by dynamic_cast on flowshim(). A
// layer that cannot come up throws nothing: the helper still constructs, with a non-empty
// errorText.
TEST(VpnNethelperWindows, TheCaptureLayerFollowsTheKindAndItsFailureIsTheHelpersText) {
    {
        NethelperWorld w("netdriver_wfp");
        VpnNethelperWindows helper;
        EXPECT_NE(dynamic_cast<FlowshimNetdriver*>(helper.flowshim()), nullptr);
        EXPECT_EQ(helper.errorText(), "");
        EXPECT_EQ(helper.captureDriverName(), "netdriver_wfp");
    }
    {
        NethelperWorld w("flowshim");
        // The old device must be present for FlowshimSys to open; the third block leaves it out
        // and gets the open failure text.
        w.host.devices.setPresent(SimulatedCaptureHost::kFlowshimDevicePath, true);
        VpnNethelperWindows helper;
        EXPECT_NE(dynamic_cast<FlowshimSys*>(helper.flowshim()), nullptr);
        EXPECT_EQ(helper.errorText(), "");
    }
    {
        NethelperWorld w("flowshim");
        VpnNethelperWindows helper;
        EXPECT_EQ(helper.errorText(), "Cannot open driver file \\\\.\\Flowshim");
    }
    {
        NethelperWorld w("netdriver_wfp");
        // With the WFP device absent and the next service start refused with access denied, the
        // netdriver layer cannot come up, and only its generic text reaches the helper.
        w.host.devices.setPresent(SimulatedCaptureHost::kWfpDevicePath, false);
        w.host.services.failNext(FakeServiceManager::kStartService, ERROR_ACCESS_DENIED);
        VpnNethelperWindows helper;
        EXPECT_EQ(helper.errorText(), "cannot instantiate netdriver_wfp driver");
    }
}

TEST(VpnNethelperWindows, TheAdapterTakesTheAddressAndItsRuleAndGivesItBackAtTheEnd) {
    Connected c;
    // The /32 lands on interface 9. The second bind, to the new address, is how the address is
    // found usable; the "never binds" case below makes it fail.
    EXPECT_TRUE(c.world.changed("address add 10.99.0.10/255.255.255.255 on 9"));
    EXPECT_EQ(c.world.reads.udpBinds.load(), 2) << "the loopback address, then the new address";
    // The rule's local and remote sides are both the adapter's own /32, under the group and
    // description checked next.
    const auto rules = c.world.rulesNamed("CORVANE_VPN_LOCALIP_RULE");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].group, "CorvaneVPN");
    EXPECT_EQ(rules[0].description, "VPN IP range");
    EXPECT_EQ(rules[0].localAddresses, "10.99.0.10/255.255.255.255");
    EXPECT_EQ(rules[0].remoteAddresses, "10.99.0.10/255.255.255.255");
    EXPECT_TRUE(rules[0].onInterface);
    // Destroying the helper while the world still lives removes the address it added.
    c.helper.reset();
    EXPECT_TRUE(c.world.changed("address delete 10.99.0.10"));
}

TEST(VpnNethelperWindows, SetAdapterIpFailuresAndTheirTexts) {
    // rule says whether the adapter-address rule exists after the failure. The two adapter-lookup
    // failures stop before the rule is made. A refused or unbindable address fails after it, and
    // the rule is left in place.
    struct Case {
        const char* what;
        void (*change)(NethelperWorld&);
        const char* error;
        bool rule;
    } cases[] = {
        {"no adapter table", [](NethelperWorld& w) { w.reads.failInterfaceTable = true; },
         "Unexpected error in GetInterfaceInfo", false},
        {"no adapter with the virtual adapter's address",
         [](NethelperWorld& w) { w.reads.setInterfaceEntry(simhost::kAdapterIndex, InterfaceEntryRow()); },
         "Your computer does not have the Virtual VPN Adapter, reinstall the software", false},
        {"the address is refused", [](NethelperWorld& w) { w.reads.addIpAddressError = 50; },
         "Error while adding the IP address to the network interface", true},
        {"the address never binds", [](NethelperWorld& w) { w.reads.unbindableAddress = dotted("10.99.0.10"); },
         "The IP address 10.99.0.10 could not be used on the Virtual VPN Adapter", true},
    };
    for (const Case& c : cases) {
        // "none" keeps the constructor from calling setAdapterIp, so the call below is the first
        // one and meets the changed world.
        Connected connected("netdriver_wfp", "none");
        c.change(connected.world);
        // Pauses are counted from here on, so any taken during activation or construction are
        // excluded.
        const size_t pausesBefore = connected.world.pauseCount();
        EXPECT_FALSE(connected.helper->setAdapterIp(dotted("10.99.0.10"), kHost)) << c.what;
        EXPECT_EQ(connected.helper->errorText(), c.error) << c.what;
        EXPECT_EQ(connected.world.rulesNamed("CORVANE_VPN_LOCALIP_RULE").size(), c.rule ? 1u : 0u) << c.what;
        // Five bind tries with one pause between each pair give 4 pauses.
        if (std::string(c.what) == "the address never binds") {
            EXPECT_EQ(connected.world.pauseCount() - pausesBefore, 4u) << "five tries, a second apart";
        }
    }
    NethelperWorld none;   // a host without any adapter
    // An empty read table is installed by scope for the rest of the test. With no rows, the
    // adapter lookup reaches the same missing-adapter text as the blanked-entry case, not the
    // table-read failure.
    FakeNetworkReads empty;
    ScopedNetworkReads scope(empty);
    VpnNethelperWindows alone;
    EXPECT_FALSE(alone.setAdapterIp(dotted("10.99.0.10"), kHost));
    EXPECT_EQ(alone.errorText(), "Your computer does not have the Virtual VPN Adapter, reinstall the software");
}

TEST(VpnNethelperWindows, ARouteRunsTheRouteToolCapturesTheNetworkAndOpensItsRule) {
    Connected c;
    EXPECT_TRUE(c.helper->addRoute(dotted("10.77.1.2"), dotted("255.255.0.0"), dotted("10.99.0.1")));
    EXPECT_EQ(c.world.routeLog(), "route delete 10.77.0.0\r\nroute add 10.77.0.0 mask 255.255.0.0 10.234.234.2\r\n");
    auto* shim = dynamic_cast<FlowshimNetdriver*>(c.helper->flowshim());
    ASSERT_NE(shim, nullptr);
    // A non-zero listening port shows the netdriver layer was set up for the route's capture.
    EXPECT_NE(shim->listeningPort(), 0);
    int exclusions = 0;
    // Counts the pass rules aimed at the server address among all WFP rules; each bool adds as 0
    // or 1.
    for (const auto& r : c.world.host.wfp->rules())
        exclusions += r.second.rule.action == netdriver::kActionPass && r.second.rule.destination == dotted("10.99.0.1");
    EXPECT_EQ(exclusions, 1) << "the server's own traffic is left alone";
    const auto rules = c.world.rulesNamed("CORVANE_VPN_LOCALNET_RULE");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].description, "VPN LOCAL NETWORK");
    // The local side is the adapter's /32; the remote side is the masked route network, not the
    // address passed.
    EXPECT_EQ(rules[0].localAddresses, "10.99.0.10/255.255.255.255");
    EXPECT_EQ(rules[0].remoteAddresses, "10.77.0.0/255.255.0.0");
    EXPECT_TRUE(rules[0].onInterface);
    EXPECT_TRUE(c.world.reads.proxyArpEntries().empty());

    EXPECT_TRUE(c.helper->deleteRoute(dotted("10.77.1.2"), dotted("255.255.0.0")));
    EXPECT_EQ(c.world.routeLog(), "route delete 10.77.0.0\r\nroute add 10.77.0.0 mask 255.255.0.0 10.234.234.2\r\n"
                                  "route delete 10.77.1.2\r\nroute delete 10.77.0.0\r\n");
}

TEST(VpnNethelperWindows, AZeroNetworkOrMaskIsRefusedBeforeAnythingRuns) {
    Connected c;
    for (auto bad : {std::make_pair("0.0.0.0", "255.0.0.0"), std::make_pair("10.0.0.0", "0.0.0.0")}) {
        EXPECT_FALSE(c.helper->addRoute(dotted(bad.first), dotted(bad.second), 0));
        EXPECT_EQ(c.helper->errorText(), "Invalid configuration for IP address or network mask");
    }
    EXPECT_EQ(c.world.routeLog(), "");
}

TEST(VpnNethelperWindows, ACaptureFailureIsTheRoutesFailureWithItsText) {
    // Without setLocalIf, addRoute fails inside the capture layer's addNetworkCapture, and that
    // layer's text becomes errorText unchanged.
    Connected c("netdriver_wfp", "none");   // no local interface given to the capture layer
    EXPECT_FALSE(c.helper->addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), 0));
    EXPECT_EQ(c.helper->errorText(), "Before calling addNetworkCapture() you must call setLocalIf()");
}

TEST(VpnNethelperWindows, ALocalInterfaceTheCaptureLayerCannotTakeIsAFailureWithItsText) {
    Connected c("netdriver_wfp", "none");
    EXPECT_FALSE(c.helper->setLocalInterface(dotted("10.5.5.5"), kHost));
    EXPECT_EQ(c.helper->errorText(), "FlowshimNetdriver: Cannot find the local interface index for IP 10.5.5.5");
}

// Under the flowshim kind, activation, the adapter address and the route all succeed. Yet the
// firewall sees neither rules nor events, and no proxy-ARP change is logged.
TEST(VpnNethelperWindows, UnderTheOldCaptureDeviceNoRuleAndNoArpEntry) {
    NethelperWorld w("flowshim");
    w.host.devices.setPresent(SimulatedCaptureHost::kFlowshimDevicePath, true);
    RcString error;
    ASSERT_TRUE(vpnadapter::activate(error)) << error.c_str();
    VpnNethelperWindows helper;
    ASSERT_EQ(helper.errorText(), "");
    ASSERT_TRUE(helper.setLocalIf(dotted("192.168.1.10"), kMask24));
    EXPECT_TRUE(helper.setAdapterIp(dotted("10.99.0.10"), kHost));
    EXPECT_TRUE(helper.addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), 0));
    EXPECT_TRUE(w.firewall.rules().empty());
    EXPECT_TRUE(w.firewall.events().empty());
    EXPECT_EQ(w.arpLog(), "");
}

// Every remote network inside the local subnet with a mask of its own gets its proxy-ARP
// entry, and each is deleted with its route (the rest when the helper ends).
TEST(VpnNethelperWindows, EachNetworkInsideTheLocalSubnetKeepsItsOwnProxyArpEntry) {
    Connected c("netdriver_wfp", "none");
    ASSERT_TRUE(c.helper->setLocalIf(dotted("192.168.1.10"), kMask24));
    EXPECT_TRUE(c.helper->addRoute(dotted("192.168.1.0"), dotted("255.255.255.128"), 0));
    EXPECT_TRUE(c.helper->addRoute(dotted("192.168.1.128"), dotted("255.255.255.192"), 0));
    EXPECT_TRUE(c.helper->addRoute(dotted("192.168.1.0"), kMask24, 0));   // the same mask: none
    EXPECT_TRUE(c.helper->addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), 0));   // outside: none
    // Only the /25 and the /26 appear, in the order they were added.
    EXPECT_EQ(c.world.reads.changes(), (Strings{"proxyarp add 192.168.1.0/255.255.255.128 on 4",
                                                "proxyarp add 192.168.1.128/255.255.255.192 on 4"}));
    // Deleting the /25 route removes its entry at once; the /26 entry waits for the helper's end.
    EXPECT_TRUE(c.helper->deleteRoute(dotted("192.168.1.0"), dotted("255.255.255.128")));
    EXPECT_TRUE(c.world.changed("proxyarp delete 192.168.1.0/255.255.255.128 on 4"));
    c.helper.reset();
    EXPECT_TRUE(c.world.changed("proxyarp delete 192.168.1.128/255.255.255.192 on 4"));
    EXPECT_TRUE(c.world.reads.proxyArpEntries().empty());
    // No add or delete in the log was refused.
    for (const std::string& line : c.world.reads.changes()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

TEST(VpnNethelperWindows, AProxyArpEntryThatCannotBeMadeIsNotKept) {
    Connected c("netdriver_wfp", "none");
    ASSERT_TRUE(c.helper->setLocalIf(dotted("192.168.1.10"), kMask24));
    // A non-zero error makes the add refused. The helper keeps no record of it, so its end issues
    // no delete and the log holds only the refused add.
    c.world.reads.proxyArpError = 5;
    EXPECT_TRUE(c.helper->addRoute(dotted("192.168.1.0"), dotted("255.255.255.128"), 0));
    c.helper.reset();
    EXPECT_EQ(c.world.reads.changes(), (Strings{"proxyarp add 192.168.1.0/255.255.255.128 on 4 refused"}));
}

// When the NAT peer is reached from another local address than the adapter's end, that
// address stands for it: captured packets from it are reported from the VPN address.
TEST(VpnNethelperWindows, TheNatPeersRouteNamesTheAddressThatStandsForTheAdaptersEnd) {
    struct Case {
        const char* server;
        bool replaced;
    } cases[] = {{"10.99.0.1", true}, {"192.168.1.10", false}, {"0.0.0.0", false}};
    for (const Case& k : cases) {
        Connected c;
        c.world.reads.removeRoute(dotted("10.234.234.0"), kMask24);   // the peer is reached over the LAN
        ASSERT_TRUE(c.helper->addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), dotted(k.server)));
        auto* shim = dynamic_cast<FlowshimNetdriver*>(c.helper->flowshim());
        const Bytes sent = ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(5000, 53, "abc"));
        ASSERT_TRUE(c.world.host.wfp->queuePacket(shim->queueId(), std::string(sent.begin(), sent.end())));
        uint8_t got[100];
        // The whole packet comes back, and only its source address is compared.
        ASSERT_EQ(shim->receivePacket(got, sizeof got), int(sent.size()));
        EXPECT_EQ(sourceOf(Bytes(got, got + sent.size())), k.replaced ? "10.99.0.10" : "192.168.1.10") << k.server;
    }
}

TEST(VpnNethelperWindows, CaptureAllInterfacesAndDirectConnectReachTheCaptureLayer) {
    Connected c;
    // Set before addRoute, so the capture made for the route is the one that carries the
    // forwarding flag.
    c.helper->setCaptureAllInterfaces(true);
    ASSERT_TRUE(c.helper->addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), 0));
    int forwarding = 0;
    // Sums the forwarding flag over every capture; exactly one must have it set.
    for (const auto& k : c.world.host.wfp->captures()) forwarding += k.second.capture.captForward;
    EXPECT_EQ(forwarding, 1) << "the route's interface is captured for forwarding too";
    // With direct connect on, the reverse-NAT connect returns INVALID_SOCKET without sending any
    // create-reverse-NAT request to the driver.
    c.helper->setDirectConnect(true);
    EXPECT_EQ(c.helper->flowshim()->connectReverseNat(dotted("10.77.0.5"), 4000, dotted("127.0.0.1"), 9), INVALID_SOCKET);
    for (const auto& r : c.world.host.wfp->requests()) EXPECT_NE(r.code, netdriver::kIoctlCreateReverseNat);
}

// The machine's own addresses and its routes' gateways, as the VPN server checks a
// gateway's network against them: every address row, every route's next hop (an on-link
// route's 0.0.0.0 left out); nothing when either table cannot be read.
TEST(VpnNethelperWindows, TheProviderReadsTheHostsAddressesAndItsRoutesGateways) {
    // An empty expected marks a case whose fill must fail; otherwise expected holds the four
    // addresses, in any order.
    const struct {
        bool failAddresses;
        bool failRoutes;
        std::vector<const char*> expected;
    } cases[] = {
        {false, false, {"192.168.1.5", "10.234.234.1", "192.168.1.1", "10.234.234.2"}},
        {true, false, {}},
        {false, true, {}},
    };
    for (const auto& c : cases) {
        FakeNetworkReads reads;
        ScopedNetworkReads scope(reads);
        reads.addAddress(dotted("192.168.1.5"), dotted("255.255.255.0"), 4);
        reads.addAddress(dotted("10.234.234.1"), dotted("255.255.255.0"), 9);
        reads.addRoute(0, 0, dotted("192.168.1.1"), 4);
        reads.addRoute(dotted("192.168.1.0"), dotted("255.255.255.0"), 0, 4);
        reads.addRoute(dotted("172.20.0.0"), dotted("255.255.0.0"), dotted("10.234.234.2"), 9);
        reads.failAddressTable = c.failAddresses;
        reads.failForwardTable = c.failRoutes;
        std::vector<uint32_t> found;
        VpnNethelperWindowsProvider provider;
        // The result is true only when both tables were read; a failed read of either gives false.
        EXPECT_EQ(provider.fillHostAddresses(found), c.expected.size() != 0);
        std::vector<uint32_t> expected;
        for (const char* a : c.expected) expected.push_back(dotted(a));
        // Both vectors are sorted because the order of found is not part of the check.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        // After a failed fill, the contents of found are not compared.
        if (c.expected.empty()) continue;
        EXPECT_EQ(found, expected);
    }
}
