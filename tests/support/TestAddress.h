// IPv4 addresses for tests of both builds.
#pragma once

#include <cstdint>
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

}  // namespace testsupport
