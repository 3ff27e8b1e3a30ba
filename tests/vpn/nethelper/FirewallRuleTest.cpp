#include <gtest/gtest.h>

#include "support/TestAddress.h"
#include "vpn/nethelper/FirewallRule.h"
#include "vpn/nethelper/VirtualAdapter.h"

using testsupport::dotted;

TEST(FirewallRule, AddressesAreNetworkAndMaskInDottedText) {
    EXPECT_EQ(firewallAddressRange(dotted("192.168.1.10"), dotted("255.255.255.0")), "192.168.1.0/255.255.255.0");
    EXPECT_EQ(firewallAddressRange(dotted("10.99.0.10"), dotted("255.255.255.255")), "10.99.0.10/255.255.255.255");
    const FirewallRule r = makeFirewallRule("CORVANE_VPN_LOCALNET_RULE", "CorvaneVPN", "VPN LOCAL NETWORK",
                                            dotted("10.99.0.10"), dotted("255.255.0.0"), dotted("192.168.1.77"),
                                            dotted("255.255.255.128"));
    EXPECT_EQ(r.name, "CORVANE_VPN_LOCALNET_RULE");
    EXPECT_EQ(r.group, "CorvaneVPN");
    EXPECT_EQ(r.description, "VPN LOCAL NETWORK");
    EXPECT_EQ(r.localAddresses, "10.99.0.0/255.255.0.0");
    EXPECT_EQ(r.remoteAddresses, "192.168.1.0/255.255.255.128");
    EXPECT_FALSE(r.onInterface);
}

TEST(FirewallRule, NamesAreCountedAsOftenAsTheyOccur) {
    const auto counts = countRuleNames({"A", "B", "A", "A", "C"});
    EXPECT_EQ(counts, (std::map<std::string, int>{{"A", 3}, {"B", 1}, {"C", 1}}));
    EXPECT_TRUE(countRuleNames({}).empty());
}

TEST(VirtualAdapter, RecognisedByOneOfItsThreePhysicalAddresses) {
    struct Case {
        uint8_t mac[8];
        uint32_t length;
        bool adapter;
    } cases[] = {
        {{0x02, 0x00, 0x4C, 0x4F, 0x4F, 0x50}, 6, true},
        {{0x02, 0x50, 0xF2, 0x80, 0x50, 0x01}, 6, true},
        {{0x02, 0x6B, 0xF3, 0x01, 0x02, 0x03}, 6, true},
        {{0x02, 0x6B, 0xF3, 0x01, 0x02, 0x03, 0x77, 0x77}, 8, true},
        {{0x02, 0x50, 0xF2, 0x80, 0x50, 0x01}, 5, false},
        {{0x02, 0x50, 0xF2, 0x80, 0x50, 0x02}, 6, false},
        {{0x00, 0x15, 0x5D, 0x0A, 0x0B, 0x0C}, 6, false},
    };
    for (const Case& c : cases) EXPECT_EQ(vpnadapter::isVirtualAdapterAddress(c.mac, c.length), c.adapter);
    EXPECT_FALSE(vpnadapter::isVirtualAdapterAddress(nullptr, 6));
    EXPECT_EQ(vpnadapter::kLoopbackAddress, dotted("10.234.234.1"));
    EXPECT_EQ(vpnadapter::kNatPeerAddress, dotted("10.234.234.2"));
}

TEST(VirtualAdapter, FirewallAndArpOnlyUnderTheDivertAndWfpKinds) {
    EXPECT_TRUE(vpnadapter::kindUsesFirewall("divert"));
    EXPECT_TRUE(vpnadapter::kindUsesFirewall("netdriver_wfp"));
    for (const char* kind : {"flowshim", "", "DIVERT", "netdriver"}) EXPECT_FALSE(vpnadapter::kindUsesFirewall(kind)) << kind;
    EXPECT_FALSE(vpnadapter::kindUsesFirewall(nullptr));
}
