// The VPN server service: its parameters, start and stop, the adapter, the TLS context
// it hands to its tunnels and the algorithms it restricts it to, and clients over TLS
// through the stand-in security table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "support/win/TestSockets.h"
#include "vpn/server/win/ServerWorld.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;

namespace {

void withTls(VpnSslServerParams& p) {
    p.sslConfig = ServiceTcpParams::kSslFromFile;
    p.sslCertificate = TlsWorld::serverPfx().c_str();
}

void addAlgorithms(VpnSslServerParams& p, const std::vector<const char*>& names) {
    for (const char* n : names) p.algorithms.add()->value = n;
}

// A running server over TLS (pool 10.0.0.10 x3) and its clients.
struct RunningServer {
    TlsWorld tls;
    TestServer server;
    explicit RunningServer(const std::function<void(VpnSslServerParams&)>& adjust = nullptr) {
        VpnSslServerParams* p = serverParams(server.logPath);
        withTls(*p);
        if (adjust) adjust(*p);
        EXPECT_TRUE(configure(server, p));
        server.start();
        EXPECT_EQ(server.state(), kServiceRunning) << server.logText();
    }
    // A client of the server (not yet running): login joana/senha, any pool address.
    std::unique_ptr<ClientTunnelRun> client(const char* user = "joana") {
        auto c = std::make_unique<ClientTunnelRun>();
        if (!c->prepare(server.boundPort(), user, "senha", clientTlsOverTable())) return nullptr;
        return c;
    }
    // A client up with its address from the pool (empty text when it did not get one).
    std::string connectedAddress(ClientTunnelRun& c) {
        c.start();
        if (!c.service.waitForLog("Remote network 172.21.0.0/255.255.0.0 will be routed")) return "";
        return FakeNethelper::text(c.address.load());
    }
    // Two clients up, holding .10 and .11.
    bool twoClientsUp() {
        first = client();
        second = client();
        return first && second && connectedAddress(*first) == "10.0.0.10" && connectedAddress(*second) == "10.0.0.11";
    }
    std::unique_ptr<ClientTunnelRun> first, second;
};

}  // namespace

TEST(VpnSslServerService, ParametersMustBeItsOwnRecord) {
    TestServer server;
    VpnSslClientParams* other = new VpnSslClientParams();
    RcString error;
    EXPECT_FALSE(server.setParams(other, error));
    other->release();
    EXPECT_STREQ(error.c_str(), "Invalid configuration structure");
    EXPECT_EQ(server.params(), nullptr);
    ServiceParams* fresh = server.createParams();
    ASSERT_NE(dynamic_cast<VpnSslServerParams*>(fresh), nullptr);
    EXPECT_EQ(static_cast<VpnSslServerParams*>(fresh)->port, 444);
    fresh->release();
    EXPECT_STREQ(server.typeName(), "VPNSSL_SERVER");
    EXPECT_TRUE(server.allowMultiple());
    EXPECT_NE(server.groupParams(), nullptr);
}

TEST(VpnSslServerService, StartWithoutItsParametersDoesNotStart) {
    TestServer server;
    server.log().open(server.logPath.c_str());
    server.start();
    EXPECT_EQ(server.state(), kServiceStopped);
    EXPECT_TRUE(server.logHas(" E VPNSSL_SERVER: Parâmetros incorretos para o serviço"));
    EXPECT_EQ(server.provider->activations.load(), 0);
}

TEST(VpnSslServerService, AnAdapterThatCannotBeActivatedLeavesTheServiceInError) {
    const struct {
        bool withoutProvider;
        const char* line;
    } cases[] = {
        {false, " E VPNSSL_SERVER: Ativando o adaptador virtual: adaptador ausente"},
        {true, " E VPNSSL_SERVER: Ativando o adaptador virtual: ajudante de rede ausente"},
    };
    for (const auto& c : cases) {
        TestServer server;
        server.provider->failActivation = true;
        server.withoutProvider = c.withoutProvider;
        ASSERT_TRUE(configure(server, serverParams(server.logPath)));
        server.start();
        EXPECT_EQ(server.state(), kServiceError) << c.line;
        EXPECT_TRUE(server.logHas(c.line)) << server.logText();
        EXPECT_EQ(server.boundPort(), 0);
        server.stop();
        EXPECT_EQ(server.state(), kServiceStopped);
    }
}

// Without a TLS context a connection is refused, and its socket closed at once.
TEST(VpnSslServerService, WithoutTlsAConnectionIsRefusedAndClosed) {
    TestServer server;
    ASSERT_TRUE(configure(server, serverParams(server.logPath)));   // SSL_CONFIG 0
    server.start();
    ASSERT_EQ(server.state(), kServiceRunning);
    EXPECT_EQ(server.provider->activations.load(), 1);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    DWORD timeout = 5000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(server.boundPort()));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    char byte;
    EXPECT_EQ(::recv(s, &byte, 1, 0), 0);   // closed, not left open until the time-out
    ::closesocket(s);
    EXPECT_TRUE(server.waitForLog(" E VPNSSL_SERVER: Invalid configuration"));
    EXPECT_TRUE(server.logHas(" I VPNSSL_SERVER: Nova conexão de 127.0.0.1, iniciando tunel"));
    EXPECT_EQ(server.liveConnections().load(), 0);
    server.stop();
    EXPECT_EQ(server.provider->stops.load(), 1);
}

// ALGORITHMS restrict the server's credentials: the table sees the list when they are
// acquired (that is, before the certificate's credentials exist, never after), built anew
// for every context; empty leaves them as the TCP service makes them.
TEST(VpnSslServerService, AlgorithmsRestrictTheCredentialsWhenTheyAreAcquired) {
    TlsWorld tls;
    TestServer server;
    const struct {
        std::vector<const char*> names;
        std::vector<uint32_t> seen;
    } cases[] = {
        {{"RC4", "SHA1", "RC4", "AES"}, {0x2400, 0xA400, 0x6801, 0x8004}},
        {{"RC4", "SHA1", "RC4", "AES"}, {0x2400, 0xA400, 0x6801, 0x8004}},   // again: nothing piles up
        {{"3DES", "MD5"}, {0x2400, 0xA400, 0x6603, 0x8003}},
        {{}, {}},
    };
    size_t acquisitions = 0;
    for (const auto& c : cases) {
        VpnSslServerParams* p = serverParams(server.logPath);
        withTls(*p);
        addAlgorithms(*p, c.names);
        ASSERT_TRUE(configure(server, p));
        ASSERT_TRUE(server.hasTlsContext());
        const auto seen = TlsWorld::inboundAcquisitions();
        ASSERT_EQ(seen.size(), ++acquisitions);
        EXPECT_EQ(seen.back(), c.seen);
    }
    // No TLS context made: the restriction has nothing to act on and nothing breaks.
    VpnSslServerParams* p = serverParams(server.logPath);
    p->sslConfig = ServiceTcpParams::kSslNone;
    addAlgorithms(*p, {"RC4"});
    TestServer plain;
    EXPECT_TRUE(configure(plain, p));
    EXPECT_FALSE(plain.hasTlsContext());
    EXPECT_EQ(TlsWorld::inboundAcquisitions().size(), acquisitions);
}

// Three clients take .10, .11 and .12; the fourth is refused; once the second has left,
// the next client gets .11.
TEST(VpnSslServerService, ClientsTakeThePoolInTurn) {
    RunningServer s;
    auto first = s.client();
    auto second = s.client();
    auto third = s.client();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(s.connectedAddress(*first), "10.0.0.10") << first->service.logText() << s.server.logText();
    EXPECT_EQ(s.connectedAddress(*second), "10.0.0.11");
    EXPECT_EQ(s.connectedAddress(*third), "10.0.0.12");
    EXPECT_TRUE(s.server.logHas(" I VPNSSL_SERVER: Nova conexão de 127.0.0.1, iniciando tunel"));
    EXPECT_TRUE(s.server.logHas("VPNSSL_SERVER: Login Ok. usuario joana"));
    // The session is the provider's (the stand-in table's connection description).
    EXPECT_TRUE(s.server.logHas(" I VPNSSL_SERVER: Protocol: TLS1, Cipher: Triple DES 168 bits"));

    auto fourth = s.client();
    ASSERT_TRUE(fourth);
    fourth->start();
    EXPECT_TRUE(fourth->service.waitForLog(
        " W VPNSSL_CLIENT: Configuração inválida: Não foi possível alocar uma IP para esta conexão"))
        << fourth->service.logText();
    EXPECT_TRUE(fourth->waitEnded(5000));   // the client closes; the server follows

    second->tunnel->stop();
    ASSERT_TRUE(second->waitEnded(5000));
    ASSERT_TRUE(waitUntil([&] { return !s.server.addressPool()->isLent(ipv4("10.0.0.11")); }, 5000));
    auto fifth = s.client();
    ASSERT_TRUE(fifth);
    EXPECT_EQ(s.connectedAddress(*fifth), "10.0.0.11");
    EXPECT_EQ(s.server.addressPool()->lentCount(), 3u);
}

// The handler's own configuration is the server's network, announced with the routes in
// list order; MASK_SOURCE reaches the capture layer.
TEST(VpnSslServerService, ClientsGetTheServersNetworkAndRoutes) {
    RunningServer s([](VpnSslServerParams& p) { p.maskSource = true; });
    auto c = s.client();
    ASSERT_TRUE(c);
    EXPECT_EQ(s.connectedAddress(*c), "10.0.0.10");
    EXPECT_TRUE(c->provider->record->has("add 10.0.0.1/255.255.255.0 via 10.0.0.10"));
    const std::string log = c->service.logText();
    const size_t first = log.find("Remote network 172.20.0.0/255.255.0.0 will be routed");
    const size_t second = log.find("Remote network 172.21.0.0/255.255.0.0 will be routed");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_LT(first, second);
    EXPECT_TRUE(s.server.provider->shim->directConnect.load());
    EXPECT_TRUE(s.server.provider->record->has("add 10.0.0.10/255.255.255.255 via 0.0.0.0"));
}

// A gateway client: its own network is routed and no pool address is lent; a claim of an
// address another client holds is refused and routes nothing.
TEST(VpnSslServerService, AGatewayClientKeepsItsNetworkButNoOtherClientsAddress) {
    RunningServer s;
    ASSERT_TRUE(s.twoClientsUp());
    const int live = s.server.liveConnections().load();
    const struct {
        const char* network;
        const char* mask;
        const char* refusal;   // null: routed
    } gateways[] = {
        {"192.168.50.0", "255.255.255.0", nullptr},
        {"10.0.0.11", "255.255.255.255", "A rede do gateway contém endereços do servidor para clientes."},
    };
    for (const auto& g : gateways) {
        auto gateway = s.client();
        ASSERT_TRUE(gateway);
        gateway->control->ownConfig().gateway = true;
        gateway->control->ownConfig().localIp = ipv4(g.network);
        gateway->control->ownConfig().localMask = ipv4(g.mask);
        gateway->start();
        const std::string route = std::string("add ") + g.network + "/" + g.mask + " via 10.0.0.1";
        if (g.refusal) {
            ASSERT_TRUE(gateway->service.waitForLog(std::string(" W VPNSSL_CLIENT: Configuração inválida: ") + g.refusal))
                << gateway->service.logText();
            EXPECT_TRUE(gateway->waitEnded(5000));
            EXPECT_FALSE(s.server.provider->record->has(route)) << route;
        } else {
            ASSERT_TRUE(gateway->service.waitForLog("acesso remoto ATIVADO")) << gateway->service.logText();
            EXPECT_TRUE(s.server.provider->record->has(route)) << route;
            EXPECT_EQ(s.server.addressPool()->lentCount(), 2u) << g.network;
            gateway->tunnel->stop();
            ASSERT_TRUE(gateway->waitEnded(5000));
        }
        ASSERT_TRUE(waitUntil([&] { return s.server.liveConnections().load() == live; }, 5000));
        EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.11"))) << g.network;
        EXPECT_EQ(s.server.claims().size(), 2u) << g.network;   // the two lent addresses only
    }
    auto third = s.client();
    ASSERT_TRUE(third);
    EXPECT_EQ(s.connectedAddress(*third), "10.0.0.12");
}

// A gateway that comes back before its old tunnel has ended takes its network over: the
// old tunnel of the same user is stopped. Another user's claim on it is refused.
TEST(VpnSslServerService, AGatewayOfTheSameUserReplacesItsOlderTunnel) {
    RunningServer s;
    auto gatewayOf = [&](const char* user, const char* network, const char* mask) {
        auto g = s.client(user);
        if (g) {
            g->control->ownConfig().gateway = true;
            g->control->ownConfig().localIp = ipv4(network);
            g->control->ownConfig().localMask = ipv4(mask);
            g->start();
        }
        return g;
    };
    auto old = gatewayOf("joana", "192.168.50.0", "255.255.255.0");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->service.waitForLog("acesso remoto ATIVADO")) << old->service.logText();
    auto other = gatewayOf("pedro", "192.168.50.128", "255.255.255.128");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->service.waitForLog(" W VPNSSL_CLIENT: Configuração inválida: A rede do gateway já está em uso "
                                          "por outra conexão."))
        << other->service.logText();
    EXPECT_TRUE(other->waitEnded(5000));
    EXPECT_FALSE(old->ended.load());
    auto again = gatewayOf("joana", "192.168.50.0", "255.255.255.0");
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->service.waitForLog("acesso remoto ATIVADO")) << again->service.logText() << s.server.logText();
    EXPECT_TRUE(old->waitEnded(5000));
    EXPECT_FALSE(again->ended.load());
    EXPECT_EQ(s.server.claims().size(), 1u);
    int routed = 0;
    for (const std::string& call : s.server.provider->record->snapshot())
        routed += call == "add 192.168.50.0/255.255.255.0 via 10.0.0.1";
    EXPECT_EQ(routed, 2);
}

// Stop ends every tunnel of the service, then the listener, and the adapter goes down.
TEST(VpnSslServerService, StopEndsEveryTunnelThenTheListener) {
    RunningServer s;
    ASSERT_TRUE(s.twoClientsUp());
    s.server.stop();
    EXPECT_EQ(s.server.state(), kServiceStopped);
    EXPECT_TRUE(s.first->waitEnded(5000));
    EXPECT_TRUE(s.second->waitEnded(5000));
    EXPECT_TRUE(waitUntil([&] { return s.server.liveConnections().load() == 0; }, 5000));
    EXPECT_TRUE(s.server.logHas(" I VPNSSL_SERVER: Service stopped"));
    EXPECT_EQ(s.server.provider->stops.load(), 1);
    EXPECT_EQ(s.server.addressPool()->lentCount(), 0u);
    // And it starts again with a fresh pool.
    s.server.start();
    ASSERT_EQ(s.server.state(), kServiceRunning);
    auto again = s.client();
    ASSERT_TRUE(again);
    EXPECT_EQ(s.connectedAddress(*again), "10.0.0.10");
}

namespace {

std::atomic<bool> g_listenerEnded{false};

// A restart as a change of MAX_REQUESTS makes it (the server stops, then starts again).
bool restart(RunningServer& s) {
    VpnSslServerParams* p = serverParams(s.server.logPath);
    withTls(*p);
    p->maxRequests = static_cast<VpnSslServerParams*>(s.server.params())->maxRequests == 0 ? 100 : 0;
    return configure(s.server, p);
}

}  // namespace

// A restart takes the adapter down only once the tunnels have ended (each server tunnel's
// tear-down here waits until the listener has ended, which is when a listener that took
// the adapter down itself would have done it), and makes its new pool after them.
TEST(VpnSslServerService, ARestartWaitsForTheTunnelsBeforeTheAdapterGoes) {
    g_listenerEnded = false;
    ServiceTcp::setListenerEndedHookForTests([] { g_listenerEnded = true; });
    RunningServer s;
    s.server.provider->beforeHelperGone = [] { waitUntil([] { return g_listenerEnded.load(); }, 5000); };
    ASSERT_TRUE(s.twoClientsUp());
    ASSERT_TRUE(restart(s));
    ServiceTcp::setListenerEndedHookForTests(nullptr);
    EXPECT_EQ(s.server.state(), kServiceRunning);
    const std::vector<std::string> calls = s.server.provider->record->snapshot();
    int gone = 0;
    size_t lastGone = 0, stop = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "helper gone") {
            ++gone;
            lastGone = i;
        }
        if (calls[i] == "stop" && stop == calls.size()) stop = i;
    }
    EXPECT_EQ(gone, 2);
    EXPECT_LT(lastGone, stop);
    EXPECT_EQ(s.server.provider->stops.load(), 1);
    EXPECT_EQ(s.server.provider->activations.load(), 2);
    EXPECT_EQ(s.server.liveConnections().load(), 0);
    EXPECT_EQ(s.server.addressPool()->lentCount(), 0u);
    auto again = s.client();
    ASSERT_TRUE(again);
    EXPECT_EQ(s.connectedAddress(*again), "10.0.0.10");
}

// A tunnel still alive when the restart's wait ends keeps its address: the new pool lends
// it to no one until that tunnel has ended.
TEST(VpnSslServerService, ATunnelAliveAfterTheRestartsWaitKeepsItsAddress) {
    std::atomic<bool> letGo{false};
    struct LetGo {
        std::atomic<bool>& flag;
        ~LetGo() { flag = true; }
    };
    VpnSslServer::setTunnelEndWaitForTests(300);
    RunningServer s;
    LetGo atTheEnd{letGo};
    s.server.provider->beforeHelperGone = [&] { waitUntil([&] { return letGo.load(); }, 20000); };
    auto held = s.client();
    ASSERT_TRUE(held);
    ASSERT_EQ(s.connectedAddress(*held), "10.0.0.10");
    ASSERT_TRUE(restart(s));
    VpnSslServer::setTunnelEndWaitForTests(VpnSslServer::kTunnelEndWaitMs);
    ASSERT_EQ(s.server.state(), kServiceRunning);
    EXPECT_EQ(s.server.liveConnections().load(), 1);   // its tear-down has not ended
    EXPECT_TRUE(s.server.addressPool()->isLent(ipv4("10.0.0.10")));
    auto next = s.client();
    ASSERT_TRUE(next);
    EXPECT_EQ(s.connectedAddress(*next), "10.0.0.11");
    letGo = true;
    ASSERT_TRUE(waitUntil([&] { return !s.server.addressPool()->isLent(ipv4("10.0.0.10")); }, 5000));
    EXPECT_EQ(s.server.addressPool()->lentCount(), 1u);
}

// A client accepted while the stop is under way (after its walk over the tunnels, before
// the listener has ended) does not keep its tunnel.
TEST(VpnSslServerService, ATunnelAcceptedDuringTheStopIsStoppedToo) {
    RunningServer s;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    s.server.beforeAccept = [&] {
        entered = true;
        waitUntil([&] { return release.load(); }, 10000);
    };
    auto late = s.client();
    ASSERT_TRUE(late);
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }, 5000));
    const int port = s.server.boundPort();
    std::thread stopping([&] { s.server.stop(); });
    // The stop walks its tunnels before it closes the listening socket, then waits for the
    // listener: once the port refuses connections the walk is over, and the late client
    // is accepted after it.
    const bool walked = waitUntilLoopbackPortIsFree(uint16_t(port), 10000);
    release = true;
    stopping.join();
    ASSERT_TRUE(walked);
    s.server.beforeAccept = nullptr;
    EXPECT_EQ(s.server.state(), kServiceStopped);
    late->start();
    EXPECT_TRUE(late->waitEnded(5000));
    EXPECT_TRUE(waitUntil([&] { return s.server.liveConnections().load() == 0; }, 5000));
}
