#include <gtest/gtest.h>

#include <cstdio>
#include "vpn/records/VpnRecords.h"
#include "vpn/tunnel/RemoteNetwork.h"

using tunnel::remoteNetworkAcceptable;

namespace {

uint32_t ip(const char* text) {
    uint8_t b[4];
    unsigned v[4];
    sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v[i]);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void fillInterfaces(NetworkInterfaceList& l, std::initializer_list<std::pair<const char*, const char*>> ips) {
    NetworkInterface* i = l.list.add();
    i->label = "eth";
    for (auto& p : ips) {
        NetworkAndMask* n = i->ips.add();
        n->address = ip(p.first);
        n->mask = ip(p.second);
    }
}

}  // namespace

TEST(RemoteNetwork, Cases) {
    NetworkInterfaceList local;
    fillInterfaces(local, {{"10.1.2.3", "255.255.0.0"}, {"192.168.0.5", "255.255.255.0"}});
    struct Case {
        const char* address;
        const char* mask;
        bool accepted;
    } cases[] = {
        {"10.0.0.0", "255.0.0.0", false},        // overlaps 10.1/16 on the shorter mask
        {"10.2.0.0", "255.255.0.0", true},
        {"172.16.0.0", "254.0.0.0", false},      // first octet of the mask not 255
        {"127.0.0.0", "255.0.0.0", false},
        {"224.0.0.0", "255.0.0.0", false},
        {"239.255.255.255", "255.255.255.255", false},
        {"240.0.0.0", "255.0.0.0", true},
        {"192.168.0.77", "255.255.255.255", false},
        {"192.168.1.0", "255.255.255.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(remoteNetworkAcceptable(ip(c.address), ip(c.mask), local), c.accepted) << c.address << "/" << c.mask;
}

// A disconnected adapter lists 0.0.0.0 with mask 0.0.0.0: it must not overlap everything.
TEST(RemoteNetwork, DisconnectedAdapterEntryOverlapsNothing) {
    NetworkInterfaceList local;
    fillInterfaces(local, {{"0.0.0.0", "0.0.0.0"}});
    EXPECT_TRUE(remoteNetworkAcceptable(ip("10.8.0.0"), ip("255.255.0.0"), local));
}

TEST(RemoteNetwork, MaskPrefixLengths) {
    const struct {
        const char* mask;
        int length;
    } cases[] = {
        {"0.0.0.0", 0},       {"128.0.0.0", 1},   {"255.0.0.0", 8},        {"255.255.255.254", 31},
        {"255.255.255.255", 32}, {"255.0.255.0", -1}, {"0.0.0.255", -1}, {"255.255.254.1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(tunnel::maskPrefixLength(ip(c.mask)), c.length) << c.mask;
}

// A lent address: /8 or longer, not 0.0.0.0 or multicast, its network overlapping no
// local network on the shorter mask; loopback entries of the list do not count, a
// disconnected adapter's 0.0.0.0 neither.
TEST(RemoteNetwork, LentAddresses) {
    NetworkInterfaceList local;
    fillInterfaces(local, {{"192.168.1.5", "255.255.255.0"}, {"10.1.2.3", "255.255.255.0"}, {"127.0.0.1", "255.0.0.0"},
                           {"0.0.0.0", "0.0.0.0"}});
    const struct {
        const char* address;
        const char* mask;
        bool accepted;
    } cases[] = {
        {"10.99.0.20", "255.255.255.255", true}, {"11.99.0.20", "255.0.0.0", true},
        {"10.0.0.5", "255.0.0.0", false},        // all of 10/8, the local 10.1.2.0/24 with it
        {"10.99.0.20", "255.0.0.0", false},      {"10.1.0.9", "255.255.0.0", false},
        {"10.1.3.9", "255.255.255.0", true},
        {"127.77.0.5", "255.255.255.0", true},   {"192.168.2.1", "255.255.0.0", false},
        {"192.168.2.1", "255.255.255.0", true},
        {"192.168.1.1", "255.255.255.0", false}, {"192.168.1.9", "255.255.255.255", false},
        {"8.8.8.8", "128.0.0.0", false},         {"10.99.0.20", "0.0.0.0", false},
        {"10.99.0.20", "255.0.255.0", false},    {"0.0.0.0", "255.255.255.0", false},
        {"224.0.0.1", "255.255.255.255", false}, {"239.1.1.1", "255.255.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tunnel::lentAddressAcceptable(ip(c.address), ip(c.mask), local), c.accepted)
            << c.address << "/" << c.mask;
}
