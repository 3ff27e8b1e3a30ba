#include "capture/netdriver/PacketRewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codec/Checksum.h"

namespace {

using Packet = std::vector<uint8_t>;

uint16_t word(const Packet& p, size_t at) {
    uint16_t w;
    std::memcpy(&w, &p[at], 2);
    return w;
}

void putWord(Packet& p, size_t at, uint16_t w) { std::memcpy(&p[at], &w, 2); }

uint32_t address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

uint16_t fullIpChecksum(const Packet& p) { return inetChecksum(p.data(), (p[0] & 0x0F) * 2, 5, 0); }

// The transport checksum over the pseudo-header, as a sender computes it (UDP: 0 becomes
// 0xFFFF).
uint16_t fullTransportChecksum(const Packet& p, size_t checksumOffset, bool udp) {
    const size_t ihl = (p[0] & 0x0F) * 4;
    const size_t total = size_t(p[2]) << 8 | p[3];
    Packet t(p.begin() + long(ihl), p.begin() + long(total));
    if (t.size() % 2) t.push_back(0);
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0;
    pseudo[9] = p[9];
    pseudo[10] = uint8_t((total - ihl) >> 8);
    pseudo[11] = uint8_t(total - ihl);
    const uint32_t initial = onesComplementSum(pseudo, 6, 0);
    uint16_t sum = inetChecksum(t.data(), t.size() / 2, checksumOffset / 2, initial);
    if (udp && sum == 0) sum = 0xFFFF;
    return sum;
}

// An IPv4 packet with valid checksums: header of `ihl` words, transport bytes random.
Packet makePacket(std::mt19937& rng, uint8_t protocol, size_t transportBytes, size_t ihl = 5) {
    Packet p(ihl * 4 + transportBytes);
    for (auto& b : p) b = uint8_t(rng());
    p[0] = uint8_t(0x40 | ihl);
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    p[6] = p[6] & 0x40;   // DF may be set, no fragment offset
    p[7] = 0;
    p[9] = protocol;
    putWord(p, 10, fullIpChecksum(p));
    if (protocol == 17 && transportBytes >= 8) {
        const size_t u = ihl * 4;
        p[u + 4] = uint8_t(transportBytes >> 8);
        p[u + 5] = uint8_t(transportBytes);
        putWord(p, u + 6, fullTransportChecksum(p, 6, true));
    }
    if (protocol == 6 && transportBytes >= 20) putWord(p, ihl * 4 + 16, fullTransportChecksum(p, 16, false));
    return p;
}

}  // namespace

TEST(PacketRewrite, ReadIpv4RefusesWhatDoesNotFit) {
    std::mt19937 rng(1);
    const Packet good = makePacket(rng, 17, 12);
    Ipv4View v;
    ASSERT_TRUE(readIpv4(good.data(), good.size(), v));
    EXPECT_EQ(v.headerLength, 20u);
    EXPECT_EQ(v.totalLength, 32u);
    EXPECT_EQ(v.protocol, 17);
    EXPECT_TRUE(v.firstFragment);
    EXPECT_TRUE(udpHeaderFits(v));

    struct Case {
        const char* name;
        size_t byte;
        uint8_t value;
        size_t length;
    } cases[] = {
        {"shorter than a header", 0, 0x45, 19},
        {"version 6", 0, 0x65, 32},
        {"header under 20 bytes", 0, 0x44, 32},
        {"header past the total length", 0, 0x49, 32},   // 36 > 32
        {"total length past the bytes", 3, 33, 32},
        {"total length under the header", 3, 19, 32},
        {"bytes cut before the total length", 0, 0x45, 31},
    };
    for (const Case& c : cases) {
        Packet p = good;
        p[c.byte] = c.value;
        EXPECT_FALSE(readIpv4(p.data(), c.length, v)) << c.name;
    }
    EXPECT_FALSE(readIpv4(nullptr, 40, v));
    // Trailing bytes past the total length are allowed.
    Packet longer = good;
    longer.resize(40, 0);
    EXPECT_TRUE(readIpv4(longer.data(), longer.size(), v));
    EXPECT_EQ(v.totalLength, 32u);
}

TEST(PacketRewrite, UdpRewritesMatchAFullRecompute) {
    std::mt19937 rng(2);
    int compared = 0;
    for (int round = 0; round < 2000; ++round) {
        Packet p = makePacket(rng, 17, 8 + rng() % 60, 5 + rng() % 3);
        const size_t u = (p[0] & 0x0F) * 4;
        uint32_t a = rng();
        uint16_t port = uint16_t(rng());
        if (round == 0) a = 0, port = 0;
        if (round == 1) a = 0xFFFFFFFFu, port = 0xFFFF;
        const bool source = round % 2 == 0;
        if (source) {
            rewriteUdpSource(p.data(), p.data() + u, a, port);
        } else {
            rewriteUdpDestination(p.data(), p.data() + u, a, port);
        }
        EXPECT_EQ(std::memcmp(&p[source ? 12 : 16], &a, 4), 0);
        EXPECT_EQ(std::memcmp(&p[u + (source ? 0 : 2)], &port, 2), 0);
        ASSERT_EQ(word(p, 10), fullIpChecksum(p)) << round;
        ASSERT_EQ(word(p, u + 6), fullTransportChecksum(p, 6, true)) << round;
        ++compared;
    }
    EXPECT_EQ(compared, 2000);
}

TEST(PacketRewrite, AUdpChecksumOfZeroStaysZero) {
    std::mt19937 rng(3);
    Packet p = makePacket(rng, 17, 20);
    putWord(p, 26, 0);
    rewriteUdpSource(p.data(), p.data() + 20, address(10, 1, 2, 3), 999);
    EXPECT_EQ(word(p, 26), 0);
    EXPECT_EQ(word(p, 10), fullIpChecksum(p));
}

TEST(PacketRewrite, SourceReplacementByProtocol) {
    std::mt19937 rng(4);
    const uint32_t loopback = address(10, 234, 234, 1), local = address(192, 168, 1, 10);
    for (uint8_t protocol : {uint8_t(17), uint8_t(6), uint8_t(1)}) {
        for (int round = 0; round < 200; ++round) {
            Packet p = makePacket(rng, protocol, 20 + rng() % 40);
            std::memcpy(&p[12], &loopback, 4);
            putWord(p, 10, fullIpChecksum(p));
            if (protocol == 17) putWord(p, 26, fullTransportChecksum(p, 6, true));
            if (protocol == 6) putWord(p, 36, fullTransportChecksum(p, 16, false));
            const uint16_t udpPort = word(p, 20);
            const Packet before = p;
            ASSERT_EQ(replaceSourceAddress(p.data(), p.size(), loopback, local), SourceRewrite::kReplaced);
            EXPECT_EQ(std::memcmp(&p[12], &local, 4), 0);
            EXPECT_EQ(word(p, 10), fullIpChecksum(p));
            if (protocol == 17) {
                EXPECT_EQ(word(p, 20), udpPort);
                EXPECT_EQ(word(p, 26), fullTransportChecksum(p, 6, true));
            }
            if (protocol == 6) {
                EXPECT_EQ(word(p, 36), fullTransportChecksum(p, 16, false));
            }
            if (protocol == 1) {
                EXPECT_EQ(std::memcmp(&p[20], &before[20], p.size() - 20), 0);
            }
        }
    }
}

TEST(PacketRewrite, SourceReplacementLeavesOtherSourcesAndRefusesCutPackets) {
    std::mt19937 rng(5);
    const uint32_t loopback = address(10, 234, 234, 1), local = address(192, 168, 1, 10);
    Packet other = makePacket(rng, 17, 12);
    const Packet untouched = other;
    EXPECT_EQ(replaceSourceAddress(other.data(), other.size(), loopback, local), SourceRewrite::kKept);
    EXPECT_EQ(other, untouched);

    // A UDP packet whose total length leaves no room for its 8-byte header.
    Packet cut = makePacket(rng, 17, 12);
    std::memcpy(&cut[12], &loopback, 4);
    cut[3] = 24;
    const Packet cutBefore = cut;
    EXPECT_EQ(replaceSourceAddress(cut.data(), cut.size(), loopback, local), SourceRewrite::kMalformed);
    EXPECT_EQ(cut, cutBefore);
    // A header length past the bytes received.
    Packet shortBytes = makePacket(rng, 1, 4);
    std::memcpy(&shortBytes[12], &loopback, 4);
    EXPECT_EQ(replaceSourceAddress(shortBytes.data(), 23, loopback, local), SourceRewrite::kMalformed);

    // A later fragment of a UDP datagram carries no UDP header: only the address changes.
    Packet fragment = makePacket(rng, 17, 4);
    std::memcpy(&fragment[12], &loopback, 4);
    fragment[7] = 0x10;
    const Packet fragmentBefore = fragment;
    ASSERT_EQ(replaceSourceAddress(fragment.data(), fragment.size(), loopback, local), SourceRewrite::kReplaced);
    EXPECT_EQ(std::memcmp(&fragment[20], &fragmentBefore[20], 4), 0);
    EXPECT_EQ(word(fragment, 10), fullIpChecksum(fragment));
}
