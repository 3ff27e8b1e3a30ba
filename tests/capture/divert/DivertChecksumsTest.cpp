// The checksum helper's flags and its care with packets that are not whole. (The values
// themselves are checked against a Python recompute: recompute/.)
#include "capture/divert/DivertChecksums.h"

#include <gtest/gtest.h>

#include "capture/divert/DivertPacket.h"
#include "support/TestPackets.h"

using namespace testsupport;
using namespace divert;

namespace {

Bytes tcpPacket() { return ipv4Packet(6, "10.0.0.1", "10.0.0.2", tcpSegment(1000, 80, kAckFlag, "payload")); }

TEST(DivertChecksums, NoReplaceFillsOnlyTheChecksumsThatAreZero) {
    Bytes p = tcpPacket();
    p[10] = p[11] = 0;            // IP checksum left for the stack
    p[20 + 16] ^= 0x55;           // a TCP checksum that is wrong but set
    const Bytes wrongTcp(p.begin() + 36, p.begin() + 38);
    EXPECT_EQ(calculateChecksums(p.data(), p.size(), kNoReplace), 1u);
    EXPECT_EQ(Bytes(p.begin() + 36, p.begin() + 38), wrongTcp);
    EXPECT_EQ(internetChecksum(Bytes(p.begin(), p.begin() + 20)), 0);
    p[36] = p[37] = 0;
    EXPECT_EQ(calculateChecksums(p.data(), p.size(), kNoReplace), 1u);
    EXPECT_TRUE(ipv4ChecksumsValid(p));
}

TEST(DivertChecksums, AllFiveExclusionsDoNothing) {
    Bytes p = tcpPacket();
    p[10] = p[11] = p[36] = p[37] = 0;
    const Bytes before = p;
    EXPECT_EQ(calculateChecksums(p.data(), p.size(), kNoIpChecksum | kNoIcmpChecksum | kNoIcmpv6Checksum |
                                                          kNoTcpChecksum | kNoUdpChecksum),
              0u);
    EXPECT_EQ(p, before);
}

TEST(DivertChecksums, LeavesPacketsThatAreNotWholeAlone) {
    const Bytes whole = tcpPacket();
    struct Case {
        const char* what;
        Bytes packet;
        size_t given;
    } cases[] = {
        {"total length past the bytes", whole, whole.size() - 1},
        {"header shorter than 20 bytes", [&] { Bytes p = whole; p[0] = 0x44; return p; }(), whole.size()},
        {"header past the total length", [&] { Bytes p = whole; p[0] = 0x4F; putBig16(p, 2, 40); return p; }(), whole.size()},
        {"neither IPv4 nor IPv6", [&] { Bytes p = whole; p[0] = 0x55; return p; }(), whole.size()},
        {"IPv6 payload past the bytes", ipv6Packet(17, {}, udpDatagram(1, 2, "x"), Bytes(16, 1).data(), Bytes(16, 2).data()), 47},
        {"nothing", Bytes(1, 0x45), 0},
    };
    for (Case& c : cases) {
        const Bytes before = c.packet;
        EXPECT_EQ(calculateChecksums(c.packet.data(), c.given, 0), 0u) << c.what;
        EXPECT_EQ(c.packet, before) << c.what;
    }
}

TEST(DivertChecksums, FragmentsGetOnlyTheirIpChecksum) {
    Bytes p = tcpPacket();
    p[6] = 0x20;   // more fragments
    p[10] = p[11] = 0;
    const Bytes tcpBefore(p.begin() + 20, p.end());
    EXPECT_EQ(calculateChecksums(p.data(), p.size(), 0), 1u);
    EXPECT_EQ(Bytes(p.begin() + 20, p.end()), tcpBefore);
}

TEST(DivertPacket, ReportsTransportHeadersOnlyWhenTheyFit) {
    DivertPacketView v;
    Bytes p = tcpPacket();
    ASSERT_TRUE(readDivertPacket(p.data(), p.size(), v));
    EXPECT_TRUE(v.tcp);
    EXPECT_EQ(v.payloadLength, 7u);
    p[32] = 0xF0;   // TCP data offset of 60 bytes, past the segment
    ASSERT_TRUE(readDivertPacket(p.data(), p.size(), v));
    EXPECT_FALSE(v.tcp);

    const uint8_t a[16] = {1}, b[16] = {2};
    // A hop-by-hop header that claims 16 bytes where 8 remain.
    Bytes cut = ipv6Packet(0, Bytes{17, 1, 0, 0, 0, 0, 0, 0}, {}, a, b);
    ASSERT_TRUE(readDivertPacket(cut.data(), cut.size(), v));
    EXPECT_FALSE(v.udp);
    EXPECT_FALSE(v.extensionsWhole);
    const Bytes withOptions = ipv6Packet(60, Bytes{17, 0, 0, 0, 0, 0, 0, 0}, udpDatagram(7, 9, "abc"), a, b);
    ASSERT_TRUE(readDivertPacket(withOptions.data(), withOptions.size(), v));
    EXPECT_TRUE(v.udp);
    EXPECT_EQ(v.transportOffset, 48u);
    EXPECT_EQ(v.payloadLength, 3u);
}

}  // namespace
