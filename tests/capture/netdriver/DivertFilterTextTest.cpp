// The filter texts of the divert driver's two handles.
#include "capture/netdriver/DivertFilterText.h"

#include <gtest/gtest.h>

#include "capture/divert/DivertFilter.h"
#include "support/TestCapture.h"

namespace {

using testsupport::interfaceCapture;

TEST(DivertFilterText, NetworkAndForwardTextsFromTheCaptures) {
    struct Case {
        std::vector<InterfaceCapture> captures;
        const char* network;
        const char* forward;
    } cases[] = {
        {{}, "", ""},
        {{interfaceCapture(0, 1, 1, 3), interfaceCapture(0, 1, 0, 7, 3)}, "(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)", ""},
        {{interfaceCapture(0, 0, 1, 0)}, "ifIdx!=1 and (!ipv6)", ""},
        {{interfaceCapture(1, 0, 1, 4, 4)}, "(ifIdx==4) and (!ipv6)and (ip)", "(ifIdx!=4) and (!ipv6)and (ip)"},
        {{interfaceCapture(1, 0, 0, 4, 1), interfaceCapture(1, 0, 0, 5, 2)}, "", "(ifIdx!=4 or ifIdx!=5) and (!ipv6)and (udp)"},
        {{interfaceCapture(1, 0, 0, 0, 0)}, "", "(ifIdx!=0) and (!ipv6)"},
    };
    for (const Case& c : cases) {
        const DivertFilterTexts t = divertFilterTexts(c.captures);
        EXPECT_EQ(t.network, c.network);
        EXPECT_EQ(t.forward, c.forward);
        std::vector<uint8_t> object;
        if (!t.network.empty()) {
            EXPECT_TRUE(compileDivertFilter(t.network.c_str(), 0, object)) << t.network;
        }
        if (!t.forward.empty()) {
            EXPECT_TRUE(compileDivertFilter(t.forward.c_str(), 1, object)) << t.forward;
        }
    }
}

TEST(DivertFilterText, AnInterfaceThatManyCapturesNameIsListedOnce) {
    // 200 networks on one interface, then 200 client routes with capture-all (two
    // captures each, as a VPN server adds them).
    std::vector<InterfaceCapture> networks, clientRoutes;
    for (int n = 0; n < 200; ++n) {
        networks.push_back(interfaceCapture(0, 1, 1, 9));
        clientRoutes.push_back(interfaceCapture(0, 1, 1, 9));
        clientRoutes.push_back(interfaceCapture(1, 1, 1, 9));
    }
    networks.push_back(interfaceCapture(0, 1, 1, 4));
    const DivertFilterTexts one = divertFilterTexts(networks);
    EXPECT_EQ(one.network, "(ifIdx==9 or ifIdx==4) and (!ipv6)");
    const DivertFilterTexts all = divertFilterTexts(clientRoutes);
    EXPECT_EQ(all.network, "(ifIdx==9) and (!ipv6)");
    EXPECT_EQ(all.forward, "(ifIdx!=9) and (!ipv6)");
    std::vector<uint8_t> object;
    EXPECT_TRUE(compileDivertFilter(one.network.c_str(), 0, object));
    EXPECT_TRUE(compileDivertFilter(all.forward.c_str(), 1, object));
}

}  // namespace
