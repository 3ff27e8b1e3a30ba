// Where the headers of an IPv4 or IPv6 packet lie, read only within the bytes given and
// the packet's own length fields. IPv6 extension headers (hop-by-hop, routing,
// destination options, fragment, authentication) are stepped over to the transport
// header. A header that does not fit is reported absent, never read past.
#pragma once

#include <cstddef>
#include <cstdint>

struct DivertPacketView {
    bool ipv4 = false;
    bool ipv6 = false;
    size_t ipHeaderLength = 0;     // bytes, extension headers included
    size_t totalLength = 0;        // by the IP header, never more than the bytes given
    uint8_t protocol = 0;          // the transport protocol (after the extension headers)
    bool fragment = false;         // only part of a datagram (more fragments, or an offset)
    bool firstFragment = true;     // the transport header belongs to this packet
    bool extensionsWhole = true;   // IPv6: every extension header fits
    size_t transportOffset = 0;
    size_t transportLength = 0;    // totalLength - transportOffset
    // Transport headers, present when whole in this packet.
    bool icmp = false;             // IPv4 ICMP, 8 bytes
    bool icmpv6 = false;           // 8 bytes
    bool tcp = false;              // its header length (data offset) fits
    bool udp = false;              // 8 bytes
    size_t transportHeaderLength = 0;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

// False when the bytes do not begin with a whole IPv4 (20 bytes or more, header length
// and total length within the bytes) or IPv6 (40 bytes and its payload) header.
bool readDivertPacket(const uint8_t* packet, size_t length, DivertPacketView& view);

// Big-endian loads.
inline uint16_t loadBig16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t loadBig32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
