// Native TLS peers of the client tests: the Python peer (tests/peers/tls_peer.py), which
// connects to a port of ours and then plays the TLS server, and `openssl s_server`.
#pragma once

#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SocketTestKit.h"
#include "core/tls/win/CorvaneSslContext.h"
#include "support/win/NativeCommand.h"

namespace tlstest {

inline std::string certPath(const char* name) { return std::string(CV_TLS_CERTS) + "/" + name; }
inline std::string certWinPath(const char* name) {
    return testsupport::windowsPathOf(certPath(name));
}

// Receive time-out of the sockets under test, so that no test waits forever.
constexpr uint32_t kTestTimeoutFlags = AbSocket::kTimeoutOn | 1;   // one (shortened) minute
struct ShortMinute : nettest::MinuteScope {
    ShortMinute() : nettest::MinuteScope(20000) {}
};

// Starts the Python peer with a scenario and gives the connection it made to us, or null.
inline std::unique_ptr<CV_IPv4Socket> pythonPeer(const std::string& scenario,
                                                 const std::string& arg = "",
                                                 const char* cert = "leaf") {
    nettest::RawListener listener;
    std::string cmd = "exec timeout 60 /usr/bin/python3 " + std::string(CV_SOURCE_DIR) +
                      "/tests/peers/tls_peer.py " + std::to_string(listener.port) + " " +
                      certPath((std::string(cert) + ".pem").c_str()) + " " +
                      certPath((std::string(cert) + ".key").c_str()) + " " + scenario + " " + arg +
                      " >>" + std::string(CV_BINARY_DIR) + "/tls_peer.log 2>&1 </dev/null";
    if (!testsupport::startNativeCommand(cmd, CV_BINARY_DIR)) return nullptr;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener.sock.s, &set);
    timeval tv = {30, 0};
    if (::select(0, &set, nullptr, nullptr, &tv) != 1) return nullptr;
    SOCKET s = ::accept(listener.sock.s, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    return std::make_unique<CV_IPv4Socket>(SOCK_STREAM, s, kTestTimeoutFlags);
}

// A new client context (one reference, released by the holder).
inline SslContextRef clientContext() {
    return SslContextRef::adopt(CorvaneSslContextSchannel::create(false));
}

}  // namespace tlstest
