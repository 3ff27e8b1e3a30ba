// The filter texts of the divert driver's two handles.
#include "capture/netdriver/DivertFilterText.h"

#include <gtest/gtest.h>

#include "capture/divert/DivertFilter.h"

namespace {

InterfaceCapture capture(uint32_t forward, uint32_t in, uint32_t out, uint32_t index, uint32_t protocols = 0) {
    InterfaceCapture c;
    c.captForward = forward;
    c.captIn = in;
    c.capOut = out;
    c.interfaceId = index;
    c.protocols = protocols;
    return c;
}

TEST(DivertFilterText, NetworkAndForwardTextsFromTheCaptures) {
    struct Case {
        std::vector<InterfaceCapture> captures;
        const char* network;
        const char* forward;
    } cases[] = {
        {{}, "", ""},
        {{capture(0, 1, 1, 3), capture(0, 1, 0, 7, 3)}, "(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)", ""},
        {{capture(0, 0, 1, 0)}, "ifIdx!=1 and (!ipv6)", ""},
        {{capture(1, 0, 1, 4, 4)}, "(ifIdx==4) and (!ipv6)and (ip)", "(ifIdx!=4) and (!ipv6)and (ip)"},
        {{capture(1, 0, 0, 4, 1), capture(1, 0, 0, 5, 2)}, "", "(ifIdx!=4 or ifIdx!=5) and (!ipv6)and (udp)"},
        {{capture(1, 0, 0, 0, 0)}, "", "(ifIdx!=0) and (!ipv6)"},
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

}  // namespace
