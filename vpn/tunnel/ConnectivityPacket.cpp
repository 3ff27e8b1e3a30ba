#include "vpn/tunnel/ConnectivityPacket.h"

#include <cstring>

#include "capture/netdriver/PacketRewrite.h"
#include "core/codec/Checksum.h"

namespace tunnel {

namespace {

constexpr uint8_t kUdp = 17;
constexpr size_t kUdpHeader = 8;
constexpr uint8_t kMoreFragments = 0x20;

uint16_t big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

void swapBytes(uint8_t* a, uint8_t* b, size_t n) {
    uint8_t t[4];
    std::memcpy(t, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, t, n);
}

// The UDP checksum over the pseudo-header and the datagram (an odd last byte padded).
uint16_t udpChecksum(const uint8_t* ip, const uint8_t* udp, size_t udpLength) {
    uint8_t pseudo[12] = {};
    std::memcpy(pseudo, ip + 12, 8);
    pseudo[9] = kUdp;
    pseudo[10] = uint8_t(udpLength >> 8);
    pseudo[11] = uint8_t(udpLength);
    std::vector<uint8_t> words(udp, udp + udpLength);
    if (words.size() % 2) words.push_back(0);
    const uint32_t start = onesComplementSum(pseudo, sizeof pseudo / 2, 0);
    const uint16_t sum = inetChecksum(words.data(), words.size() / 2, 3, start);
    return sum == 0 ? 0xFFFF : sum;
}

}  // namespace

bool makeProbeAnswer(const uint8_t* packet, size_t length, uint32_t remote, uint16_t sourcePort,
                     std::vector<uint8_t>& answer) {
    answer.clear();
    Ipv4View view;
    if (!readIpv4(packet, length, view) || view.protocol != kUdp || !udpHeaderFits(view)) return false;
    if (packet[6] & kMoreFragments) return false;
    const uint8_t* udp = packet + view.headerLength;
    const size_t udpLength = big16(udp + 4);
    if (udpLength != kUdpHeader + kProbePayloadLength || view.headerLength + udpLength != view.totalLength) return false;
    if (std::memcmp(packet + 16, &remote, 4) != 0 || big16(udp + 2) != kProbeUdpPort || big16(udp) != sourcePort ||
        std::memcmp(udp + kUdpHeader, kProbePayload, kProbePayloadLength) != 0)
        return false;

    answer.assign(packet, packet + view.totalLength);
    uint8_t* ip = answer.data();
    uint8_t* out = ip + view.headerLength;
    swapBytes(ip + 12, ip + 16, 4);
    swapBytes(out, out + 2, 2);
    recomputeIpChecksum(ip, view.headerLength);
    std::memset(out + 6, 0, 2);
    const uint16_t sum = udpChecksum(ip, out, udpLength);
    std::memcpy(out + 6, &sum, sizeof sum);
    return true;
}

}  // namespace tunnel
