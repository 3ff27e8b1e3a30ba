#include "vpn/nethelper/InterfaceText.h"

#include <gtest/gtest.h>

TEST(InterfaceText, TypeTextsAndUnknownTypesWithTheirNumber) {
    const struct {
        long type;
        const char* text;
    } cases[] = {{1, "Other"},      {6, "Ethernet"}, {9, "Token Ring"}, {15, "FDDI"},
                 {23, "PPP"},       {24, "Loopback"}, {28, "Slip"},     {71, "Wireless"},
                 {144, "Firewire"}, {53, "Unknown (53)"}, {0, "Unknown (0)"}, {-1, "Unknown (-1)"}};
    for (const auto& c : cases) EXPECT_EQ(interfaceTypeText(c.type), c.text) << c.type;
}

TEST(InterfaceText, AdapterGuidFromTheFirstBrace) {
    EXPECT_EQ(adapterGuid("\\DEVICE\\TCPIP_{00000004-0000-0000-0000-4E6574446576}"),
              "{00000004-0000-0000-0000-4E6574446576}");
    EXPECT_EQ(adapterGuid("a{b}{c}"), "{b}{c}");
    EXPECT_EQ(adapterGuid("\\DEVICE\\TCPIP_eth0"), "");
    EXPECT_EQ(adapterGuid(""), "");
}

TEST(InterfaceText, MtuIsTheFirstPositiveSourceElse1500) {
    EXPECT_EQ(chooseInterfaceMtu(1400, 1300, 1200), 1400);
    EXPECT_EQ(chooseInterfaceMtu(0, 1300, 1200), 1300);
    EXPECT_EQ(chooseInterfaceMtu(-5, 0, 1200), 1200);
    EXPECT_EQ(chooseInterfaceMtu(0, -1, 0), 1500);
    EXPECT_EQ(chooseInterfaceMtu(0x100000000ll, 0, 0), 1500);
}
