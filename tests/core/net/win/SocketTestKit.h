// Loopback pairs and peers for the socket tests: the peer is a raw Winsock socket driven
// by the test itself or by a helper thread (silence, trickles, half-closes).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "core/net/SocketTiming.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SocketLayer.h"
#include "support/win/TestSockets.h"

namespace nettest {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// Owner of a raw peer socket.
struct RawSocket {
    SOCKET s = INVALID_SOCKET;
    RawSocket() = default;
    explicit RawSocket(SOCKET v) : s(v) {}
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    RawSocket(RawSocket&& o) noexcept : s(o.s) { o.s = INVALID_SOCKET; }
    RawSocket& operator=(RawSocket&& o) noexcept {
        if (this != &o) {
            reset();
            s = o.s;
            o.s = INVALID_SOCKET;
        }
        return *this;
    }
    ~RawSocket() { reset(); }
    void reset() {
        if (s != INVALID_SOCKET) ::closesocket(s);
        s = INVALID_SOCKET;
    }
    int sendAll(const std::string& data) const {
        size_t done = 0;
        while (done < data.size()) {
            int r = ::send(s, data.data() + done, int(data.size() - done), 0);
            if (r <= 0) return -1;
            done += size_t(r);
        }
        return int(done);
    }
    void halfClose() const { ::shutdown(s, SD_SEND); }
    // Reads until the other side closes; returns what arrived (bounded by a receive
    // time-out so that a test never hangs).
    std::string readToEnd(int timeoutMs = 10000) const {
        DWORD t = DWORD(timeoutMs);
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
        std::string out;
        char buf[512];
        for (;;) {
            int r = ::recv(s, buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, size_t(r));
        }
        return out;
    }
};

// A raw listening socket on 127.0.0.1 with a port chosen by the system.
struct RawListener {
    RawSocket sock;
    uint16_t port = 0;
    RawListener() {
        sockaddr_in sa;
        sock.s = testsupport::listenOnLoopback(sa, 8);
        port = ntohs(sa.sin_port);
    }
    RawSocket acceptOne() const { return RawSocket(::accept(sock.s, nullptr, nullptr)); }
};

// A connected pair: `ours` is the object under test (client side), `peer` the raw far end.
template <typename Sock = CV_IPv4Socket>
struct Pair {
    std::unique_ptr<Sock> ours;
    RawSocket peer;
};

template <typename Sock = CV_IPv4Socket, typename... Args>
Pair<Sock> connectedPair(Args&&... args) {
    RawListener listener;
    Pair<Sock> p;
    p.ours.reset(new Sock(std::forward<Args>(args)...));
    EXPECT_TRUE(p.ours->connect(loopback(), listener.port));
    p.peer = listener.acceptOne();
    return p;
}

// The keep-alive timer of one connection in a Linux connection table (the text of
// /proc/net/tcp): seconds until the next keep-alive probe, or -1 when the connection is
// not there or no keep-alive timer runs for it. The table is the whole host's: another
// program's connection may share the local port (Linux reuses it towards another peer)
// and a closed one may linger in TIME_WAIT, so the row must match both ends and be
// established.
inline double keepAliveSecondsInTable(const char* table, uint16_t localPort, uint16_t remotePort) {
    char wantLocal[32], wantRemote[32];
    std::snprintf(wantLocal, sizeof wantLocal, "0100007F:%04X", localPort);
    std::snprintf(wantRemote, sizeof wantRemote, "0100007F:%04X", remotePort);
    for (const char* line = table; line && *line;) {
        const char* end = std::strchr(line, '\n');
        char local[64], remote[64];
        unsigned st, timer;
        unsigned long when;
        // sl local rem st tx:rx tr:when ...
        if (std::sscanf(line, " %*[^:]: %63s %63s %x %*x:%*x %x:%lx", local, remote, &st, &timer, &when) == 5 &&
            std::strcmp(local, wantLocal) == 0 && std::strcmp(remote, wantRemote) == 0 && st == 1)
            return timer == 2 ? double(when) / 100.0 : -1;   // USER_HZ ticks
        line = end ? end + 1 : nullptr;
    }
    return -1;
}

// The same for a loopback connection as the Linux host sees it now (Wine sockets are
// host sockets); -2 when the host table cannot be read.
inline double hostKeepAliveSeconds(uint16_t localPort, uint16_t remotePort) {
    FILE* f = std::fopen("Z:\\proc\\net\\tcp", "r");
    if (!f) return -2;
    std::string table;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) table.append(chunk, n);
    std::fclose(f);
    return keepAliveSecondsInTable(table.c_str(), localPort, remotePort);
}

// Shortens the time-out minute for one test and restores it afterwards.
struct MinuteScope {
    explicit MinuteScope(uint32_t ms) { setSocketMinuteMs(ms); }
    ~MinuteScope() { setSocketMinuteMs(0); }
};

}  // namespace nettest
