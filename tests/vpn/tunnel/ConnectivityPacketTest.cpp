// The connectivity test answers its own datagram only, and its answer is a packet the
// host's stack takes: both checksums right, the ends swapped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestPackets.h"
#include "vpn/tunnel/ConnectivityPacket.h"

using namespace testsupport;
using tunnel::makeProbeAnswer;

namespace {

const uint32_t kRemote = dotted("10.99.0.1");
constexpr uint16_t kSourcePort = 51000;

Bytes probeDatagram(const std::string& payload = "TEST", uint16_t destinationPort = 53, bool checksums = true) {
    return ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(kSourcePort, destinationPort, payload), checksums);
}

bool answers(const Bytes& p, uint32_t remote = kRemote, uint16_t sourcePort = kSourcePort) {
    std::vector<uint8_t> answer{1};
    const bool ok = makeProbeAnswer(p.data(), p.size(), remote, sourcePort, answer);
    EXPECT_EQ(ok, !answer.empty());
    return ok;
}

void setIpChecksum(Bytes& p) {
    p[10] = p[11] = 0;
    const size_t header = size_t(p[0] & 0x0F) * 4;
    putBig16(p, 10, internetChecksum(Bytes(p.begin(), p.begin() + long(header))));
}

}  // namespace

TEST(ConnectivityPacket, TheAnswerSwapsTheEndsAndCarriesRightChecksums) {
    for (bool checksums : {true, false}) {   // the host may have left the UDP checksum at 0
        const Bytes datagram = probeDatagram("TEST", 53, checksums);
        std::vector<uint8_t> answer;
        ASSERT_TRUE(makeProbeAnswer(datagram.data(), datagram.size(), kRemote, kSourcePort, answer));
        const Bytes a(answer.begin(), answer.end());
        ASSERT_EQ(a.size(), 32u);
        EXPECT_EQ(sourceOf(a), "10.99.0.1");
        EXPECT_EQ(destinationOf(a), "10.99.0.10");
        EXPECT_EQ(sourcePortOf(a), 53u);
        EXPECT_EQ(destinationPortOf(a), kSourcePort);
        EXPECT_EQ(std::string(a.begin() + 28, a.end()), "TEST");
        EXPECT_NE(big16(a, 26), 0u) << "the answer's UDP checksum is computed";
        EXPECT_TRUE(ipv4ChecksumsValid(a));
    }
}

TEST(ConnectivityPacket, HeaderOptionsStayAndCount) {
    Bytes p = probeDatagram();
    p.insert(p.begin() + 20, {1, 1, 1, 0});   // four bytes of options (no-ops, end)
    p[0] = 0x46;
    putBig16(p, 2, uint32_t(p.size()));
    setIpChecksum(p);
    std::vector<uint8_t> answer;
    ASSERT_TRUE(makeProbeAnswer(p.data(), p.size(), kRemote, kSourcePort, answer));
    const Bytes a(answer.begin(), answer.end());
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(destinationPortOf(a), kSourcePort);
    EXPECT_TRUE(ipv4ChecksumsValid(a));
}

TEST(ConnectivityPacket, AnythingButTheTestsOwnDatagramIsLeftUnanswered) {
    struct Case {
        const char* what;
        void (*change)(Bytes&);
    } cases[] = {
        {"IPv6 version", [](Bytes& p) { p[0] = 0x65; }},
        {"header shorter than 20", [](Bytes& p) { p[0] = 0x44; }},
        {"header longer than the packet", [](Bytes& p) { p[0] = 0x4F; }},
        {"total length past the bytes", [](Bytes& p) { putBig16(p, 2, 40); }},
        {"total length below the header", [](Bytes& p) { putBig16(p, 2, 16); }},
        {"total length short of the datagram", [](Bytes& p) { putBig16(p, 2, 30); }},
        {"TCP", [](Bytes& p) { p[9] = 6; }},
        {"a later fragment", [](Bytes& p) { p[7] = 1; }},
        {"a first fragment", [](Bytes& p) { p[6] = 0x20; }},
        {"UDP length below its header", [](Bytes& p) { putBig16(p, 24, 7); }},
        {"UDP length past the packet", [](Bytes& p) { putBig16(p, 24, 13); }},
        {"UDP length short of the packet", [](Bytes& p) { putBig16(p, 24, 11); }},
        {"other payload", [](Bytes& p) { p[31] = 'X'; }},
        {"other destination", [](Bytes& p) { p[19] = 2; }},
        {"other destination port", [](Bytes& p) { putBig16(p, 22, 54); }},
        {"other source port", [](Bytes& p) { putBig16(p, 20, kSourcePort + 1); }},
    };
    for (const Case& c : cases) {
        Bytes p = probeDatagram();
        c.change(p);
        EXPECT_FALSE(answers(p)) << c.what;
    }
    EXPECT_FALSE(answers(probeDatagram("TESTS"))) << "five bytes";
    EXPECT_FALSE(answers(probeDatagram("TES"))) << "three bytes";
    const Bytes good = probeDatagram();
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(answers(Bytes(good.begin(), good.begin() + long(n)))) << n;
    std::vector<uint8_t> none;
    EXPECT_FALSE(makeProbeAnswer(nullptr, 32, kRemote, kSourcePort, none));
    EXPECT_TRUE(answers(good));
}
