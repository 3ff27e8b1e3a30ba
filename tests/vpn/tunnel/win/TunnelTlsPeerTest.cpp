// Client tunnels over Schannel TLS against the native VPN test peer's TLS end.
#include <gtest/gtest.h>

#include <string>

#include "vpn/tunnel/win/SchannelTunnelTls.h"
#include "vpn/tunnel/win/TunnelTestRun.h"
#include "vpn/tunnel/win/TrustTestRoot.h"

using namespace testsupport;

namespace {

// Each call builds a new Schannel client context, so no TLS state is shared between tests.
std::shared_ptr<tunnel::TunnelTlsContext> schannelClient() {
    return tunnel::newSchannelClientTls();
}

}  // namespace

TEST(TunnelOverTls, LoginConfigurationAndAPacketBothWays) {
    // trust is declared before run, so run is destroyed first: the tunnel is stopped and its
    // thread joined while the test root is still trusted.
    TrustTestRoot trust;
    ASSERT_TRUE(trust.ready());
    ClientTunnelRun run;
    // VpnPeer::port gives the port of the peer's TLS end by name.
    ASSERT_TRUE(run.prepare(VpnPeer::port("tls"), "joana", "senha", schannelClient()));
    run.start();
    // On timeout the whole log is streamed into the failure message.
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO", 20000)) << run.service.logText();
    EXPECT_EQ(run.state.load(), 4);
    EXPECT_TRUE(run.tunnel->tlsReached());
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Conectado a 127.0.0.1, iniciando tunel"));
    // The test passes when exactly one injected packet, equal to the queued 1500 bytes, appears
    // within 10 seconds.
    run.provider->shim->queuePacket(std::string(1500, 'x'));
    ASSERT_TRUE(waitUntil([&] { return run.provider->shim->injectedPackets().size() == 1; }, 10000));
    EXPECT_EQ(run.provider->shim->injectedPackets()[0], std::string(1500, 'x'));
}

TEST(TunnelOverTls, RecordsOfOneByteAndSeveralFramesInOneRecord) {
    TrustTestRoot trust;
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("tls"), "dribble", "senha", schannelClient()));
    run.start();
    // This waits longer than the first test does, 30 seconds, before checking that the state word
    // is 4.
    ASSERT_TRUE(run.service.waitForLog("Remote network 10.77.0.0/255.255.0.0 will be routed", 30000))
        << run.service.logText();
    EXPECT_EQ(run.state.load(), 4);
}

TEST(TunnelOverTls, WrongPasswordOverTlsEndsInAccessDenied) {
    TrustTestRoot trust;
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("tls"), "joana", "errada", schannelClient()));
    run.start();
    // A refused login ends the tunnel thread, so the test waits for run() to return rather than
    // for a log line.
    ASSERT_TRUE(run.waitEnded(20000));
    EXPECT_EQ(run.state.load(), 8);
}

// The plain peer takes the client's hello for frames of a broken length and closes.
TEST(TunnelOverTls, AServerThatIsNotTlsLeavesStateFiveAndNoTlsReached) {
    // No TrustTestRoot is made, because no certificate is ever checked.
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha", schannelClient()));
    run.start();
    ASSERT_TRUE(run.waitEnded(20000));
    EXPECT_EQ(run.state.load(), 5);
    EXPECT_FALSE(run.tunnel->tlsReached());
}

TEST(TunnelOverTls, AnUntrustedServerIsATlsError) {
    ClientTunnelRun run;   // no test root: the peer's certificate does not verify
    ASSERT_TRUE(run.prepare(VpnPeer::port("tls"), "joana", "senha", schannelClient()));
    run.start();
    ASSERT_TRUE(run.waitEnded(20000));
    EXPECT_EQ(run.state.load(), 6);
    // Unlike the plain peer, the TLS exchange is reached here and then fails, so the state word is
    // 6 rather than 5.
    EXPECT_TRUE(run.tunnel->tlsReached());
    EXPECT_TRUE(run.service.logHas("VPNSSL_CLIENT: Erro estabelecendo conexão SSL para 127.0.0.1: ")) << run.service.logText();
}
