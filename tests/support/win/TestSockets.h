// Loopback sockets for the Windows tests (Winsock must already be started).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace testsupport {

// A TCP socket listening on 127.0.0.1 at a port the system chose; `address` receives
// the address to connect to.
inline SOCKET listenOnLoopback(sockaddr_in& address, int backlog) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(s, backlog);
    int len = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len);
    return s;
}

}  // namespace testsupport
