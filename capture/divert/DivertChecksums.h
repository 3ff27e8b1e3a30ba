// The divert library's checksum helper: fills in the IPv4 header checksum and the one
// transport checksum of a packet (ICMP; ICMPv6, TCP and UDP with their pseudo-header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace divert {

// Flags of calculateChecksums: each leaves one checksum alone.
constexpr uint64_t kNoIpChecksum = 1;
constexpr uint64_t kNoIcmpChecksum = 2;
constexpr uint64_t kNoIcmpv6Checksum = 4;
constexpr uint64_t kNoTcpChecksum = 8;
constexpr uint64_t kNoUdpChecksum = 16;
// Computes only the checksums that are 0 (left for the stack to fill).
constexpr uint64_t kNoReplace = 2048;

}  // namespace divert

// Sets the checksums of the packet that the flags do not exclude and returns how many it
// set. A packet that is not a whole IP packet is left alone (0). A transport checksum is
// set only when the whole datagram is in the packet (no fragment) and its header is whole;
// it covers the transport bytes up to the IP header's length. A UDP checksum that computes
// to 0 is stored as 0xFFFF.
unsigned calculateChecksums(uint8_t* packet, size_t length, uint64_t flags);
