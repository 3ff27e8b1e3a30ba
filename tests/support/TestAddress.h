// IPv4 addresses for tests of both builds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace testsupport {

// The address a.b.c.d in network byte order (a in the lowest-addressed byte).
inline uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// Dotted text to a network-order address.
inline uint32_t dotted(const char* text) {
    unsigned v[4] = {};
    std::sscanf(text, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    return ipv4(v[0], v[1], v[2], v[3]);
}

// A network-order address as a host-order number (how range bounds are compared).
inline uint32_t toHostOrder(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

}  // namespace testsupport
