// The old capture device's 28-byte records.
#include "capture/flowshim/FlowshimRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace flowshimdevice;

namespace {

// The fixed record is copied into a vector so that EXPECT_EQ can compare and print it whole.
std::vector<uint8_t> bytesOf(const uint8_t (&record)[kRecordBytes]) { return std::vector<uint8_t>(record, record + kRecordBytes); }

// Fields are filled with memcpy from byte arrays, so each address and port keeps its network byte
// order in the record.
TEST(FlowshimRecords, ConfigurationRecordLayout) {
    FlowshimConfigRecord r;
    r.command = kCommandCapture;
    const uint8_t network[4] = {10, 77, 0, 0}, mask[4] = {255, 255, 0, 0}, local[4] = {10, 99, 0, 10};
    std::memcpy(&r.network, network, 4);
    std::memcpy(&r.mask, mask, 4);
    std::memcpy(&r.localAddress, local, 4);
    const uint8_t tcp[2] = {0x1F, 0x90}, udp[2] = {0xC3, 0x50};
    std::memcpy(&r.tcpPort, tcp, 2);
    std::memcpy(&r.udpPort, udp, 2);
    // The two flag constants add up to 7, which the encoded record carries at byte 20.
    r.flags = kRedirectTcp + kPacketsToPacketPort;
    uint8_t out[kRecordBytes];
    encodeFlowshimConfig(r, out);
    // Bytes 4 to 15 are the network, the mask and the local address. Bytes 16 to 19 are the TCP
    // and UDP ports, and byte 20 holds the flags. The record is zero through byte 27.
    const std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 0x0F, 10, 77, 0, 0, 255, 255, 0, 0, 10, 99, 0, 10,
                                           0x1F, 0x90, 0xC3, 0x50, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(out), expected);
    FlowshimConfigRecord back;
    ASSERT_TRUE(decodeFlowshimConfig(out, sizeof out, back));
    EXPECT_EQ(back.network, r.network);
    EXPECT_EQ(back.flags, 7u);
    // A buffer of 27 bytes is refused.
    EXPECT_FALSE(decodeFlowshimConfig(out, sizeof out - 1, back));
}

// The three addresses fill bytes 0 to 11 and the three ports bytes 12 to 17. The protocol is byte
// 18, and the remaining nine bytes are zero.
TEST(FlowshimRecords, NatRecordLayoutAndOnePortFlags) {
    FlowshimNatRecord r;
    const uint8_t a1[4] = {1, 2, 3, 4}, a2[4] = {5, 6, 7, 8}, a3[4] = {9, 10, 11, 12};
    std::memcpy(&r.address1, a1, 4);
    std::memcpy(&r.address2, a2, 4);
    std::memcpy(&r.address3, a3, 4);
    const uint8_t p1[2] = {0, 80}, p2[2] = {0x9C, 0x40}, p3[2] = {0xC0, 0x01};
    std::memcpy(&r.port1, p1, 2);
    std::memcpy(&r.port2, p2, 2);
    std::memcpy(&r.port3, p3, 2);
    r.protocol = 6;
    uint8_t out[kRecordBytes];
    encodeFlowshimNat(r, out);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 80, 0x9C, 0x40, 0xC0, 0x01, 6,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytesOf(out), expected);
    FlowshimNatRecord back;
    ASSERT_TRUE(decodeFlowshimNat(out, sizeof out, back));
    EXPECT_EQ(back.port3, r.port3);
    EXPECT_EQ(back.protocol, 6);
    // Port 8080 in network order is the bytes 1F 90: the value 0x901F on this machine.
    uint16_t port8080;
    const uint8_t p[2] = {0x1F, 0x90};
    std::memcpy(&port8080, p, 2);
    // The port value is placed in the upper 16 bits, with 9 in the lower bits.
    EXPECT_EQ(flowshimOnePortFlags(port8080), (uint32_t(port8080) << 16) | 9u);
}

}  // namespace
