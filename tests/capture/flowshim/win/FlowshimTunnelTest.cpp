// A client tunnel to the native VPN test peer whose capture layer is a real
// FlowshimNetdriver over the WFP driver's simulated device: a connection that the driver
// diverted reaches a loopback server through the peer, and a captured packet comes back
// from the peer and is injected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "capture/flowshim/win/CaptureWorld.h"
#include "capture/flowshim/win/FlowshimNetdriver.h"
#include "core/codec/Checksum.h"
#include "support/TestWait.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace netdriver;
using testsupport::dotted;

namespace {

// Accepts one connection and echoes what it reads until the client's end of data.
class EchoServer {
public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = dotted("127.0.0.1");
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        int size = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            SOCKET c = ::accept(listener_, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            char buffer[4096];
            for (int n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;) ::send(c, buffer, n, 0);
            ::shutdown(c, SD_SEND);
            ::closesocket(c);
        });
    }
    ~EchoServer() {
        ::closesocket(listener_);
        if (thread_.joinable()) thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    SOCKET listener_ = INVALID_SOCKET;
    uint16_t port_ = 0;
    std::thread thread_;
};

std::string udpPacket(const char* source, const char* destination, const std::string& payload) {
    std::string p(28 + payload.size(), '\0');
    p[0] = 0x45;
    p[2] = char(p.size() >> 8);
    p[3] = char(p.size());
    p[8] = 64;
    p[9] = 17;
    const uint32_t s = dotted(source), d = dotted(destination);
    std::memcpy(&p[12], &s, 4);
    std::memcpy(&p[16], &d, 4);
    p[20] = 0x30, p[21] = 0x39, p[23] = 53;
    p[24] = char((8 + payload.size()) >> 8);
    p[25] = char(8 + payload.size());
    std::memcpy(&p[28], payload.data(), payload.size());
    const uint16_t sum = inetChecksum(p.data(), 10, 5, 0);
    std::memcpy(&p[10], &sum, 2);
    return p;   // UDP checksum 0: none
}

}  // namespace

TEST(FlowshimTunnel, DivertedConnectionAndCapturedPacketTravelThroughThePeer) {
    testsupport::CaptureWorld world;
    testsupport::ClientTunnelRun run;
    auto shim = std::make_shared<FlowshimNetdriver>("netdriver_wfp");
    ASSERT_EQ(shim->errorText(), "");
    run.provider->capture = shim;
    // The VPN address lands on the virtual adapter (interface 7), as the real helper puts it.
    run.provider->onAdapterAddress = [&](uint32_t address, uint32_t mask) { world.reads.addAddress(address, mask, 7); };
    ASSERT_TRUE(run.prepare(testsupport::VpnPeer::port("plain"), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO")) << run.service.logText();
    ASSERT_TRUE(run.service.waitForLog("Remote network 10.77.0.0/255.255.0.0 will be routed")) << run.service.logText();
    const uint16_t listening = shim->listeningPort();
    ASSERT_NE(listening, 0);
    EXPECT_EQ(world.rulesOfLayer(6).size(), 5u);   // redirect, exclusion and queue; redirect and queue

    // A local client's connection as the driver diverts it: to the listener, with the
    // loopback server named as its original destination.
    EchoServer destination;
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = dotted("127.0.0.1");
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    int size = sizeof local;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &size), 0);
    NatEntry diverted;
    diverted.protocol = 6;
    diverted.addressA = dotted("127.0.0.1");
    diverted.portA = local.sin_port;
    diverted.addressB = dotted("127.0.0.1");
    diverted.portB = htons(destination.port());
    diverted.kind = diverted.kindCopy = kTranslateDestination;
    diverted.translatedAddress = dotted("127.0.0.1");
    diverted.translatedPort = htons(listening);
    world.wfp->addNatEntry(diverted);
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_addr.s_addr = dotted("127.0.0.1");
    listener.sin_port = htons(listening);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&listener), sizeof listener), 0);
    const std::string hello = "hello through the tunnel";
    ASSERT_EQ(::send(client, hello.data(), int(hello.size()), 0), int(hello.size()));
    ::shutdown(client, SD_SEND);
    std::string echoed;
    char buffer[256];
    DWORD timeout = 10000;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    for (int n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) echoed.append(buffer, size_t(n));
    ::closesocket(client);
    EXPECT_EQ(echoed, hello) << run.service.logText();
    EXPECT_TRUE(run.service.logHas(", Conexao para 127.0.0.1:" + std::to_string(destination.port())));

    // The connectivity test passed through the simulated driver: its answer was the first
    // packet injected, from the server's VPN address back to the adapter's end that the
    // datagram left from (this helper names no loopback address to replace it).
    EXPECT_EQ(run.state.load(), 4) << run.service.logText();
    ASSERT_EQ(world.wfp->injected().size(), 1u);
    const std::string answer = world.wfp->injected()[0];
    ASSERT_EQ(answer.size(), 32u);
    EXPECT_EQ(answer.substr(12, 8), std::string("\x0a\x63\x00\x01\x0a\xea\xea\x01", 8));
    EXPECT_EQ(answer.substr(28), "TEST");

    // A captured packet goes to the peer, which sends it back: it is injected.
    const std::string packet = udpPacket("192.168.1.10", "10.77.0.5", "ping through the tunnel");
    ASSERT_TRUE(world.wfp->queuePacket(shim->queueId(), packet));
    ASSERT_TRUE(testsupport::waitUntil([&] { return world.wfp->injected().size() == 2; }, 10000)) << run.service.logText();
    EXPECT_EQ(world.wfp->injected()[1], packet);
}

TEST(FlowshimTunnel, ALocalInterfaceTheCaptureLayerCannotTakeStopsTheSetUpWithItsOwnText) {
    testsupport::CaptureWorld world;
    testsupport::ClientTunnelRun run;
    run.provider->capture = std::make_shared<FlowshimNetdriver>("netdriver_wfp");
    // The peer lends this user a 127.77.0.x address, which no interface of this host holds:
    // the capture layer finds none for it.
    ASSERT_TRUE(run.prepare(testsupport::VpnPeer::port("plain"), "loopback", "senha"));
    run.start();
    ASSERT_TRUE(run.waitEnded(10000)) << run.service.logText();
    EXPECT_EQ(run.state.load(), int(kConnConfigurationError));
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: FlowshimNetdriver: Cannot find the local interface index for IP 127.77.0."))
        << run.service.logText();
    EXPECT_FALSE(run.service.logHas("Before calling addNetworkCapture()")) << run.service.logText();
    for (const std::string& step : run.provider->record->snapshot())
        EXPECT_EQ(step.find("/255.255.255.255 via"), std::string::npos) << "the set-up adds no route after it: " << step;
}
