/*
 * Finds where an IPv4 or IPv6 packet's headers lie. readDivertPacket resets the view and picks the
 * reader by the version nibble. On success it derives the transport span. It looks for a TCP, UDP
 * or ICMP header only when every IPv6 extension header fitted and the packet holds the datagram's
 * first fragment.
 */
#include "capture/divert/DivertPacket.h"

namespace {

constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kAuthentication = 51;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmpv6 = 58;

bool readIpv4Header(const uint8_t* p, size_t length, DivertPacketView& v) {
    if (length < 20) return false;
    // The header length counts 32-bit words: 5 gives 20 bytes. Bytes past the total length are
    // ignored, since total may be below length.
    const size_t header = size_t(p[0] & 0x0F) * 4;
    const size_t total = loadBig16(p + 2);
    if (header < 20 || header > total || total > length) return false;
    v.ipv4 = true;
    v.ipHeaderLength = header;
    v.totalLength = total;
    v.protocol = p[9];
    const uint16_t fragment = loadBig16(p + 6);
    // A first fragment has offset 0; a packet is a fragment when more-fragments (0x2000) is set or
    // its offset is not 0.
    v.firstFragment = (fragment & 0x1FFF) == 0;
    v.fragment = (fragment & 0x2000) != 0 || !v.firstFragment;
    return true;
}

bool readIpv6Header(const uint8_t* p, size_t length, DivertPacketView& v) {
    if (length < 40) return false;
    // The fixed 40-byte header plus the payload length field.
    const size_t total = 40 + size_t(loadBig16(p + 4));
    if (total > length) return false;
    v.ipv6 = true;
    v.totalLength = total;
    uint8_t next = p[6];
    size_t at = 40;
    for (;;) {
        size_t size = 0;
        if (next == kHopByHop || next == kRouting || next == kDestinationOptions) {
            if (at + 2 > total) break;
            // Length in 8-byte units beyond the first 8: length 0 gives 8 bytes. Every step adds
            // at least 8, so the loop ends.
            size = (size_t(p[at + 1]) + 1) * 8;
        } else if (next == kFragment) {
            if (at + 8 > total) break;
            size = 8;
            const uint16_t offset = loadBig16(p + at + 2);
            // The low three bits of this field are flags, not offset.
            v.firstFragment = v.firstFragment && (offset & 0xFFF8) == 0;
            v.fragment = true;
        } else if (next == kAuthentication) {
            if (at + 2 > total) break;
            // Authentication counts 4-byte units less 2: length 4 gives 24 bytes.
            size = (size_t(p[at + 1]) + 2) * 4;
        } else {
            v.ipHeaderLength = at;
            v.protocol = next;
            return true;
        }
        if (at + size > total) break;
        // The next header number is the current extension's first byte, read before at moves past
        // it.
        next = p[at];
        at += size;
    }
    // An extension header runs past the packet: no transport header can be found.
    v.extensionsWhole = false;
    // Setting ipHeaderLength to total leaves transportLength 0.
    v.ipHeaderLength = total;
    v.protocol = next;
    return true;
}

}  // namespace

bool readDivertPacket(const uint8_t* packet, size_t length, DivertPacketView& view) {
    view = DivertPacketView();
    if (!packet || length == 0) return false;
    const uint8_t version = packet[0] >> 4;
    const bool ok = version == 4 ? readIpv4Header(packet, length, view)
                  : version == 6 ? readIpv6Header(packet, length, view)
                                 : false;
    if (!ok) {
        view = DivertPacketView();
        return false;
    }
    view.transportOffset = view.ipHeaderLength;
    view.transportLength = view.totalLength - view.ipHeaderLength;
    if (!view.extensionsWhole || !view.firstFragment) return true;
    const uint8_t* t = packet + view.transportOffset;
    const size_t n = view.transportLength;
    size_t header = 0;
    // TCP needs 20 bytes before its data offset can be read; an offset past the bytes left leaves
    // tcp false and no payload set.
    if (view.protocol == kTcp && n >= 20) {
        header = size_t(t[12] >> 4) * 4;
        view.tcp = header >= 20 && header <= n;
    } else if (view.protocol == kUdp && n >= 8) {
        header = 8;
        view.udp = true;
    } else if (view.protocol == kIcmp && view.ipv4 && n >= 8) {
        header = 8;
        view.icmp = true;
    } else if (view.protocol == kIcmpv6 && view.ipv6 && n >= 8) {
        header = 8;
        view.icmpv6 = true;
    }
    if (view.tcp || view.udp || view.icmp || view.icmpv6) {
        view.transportHeaderLength = header;
        view.payloadOffset = view.transportOffset + header;
        view.payloadLength = n - header;
    }
    return true;
}
