// Client tunnels against the native VPN test peer (plain TCP: the frames and channels
// are the same as over TLS).
#include <gtest/gtest.h>

#include <string>

#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;

namespace {

const char* const kPeer = "plain";

int peerPort() {
    const int port = VpnPeer::port(kPeer);
    EXPECT_GT(port, 0) << "the VPN test peer is not running";
    return port;
}

}  // namespace

TEST(TunnelWithPeer, LoginAcceptedConfiguresTheClientThroughTheNetworkHelper) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("Remote network 10.77.0.0/255.255.0.0 will be routed through the VPN"))
        << run.service.logText();
    EXPECT_EQ(run.state.load(), 4);
    EXPECT_EQ(FakeNethelper::text(run.address.load()).rfind("10.99.0.", 0), 0u);
    const std::string me = FakeNethelper::text(run.address.load());
    EXPECT_TRUE(run.provider->record->has("adapter " + me + "/255.255.255.255"));
    EXPECT_TRUE(run.provider->record->has("local " + me + "/255.255.255.255"));
    EXPECT_TRUE(run.provider->record->has("add 10.99.0.1/255.255.255.0 via " + me));
    EXPECT_TRUE(run.provider->record->has("add 10.77.0.0/255.255.0.0 via 0.0.0.0"));
    EXPECT_FALSE(run.provider->shim->captureAll.load());
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Tunel estabelecido"));
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Utilizando driver 'FAKE'"));
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: IP local de VPN é " + me));
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: login joana ok. rede remota é 10.99.0.1/255.255.255.0, "
                                   "acesso remoto ATIVADO, acesso local ATIVADO"));
    EXPECT_TRUE(VpnPeer::hasEvent(kPeer, run.port, "LOGIN joana ok"));
    EXPECT_TRUE(VpnPeer::hasEvent(kPeer, run.port, "IPCFG false 0.0.0.0"));
}

TEST(TunnelWithPeer, WrongPasswordEndsInAccessDenied) {
    struct Case {
        const char* user;
        const char* line;
    } cases[] = {
        {"joana", "VPNSSL_CLIENT: Acesso negado\r\n"},
        {"motivo", "VPNSSL_CLIENT: Acesso negado: senha vencida"},
    };
    for (const Case& c : cases) {
        ClientTunnelRun run;
        ASSERT_TRUE(run.prepare(peerPort(), c.user, "errada"));
        run.start();
        ASSERT_TRUE(run.waitEnded(10000)) << c.user;
        EXPECT_EQ(run.state.load(), 8) << c.user;
        EXPECT_TRUE(run.service.logHas(c.line)) << run.service.logText();
        EXPECT_FALSE(run.service.logHas("Tunel estabelecido"));
    }
}

TEST(TunnelWithPeer, RefusedConfigurationLogsItsTextAndEndsTheTunnel) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "semip", "senha"));
    run.start();
    ASSERT_TRUE(run.waitEnded(10000));
    EXPECT_EQ(run.state.load(), 4);
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Configuração inválida: sem endereço")) << run.service.logText();
    EXPECT_FALSE(run.provider->record->has("create"));
}

TEST(TunnelWithPeer, PacketGoesOutAndComesBack) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
    std::string packet(1500, '\0');
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = char(i * 7);
    run.provider->shim->queuePacket(packet);
    run.provider->shim->queuePacket("short");
    ASSERT_TRUE(waitUntil([&] { return run.provider->shim->injectedPackets().size() == 2; }, 10000));
    EXPECT_EQ(run.provider->shim->injectedPackets()[0], packet);
    EXPECT_EQ(run.provider->shim->injectedPackets()[1], "short");
    EXPECT_TRUE(VpnPeer::hasEvent(kPeer, run.port, "PACKET 1500"));
}

// Every byte of the peer's answers is a record of its own, a frame for a channel without
// handler comes first, and the configuration's frames share one record.
TEST(TunnelWithPeer, FramesSplitByteByByteAndAFrameWithoutHandlerIsDropped) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "dribble", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("Remote network 10.77.0.0/255.255.0.0 will be routed", 20000))
        << run.service.logText();
    EXPECT_EQ(run.state.load(), 4);
}

TEST(TunnelWithPeer, KeepAliveAfterTheIntervalWithoutTraffic) {
    VpnTunel::setKeepAliveIntervalForTests(300);
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "silent", "senha"));
    run.start();
    const bool seen = waitUntil([&] { return VpnPeer::hasEvent(kPeer, run.port, "KEEPALIVE"); }, 10000);
    VpnTunel::setKeepAliveIntervalForTests(VpnTunel::kKeepAliveMs);
    EXPECT_TRUE(seen);
    EXPECT_EQ(run.state.load(), 3);
}

TEST(TunnelWithPeer, StopFromAnotherThreadEndsTheTunnel) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "silent", "senha"));
    run.start();
    ASSERT_TRUE(waitUntil([&] { return run.state.load() == 3; }, 10000));
    run.tunnel->stop();
    EXPECT_TRUE(run.waitEnded(5000));
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Terminando o Tunel"));
}

// Frames sharing records: the peer reads the same frame stream.
TEST(TunnelWithPeer, FramesSharingRecordsReachThePeerWhole) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.tunnel->setSharedRecordLimit(16000);
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
    for (int i = 0; i < 30; ++i) run.provider->shim->queuePacket(std::string(1000 + i, char('a' + i % 26)));
    ASSERT_TRUE(waitUntil([&] { return run.provider->shim->injectedPackets().size() == 30; }, 10000));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(run.provider->shim->injectedPackets()[i], std::string(1000 + i, char('a' + i % 26)));
}
