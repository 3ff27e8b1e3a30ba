// The filter compiler: what it accepts and refuses, and what its objects do on packets.
#include "capture/divert/DivertFilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/divert/DivertFilterRun.h"
#include "support/TestPackets.h"

using namespace testsupport;
using namespace divert;

namespace {

std::string repeat(const std::string& unit, int times, const std::string& joint) {
    std::string out;
    for (int i = 0; i < times; ++i) out += (i ? joint : "") + unit;
    return out;
}

std::string nested(const std::string& inner, int depth) {
    return std::string(size_t(depth), '(') + inner + std::string(size_t(depth), ')');
}

struct CompileCase {
    std::string text;
    int layer;
    bool accepted;
};

TEST(DivertFilterCompile, AcceptsTheLanguageAndRefusesWhatIsNotInItOrOverALimit) {
    const std::string word31 = "ifIdx == 0x" + std::string(28, '0') + "1";   // the value is 31 characters
    const std::string word32 = "ifIdx == 0x" + std::string(29, '0') + "1";
    const CompileCase cases[] = {
        {"true", 0, true},
        {"false", 0, true},
        {"tcp", 0, true},
        {"ip and tcp", 0, true},
        {"ip && tcp", 0, true},
        {"tcp or udp", 0, true},
        {"tcp || udp", 0, true},
        {"!ipv6", 0, true},
        {"not ipv6", 0, true},
        {"NOT ipv6 AND Tcp", 0, true},
        {"ifIdx=3", 0, true},
        {"ifIdx==3", 0, true},
        {"(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)", 0, true},
        {"(ifIdx!=1) and (!ipv6)", 1, true},
        {"ifIdx!=1 and (!ipv6)and (ip)", 1, true},
        {"ip.DstAddr == 10.1.2.3", 0, true},
        {"ip.DstAddr >= 0x0A000000 and ip.DstAddr < 0x0B000000", 0, true},
        {"ipv6.SrcAddr == ::1", 0, true},
        {"ipv6.DstAddr != fe80::1:2", 0, true},
        {"ipv6.DstAddr == 2001:db8:0:0:0:0:0:1", 0, true},
        {"tcp.DstPort < 1024 and udp.SrcPort <= 53 or ip.TTL > 5", 0, true},
        {"tcp ? tcp.DstPort == 80 : udp.DstPort == 53", 0, true},
        {"ifIdx == 4294967295", 0, true},
        {"ifIdx == 0xFFFFFFFF", 0, true},
        {"outbound and inbound", 0, true},
        {word31, 0, true},
        {nested("not tcp", 190), 0, true},                                   // 382 tokens
        {"not not not " + repeat("tcp", 127, " and "), 0, true},             // 510 nodes
        // Refused.
        {word32, 0, false},
        {nested("not not tcp", 190), 0, false},                              // 383 tokens
        {repeat("tcp", 128, " and "), 0, false},                             // 511 nodes
        {"ifIdx == 4294967296", 0, false},
        {"ifIdx == 0x100000000", 0, false},
        {"ifIdx == 99999999999999999999", 0, false},
        {"", 0, false},
        {"   ", 0, false},
        {"tcp and", 0, false},
        {"(tcp", 0, false},
        {"tcp)", 0, false},
        {"tcp udp", 0, false},
        {"foo", 0, false},
        {"tcp ==", 0, false},
        {"== 3", 0, false},
        {"tcp & udp", 0, false},
        {"tcp | udp", 0, false},
        {"tcp ? udp", 0, false},
        {"tcp $", 0, false},
        {"ip.DstAddr == 1.2.3", 0, false},
        {"ip.DstAddr == 256.1.1.1", 0, false},
        {"ip.SrcAddr == ::1", 0, false},
        {"ipv6.SrcAddr == 1.2.3.4", 0, false},
        {"ipv6.SrcAddr == 1::2::3", 0, false},
        {"ipv6.SrcAddr == 1:2:3:4:5:6:7:8:9", 0, false},
        {"ifIdx == 12abc", 0, false},
        {"outbound", 1, false},
        {"inbound or tcp", 1, false},
        {"tcp", 2, false},
        {"tcp", -1, false},
    };
    for (const CompileCase& c : cases) {
        std::vector<uint8_t> object = {0xAB};
        std::string why;
        const bool ok = compileDivertFilter(c.text.c_str(), c.layer, object, &why);
        EXPECT_EQ(ok, c.accepted) << c.text.substr(0, 80) << " layer " << c.layer << ": " << why;
        if (ok) {
            EXPECT_TRUE(divertFilterObjectValid(object.data(), object.size())) << c.text.substr(0, 80);
        } else {
            EXPECT_EQ(object, std::vector<uint8_t>{0xAB}) << "a refused filter leaves the object alone";
        }
    }
}

TEST(DivertFilterCompile, EveryFieldOfTheLanguageStandsAloneAndInAComparison) {
    const char* fields[] = {"true", "false", "outbound", "inbound", "ifIdx", "subIfIdx", "ip", "ipv6", "icmp", "icmpv6",
                            "tcp", "udp", "ip.HdrLength", "ip.TOS", "ip.Length", "ip.Id", "ip.DF", "ip.MF",
                            "ip.FragOff", "ip.TTL", "ip.Protocol", "ip.Checksum", "ip.SrcAddr", "ip.DstAddr",
                            "ipv6.TrafficClass", "ipv6.FlowLabel", "ipv6.Length", "ipv6.NextHdr", "ipv6.HopLimit",
                            "ipv6.SrcAddr", "ipv6.DstAddr", "icmp.Type", "icmp.Code", "icmp.Checksum", "icmp.Body",
                            "icmpv6.Type", "icmpv6.Code", "icmpv6.Checksum", "icmpv6.Body", "tcp.SrcPort",
                            "tcp.DstPort", "tcp.SeqNum", "tcp.AckNum", "tcp.HdrLength", "tcp.Urg", "tcp.Ack",
                            "tcp.Psh", "tcp.Rst", "tcp.Syn", "tcp.Fin", "tcp.Window", "tcp.Checksum", "tcp.UrgPtr",
                            "tcp.PayloadLength", "udp.SrcPort", "udp.DstPort", "udp.Length", "udp.Checksum",
                            "udp.PayloadLength"};
    EXPECT_EQ(sizeof fields / sizeof *fields, size_t(DivertField::Count));
    for (const char* f : fields) {
        std::vector<uint8_t> object;
        EXPECT_TRUE(compileDivertFilter(f, 0, object)) << f;
        EXPECT_TRUE(compileDivertFilter((std::string(f) + " >= 1").c_str(), 0, object)) << f;
    }
}

TEST(DivertFilterCompile, ObjectIsTwentyTwoBytesAnInstructionAndJumpsForward) {
    std::vector<uint8_t> object;
    ASSERT_TRUE(compileDivertFilter("ip and tcp.DstPort == 0x50", 0, object));
    ASSERT_EQ(object.size(), 2 * kInstructionBytes);
    const uint8_t first[kInstructionBytes] = {uint8_t(DivertField::Ip), uint8_t(DivertTest::NotEqual), 1, 0, 0xFF, 0xFF};
    const uint8_t second[kInstructionBytes] = {uint8_t(DivertField::TcpDstPort), uint8_t(DivertTest::Equal), 0xFE, 0xFF,
                                               0xFF, 0xFF, 0x50};
    EXPECT_EQ(0, std::memcmp(object.data(), first, kInstructionBytes));
    EXPECT_EQ(0, std::memcmp(object.data() + kInstructionBytes, second, kInstructionBytes));
}

TEST(DivertFilterRun, RefusesObjectsThatAreCutJumpBackOrNameUnknownFields) {
    std::vector<uint8_t> object;
    ASSERT_TRUE(compileDivertFilter("ip and tcp", 0, object));
    EXPECT_TRUE(divertFilterObjectValid(object.data(), object.size()));
    EXPECT_FALSE(divertFilterObjectValid(object.data(), object.size() - 1));
    EXPECT_FALSE(divertFilterObjectValid(object.data(), 0));
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> o = object;
        o[at] = value;
        return divertFilterObjectValid(o.data(), o.size());
    };
    EXPECT_FALSE(changed(2, 0));                               // jumps to itself
    EXPECT_FALSE(changed(2, 5));                               // past the end
    EXPECT_FALSE(changed(0, uint8_t(DivertField::Count)));
    EXPECT_FALSE(changed(1, uint8_t(DivertTest::Count)));
    EXPECT_FALSE(changed(kInstructionBytes + 2, 0));           // the second jumps back
}

struct RunCase {
    const char* filter;
    int layer;
    Bytes packet;
    uint32_t interfaceIndex;
    uint8_t direction;
    bool matches;
};

uint8_t kV6Source[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
uint8_t kV6Destination[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

TEST(DivertFilterRun, CompiledFiltersPassThePacketsTheyDescribe) {
    const Bytes tcp = ipv4Packet(6, "192.168.1.10", "10.1.2.3", tcpSegment(40000, 80, kSyn, "hello"));
    const Bytes udp = ipv4Packet(17, "192.168.1.10", "10.1.2.3", udpDatagram(5353, 53, "query"));
    const Bytes ping = ipv4Packet(1, "192.168.1.10", "10.1.2.3", icmpMessage(8, 77));
    const Bytes v6tcp = ipv6Packet(6, {}, tcpSegment(1, 443, kSyn), kV6Source, kV6Destination);
    const char* network = "(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)";
    const char* forward = "ifIdx!=1 and (!ipv6)and (ip)";
    const RunCase cases[] = {
        {network, 0, tcp, 3, kOutbound, true},
        {network, 0, udp, 7, kInbound, true},
        {network, 0, tcp, 5, kOutbound, false},
        {network, 0, ping, 3, kOutbound, false},
        {network, 0, v6tcp, 3, kOutbound, false},
        {"ifIdx!=1 and (!ipv6)", 0, ping, 4, kOutbound, true},
        {"ifIdx!=1 and (!ipv6)", 0, ping, 1, kOutbound, false},
        {forward, 1, udp, 9, kOutbound, true},
        {forward, 1, v6tcp, 9, kOutbound, false},
        {"outbound", 0, tcp, 3, kOutbound, true},
        {"outbound", 0, tcp, 3, kInbound, false},
        {"inbound", 0, tcp, 3, kInbound, true},
        {"ip.DstAddr == 10.1.2.3 and ip.SrcAddr == 192.168.1.10", 0, tcp, 3, kOutbound, true},
        {"ip.DstAddr >= 10.0.0.0 and ip.DstAddr <= 10.255.255.255", 0, tcp, 3, kOutbound, true},
        {"ip.DstAddr > 10.1.2.3", 0, tcp, 3, kOutbound, false},
        {"tcp.DstPort == 80 and tcp.Syn and !tcp.Ack", 0, tcp, 3, kOutbound, true},
        {"tcp.PayloadLength == 5", 0, tcp, 3, kOutbound, true},
        {"udp.PayloadLength == 5 and udp.Length == 13", 0, udp, 3, kOutbound, true},
        {"tcp.DstPort == 80", 0, udp, 3, kOutbound, false},        // no TCP header: the test fails
        {"tcp.DstPort != 80", 0, udp, 3, kOutbound, false},
        {"not tcp.DstPort == 80", 0, udp, 3, kOutbound, true},
        {"icmp.Type == 8 and icmp.Body == 0x004D0001", 0, ping, 3, kOutbound, true},
        {"ip.TTL == 64 and ip.Protocol == 6 and ip.HdrLength == 5", 0, tcp, 3, kOutbound, true},
        {"ipv6.DstAddr == 2001:db8::2 and ipv6.SrcAddr == fe80::1", 0, v6tcp, 3, kOutbound, true},
        {"ipv6.DstAddr > 2001:db8::1", 0, v6tcp, 3, kOutbound, true},
        {"ipv6.DstAddr < 2001:db8::1", 0, v6tcp, 3, kOutbound, false},
        {"ipv6 and tcp.DstPort == 443", 0, v6tcp, 3, kOutbound, true},
        {"tcp ? tcp.DstPort == 80 : udp.DstPort == 53", 0, tcp, 3, kOutbound, true},
        {"tcp ? tcp.DstPort == 81 : udp.DstPort == 53", 0, tcp, 3, kOutbound, false},
        {"tcp ? tcp.DstPort == 81 : udp.DstPort == 53", 0, udp, 3, kOutbound, true},
        {"true", 0, Bytes{1, 2, 3}, 3, kOutbound, true},
        {"ip", 0, Bytes{0x45, 0, 0}, 3, kOutbound, false},          // a cut header is no IP
        {"false or ifIdx == 3", 0, Bytes{}, 3, kOutbound, true},
    };
    for (const RunCase& c : cases) {
        std::vector<uint8_t> object;
        ASSERT_TRUE(compileDivertFilter(c.filter, c.layer, object)) << c.filter;
        DivertAddress address;
        address.interfaceIndex = c.interfaceIndex;
        address.direction = c.direction;
        EXPECT_EQ(divertFilterMatches(object.data(), object.size(), c.packet.data(), c.packet.size(), address), c.matches)
            << c.filter << " on a packet of " << c.packet.size() << " bytes, interface " << c.interfaceIndex;
    }
}

}  // namespace
