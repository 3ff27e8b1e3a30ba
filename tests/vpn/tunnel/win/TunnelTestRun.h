// One client tunnel to a peer, run on a thread of the test, with the fakes it talks to.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/net/win/AbSocket.h"
#include "core/net/win/SocketLayer.h"
#include "support/win/VpnFakes.h"
#include "vpn/tunnel/win/VpnControl.h"
#include "vpn/tunnel/win/VpnTunel.h"

namespace testsupport {

class SocketLayerUser {
public:
    SocketLayerUser() { started_ = socketStartup(0) == 0; }
    ~SocketLayerUser() {
        if (started_) socketCleanup();
    }

private:
    bool started_ = false;
};

inline std::unique_ptr<AbSocket> connectLoopback(int port) {
    auto s = std::make_unique<AbSocket>();
    s->setHandle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!s->connect(ipv4("127.0.0.1"), uint16_t(port))) return nullptr;
    return s;
}

inline uint16_t localPort(AbSocket& s) {
    uint16_t port = 0;
    uint32_t address = 0;
    return s.queryLocalAddress(&port, &address) ? 0 : port;
}

struct ClientTunnelRun {
    SocketLayerUser sockets;
    LoggingService service;
    std::shared_ptr<FakeNethelperProvider> provider = std::make_shared<FakeNethelperProvider>();
    std::atomic<int32_t> state{0};
    std::atomic<uint32_t> address{0};
    VpnTunel* tunnel = nullptr;
    VpnControl* control = nullptr;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> ended{false};

    // Connects to 127.0.0.1:peerPort and prepares the tunnel with a client control handler.
    bool prepare(int peerPort, const char* user, const char* password,
                 std::shared_ptr<tunnel::TunnelTlsContext> tls = std::make_shared<tunnel::PlainTunnelTlsContext>()) {
        std::unique_ptr<AbSocket> s = connectLoopback(peerPort);
        if (!s) return false;
        port = localPort(*s);
        tunnel = new VpnTunel(&service, std::move(s));
        tunnel->setServer(false);
        tunnel->setServerName("localhost");
        tunnel->setUserName(user);
        tunnel->setTlsContext(std::move(tls));
        tunnel->setStateWords(&state, &address);
        control = new VpnControl(*tunnel, &service, provider);
        control->setCredentials(user, password);
        control->setTestServerPort(0);
        return true;
    }
    void start() {
        thread = std::thread([this] {
            tunnel->run();
            ended = true;
        });
    }
    bool waitEnded(int ms) { return waitUntil([&] { return ended.load(); }, ms); }
    ~ClientTunnelRun() {
        if (tunnel) tunnel->stop();
        if (thread.joinable()) thread.join();
        delete tunnel;
    }
};

}  // namespace testsupport
