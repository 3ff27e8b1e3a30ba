/*
 * Tests how a TCP service takes its parameters and manages its server TLS context. SetUp installs
 * a factory that builds FakeContext objects, and each test reconfigures the service through
 * setParams, then calls startSsl to see which context served the socket. The static counters alive
 * and last let a test see when a replaced context is destroyed, which in these tests happens only
 * after every extra reference is released. The last two tests start real listeners on a loopback
 * ephemeral port: one checks MAX_REQUESTS validation, the other races two stop calls through a
 * static hook. TearDown clears the factory so it does not outlive the fixture.
 */
#include "core/net/win/ServiceTcp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/net/services/win/NetWorld.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/ServerTlsContext.h"
#include "core/net/win/SocketLayer.h"
#include "core/service/win/RunningServices.h"

namespace {

// Contexts of the tests: each records the sockets it was asked to start TLS on.
class FakeContext : public ServerTlsContext {
public:
    // alive counts constructed minus destroyed contexts, so a test can tell when the service has
    // dropped its reference to a replaced one.
    explicit FakeContext(std::string name) : name(std::move(name)) { ++alive; }
    ~FakeContext() override { --alive; }
    // Succeeds for every name except "failing", which also fills errorText; starts counts calls
    // either way, so a test can tell which context a socket was given to.
    bool startServer(CV_IPv4Socket&, RcString& errorText) override {
        ++starts;
        if (name == "failing") errorText = "handshake recusado";
        return name != "failing";
    }
    std::string name;
    int starts = 0;
    static int alive;
    // Set by makeFake to the newest context; tests copy it right after configuring, because the
    // next configure overwrites it.
    static FakeContext* last;
};
int FakeContext::alive = 0;
FakeContext* FakeContext::last = nullptr;

// The algorithms the last context was made with.
TlsAlgorithmList g_madeWith;

// Installed in SetUp: the certificate "missing" yields null, which the service then logs as a
// certificate that was not found; any other name records the algorithm list and builds a context
// named after the certificate. kind is not consulted.
ServerTlsContext* makeFake(int kind, const char* certificate, const TlsAlgorithmList& algorithms) {
    if (std::string(certificate) == "missing") return nullptr;
    g_madeWith = algorithms;
    FakeContext::last = new FakeContext(certificate);
    return FakeContext::last;
}

// typeName supplies the "QUIET" prefix of the expected log lines, and acceptConnection only frees
// the socket it is handed.
class QuietService : public ServiceTcp {
public:
    QuietService() : ServiceTcp(true, false) {}
    const char* typeName() const override { return "QUIET"; }
    ServiceParams* createParams() override { return new ServiceTcpParams(); }
    void acceptConnection(CV_IPv4Socket* socket, Session*) override { delete socket; }
};

class ServiceTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setServerTlsContextFactory(makeFake);
        // The log is opened before any configure so that lines written by setParams land in
        // quiet.log, which world.log reads back.
        service.log().open("quiet.log");
    }
    void TearDown() override { setServerTlsContextFactory(nullptr); }
    // Builds fresh params on each call and releases the local reference after setParams, so only
    // what the service took stays alive; returns setParams' verdict and leaves its message in
    // text.
    bool configure(int port, int ssl, const char* certificate, RcString& text) {
        auto* p = new ServiceTcpParams();
        p->port = port;
        p->sslConfig = ssl;
        p->sslCertificate = certificate;
        p->logFile = "quiet.log";
        const bool ok = service.setParams(p, text);
        p->release();
        return ok;
    }

    NetWorld world;
    QuietService service;
    CV_IPv4Socket socket;
};

TEST_F(ServiceTcpTest, InfoShowsThePortAndABadPortChangesNothing) {
    RcString text;
    ASSERT_TRUE(configure(4321, 0, "", text));
    ServiceInfo info;
    service.fillInfo(info);
    EXPECT_STREQ(info.port.c_str(), "4321");
    // 70000 is above 65535, so setParams refuses it, and the port 4321 set before stays in force.
    EXPECT_FALSE(configure(70000, 0, "", text));
    EXPECT_STREQ(text.c_str(), "Porta inválida (deve ser entre 1 e 65535)");
    EXPECT_EQ(service.tcpParams()->port, 4321);
}

TEST_F(ServiceTcpTest, NewContextReplacesTheOldOneWhichLivesOnWhileInUse) {
    RcString text;
    ASSERT_TRUE(configure(4321, 1, "first", text));
    FakeContext* first = FakeContext::last;
    EXPECT_TRUE(service.startSsl(socket));
    EXPECT_EQ(first->starts, 1);
    first->addRef();   // a connection still starting TLS with it
    // A second certificate builds a second context; first still holds the extra reference, so both
    // are alive.
    ASSERT_TRUE(configure(4321, 2, "second", text));
    EXPECT_EQ(FakeContext::alive, 2);
    EXPECT_TRUE(service.startSsl(socket));
    // New sockets go to the new context only; first keeps its single start.
    EXPECT_EQ(FakeContext::last->starts, 1);
    EXPECT_EQ(first->starts, 1);
    // Dropping the extra reference destroys the replaced context, leaving only the current one.
    first->release();
    EXPECT_EQ(FakeContext::alive, 1);
}

TEST_F(ServiceTcpTest, FailedLoadKeepsThePreviousContextAndSaysWhichCertificate) {
    RcString text;
    ASSERT_TRUE(configure(4321, 3, "kept", text));
    FakeContext* kept = FakeContext::last;
    struct Case {
        int ssl;
        const char* line;
    } cases[] = {
        {1, " E QUIET: Certificado para missing não foi localizado."},
        {2, " E QUIET: Certificado missing não foi localizado."},
        {3, " E QUIET: Certificado contendo fingerprint missing não foi localizado."},
        {9, " E QUIET: SSL_CONFIG 9 não suportado"},
    };
    // For SSL_CONFIG 1 to 3 the factory returns null, and 9 is not a supported value; setParams
    // still succeeds but logs an error whose wording depends on the config and names the
    // certificate.
    for (const Case& c : cases) {
        EXPECT_TRUE(configure(4321, c.ssl, "missing", text)) << c.ssl;
        EXPECT_NE(world.log("quiet.log").find(c.line), std::string::npos) << c.line;
    }
    // The context built from "kept" still serves sockets, so none of the failed loads replaced it.
    EXPECT_TRUE(service.startSsl(socket));
    EXPECT_EQ(kept->starts, 1);
    // SSL_CONFIG 0 leaves the context as it is.
    EXPECT_TRUE(configure(4321, 0, "", text));
    EXPECT_TRUE(service.startSsl(socket));
    EXPECT_EQ(kept->starts, 2);
}

// A type that restricts its contexts: the restriction goes with the making of each new
// context (before its credentials exist), and a connection can hold the context.
class RestrictingService : public QuietService {
protected:
    // Certificate "plain" asks for an empty list, meaning no restriction; any other certificate
    // asks for the fixed two-entry list, which the factory receives when it builds the context.
    TlsAlgorithmList tlsAlgorithms(const ServiceTcpParams& p) const override {
        return p.sslCertificate == "plain" ? TlsAlgorithmList() : TlsAlgorithmList{0x2400, 0x6801};
    }
};

TEST_F(ServiceTcpTest, TheTypesRestrictionReachesEachNewContextAndAConnectionCanHoldIt) {
    RestrictingService restricting;
    auto configureIt = [&](const char* certificate) {
        auto* p = new ServiceTcpParams();
        p->port = 4321;
        p->sslConfig = 2;
        p->sslCertificate = certificate;
        RcString text;
        const bool ok = restricting.setParams(p, text);
        p->release();
        return ok;
    };
    // Before any configuration the service holds no context.
    EXPECT_EQ(restricting.tlsContextRef(), nullptr);
    const int before = FakeContext::alive;
    ASSERT_TRUE(configureIt("restricted"));
    EXPECT_EQ(g_madeWith, (TlsAlgorithmList{0x2400, 0x6801}));
    // tlsContextRef hands back the current context with a reference owned by the caller; that
    // reference is why it outlives its replacement and is released at the end.
    ServerTlsContext* held = restricting.tlsContextRef();
    ASSERT_EQ(held, FakeContext::last);
    ASSERT_TRUE(configureIt("plain"));
    EXPECT_TRUE(g_madeWith.empty());
    EXPECT_NE(FakeContext::last, held);
    EXPECT_EQ(FakeContext::alive, before + 2);   // the held one lives on
    held->release();
    EXPECT_EQ(FakeContext::alive, before + 1);
}

TEST_F(ServiceTcpTest, TlsStartFailureIsLoggedAndRefused) {
    RcString text;
    ASSERT_TRUE(configure(4321, 1, "failing", text));
    // When the context's startServer fails, startSsl returns false and logs a warning that carries
    // the context's error text.
    EXPECT_FALSE(service.startSsl(socket));
    EXPECT_NE(world.log("quiet.log").find(" W QUIET: Erro ao iniciar SSL: handshake recusado"), std::string::npos);
}

TEST_F(ServiceTcpTest, WithoutTlsConfiguredEverySocketPasses) {
    RcString text;
    ASSERT_TRUE(configure(4321, 0, "", text));
    EXPECT_TRUE(service.startSsl(socket));
    // With SSL_CONFIG 0 no context is made, and startSsl lets the socket through without TLS.
    EXPECT_FALSE(service.hasTlsContext());
}

// Two stops of one service at the same moment (a management STOP during the orderly
// shutdown). Each stop that finds the listener ended waits in the hook, up to 500 ms, for a
// second one to get there too: the listener must be torn down once.
std::atomic<int> g_teardowns{0};

// If the second stop reached the hook only after the first had finished, the counter would still
// end at 2, so the check of exactly 1 fails whenever both stops tore the listener down.
void meetSecondStop() {
    ++g_teardowns;
    for (int i = 0; i < 50 && g_teardowns.load() < 2; ++i) ::Sleep(10);
}

class AnyPortService : public QuietService {
public:
    // allowPortZero_ lets port 0 pass validation, so the listener takes a port chosen by the
    // system, read back through boundPort.
    AnyPortService() { allowPortZero_ = true; }
};

// A service that counts the clients it was handed.
class CountingAcceptService : public AnyPortService {
public:
    // The count is atomic because the test polls it from its own thread while the accept happens
    // elsewhere.
    void acceptConnection(CV_IPv4Socket* socket, Session*) override {
        accepted.fetch_add(1);
        delete socket;
    }
    std::atomic<int> accepted{0};
};

TEST(ServiceTcpLimit, ANegativeMaxRequestsIsRefusedAndZeroOrMoreServeAClient) {
    NetWorld world;
    // socketStartup must succeed before any listener opens; socketCleanup at the end pairs with
    // it.
    ASSERT_EQ(socketStartup(0), 0);
    // Points the service's registry settings at a key of this test under the current user.
    setServiceRegistryPlace(HKEY_CURRENT_USER, "\\Software\\CorvaneTests\\ServiceTcpLimit\\cfg4");
    const struct {
        int32_t maxRequests;
        bool accepted;
    } cases[] = {{-1, false}, {0, true}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxRequests);
        CountingAcceptService service;
        service.setInstanceName("QUIET1");
        auto* p = new ServiceTcpParams();
        p->port = 0;
        p->maxRequests = c.maxRequests;
        RcString text;
        const bool ok = service.setParams(p, text);
        p->release();
        ASSERT_EQ(ok, c.accepted);
        if (!c.accepted) {
            EXPECT_STREQ(text.c_str(), "Número máximo de conexões inválido (MAX_REQUESTS deve ser 0 ou mais)");
            // A refused parameter set is not adopted; with no earlier set, tcpParams stays null.
            EXPECT_EQ(service.tcpParams(), nullptr);   // nothing taken
            continue;
        }
        service.start();
        ASSERT_EQ(service.state(), kServiceRunning);
        SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(service.boundPort());
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // Polls every 10 ms, at most 500 times (about 5 s), for the listener to hand over the
        // connection.
        for (int i = 0; i < 500 && service.accepted.load() == 0; ++i) ::Sleep(10);
        EXPECT_EQ(service.accepted.load(), 1);
        ::closesocket(client);
        service.stop();
    }
    socketCleanup();
}

TEST(ServiceTcpStop, TwoThreadsStoppingAtOnceTearTheListenerDownOnce) {
    NetWorld world;
    ASSERT_EQ(socketStartup(0), 0);
    setServiceRegistryPlace(HKEY_CURRENT_USER, "\\Software\\CorvaneTests\\ServiceTcpStop\\cfg4");
    AnyPortService service;
    service.setInstanceName("QUIET1");
    auto* p = new ServiceTcpParams();
    p->port = 0;
    RcString text;
    ASSERT_TRUE(service.setParams(p, text));
    p->release();
    ServiceTcp::setListenerEndedHookForTests(meetSecondStop);
    // Four rounds of start followed by a double stop check that the service restarts after each
    // race and that each teardown stays single.
    for (int round = 0; round < 4; ++round) {
        service.start();
        ASSERT_EQ(service.state(), kServiceRunning) << round;
        ASSERT_NE(service.boundPort(), 0) << round;
        // Reset after start, so only this round's teardown is counted.
        g_teardowns = 0;
        std::thread first([&] { service.stop(); });
        std::thread second([&] { service.stop(); });
        first.join();
        second.join();
        EXPECT_EQ(g_teardowns.load(), 1) << round;
        EXPECT_EQ(service.state(), kServiceStopped) << round;
        // A stopped service reports port 0, confirming the listener was released.
        EXPECT_EQ(service.boundPort(), 0) << round;
    }
    // The hook is static and process-wide, so it is cleared before the test ends.
    ServiceTcp::setListenerEndedHookForTests(nullptr);
    socketCleanup();
}

}  // namespace
