// One client tunnel to a peer, run on a thread of the test, with the fakes it talks to.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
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
    // The service that owns the tunnel (its log lines and its connection list); null:
    // this run's own logging service.
    Service* owner = nullptr;

    // Makes the server end's control handler (the server's own subclass).
    using ControlFactory = std::function<VpnControl*(VpnTunel&, Service*, std::shared_ptr<VpnNethelperProvider>)>;

    // Connects to 127.0.0.1:peerPort and prepares the tunnel with a client control handler
    // (or, given a factory, the server end's).
    bool prepare(int peerPort, const char* user, const char* password,
                 std::shared_ptr<tunnel::TunnelTlsContext> tls = std::make_shared<tunnel::PlainTunnelTlsContext>(),
                 ControlFactory serverControl = nullptr) {
        return prepareOn(connectLoopback(peerPort), user, password, std::move(tls), std::move(serverControl));
    }
    // The same on a socket already connected.
    bool prepareOn(std::unique_ptr<AbSocket> s, const char* user, const char* password,
                   std::shared_ptr<tunnel::TunnelTlsContext> tls = std::make_shared<tunnel::PlainTunnelTlsContext>(),
                   ControlFactory serverControl = nullptr) {
        if (!s) return false;
        port = localPort(*s);
        Service* const ownedBy = owner ? owner : &service;
        tunnel = new VpnTunel(ownedBy, std::move(s));
        tunnel->setServer(serverControl != nullptr);
        tunnel->setServerName("localhost");
        tunnel->setUserName(user);
        tunnel->setTlsContext(std::move(tls));
        tunnel->setStateWords(&state, &address);
        control = serverControl ? serverControl(*tunnel, ownedBy, provider) : new VpnControl(*tunnel, ownedBy, provider);
        control->setCredentials(user, password);
        control->setTestServerPort(0);
        tunnel->joinService();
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
        if (tunnel) tunnel->destroy();
    }
};

}  // namespace testsupport
