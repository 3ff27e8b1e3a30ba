// Loopback sockets for the Windows tests (Winsock must already be started).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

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

// Whether a program listens on 127.0.0.1 at this port (a connection is accepted). Without
// a socket to ask with the answer is "taken": a wait for the port then fails, as it should.
inline bool loopbackPortTaken(uint16_t port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return true;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::closesocket(s);
    return taken;
}

// Waits up to `ms` for nothing to listen at the port: the service of a test run before
// this one (in another Wine prefix) may still be ending, and a client of ours would log
// in to it instead of ours.
inline bool waitUntilLoopbackPortIsFree(uint16_t port, DWORD ms) {
    const DWORD start = ::GetTickCount();
    while (loopbackPortTaken(port)) {
        if (::GetTickCount() - start >= ms) return false;
        ::Sleep(250);
    }
    return true;
}

}  // namespace testsupport
