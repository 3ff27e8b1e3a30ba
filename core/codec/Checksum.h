#pragma once
// Internet checksum (RFC 1071) over 16-bit words taken in memory order, and the
// incremental update of IP and transport checksums after an address/port rewrite.
// Word pointers may be unaligned.
#include <cstddef>
#include <cstdint>

// Adds `count` 16-bit words to `initial`; no carry folding, no complement.
uint32_t onesComplementSum(const void* words, size_t count, uint32_t initial);

// Sum of all words but the one at skipIndex (the checksum field itself; an index outside
// the range skips nothing) plus `initial`, carries folded into 16 bits, complemented.
uint16_t inetChecksum(const void* words, size_t count, size_t skipIndex, uint32_t initial);

// Folds the carries of a ones'-complement sum into 16 bits.
uint16_t foldSum(uint64_t sum);

// Stores a new IPv4 address (network order, 4 bytes at addressField) and port (network
// order, 2 bytes at portField) into a packet and updates the IP header checksum and the
// transport checksum (each a 2-byte field) incrementally (RFC 1624, HC' = HC + m + ~m').
// transportChecksum or portField may be null: that part is then left alone.
void rewriteAddressPort(uint32_t newAddress, uint16_t newPort, void* ipChecksum, void* transportChecksum,
                        void* addressField, void* portField);
