// Checks and address rewrites of captured IPv4 packets. A packet is read only within the
// bytes given: the checked entry points (readIpv4, replaceSourceAddress) refuse what does
// not fit; the rewrite routines take headers that a check has already found whole.
// Addresses in network byte order, ports as they stand in the packet (network order).
// Checksums are updated incrementally (RFC 1624, eqn. 3), so that they equal a full
// recomputation; a UDP checksum of 0 (none) stays 0, and one that comes out as 0 is
// stored as 0xFFFF, as a sender computes it.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the parts of an IPv4 packet lie.
struct Ipv4View {
    size_t headerLength = 0;   // bytes
    size_t totalLength = 0;    // the header's total length (never more than the bytes given)
    uint8_t protocol = 0;
    bool firstFragment = true; // fragment offset 0: the transport header is in this packet
    bool moreFragments = false; // the "more fragments" flag: later fragments follow
    uint16_t identification = 0; // the IP identification (network order)
};

// The packet's view when it is IPv4 with a header of at least 20 bytes, and its header and
// total length fit in `length` bytes. False otherwise.
bool readIpv4(const uint8_t* packet, size_t length, Ipv4View& view);

// The 8-byte UDP header lies within the packet (UDP, first fragment).
bool udpHeaderFits(const Ipv4View& view);

// A whole IPv4 packet (readIpv4) whose UDP header, when it should carry one, is whole too.
bool capturedPacketFits(const uint8_t* packet, size_t length);

// Adds to a 16-bit checksum field the change of `length` bytes (even) from `before` to
// `after`. `udp`: a field of 0 stays 0 and a result of 0 becomes 0xFFFF.
void adjustChecksum(uint8_t* checksum, const uint8_t* before, const uint8_t* after, size_t length, bool udp);

// Recomputes the IP header checksum over `headerLength` bytes.
void recomputeIpChecksum(uint8_t* ip, size_t headerLength);

// Stores the address into the IPv4 source (destination) and the port into the UDP source
// (destination) port, updating the IP header checksum and the UDP checksum.
void rewriteUdpSource(uint8_t* ip, uint8_t* udp, uint32_t address, uint16_t port);
void rewriteUdpDestination(uint8_t* ip, uint8_t* udp, uint32_t address, uint16_t port);
// The same for TCP (its checksum always follows).
void rewriteTcpSource(uint8_t* ip, uint8_t* tcp, uint32_t address, uint16_t port);
void rewriteTcpDestination(uint8_t* ip, uint8_t* tcp, uint32_t address, uint16_t port);

enum class SourceRewrite {
    kKept,       // the source was another address: nothing changed
    kReplaced,   // the source is now `to`
    kMalformed,  // not a whole IPv4 packet (or its UDP header is cut): nothing changed
};

// Replaces the source address `from` with `to`: UDP through rewriteUdpSource (port kept);
// TCP by storing it, recomputing the IP header checksum and updating the TCP checksum when
// the TCP header is there; any other protocol by storing it and recomputing the IP header
// checksum.
SourceRewrite replaceSourceAddress(uint8_t* packet, size_t length, uint32_t from, uint32_t to);
// The same for the destination address (UDP keeps its destination port).
SourceRewrite replaceDestinationAddress(uint8_t* packet, size_t length, uint32_t from, uint32_t to);
