// IP packets for tests of both builds: IPv4 and IPv6 packets carrying TCP, UDP or ICMP,
// with their checksums computed here (RFC 1071, byte by byte), apart from the code under
// test. Addresses are dotted text; ports and identifiers are numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestAddress.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

inline void putBig16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
inline void putBig32(Bytes& b, size_t at, uint32_t v) {
    putBig16(b, at, v >> 16);
    putBig16(b, at + 2, v & 0xFFFF);
}
inline uint32_t big16(const Bytes& b, size_t at) { return uint32_t(b[at]) << 8 | b[at + 1]; }

// The Internet checksum of the bytes (an odd last byte padded with zero), as a number
// whose high byte goes first on the wire.
inline uint16_t internetChecksum(const Bytes& bytes, uint32_t sum = 0) {
    for (size_t i = 0; i < bytes.size(); i += 2)
        sum += uint32_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// TCP header (20 bytes) with the flags byte and the payload; checksum 0.
inline Bytes tcpSegment(uint16_t sourcePort, uint16_t destinationPort, uint8_t flags, const std::string& payload = "") {
    Bytes t(20 + payload.size(), 0);
    putBig16(t, 0, sourcePort);
    putBig16(t, 2, destinationPort);
    putBig32(t, 4, 1000);
    putBig32(t, 8, flags & 0x10 ? 2000 : 0);
    t[12] = 5 << 4;
    t[13] = flags;
    putBig16(t, 14, 8192);
    std::memcpy(t.data() + 20, payload.data(), payload.size());
    return t;
}

constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kAckFlag = 0x10;

inline Bytes udpDatagram(uint16_t sourcePort, uint16_t destinationPort, const std::string& payload = "") {
    Bytes u(8 + payload.size(), 0);
    putBig16(u, 0, sourcePort);
    putBig16(u, 2, destinationPort);
    putBig16(u, 4, uint32_t(u.size()));
    std::memcpy(u.data() + 8, payload.data(), payload.size());
    return u;
}

// ICMP message: type, code, identifier and sequence (echo), then the payload; checksum 0.
inline Bytes icmpMessage(uint8_t type, uint16_t identifier, uint16_t sequence = 1, const std::string& payload = "ping",
                         uint8_t code = 0) {
    Bytes m(8 + payload.size(), 0);
    m[0] = type;
    m[1] = code;
    putBig16(m, 4, identifier);
    putBig16(m, 6, sequence);
    std::memcpy(m.data() + 8, payload.data(), payload.size());
    return m;
}

// The checksum offset of a transport header by protocol; 0 when it has none here.
inline size_t checksumOffset(uint8_t protocol) {
    return protocol == 6 ? 16 : protocol == 17 ? 6 : (protocol == 1 || protocol == 58) ? 2 : 0;
}

// The transport bytes of an IPv4 packet behind their pseudo-header (none for ICMP).
inline Bytes withPseudoHeader(const Bytes& ip, Bytes transport) {
    const uint8_t protocol = ip[9];
    if (protocol == 1) return transport;
    Bytes pseudo(ip.begin() + 12, ip.begin() + 20);
    pseudo.push_back(0);
    pseudo.push_back(protocol);
    pseudo.push_back(uint8_t(transport.size() >> 8));
    pseudo.push_back(uint8_t(transport.size()));
    transport.insert(transport.begin(), pseudo.begin(), pseudo.end());
    return transport;
}

// An IPv4 packet around the transport bytes, with every checksum right when `checksums`.
inline Bytes ipv4Packet(uint8_t protocol, const char* source, const char* destination, const Bytes& transport,
                        bool checksums = true, uint8_t ttl = 64) {
    Bytes p(20, 0);
    p[0] = 0x45;
    putBig16(p, 2, uint32_t(20 + transport.size()));
    putBig16(p, 4, 0x1234);
    p[8] = ttl;
    p[9] = protocol;
    const uint32_t s = dotted(source), d = dotted(destination);
    std::memcpy(&p[12], &s, 4);
    std::memcpy(&p[16], &d, 4);
    p.insert(p.end(), transport.begin(), transport.end());
    if (!checksums) return p;
    putBig16(p, 10, internetChecksum(Bytes(p.begin(), p.begin() + 20)));
    const size_t at = checksumOffset(protocol);
    if (at == 0 || transport.size() < at + 2) return p;
    Bytes t = withPseudoHeader(p, Bytes(p.begin() + 20, p.end()));
    uint16_t c = internetChecksum(t);
    if (protocol == 17 && c == 0) c = 0xFFFF;
    putBig16(p, 20 + at, c);
    return p;
}

// Whether the IPv4 packet's header checksum and transport checksum are right.
inline bool ipv4ChecksumsValid(const Bytes& p) {
    if (p.size() < 20) return false;
    const size_t header = size_t(p[0] & 0x0F) * 4;
    if (internetChecksum(Bytes(p.begin(), p.begin() + long(header))) != 0) return false;
    const uint8_t protocol = p[9];
    const size_t at = checksumOffset(protocol);
    Bytes t(p.begin() + long(header), p.begin() + long(big16(p, 2)));
    if (at == 0 || t.size() < at + 2) return true;
    if (protocol == 17 && big16(t, at) == 0) return true;
    return internetChecksum(withPseudoHeader(p, t)) == 0;
}

// The packet's fields, read back.
inline std::string sourceOf(const Bytes& p) {
    return std::to_string(p[12]) + "." + std::to_string(p[13]) + "." + std::to_string(p[14]) + "." + std::to_string(p[15]);
}
inline std::string destinationOf(const Bytes& p) {
    return std::to_string(p[16]) + "." + std::to_string(p[17]) + "." + std::to_string(p[18]) + "." + std::to_string(p[19]);
}
inline uint32_t sourcePortOf(const Bytes& p) { return big16(p, size_t(p[0] & 0x0F) * 4); }
inline uint32_t destinationPortOf(const Bytes& p) { return big16(p, size_t(p[0] & 0x0F) * 4 + 2); }
inline uint32_t icmpIdentifierOf(const Bytes& p) { return big16(p, size_t(p[0] & 0x0F) * 4 + 4); }

// The IPv4 packet (20-byte header) cut into fragments of its transport bytes, each but the
// last `piece` bytes (a multiple of 8), with the IP identification given and each header's
// checksum right; the transport checksum stays what the whole datagram had.
inline std::vector<Bytes> ipv4Fragments(const Bytes& packet, size_t piece, uint16_t identification) {
    std::vector<Bytes> out;
    const size_t total = big16(packet, 2);
    for (size_t at = 20; at < total; at += piece) {
        const size_t n = std::min(piece, total - at);
        Bytes f(packet.begin(), packet.begin() + 20);
        f.insert(f.end(), packet.begin() + long(at), packet.begin() + long(at + n));
        putBig16(f, 2, uint32_t(20 + n));
        putBig16(f, 4, identification);
        putBig16(f, 6, uint32_t((at - 20) / 8) | (at + n < total ? 0x2000u : 0u));
        putBig16(f, 10, 0);
        putBig16(f, 10, internetChecksum(Bytes(f.begin(), f.begin() + 20)));
        out.push_back(f);
    }
    return out;
}

// The datagram the fragments (in order, 20-byte headers) make again, with the first's
// header: whole-datagram checks (ipv4ChecksumsValid) read it.
inline Bytes reassembled(const std::vector<Bytes>& fragments) {
    Bytes p(fragments.at(0).begin(), fragments.at(0).begin() + 20);
    for (const Bytes& f : fragments) p.insert(p.end(), f.begin() + 20, f.end());
    putBig16(p, 2, uint32_t(p.size()));
    putBig16(p, 6, 0);
    putBig16(p, 10, 0);
    putBig16(p, 10, internetChecksum(Bytes(p.begin(), p.begin() + 20)));
    return p;
}

// An IPv6 packet: 40-byte header, the extension headers given (each already whole, their
// next-header bytes as given), then the transport bytes; `next` is the first next header.
inline Bytes ipv6Packet(uint8_t next, const Bytes& extensions, const Bytes& transport,
                        const uint8_t source[16], const uint8_t destination[16]) {
    Bytes p(40, 0);
    p[0] = 0x60;
    putBig16(p, 4, uint32_t(extensions.size() + transport.size()));
    p[6] = next;
    p[7] = 64;
    std::memcpy(&p[8], source, 16);
    std::memcpy(&p[24], destination, 16);
    p.insert(p.end(), extensions.begin(), extensions.end());
    p.insert(p.end(), transport.begin(), transport.end());
    return p;
}

}  // namespace testsupport
