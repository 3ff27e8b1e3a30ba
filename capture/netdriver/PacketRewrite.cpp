#include "capture/netdriver/PacketRewrite.h"

#include <cstring>

#include "core/codec/Checksum.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr size_t kIpChecksum = 10;
constexpr size_t kIpSource = 12;
constexpr size_t kIpDestination = 16;
constexpr size_t kUdpChecksum = 6;
constexpr size_t kTcpChecksum = 16;

uint16_t loadWord(const uint8_t* p) {
    uint16_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Stores an address (and a port) into a UDP or TCP packet and follows both checksums.
void rewriteTransport(uint8_t* ip, uint8_t* transport, size_t addressOffset, size_t portOffset, uint32_t address,
                      uint16_t port, bool udp) {
    uint8_t before[6], after[6];
    std::memcpy(before, ip + addressOffset, 4);
    std::memcpy(before + 4, transport + portOffset, 2);
    std::memcpy(after, &address, 4);
    std::memcpy(after + 4, &port, 2);
    adjustChecksum(ip + kIpChecksum, before, after, 4, false);
    adjustChecksum(transport + (udp ? kUdpChecksum : kTcpChecksum), before, after, 6, udp);
    std::memcpy(ip + addressOffset, after, 4);
    std::memcpy(transport + portOffset, after + 4, 2);
}

}  // namespace

bool readIpv4(const uint8_t* packet, size_t length, Ipv4View& view) {
    if (!packet || length < 20 || (packet[0] >> 4) != 4) return false;
    const size_t header = size_t(packet[0] & 0x0F) * 4;
    const size_t total = size_t(packet[2]) << 8 | packet[3];
    if (header < 20 || header > total || total > length) return false;
    view.headerLength = header;
    view.totalLength = total;
    view.protocol = packet[9];
    view.firstFragment = ((size_t(packet[6] & 0x1F) << 8) | packet[7]) == 0;
    view.moreFragments = (packet[6] & 0x20) != 0;
    view.identification = loadWord(packet + 4);
    return true;
}

bool udpHeaderFits(const Ipv4View& view) {
    return view.protocol == kUdp && view.firstFragment && view.headerLength + 8 <= view.totalLength;
}

bool capturedPacketFits(const uint8_t* packet, size_t length) {
    Ipv4View view;
    if (!readIpv4(packet, length, view)) return false;
    return view.protocol != kUdp || !view.firstFragment || udpHeaderFits(view);
}

void adjustChecksum(uint8_t* checksum, const uint8_t* before, const uint8_t* after, size_t length, bool udp) {
    const uint16_t current = loadWord(checksum);
    if (udp && current == 0) return;
    // HC' = ~(~HC + ~m + m')
    uint64_t sum = uint16_t(~current);
    for (size_t i = 0; i + 1 < length; i += 2) sum += uint16_t(~loadWord(before + i)) + uint32_t(loadWord(after + i));
    uint16_t result = static_cast<uint16_t>(~foldSum(sum));
    if (udp && result == 0) result = 0xFFFF;
    std::memcpy(checksum, &result, sizeof result);
}

void recomputeIpChecksum(uint8_t* ip, size_t headerLength) {
    const uint16_t sum = inetChecksum(ip, headerLength / 2, kIpChecksum / 2, 0);
    std::memcpy(ip + kIpChecksum, &sum, sizeof sum);
}

void rewriteUdpSource(uint8_t* ip, uint8_t* udp, uint32_t address, uint16_t port) {
    rewriteTransport(ip, udp, kIpSource, 0, address, port, true);
}

void rewriteUdpDestination(uint8_t* ip, uint8_t* udp, uint32_t address, uint16_t port) {
    rewriteTransport(ip, udp, kIpDestination, 2, address, port, true);
}

void rewriteTcpSource(uint8_t* ip, uint8_t* tcp, uint32_t address, uint16_t port) {
    rewriteTransport(ip, tcp, kIpSource, 0, address, port, false);
}

void rewriteTcpDestination(uint8_t* ip, uint8_t* tcp, uint32_t address, uint16_t port) {
    rewriteTransport(ip, tcp, kIpDestination, 2, address, port, false);
}

namespace {

SourceRewrite replaceAddress(uint8_t* packet, size_t length, size_t addressOffset, uint32_t from, uint32_t to) {
    Ipv4View view;
    if (!capturedPacketFits(packet, length) || !readIpv4(packet, length, view)) return SourceRewrite::kMalformed;
    if (std::memcmp(packet + addressOffset, &from, 4) != 0) return SourceRewrite::kKept;
    if (udpHeaderFits(view)) {
        uint8_t* udp = packet + view.headerLength;
        uint16_t port;
        std::memcpy(&port, udp + (addressOffset == kIpSource ? 0 : 2), 2);
        rewriteTransport(packet, udp, addressOffset, addressOffset == kIpSource ? 0 : 2, to, port, true);
        return SourceRewrite::kReplaced;
    }
    // The TCP checksum covers the addresses too: follow it when the header is here.
    if (view.protocol == kTcp && view.firstFragment && view.headerLength + kTcpChecksum + 2 <= view.totalLength)
        adjustChecksum(packet + view.headerLength + kTcpChecksum, packet + addressOffset,
                       reinterpret_cast<const uint8_t*>(&to), 4, false);
    std::memcpy(packet + addressOffset, &to, 4);
    recomputeIpChecksum(packet, view.headerLength);
    return SourceRewrite::kReplaced;
}

}  // namespace

SourceRewrite replaceSourceAddress(uint8_t* packet, size_t length, uint32_t from, uint32_t to) {
    return replaceAddress(packet, length, kIpSource, from, to);
}

SourceRewrite replaceDestinationAddress(uint8_t* packet, size_t length, uint32_t from, uint32_t to) {
    return replaceAddress(packet, length, kIpDestination, from, to);
}
