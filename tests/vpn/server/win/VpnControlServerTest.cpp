// The control handler of the server's tunnels: against a raw client (frames in the test's
// hands, no TLS), a client tunnel and a server tunnel of this process talking to each
// other, and handlers on tunnels that never run (the address lending alone).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "management/server/LoginTurns.h"
#include "support/win/TestSockets.h"
#include "vpn/tunnel/StreamFrame.h"
#include "vpn/server/win/ServerWorld.h"
#include "vpn/tunnel/win/RawPeer.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;
using namespace tunnel;

namespace {

FramePtr login(const char* user, const char* password) {
    LoginParams l;
    l.login = user;
    l.password = password;
    return makeControlFrame(PKT_CTL_LOGIN, kKindLogin, l);
}

FramePtr request(uint32_t localIp = 0, bool gateway = false, uint32_t localMask = 0) {
    VpnIpConfig c;
    c.gateway = gateway;
    c.localIp = localIp;
    c.localMask = localMask;
    return makeControlFrame(PKT_CTL_IPCFG_REQ, kKindIpConfig, c);
}

std::string textOf(const ReceivedFrame& f) { return f.bytes.size() > 12 ? std::string(f.bytes.c_str() + 12) : ""; }

VpnIpConfig configOf(const ReceivedFrame& f) {
    VpnIpConfig c;
    StringSerializer reader(RcString(textOf(f).c_str()));
    EXPECT_TRUE(reader.load(c)) << textOf(f);
    return c;
}

// The server with its parameters installed and its pool made, as a start leaves them
// (the listener is not needed here).
struct ConfiguredServer {
    TestServer server;
    explicit ConfiguredServer(const std::function<void(VpnSslServerParams&)>& adjust = nullptr) {
        VpnSslServerParams* p = serverParams(server.logPath);
        if (adjust) adjust(*p);
        EXPECT_TRUE(configure(server, p));
        server.resetPool();
    }
    const VpnSslServerParams& params() { return *static_cast<VpnSslServerParams*>(server.params()); }
    ClientTunnelRun::ControlFactory factory() {
        return [this](VpnTunel& t, Service*, std::shared_ptr<VpnNethelperProvider> n) -> VpnControl* {
            return new VpnControlServer(t, server, params(), std::move(n));
        };
    }
};

// A server tunnel (its handler a VpnControlServer) whose peer is the test.
struct RawClientOfServer : ConfiguredServer {
    RawPeer peer;
    ClientTunnelRun run;
    explicit RawClientOfServer(const std::function<void(VpnSslServerParams&)>& adjust = nullptr)
        : ConfiguredServer(adjust) {}
    bool up() {
        run.owner = &server;
        if (!run.prepare(peer.port(), "", "", std::make_shared<PlainTunnelTlsContext>(), factory())) return false;
        run.start();
        return peer.accept() && waitUntil([&] { return run.state.load() == 3; }, 5000);
    }
    bool loggedIn() {
        peer.sendFrame(login("joana", "senha"));
        return peer.waitControl(PKT_CTL_LOGIN_OK);
    }
};

}  // namespace

TEST(ServerControl, LoginThenConfigurationWithAnAddressAndTheRoutesInListOrder) {
    RawClientOfServer s([](VpnSslServerParams& p) { p.maskSource = true; });
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    EXPECT_TRUE(s.server.waitForLog("VPNSSL_SERVER: Login Ok. usuario joana"));
    EXPECT_STREQ(s.run.tunnel->userName().c_str(), "joana");
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_ADD_NET, 2));
    const ReceivedFrame answer = s.peer.control(PKT_CTL_IPCFG_RESP).at(0);
    EXPECT_EQ(answer.kind(), 4u);
    const VpnIpConfig c = configOf(answer);
    EXPECT_TRUE(c.gateway);
    EXPECT_EQ(c.localIp, ipv4("10.0.0.1"));
    EXPECT_EQ(c.localMask, ipv4("255.255.255.0"));
    EXPECT_EQ(c.remoteIp, ipv4("10.0.0.10"));
    EXPECT_EQ(c.remoteMask, ipv4("255.255.255.0"));
    const std::vector<ReceivedFrame> routes = s.peer.control(PKT_CTL_ADD_NET);
    EXPECT_NE(textOf(routes.at(0)).find("172.20.0.0"), std::string::npos);
    EXPECT_NE(textOf(routes.at(1)).find("172.21.0.0"), std::string::npos);
    EXPECT_TRUE(s.run.provider->shim->captureAll.load());
    EXPECT_TRUE(s.run.provider->shim->directConnect.load());   // MASK_SOURCE
    EXPECT_TRUE(s.run.provider->record->has("add 10.0.0.10/255.255.255.255 via 0.0.0.0"));
    EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
}

TEST(ServerControl, WrongPasswordGetsDeniedThenClose) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(login("joana", "errada"));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_CLOSE));
    const std::vector<ReceivedFrame> frames = s.peer.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].code(), uint32_t(PKT_CTL_LOGIN_DENIED));
    EXPECT_EQ(frames[1].code(), uint32_t(PKT_CTL_CLOSE));
}

// Logins of any bytes are logged as text, never used as a format.
TEST(ServerControl, LoginChecksLogWhyTheyRefuse) {
    const struct {
        const char* login;
        bool accepted;
        const char* line;
    } cases[] = {
        {"ninguem", false, " W VPNSSL_SERVER: login inválido para usuário ninguem, ip 127.0.0.1"},
        {"%s%n%x%s", false, " W VPNSSL_SERVER: login inválido para usuário %s%n%x%s, ip 127.0.0.1"},
        {"maria", false, " W VPNSSL_SERVER: Acesso negado"},   // her group is not ALLOWED here
        {"joana", true, " I VPNSSL_SERVER: Login Ok. usuario joana"},
    };
    for (const auto& c : cases) {
        RawClientOfServer s;
        ASSERT_TRUE(s.up()) << c.login;
        s.peer.sendFrame(login(c.login, "senha"));
        ASSERT_TRUE(s.peer.waitControl(c.accepted ? PKT_CTL_LOGIN_OK : PKT_CTL_CLOSE)) << c.login;
        EXPECT_TRUE(s.server.waitForLog(c.line)) << c.login << "\n" << s.server.logText();
        EXPECT_EQ(s.peer.control(PKT_CTL_LOGIN_DENIED).empty(), c.accepted) << c.login;
    }
}

// A VPN login waits for its address's turn, which the control protocol's logins share;
// a refused one holds the turn through the failed-login pause before its answer, an
// accepted one is answered at once.
TEST(ServerControl, LoginsTakeTheAddresssTurnAndARefusedOneItsPause) {
    constexpr unsigned kPauseMs = 400;
    setFailedLoginPauseMsForTests(kPauseMs);
    const uint32_t client = ipv4("127.0.0.1");
    for (const char* password : {"errada", "senha"}) {
        const bool refused = std::string(password) == "errada";
        RawClientOfServer s;
        ASSERT_TRUE(s.up());
        LoginTurns::Turn held = loginTurns().take(client);   // as a control-protocol login would
        s.peer.sendFrame(login("joana", password));
        ASSERT_TRUE(waitUntil([&] { return loginTurns().attemptsOf(client) == 2; }, 5000)) << password;
        EXPECT_TRUE(s.peer.frames().empty()) << password;   // not answered while it waits
        const DWORD released = ::GetTickCount();
        held.release();
        ASSERT_TRUE(s.peer.waitControl(refused ? PKT_CTL_LOGIN_DENIED : PKT_CTL_LOGIN_OK)) << password;
        if (refused) {
            EXPECT_GE(::GetTickCount() - released, kPauseMs - 20) << password;
            // The turn is given up once the refusal is out.
            EXPECT_TRUE(waitUntil([&] { return loginTurns().attemptsOf(client) == 0; }, 5000));
        } else {
            EXPECT_EQ(loginTurns().attemptsOf(client), 0);
        }
    }
    setFailedLoginPauseMsForTests(1000);
}

// Before a login was accepted the server takes nothing but a login, a keep-alive or a close.
TEST(ServerControl, NothingButLoginBeforeLogin) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    s.peer.sendFrame(makeControlFrame(PKT_CTL_KEEPALIVE));
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN));
    ::Sleep(200);
    EXPECT_TRUE(s.peer.control(PKT_CTL_IPCFG_RESP).empty());
    EXPECT_FALSE(s.run.provider->record->has("create"));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 0u);
}

TEST(ServerControl, AnswerArrivingAtTheServerGetsReport20) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    VpnIpConfig c;
    s.peer.sendFrame(makeControlFrame(PKT_CTL_IPCFG_RESP, kKindIpConfig, c));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN));
    EXPECT_FALSE(s.run.provider->record->has("create"));
}

// Networks are announced to clients: a server takes none, even once configured.
TEST(ServerControl, NetworksArrivingAtTheServerAreRefused) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_ADD_NET, 2));
    NetworkAndMask n(ipv4("10.0.0.0"), ipv4("255.255.255.0"));
    s.peer.sendFrame(makeControlFrame(PKT_CTL_DEL_NET, kKindNetwork, n));
    s.peer.sendFrame(makeControlFrame(PKT_CTL_ADD_NET, kKindNetwork, n));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_UNKNOWN, 2));
    for (const std::string& call : s.run.provider->record->snapshot()) {
        EXPECT_EQ(call.rfind("delete", 0), std::string::npos) << call;
        EXPECT_NE(call, "add 10.0.0.0/255.255.255.0 via 0.0.0.0");
    }
}

TEST(ServerControl, ARequestedAddressOfThePoolIsLentWhenFree) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    s.peer.sendFrame(request(ipv4("10.0.0.12")));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_IPCFG_RESP));
    EXPECT_EQ(configOf(s.peer.control(PKT_CTL_IPCFG_RESP).at(0)).remoteIp, ipv4("10.0.0.12"));
    EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.12")));
    EXPECT_FALSE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
}

// Refusals reach the client as "Configuração inválida: ..." and the server keeps its end
// until the client closes; nothing stays lent.
TEST(ServerControl, RefusedAddressesAreAnsweredWithTheReasonAndTheServerWaitsForTheClient) {
    const struct {
        const char* name;
        uint32_t asked;
        int32_t poolSize;
        const char* text;
    } cases[] = {
        {"outside the pool", ipv4("10.0.0.99"), 3,
         "Configuração inválida: O endereço IP requisitado não está disponível."},
        {"in use", ipv4("10.0.0.11"), 3, "Configuração inválida: O endereço IP requisitado não está disponível."},
        {"pool full", 0, 0, "Configuração inválida: Não foi possível alocar uma IP para esta conexão"},
    };
    for (const auto& c : cases) {
        RawClientOfServer s([&](VpnSslServerParams& p) { p.numRemIp = c.poolSize; });
        ASSERT_TRUE(s.server.addressPool()->size() == 0 || s.server.addressPool()->reserve(ipv4("10.0.0.11")));
        const uint32_t lentBefore = s.server.addressPool()->lentCount();
        ASSERT_TRUE(s.up()) << c.name;
        ASSERT_TRUE(s.loggedIn()) << c.name;
        s.peer.sendFrame(request(c.asked));
        ASSERT_TRUE(s.peer.waitControl(PKT_CTL_IPCFG_RESP)) << c.name;
        const ReceivedFrame answer = s.peer.control(PKT_CTL_IPCFG_RESP).at(0);
        EXPECT_EQ(answer.kind(), 2u) << c.name;
        EXPECT_NE(textOf(answer).find(c.text), std::string::npos) << c.name << ": " << textOf(answer);
        ::Sleep(300);
        EXPECT_FALSE(s.peer.closedByTunnel()) << c.name;
        EXPECT_TRUE(s.peer.control(PKT_CTL_CLOSE).empty()) << c.name;
        EXPECT_FALSE(s.run.ended.load()) << c.name;
        s.peer.close();
        EXPECT_TRUE(s.run.waitEnded(5000)) << c.name;
        EXPECT_EQ(s.server.addressPool()->lentCount(), lentBefore) << c.name;
    }
}

// A gateway client keeps its own network, which the server routes; nothing of the pool is
// lent to it, and when it leaves nothing of the pool is given back either, and its claim
// on the network goes.
TEST(ServerControl, AGatewayClientGetsNoPoolAddressAndFreesNone) {
    RawClientOfServer s;
    ASSERT_TRUE(s.server.addressPool()->reserve(ipv4("10.0.0.11")));   // another client's
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    s.peer.sendFrame(request(ipv4("192.168.50.0"), true, ipv4("255.255.255.0")));
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_IPCFG_RESP));
    const VpnIpConfig c = configOf(s.peer.control(PKT_CTL_IPCFG_RESP).at(0));
    EXPECT_EQ(c.remoteIp, ipv4("192.168.50.0"));
    EXPECT_EQ(c.remoteMask, ipv4("255.255.255.0"));
    EXPECT_TRUE(s.run.provider->record->has("add 192.168.50.0/255.255.255.0 via 10.0.0.1"));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 1u);
    EXPECT_EQ(s.server.claims().size(), 1u);
    s.peer.close();
    ASSERT_TRUE(s.run.waitEnded(5000));
    EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.11")));
    EXPECT_EQ(s.server.claims().size(), 0u);
}

// A gateway's claim that would take the server's traffic, its LAN's router, its own
// addresses, its clients' addresses or the address a live tunnel comes from (another
// tunnel's at 100.64.7.9, given through the server's seam; the claimant's own, from
// 127.0.0.1 here, is seen there too) is answered as a refused configuration: nothing is
// routed and nothing held. So is any claim when the server cannot read its own addresses.
TEST(ServerControl, RefusedGatewayClaimsAreAnsweredAsRefusedConfigurations) {
    const struct {
        const char* network;
        const char* mask;
        const char* text;
        bool unreadable;
    } cases[] = {
        {"1.0.0.0", "128.0.0.0", "A máscara de rede do gateway é inválida.", false},
        {"128.0.0.0", "128.0.0.0", "A máscara de rede do gateway é inválida.", false},
        {"172.16.0.0", "255.0.255.0", "A máscara de rede do gateway é inválida.", false},
        {"127.0.0.0", "255.0.0.0", "A rede do gateway é reservada.", false},
        {"0.0.0.0", "255.255.255.255", "A rede do gateway é reservada.", false},
        {"192.168.1.1", "255.255.255.255", "A rede do gateway contém um endereço deste servidor.", false},
        {"10.0.0.1", "255.255.255.255", "A rede do gateway contém um endereço deste servidor.", false},
        {"10.0.0.10", "255.255.255.254", "A rede do gateway contém endereços do servidor para clientes.", false},
        {"10.0.0.11", "255.255.255.255", "A rede do gateway contém endereços do servidor para clientes.", false},
        {"100.64.0.0", "255.255.0.0", "A rede do gateway contém o endereço remoto de uma conexão VPN ativa.", false},
        {"192.168.50.0", "255.255.255.0", "Os endereços deste servidor não puderam ser lidos.", true},
    };
    for (const auto& c : cases) {
        const std::string which = std::string(c.network) + "/" + c.mask;
        RawClientOfServer s;
        s.server.extraTunnelPeers = {ipv4("100.64.7.9")};
        if (c.unreadable) s.server.provider->hostAddresses.clear();
        ASSERT_TRUE(s.up()) << which;
        ASSERT_TRUE(s.loggedIn()) << which;
        s.peer.sendFrame(request(ipv4(c.network), true, ipv4(c.mask)));
        ASSERT_TRUE(s.peer.waitControl(PKT_CTL_IPCFG_RESP)) << which;
        const ReceivedFrame answer = s.peer.control(PKT_CTL_IPCFG_RESP).at(0);
        EXPECT_EQ(answer.kind(), 2u) << which;
        EXPECT_NE(textOf(answer).find(std::string("Configuração inválida: ") + c.text), std::string::npos)
            << which << ": " << textOf(answer);
        for (const std::string& call : s.run.provider->record->snapshot())
            EXPECT_EQ(call.rfind("add", 0), std::string::npos) << which << ": " << call;
        EXPECT_EQ(s.server.claims().size(), 0u) << which;
        EXPECT_EQ(s.server.addressPool()->lentCount(), 0u) << which;
        if (!c.unreadable)
            EXPECT_EQ(s.server.livePeersSeen, std::vector<uint32_t>{ipv4("127.0.0.1")})
                << which << ": the claimant's own tunnel, running";
    }
}

// The address lent before the configuration failed (no network helper) is given back when
// the tunnel ends.
TEST(ServerControl, AnAddressLentToAFailedConfigurationIsGivenBack) {
    RawClientOfServer s([](VpnSslServerParams& p) { p.numRemIp = 1; });
    s.run.provider->createError = "sem driver de captura";
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.run.waitEnded(5000));
    EXPECT_TRUE(s.server.logHas(" E VPNSSL_SERVER: sem driver de captura"));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 0u);
    EXPECT_NE(s.server.addressPool()->allocate(), 0u);
}

// At the server end a client's stream never leads to the server host's loopback or to
// 0/8 (refused before any connection is tried); other destinations are tried.
TEST(ServerControl, StreamsToTheServersLoopbackAreRefused) {
    RawClientOfServer s;
    ASSERT_TRUE(s.up());
    ASSERT_TRUE(s.loggedIn());
    s.peer.sendFrame(request());
    ASSERT_TRUE(s.peer.waitControl(PKT_CTL_ADD_NET, 2));
    sockaddr_in at{};
    SOCKET listener = listenOnLoopback(at, 8);
    ASSERT_NE(listener, INVALID_SOCKET);
    const uint16_t port = ntohs(at.sin_port);
    const struct {
        uint16_t id;
        const char* destination;
        bool refused;
    } cases[] = {
        {0x11, "127.0.0.1", true}, {0x12, "127.8.9.10", true}, {0x13, "0.0.0.0", true},
        {0x14, "0.1.2.3", true},   {0x15, "10.0.0.1", false},   // the server's own address
    };
    for (const auto& c : cases) {
        StreamControl open;
        open.id = c.id;
        open.op = STREAM_OPEN;
        open.source = ipv4("10.0.0.10");
        open.sourcePort = 40000;
        open.destination = ipv4(c.destination);
        open.destinationPort = port;
        s.peer.sendFrame(makeStreamControl(open));
    }
    auto connectFailed = [&](uint16_t id) {
        return waitUntil([&] {
            for (const ReceivedFrame& f : s.peer.frames()) {
                if (f.channel != kChannelStreamControl) continue;
                FrameBlock block;
                std::memcpy(block.bytes, f.bytes.data(), std::min(f.bytes.size(), sizeof block.bytes));
                StreamControl got;
                if (readStreamControl(block, got) && got.id == id && got.op == STREAM_CONNECT_FAILED) return true;
            }
            return false;
        }, 10000);
    };
    for (const auto& c : cases) {
        // 10.0.0.1 is not on this machine: its connection is tried and fails.
        ASSERT_TRUE(connectFailed(c.id)) << c.destination;
        const std::string refusal = " W VPNSSL_SERVER: stream_id " + std::to_string(c.id) + " recusado: destino " +
                                    c.destination + " não permitido";
        EXPECT_EQ(s.server.logHas(refusal), c.refused) << c.destination << "\n" << s.server.logText();
        EXPECT_EQ(s.server.logHas(std::string("Não foi possível abrir conexão para ") + c.destination + ":"),
                  !c.refused)
            << c.destination;
    }
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval now{0, 0};
    EXPECT_EQ(::select(0, &ready, nullptr, nullptr, &now), 0);   // nothing reached the loopback listener
    ::closesocket(listener);
}

namespace {

// Handlers on tunnels that never run.
struct IdleTunnel {
    TunnelPtr tunnel;
    VpnControlServer* control;
    IdleTunnel(ConfiguredServer& s)
        : tunnel(new VpnTunel(&s.server, std::make_unique<AbSocket>())),
          control(new VpnControlServer(*tunnel, s.server, s.params(), nullptr)) {}
    ~IdleTunnel() {
        if (control) control->abandon();
    }
    uint32_t allocate(uint32_t asked = 0) {
        VpnIpConfig c;
        c.localIp = asked;
        RcString error;
        return control->allocateIp(*tunnel, c, error) ? c.localIp : 0;
    }
    void down() {
        control->onTunnelDown(*tunnel);   // the handler ends here
        control = nullptr;
    }
};

}  // namespace

// What allocateIp leaves in the received configuration, case by case (pool 10.0.0.10 x3,
// .11 lent to another client, server mask 255.255.255.0).
TEST(ServerControl, AllocateIpFillsOrRefusesTheReceivedConfiguration) {
    const struct {
        const char* name;
        bool gateway;
        const char* asked;
        bool granted;
        const char* localIp;
        const char* localMask;
        const char* error;
    } cases[] = {
        {"any address", false, "0.0.0.0", true, "10.0.0.10", "255.255.255.0", ""},
        {"a free address asked for", false, "10.0.0.12", true, "10.0.0.12", "255.255.255.0", ""},
        {"an address in use", false, "10.0.0.11", false, "0.0.0.0", "255.255.0.0",
         "O endereço IP requisitado não está disponível."},
        {"outside the pool", false, "10.0.0.99", false, "0.0.0.0", "255.255.0.0",
         "O endereço IP requisitado não está disponível."},
        {"a gateway keeps its network", true, "172.30.0.0", true, "172.30.0.0", "255.255.0.0", ""},
        {"a gateway's network holding this machine's address", true, "192.168.0.0", false, "192.168.0.0",
         "255.255.0.0", "A rede do gateway contém um endereço deste servidor."},
    };
    for (const auto& c : cases) {
        ConfiguredServer s;
        ASSERT_TRUE(s.server.addressPool()->reserve(ipv4("10.0.0.11")));
        IdleTunnel t(s);
        VpnIpConfig received;
        received.gateway = c.gateway;
        received.localIp = ipv4(c.asked);
        received.localMask = ipv4("255.255.0.0");
        RcString error;
        EXPECT_EQ(t.control->allocateIp(*t.tunnel, received, error), c.granted) << c.name;
        EXPECT_EQ(received.localIp, ipv4(c.localIp)) << c.name;
        EXPECT_EQ(received.localMask, ipv4(c.localMask)) << c.name;
        EXPECT_STREQ(error.c_str(), c.error) << c.name;
        EXPECT_EQ(t.control->lentAddress(), c.granted && !c.gateway ? ipv4(c.localIp) : 0u) << c.name;
    }
    ConfiguredServer full([](VpnSslServerParams& p) { p.numRemIp = 0; });
    IdleTunnel t(full);
    VpnIpConfig received;
    RcString error;
    EXPECT_FALSE(t.control->allocateIp(*t.tunnel, received, error));
    EXPECT_STREQ(error.c_str(), "Não foi possível alocar uma IP para esta conexão");
}

// New parameters with another pool range take effect at the next start; until then the
// pool of the last start lends. A gateway's network may hold the addresses of neither.
TEST(ServerControl, AGatewayClaimsNoAddressOfThePoolThatLendsNorOfTheNextOne) {
    const struct {
        const char* network;
        const char* mask;
        bool granted;
    } cases[] = {
        {"10.0.0.8", "255.255.255.248", false},    // the pool that lends: 10.0.0.10 x3
        {"10.0.0.12", "255.255.255.255", false},
        {"10.0.5.8", "255.255.255.248", false},    // the range of the parameters now set
        {"10.0.0.16", "255.255.255.240", true},
    };
    for (const auto& c : cases) {
        const std::string which = std::string(c.network) + "/" + c.mask;
        ConfiguredServer s;
        VpnSslServerParams* next = serverParams(s.server.logPath);
        next->remStartIp = ipv4("10.0.5.10");
        ASSERT_TRUE(configure(s.server, next)) << which;   // no restart: the pool stays
        IdleTunnel t(s);
        VpnIpConfig received;
        received.gateway = true;
        received.localIp = ipv4(c.network);
        received.localMask = ipv4(c.mask);
        RcString error;
        EXPECT_EQ(t.control->allocateIp(*t.tunnel, received, error), c.granted) << which;
        EXPECT_STREQ(error.c_str(), c.granted ? "" : "A rede do gateway contém endereços do servidor para clientes.")
            << which;
        EXPECT_EQ(s.server.claims().size(), c.granted ? 1u : 0u) << which;
        IdleTunnel lent(s);
        EXPECT_EQ(lent.allocate(), ipv4("10.0.0.10")) << which;   // still the pool of the last start
    }
}

// Several VPN servers may run in one process, on the one adapter: a gateway of one of them
// claims neither another's network, its pool, nor what another's tunnels hold.
TEST(ServerControl, AGatewayClaimsNothingOfAnotherServerOfTheProcess) {
    ConfiguredServer other([](VpnSslServerParams& p) {
        p.localIf = ipv4("10.1.0.1");
        p.remStartIp = ipv4("10.1.0.10");
    });
    IdleTunnel lent(other);
    ASSERT_EQ(lent.allocate(), ipv4("10.1.0.10"));
    IdleTunnel gateway(other);
    VpnIpConfig held;
    held.gateway = true;
    held.localIp = ipv4("172.30.0.0");
    held.localMask = ipv4("255.255.0.0");
    RcString heldError;
    ASSERT_TRUE(gateway.control->allocateIp(*gateway.tunnel, held, heldError)) << heldError.c_str();
    const struct {
        const char* network;
        const char* mask;
        const char* error;   // empty: granted
    } cases[] = {
        {"10.1.0.8", "255.255.255.248", "A rede do gateway contém endereços do servidor para clientes."},
        {"10.1.0.1", "255.255.255.255", "A rede do gateway contém um endereço deste servidor."},
        {"172.30.5.0", "255.255.255.0", "A rede do gateway já está em uso por outra conexão."},
        {"10.1.0.10", "255.255.255.255", "A rede do gateway contém endereços do servidor para clientes."},
        {"172.31.0.0", "255.255.0.0", ""},
    };
    for (const auto& c : cases) {
        const std::string which = std::string(c.network) + "/" + c.mask;
        ConfiguredServer s;
        IdleTunnel t(s);
        VpnIpConfig received;
        received.gateway = true;
        received.localIp = ipv4(c.network);
        received.localMask = ipv4(c.mask);
        RcString error;
        EXPECT_EQ(t.control->allocateIp(*t.tunnel, received, error), std::string(c.error).empty()) << which;
        EXPECT_STREQ(error.c_str(), c.error) << which;
    }
    EXPECT_EQ(other.server.claims().size(), 2u);   // the other server's tunnels keep theirs
}

// A start makes a new pool while a tunnel of the old one may still hold an address: the
// new pool counts it as lent until the tunnel gives it back, to both pools.
TEST(ServerControl, AnAddressStillHeldAtARestartStaysLentInTheNewPool) {
    ConfiguredServer s;
    IdleTunnel old(s);
    EXPECT_EQ(old.allocate(), ipv4("10.0.0.10"));
    std::weak_ptr<AddressPool> oldPool = s.server.addressPool();
    s.server.resetPool();   // what a start does
    EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
    IdleTunnel fresh(s);
    EXPECT_EQ(fresh.allocate(), ipv4("10.0.0.11"));
    EXPECT_FALSE(oldPool.expired());   // kept alive by the tunnel that holds .10 of it
    old.down();
    EXPECT_TRUE(oldPool.expired());
    EXPECT_FALSE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
    IdleTunnel next(s);
    EXPECT_EQ(next.allocate(), ipv4("10.0.0.10"));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 2u);
}

// A handler given up without its tunnel having run leaves nothing held.
TEST(ServerControl, AnAbandonedHandlerLeavesNothingHeld) {
    ConfiguredServer s;
    {
        IdleTunnel t(s);   // abandons its handler when it goes
        ASSERT_EQ(t.allocate(), ipv4("10.0.0.10"));
        EXPECT_EQ(s.server.claims().size(), 1u);
    }
    EXPECT_EQ(s.server.claims().size(), 0u);
    EXPECT_FALSE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
}

TEST(ServerControl, AnAddressIsGivenBackOnce) {
    ConfiguredServer s;
    IdleTunnel first(s);
    ASSERT_EQ(first.allocate(), ipv4("10.0.0.10"));
    first.down();
    IdleTunnel second(s);
    ASSERT_EQ(second.allocate(), ipv4("10.0.0.10"));
    IdleTunnel third(s);
    EXPECT_EQ(third.allocate(), ipv4("10.0.0.11"));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 2u);
}

// A client tunnel and a server tunnel of this process, over loopback, bytes passed through:
// login, configuration, routes, and a packet from the client reaching the server's
// capture layer.
TEST(TunnelPair, ClientAndServerTunnelsInOneProcess) {
    ConfiguredServer s;
    sockaddr_in at{};
    SOCKET listener = listenOnLoopback(at, 1);
    ClientTunnelRun server;
    ClientTunnelRun client;
    server.owner = &s.server;
    ASSERT_TRUE(server.prepare(ntohs(at.sin_port), "", "", std::make_shared<PlainTunnelTlsContext>(), s.factory()));
    SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(client.prepareOn(std::make_unique<AbSocket>(SOCK_STREAM, accepted), "joana", "senha"));
    server.start();
    client.start();
    ASSERT_TRUE(client.service.waitForLog("Remote network 172.21.0.0/255.255.0.0 will be routed through the VPN"))
        << client.service.logText() << s.server.logText();
    EXPECT_EQ(client.state.load(), 4);
    EXPECT_EQ(FakeNethelper::text(client.address.load()), "10.0.0.10");
    EXPECT_TRUE(client.provider->record->has("add 10.0.0.1/255.255.255.0 via 10.0.0.10"));
    EXPECT_TRUE(s.server.logHas("Login Ok. usuario joana"));
    client.provider->shim->queuePacket("ola servidor");
    ASSERT_TRUE(waitUntil([&] { return server.provider->shim->injectedPackets().size() == 1; }, 5000));
    EXPECT_EQ(server.provider->shim->injectedPackets()[0], "ola servidor");
    client.tunnel->stop();
    EXPECT_TRUE(server.waitEnded(5000));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 0u);
}
