// The fuzz targets' own ones'-complement sum, written apart from the product's checksum
// code so that the targets check it against something independent.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Big-endian words, an odd last byte padded, carries folded: 0xFFFF over a right checksum.
inline uint32_t addWords(const uint8_t* p, size_t n, uint32_t sum) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(p[i]) << 8 | p[i + 1];
    if (n % 2) sum += uint32_t(p[n - 1]) << 8;
    return sum;
}

inline uint16_t folded(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(sum);
}

}  // namespace fuzz
