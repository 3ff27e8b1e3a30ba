// The server end's paths of the control channel, with a test subclass that supplies the
// login check and the address lending: against a raw client, and a client tunnel and a
// server tunnel of this process talking to each other.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "vpn/tunnel/win/RawPeer.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;
using namespace tunnel;

namespace {

// Login "joana"/"senha"; addresses 10.0.0.10 and 10.0.0.11 lent in turn.
class TestControlServer : public VpnControl {
public:
    TestControlServer(VpnTunel& t, Service* s, std::shared_ptr<VpnNethelperProvider> n) : VpnControl(t, s, std::move(n)) {
        ownConfig().localIp = ipv4("10.0.0.1");
        ownConfig().localMask = ipv4("255.255.255.0");
        NetworkAndMask* r = routes().add();
        r->address = ipv4("172.20.0.0");
        r->mask = ipv4("255.255.0.0");
    }
    // Only the exact pair joana/senha passes. Any other pair returns false, and
    // WrongPasswordGetsDeniedThenClose shows the client then gets a denial followed by a close.
    bool checkLogin(VpnTunel&, const RcString& login, const RcString& password) override {
        return login == "joana" && password == "senha";
    }
    bool allocateIp(VpnTunel&, VpnIpConfig& received, RcString& errorText) override {
        if (received.localIp == ipv4("10.0.0.99")) {
            received.localIp = 0;
            errorText = "O endereço IP requisitado não está disponível.";
            return false;
        }
        received.localIp = ipv4(next_++ % 2 ? "10.0.0.11" : "10.0.0.10");
        received.localMask = ipv4("255.255.255.0");
        return true;
    }

private:
    // Static, so one counter is shared by every TestControlServer in the process and carries over
    // between tests. This is why tests accept either lent address.
    static int next_;
};
int TestControlServer::next_ = 0;

// Passed to ClientTunnelRun::prepare as the control factory, so the run's tunnel uses
// TestControlServer's login and address rules.
VpnControl* makeServerControl(VpnTunel& t, Service* s, std::shared_ptr<VpnNethelperProvider> n) {
    return new TestControlServer(t, s, std::move(n));
}

// Builds a login frame whose payload is the serialized LoginParams, tagged with kKindLogin.
FramePtr login(const char* user, const char* password) {
    LoginParams l;
    l.login = user;
    l.password = password;
    return makeControlFrame(PKT_CTL_LOGIN, kKindLogin, l);
}

FramePtr request(uint32_t localIp = 0) {
    VpnIpConfig c;
    c.localIp = localIp;
    return makeControlFrame(PKT_CTL_IPCFG_REQ, kKindIpConfig, c);
}

// Skips the first 12 bytes and reads the rest up to the first NUL. A frame of 12 bytes or fewer
// gives an empty string.
std::string textOf(const ReceivedFrame& f) { return f.bytes.size() > 12 ? std::string(f.bytes.c_str() + 12) : ""; }

// The server tunnel run and a RawPeer that plays the client by hand.
struct RawClientOfServer {
    RawPeer peer;
    ClientTunnelRun run;
    bool up() {
        // The run connects out to the peer's port with an empty login and password. The peer
        // accepts only after start(). up() then waits up to 5000 ms for state 3.
        if (!run.prepare(peer.port(), "", "", std::make_shared<PlainTunnelTlsContext>(), makeServerControl)) return false;
        run.start();
        return peer.accept() && waitUntil([&] { return run.state.load() == 3; }, 5000);
    }
};

}  // namespace

TEST(ServerControl, LoginThenConfigurationWithAnAddressAndTheRoutes) {
    RawClientOfServer s;
    s.run.service.setInstanceName("srv");
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "senha"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_LOGIN_OK));
    EXPECT_TRUE(s.run.service.waitForLog("VPNSSL_CLIENT: Login Ok. usuario joana"));
    EXPECT_STREQ(s.run.tunnel->userName().c_str(), "joana");
    s.peer.sendFrame(request());
    // Waiting for the route announcement is enough here only because the configuration answer read
    // on the next line is sent before it.
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_ADD_NET));
    const ReceivedFrame answer = s.peer.control(PKT_CTL_IPCFG_RESP).at(0);
    // A successful answer carries kind 4, while a refusal (see
    // RefusedAddressIsAnsweredWithTheReason) carries kind 2.
    EXPECT_EQ(answer.kind(), 4u);
    VpnIpConfig c;
    StringSerializer reader(RcString(textOf(answer).c_str()));
    ASSERT_TRUE(reader.load(c));
    EXPECT_TRUE(c.gateway);
    EXPECT_EQ(c.localIp, ipv4("10.0.0.1"));
    EXPECT_TRUE(c.remoteIp == ipv4("10.0.0.10") || c.remoteIp == ipv4("10.0.0.11"));
    EXPECT_NE(textOf(s.peer.control(PKT_CTL_ADD_NET).at(0)).find("172.20.0.0"), std::string::npos);
    EXPECT_TRUE(s.run.provider->shim->captureAll.load());
    EXPECT_TRUE(s.run.provider->record->has("add " + FakeNethelper::text(c.remoteIp) + "/255.255.255.255 via 0.0.0.0"));
}

TEST(ServerControl, WrongPasswordGetsDeniedThenClose) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "errada"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_CLOSE));
    const std::vector<ReceivedFrame> frames = s.peer.frames();
    ASSERT_GE(frames.size(), 2u);
    // The denial must come first and the close second.
    EXPECT_EQ(frames[0].code(), uint32_t(PKT_CTL_LOGIN_DENIED));
    EXPECT_EQ(frames[1].code(), uint32_t(PKT_CTL_CLOSE));
}

// Before a login was accepted the server takes nothing but a login, a keep-alive or a close.
TEST(ServerControl, NothingButLoginBeforeLogin) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    // The keep-alive draws no reply, so the single UNKNOWN is the answer to the configuration
    // request.
    s.peer.sendFrame(makeControlFrame(PKT_CTL_KEEPALIVE));
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN));
    ::Sleep(200);
    EXPECT_TRUE(s.peer.control(PKT_CTL_IPCFG_RESP).empty());
    EXPECT_FALSE(s.run.provider->record->has("create"));
}

TEST(ServerControl, AnswerArrivingAtTheServerGetsReport20) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "senha"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_LOGIN_OK));
    VpnIpConfig c;
    s.peer.sendFrame(makeControlFrame(PKT_CTL_IPCFG_RESP, kKindIpConfig, c));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN));
    EXPECT_FALSE(s.run.provider->record->has("create"));
}

// Networks are announced to clients: a server takes none, even once configured.
TEST(ServerControl, NetworksArrivingAtTheServerAreRefused) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "senha"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_LOGIN_OK));
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_ADD_NET));
    NetworkAndMask n(ipv4("10.0.0.0"), ipv4("255.255.255.0"));
    s.peer.sendFrame(makeControlFrame(PKT_CTL_DEL_NET, kKindNetwork, n));
    s.peer.sendFrame(makeControlFrame(PKT_CTL_ADD_NET, kKindNetwork, n));
    // Both frames must each draw an UNKNOWN, hence the count of 2.
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN, 2));
    for (const std::string& call : s.run.provider->record->snapshot()) {
        // rfind with position 0 is a starts-with test, so no recorded call may begin with
        // "delete".
        EXPECT_EQ(call.rfind("delete", 0), std::string::npos) << call;
        EXPECT_NE(call, "add 10.0.0.0/255.255.255.0 via 0.0.0.0");
    }
}

TEST(ServerControl, RefusedAddressIsAnsweredWithTheReason) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "senha"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_LOGIN_OK));
    s.peer.sendFrame(request(ipv4("10.0.0.99")));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_IPCFG_RESP));
    const ReceivedFrame answer = s.peer.control(PKT_CTL_IPCFG_RESP).at(0);
    // The server puts "Configuração inválida: " in front of the errorText from allocateIp.
    EXPECT_EQ(answer.kind(), 2u);
    EXPECT_NE(textOf(answer).find("Configuração inválida: O endereço IP requisitado não está disponível."),
              std::string::npos) << textOf(answer);
}

// A client tunnel and a server tunnel of this process, over loopback, bytes passed through:
// login, configuration, routes, and a packet from the client reaching the server's
// capture layer.
TEST(TunnelPair, ClientAndServerTunnelsInOneProcess) {
    sockaddr_in at{};
    // Backlog 1 is enough because only one connection is made. The server run is the side that
    // connects, and the client run is then given the accepted socket, so the TCP roles are the
    // reverse of the tunnel roles.
    SOCKET listener = listenOnLoopback(at, 1);
    ClientTunnelRun server;
    ClientTunnelRun client;
    ASSERT_TRUE(server.prepare(ntohs(at.sin_port), "", "", std::make_shared<PlainTunnelTlsContext>(), makeServerControl));
    SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(client.prepareOn(std::make_unique<AbSocket>(SOCK_STREAM, accepted), "joana", "senha"));
    server.start();
    client.start();
    // This log line comes after the route announcement, so once it appears login and configuration
    // are done.
    ASSERT_TRUE(client.service.waitForLog("Remote network 172.20.0.0/255.255.0.0 will be routed through the VPN"))
        << client.service.logText() << server.service.logText();
    EXPECT_EQ(client.state.load(), 4);
    const std::string me = FakeNethelper::text(client.address.load());
    EXPECT_TRUE(me == "10.0.0.10" || me == "10.0.0.11") << me;
    EXPECT_TRUE(client.provider->record->has("add 10.0.0.1/255.255.255.0 via " + me));
    EXPECT_TRUE(server.service.logHas("Login Ok. usuario joana"));
    client.provider->shim->queuePacket("ola servidor");
    // A packet the client's capture layer picks up must be injected on the server's side exactly
    // once.
    ASSERT_TRUE(waitUntil([&] { return server.provider->shim->injectedPackets().size() == 1; }, 5000));
    EXPECT_EQ(server.provider->shim->injectedPackets()[0], "ola servidor");
    // Stopping the client must also end the server's run within 5000 ms.
    client.tunnel->stop();
    EXPECT_TRUE(server.waitEnded(5000));
}
