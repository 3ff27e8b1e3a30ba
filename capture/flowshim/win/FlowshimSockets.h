// What the capture layers share about their sockets: IPv4 socket addresses, a socket's
// ends, and addresses as dotted text for their messages. Addresses and ports in network
// order.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>

#include "core/codec/DottedAddress.h"

namespace flowshimsockets {

struct Dotted {
    explicit Dotted(uint32_t address) { formatDottedAddress(address, text); }
    char text[16];
};

inline sockaddr_in socketAddress(uint32_t address, uint16_t networkPort) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = networkPort;
    return a;
}

// The socket's peer (or local) end; false when it cannot be read or is not IPv4.
inline bool endpoint(SOCKET s, bool peer, uint32_t* address, uint16_t* port) {
    sockaddr_in a{};
    int size = sizeof a;
    const int rc = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &size)
                        : ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    if (rc != 0 || a.sin_family != AF_INET) return false;
    *address = a.sin_addr.s_addr;
    *port = a.sin_port;
    return true;
}

}  // namespace flowshimsockets
