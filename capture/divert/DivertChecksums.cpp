/*
 * Parses the packet into a view and sets the IPv4 header checksum. It then picks at most one
 * transport checksum by protocol and recomputes it from the pseudo-header sum and the transport
 * bytes. kNoReplace limits both steps to fields that are still zero.
 */
#include "capture/divert/DivertChecksums.h"

#include <cstring>

#include "capture/divert/DivertPacket.h"
#include "core/codec/Checksum.h"

using namespace divert;

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmpv6 = 58;

// The ones'-complement sum of the pseudo-header of a transport protocol.
uint32_t pseudoHeaderSum(const uint8_t* ip, const DivertPacketView& v, uint8_t protocol) {
    // IPv4: the 8 address bytes, a zero, the protocol and the 16-bit length, 12 bytes in all.
    // IPv6: the 32 address bytes, the length as 32 bits, three zeros and the protocol, 40 bytes in
    // all.
    uint8_t pseudo[40] = {};
    size_t size = 0;
    if (v.ipv4) {
        std::memcpy(pseudo, ip + 12, 8);
        pseudo[9] = protocol;
        pseudo[10] = uint8_t(v.transportLength >> 8);
        pseudo[11] = uint8_t(v.transportLength);
        size = 12;
    } else {
        std::memcpy(pseudo, ip + 8, 32);
        pseudo[34] = uint8_t(v.transportLength >> 8);
        pseudo[35] = uint8_t(v.transportLength);
        pseudo[39] = protocol;
        size = 40;
    }
    return onesComplementSum(pseudo, size / 2, 0);
}

// The checksum of the transport bytes (their checksum field already 0). An odd last byte
// is padded with a zero byte.
uint16_t transportChecksum(const uint8_t* transport, size_t length, uint32_t initial) {
    uint32_t sum = onesComplementSum(transport, length / 2, initial);
    // For example, a length of 5 sums two words, then the word formed by byte 4 and a zero.
    if (length % 2) {
        const uint8_t last[2] = {transport[length - 1], 0};
        sum = onesComplementSum(last, 1, sum);
    }
    return uint16_t(~foldSum(sum));
}

// Without kNoReplace every checksum is wanted; with it, only one whose two bytes are both zero.
bool wanted(const uint8_t* field, uint64_t flags) { return !(flags & kNoReplace) || (field[0] == 0 && field[1] == 0); }

}  // namespace

unsigned calculateChecksums(uint8_t* packet, size_t length, uint64_t flags) {
    DivertPacketView v;
    if (!readDivertPacket(packet, length, v)) return 0;
    unsigned set = 0;
    if (v.ipv4 && !(flags & kNoIpChecksum) && wanted(packet + 10, flags)) {
        const uint16_t sum = inetChecksum(packet, v.ipHeaderLength / 2, 5, 0);
        std::memcpy(packet + 10, &sum, 2);
        ++set;
    }
    // A fragment lacks the whole transport datagram, so only the IP checksum can be set.
    if (v.fragment) return set;
    uint8_t* t = packet + v.transportOffset;
    size_t field = 0;
    uint32_t initial = 0;
    bool udp = false;
    if (v.icmp && !(flags & kNoIcmpChecksum)) {
        field = 2;
    } else if (v.icmpv6 && !(flags & kNoIcmpv6Checksum)) {
        field = 2;
        initial = pseudoHeaderSum(packet, v, kIcmpv6);
    } else if (v.tcp && !(flags & kNoTcpChecksum)) {
        field = 16;
        initial = pseudoHeaderSum(packet, v, kTcp);
    } else if (v.udp && !(flags & kNoUdpChecksum)) {
        field = 6;
        initial = pseudoHeaderSum(packet, v, kUdp);
        udp = true;
    } else {
        return set;
    }
    if (!wanted(t + field, flags)) return set;
    // The field lies inside the bytes it covers, so it must be zero while summing.
    std::memset(t + field, 0, 2);
    uint16_t sum = transportChecksum(t, v.transportLength, initial);
    // In UDP a zero checksum means none was computed, so a computed 0 is stored as 0xFFFF, its
    // ones'-complement equal.
    if (udp && sum == 0) sum = 0xFFFF;
    std::memcpy(t + field, &sum, 2);
    return set + 1;
}
