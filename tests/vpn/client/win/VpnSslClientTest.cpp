#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/win/SocketLayerEnvironment.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "support/win/TestSockets.h"
#include "support/win/VpnFakes.h"
#include "vpn/client/win/VpnSslClient.h"
#include "vpn/tunnel/win/VpnStreamManager.h"

using namespace testsupport;

namespace {

// The client with its seams in the test's hands: plain TLS (the peer's plain end), fake
// network helpers, and a record of connects and waits beside the helpers' calls.
class TestClient : public VpnSslClient {
public:
    std::shared_ptr<FakeNethelperProvider> provider = std::make_shared<FakeNethelperProvider>();
    std::function<std::unique_ptr<AbSocket>(TestClient&)> connector;   // null: the real connect

    ~TestClient() override { stop(); }

    void record(const std::string& line) { provider->record->add(line); }
    std::vector<std::string> calls() { return provider->record->snapshot(); }
    HANDLE stopSignal() const { return stopEvent(); }

protected:
    std::unique_ptr<AbSocket> connectServer(const char* host, uint16_t port) override {
        record("connect");
        return connector ? connector(*this) : VpnSslClient::connectServer(host, port);
    }
    std::shared_ptr<tunnel::TunnelTlsContext> newTlsContext() override {
        return std::make_shared<tunnel::PlainTunnelTlsContext>();
    }
    bool waitSlices(int slices) override {
        record("wait " + std::to_string(slices));
        return VpnSslClient::waitSlices(slices);
    }
    std::shared_ptr<VpnNethelperProvider> nethelpers() override { return provider; }
};

struct Fixture {
    TempDir dir{"vpnclient"};
    std::string logPath = dir.path() + "\\client.log";

    void configure(TestClient& c, const char* user, const char* password, int port, bool savePass = true,
                   const char* server = "127.0.0.1") {
        auto* p = new VpnSslClientParams();
        p->server = server;
        p->port = port;
        p->userName = user;
        p->password = password;
        p->savePass = savePass;
        p->testServerPort = 0;
        p->logFile = logPath.c_str();
        RcString error;
        ASSERT_TRUE(c.setParams(p, error)) << error.c_str();
        p->release();
    }
    std::string logText() const { return readFile(logPath); }
};

// CONN_STATE and CONN_IPV4 as GET_CONFIG reports them.
std::pair<int, std::string> stateThroughGetConfig(VpnSslClient& c) {
    StringSerializer writer;
    RcString error;
    if (!c.command("GET_CONFIG", &writer, error)) return {-1, ""};
    VpnSslClientParams back;
    StringSerializer reader(writer.output());
    if (!reader.load(back)) return {-2, ""};
    return {back.connState, ipToString(back.connIpv4).c_str()};
}

// The record as GET_CONFIG sends it.
bool recordThroughGetConfig(VpnSslClient& c, VpnSslClientParams& back) {
    StringSerializer writer;
    RcString error;
    if (!c.command("GET_CONFIG", &writer, error)) return false;
    StringSerializer reader(writer.output());
    return reader.load(back);
}

struct CommandResult {
    bool ok;
    std::string text;
    std::string reply;
};

// One instance command with `request` as its body, as the management service runs it.
CommandResult runCommand(VpnSslClient& c, const char* word, const std::string& request) {
    StringSerializer serializer(RcString(request.c_str()));
    RcString text;
    const bool ok = c.command(word, &serializer, text);
    return {ok, text.c_str(), serializer.output().c_str()};
}

std::string loginText(const char* user, const char* password) {
    LoginParams login;
    login.login = user;
    login.password = password;
    return StringSerializer::toText(login).c_str();
}

int count(const std::vector<std::string>& calls, const std::string& what) {
    int n = 0;
    for (const std::string& c : calls) n += c == what;
    return n;
}

}  // namespace

TEST(VpnSslClientService, ConnectsAndShowsTheTunnelUpThroughGetConfig) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "senha", VpnPeer::port("plain"));
    c.start();
    EXPECT_EQ(c.state(), kServiceRunning);
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("acesso remoto ATIVADO") != std::string::npos; }, 15000))
        << f.logText();
    const auto live = stateThroughGetConfig(c);
    EXPECT_EQ(live.first, 4);
    EXPECT_EQ(live.second.rfind("10.99.0.", 0), 0u) << live.second;
    c.stop();
    EXPECT_EQ(c.state(), kServiceStopped);
    EXPECT_EQ(c.provider->stops.load(), 1);
    EXPECT_NE(f.logText().find("VPNSSL_CLIENT: Terminando o Tunel"), std::string::npos);
}

TEST(VpnSslClientService, WrongLoginShowsAccessDenied) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "errada", VpnPeer::port("plain"));
    c.start();
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("Acesso negado") != std::string::npos; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return stateThroughGetConfig(c).first == 8; }, 5000));
}

// A server that never answers: the first retry at once, then 30 s, the adapter
// restarted around the third attempt's wait, 600 s with restarts from the sixth failure.
TEST(VpnSslClientService, RetryScheduleOfAServerThatNeverAnswers) {
    VpnSslClient::setRetrySliceForTests(1);
    Fixture f;
    TestClient c;
    c.connector = [](TestClient&) { return nullptr; };
    f.configure(c, "joana", "senha", 1);
    c.start();
    ASSERT_TRUE(waitUntil([&] { return count(c.calls(), "connect") >= 9; }, 30000));
    c.stop();
    VpnSslClient::setRetrySliceForTests(VpnSslClient::kRetrySliceMs);
    std::vector<std::string> calls = c.calls();
    calls.resize(std::min<size_t>(calls.size(), 25));
    const std::vector<std::string> expected = {
        "activate",
        "connect",                                   // failure count 0: no wait
        "connect", "wait 15",                        // 1
        "connect", "stop", "wait 15", "activate",    // 2: adapter restarted
        "connect", "wait 15",                        // 3
        "connect", "wait 15",                        // 4
        "connect", "wait 15",                        // 5
        "connect", "stop", "wait 300", "activate",   // 6: long mode
        "connect", "stop", "wait 300", "activate",   // 7
        "connect",
    };
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + std::min(calls.size(), expected.size())), expected);
    const std::string log = f.logText();
    EXPECT_NE(log.find("VPNSSL_CLIENT: Servidor 127.0.0.1 indisponível. A conexão será reiniciada a cada 30 segundos"),
              std::string::npos);
    EXPECT_EQ(log.find("indisponível", log.find("indisponível") + 1), std::string::npos);   // once an hour
    EXPECT_NE(log.find("VPNSSL_CLIENT: Will retry every 10 minutes to save network resources."), std::string::npos);
    EXPECT_EQ(stateThroughGetConfig(c).first, 5);
}

// The peer vanishes in the middle of a stream; the tunnel had been up, so the next
// attempt follows at once.
TEST(VpnSslClientService, PeerVanishingMidTransferReconnectsAtOnce) {
    Fixture f;
    TestClient c;
    f.configure(c, "vanish", "senha", VpnPeer::port("plain"));
    c.start();
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("acesso remoto ATIVADO") != std::string::npos; }, 15000));

    sockaddr_in sink{};
    SOCKET sinkListener = listenOnLoopback(sink, 1);   // the destination; nobody reads
    sockaddr_in at{};
    SOCKET l = listenOnLoopback(at, 1);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    SOCKET intercepted = ::accept(l, nullptr, nullptr);
    ::closesocket(l);
    c.provider->shim->intercept({intercepted, ipv4("127.0.0.1"), ipv4("127.0.0.1"), 40001, ntohs(sink.sin_port)});
    std::thread writer([&] {
        std::string chunk(65536, 'v');
        for (int i = 0; i < 8; ++i)
            if (::send(client, chunk.data(), int(chunk.size()), 0) <= 0) return;
    });
    ASSERT_TRUE(waitUntil([&] { return count(c.calls(), "connect") >= 2; }, 20000)) << f.logText();
    ::closesocket(client);
    writer.join();
    ::closesocket(sinkListener);
    const std::vector<std::string> calls = c.calls();
    // No wait between the two attempts.
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& call : calls) {
        if (call == "connect") {
            if (inside) break;
            inside = true;
            continue;
        }
        if (inside && call.rfind("wait", 0) == 0) between.push_back(call);
    }
    EXPECT_TRUE(between.empty());
    EXPECT_NE(f.logText().find("conexão de tunel foi fechada remotamente ou perdida"), std::string::npos) << f.logText();
    ASSERT_TRUE(waitUntil([&] { return stateThroughGetConfig(c).first == 4 && count(c.calls(), "connect") == 2; }, 15000));
}

// stop() waits for the thread even while it is still connecting.
TEST(VpnSslClientService, StopWaitsForTheThreadInsideAConnect) {
    Fixture f;
    TestClient c;
    std::atomic<bool> connecting{false};
    c.connector = [&](TestClient& self) -> std::unique_ptr<AbSocket> {
        connecting = true;
        ::WaitForSingleObject(self.stopSignal(), 10000);   // a connect that lasts until stop
        ::Sleep(300);                                      // and a little beyond
        return nullptr;
    };
    f.configure(c, "joana", "senha", 1);
    c.start();
    ASSERT_TRUE(waitUntil([&] { return connecting.load(); }, 5000));
    c.stop();
    // The thread has ended: it stopped the adapter on its way out.
    EXPECT_EQ(c.provider->stops.load(), 1);
    EXPECT_EQ(c.state(), kServiceStopped);
}

TEST(VpnSslClientService, StartRefusesWhileAThreadRuns) {
    Fixture f;
    TestClient c;
    std::atomic<int> connects{0};
    c.connector = [&](TestClient& self) -> std::unique_ptr<AbSocket> {
        ++connects;
        ::WaitForSingleObject(self.stopSignal(), 10000);
        return nullptr;
    };
    f.configure(c, "joana", "senha", 1);
    c.start();
    ASSERT_TRUE(waitUntil([&] { return connects.load() == 1; }, 5000));
    c.start();
    ::Sleep(700);
    EXPECT_EQ(c.provider->activations.load(), 1);
    EXPECT_EQ(connects.load(), 1);
}

TEST(VpnSslClientService, EmptyPasswordKeepsTheStoredOne) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "senha", 1);
    f.configure(c, "joana", "", 1);
    EXPECT_STREQ(static_cast<VpnSslClientParams*>(c.params())->password.c_str(), "senha");
    f.configure(c, "joana", "nova", 1);
    EXPECT_STREQ(static_cast<VpnSslClientParams*>(c.params())->password.c_str(), "nova");
}

TEST(VpnSslClientService, AdapterThatCannotBeActivatedEndsInError) {
    Fixture f;
    TestClient c;
    c.provider->failActivation = true;
    f.configure(c, "joana", "senha", 1);
    c.start();
    EXPECT_EQ(c.state(), kServiceRunning);
    ASSERT_TRUE(waitUntil([&] { return c.state() == kServiceError; }, 5000));
    EXPECT_NE(f.logText().find("VPNSSL_CLIENT: Ativando o adaptador virtual: adaptador ausente"), std::string::npos);
}

namespace {

// A record that notes its end.
class TrackedParams : public VpnSslClientParams {
public:
    explicit TrackedParams(std::atomic<bool>& ended) : ended_(ended) {}
    ~TrackedParams() override { ended_ = true; }

private:
    std::atomic<bool>& ended_;
};

// A SET_CONFIG on another thread at the moment the connection thread has read the
// installed parameters and not yet taken its reference.
struct SetConfigDuringRead {
    static inline TestClient* client = nullptr;
    static inline std::atomic<bool>* firstEnded = nullptr;
    static inline std::atomic<bool> ran{false};
    static inline std::atomic<bool> done{false};
    static inline std::atomic<bool> installed{false};
    static inline std::atomic<bool> endedWhileRead{false};
    static inline std::thread setter;

    static void hook(Service* s) {
        if (s != client || ran.exchange(true)) return;
        setter = std::thread([] {
            auto* next = new VpnSslClientParams();
            next->server = "127.0.0.1";
            next->port = 1;
            next->testServerPort = 0;
            RcString error;
            (void)client->setParams(next, error);
            next->release();
            installed = true;
        });
        // Bounded: taken together with the read, the reference makes the new set wait.
        (void)waitUntil([] { return installed.load(); }, 500);
        endedWhileRead = firstEnded->load();
        done = true;
    }
};

}  // namespace

TEST(VpnSslClientService, ParametersReplacedWhileTheThreadReadsThemStayUntilItsAttemptEnds) {
    TestClient c;
    std::atomic<bool> firstEnded{false};
    auto* first = new TrackedParams(firstEnded);
    first->server = "127.0.0.1";
    first->port = 1;   // nobody listens: the attempt fails at once
    first->testServerPort = 0;
    RcString error;
    ASSERT_TRUE(c.setParams(first, error));
    first->release();   // the service holds the only reference now
    SetConfigDuringRead::client = &c;
    SetConfigDuringRead::firstEnded = &firstEnded;
    Service::setParamsReadHookForTests(&SetConfigDuringRead::hook);
    c.start();
    ASSERT_TRUE(waitUntil([] { return SetConfigDuringRead::done.load(); }, 10000));
    SetConfigDuringRead::setter.join();
    Service::setParamsReadHookForTests(nullptr);
    EXPECT_FALSE(SetConfigDuringRead::endedWhileRead.load());
    c.stop();
    // The thread's own reference went with its attempt.
    EXPECT_TRUE(firstEnded.load());
}

// A connection whose password is not stored: LOGIN brings it up with the typed password,
// which GET_CONFIG never shows; after a stop, a start without LOGIN uses the stored marker.
TEST(VpnSslClientService, LoginConnectsWithTheTypedPasswordKeptOutOfTheRecord) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "dudovi", VpnPeer::port("plain"), false);
    const CommandResult login = runCommand(c, "LOGIN", loginText("joana", "senha"));
    EXPECT_TRUE(login.ok) << login.text;
    EXPECT_EQ("serviço foi iniciado", login.text);
    EXPECT_NE(std::string::npos, login.reply.find("<SVC_INFO>")) << login.reply;
    EXPECT_NE(std::string::npos, login.reply.find("<string name=\"STATUS\">RUNNING</string>")) << login.reply;
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("acesso remoto ATIVADO") != std::string::npos; }, 15000))
        << f.logText();
    VpnSslClientParams shown;
    ASSERT_TRUE(recordThroughGetConfig(c, shown));
    EXPECT_STREQ("dudovi", shown.password.c_str());
    EXPECT_FALSE(shown.savePass);
    EXPECT_EQ(4, shown.connState);

    c.stop();
    c.start();
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("Acesso negado") != std::string::npos; }, 15000))
        << f.logText();
}

// New parameters forget the typed password: the tunnel reconnects with the stored one.
TEST(VpnSslClientService, NewParametersForgetTheTypedPassword) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "dudovi", VpnPeer::port("plain"), false);
    ASSERT_TRUE(runCommand(c, "LOGIN", loginText("joana", "senha")).ok);
    ASSERT_TRUE(waitUntil([&] { return f.logText().find("acesso remoto ATIVADO") != std::string::npos; }, 15000))
        << f.logText();
    f.configure(c, "joana", "dudovi", VpnPeer::port("plain"), false);
    EXPECT_TRUE(waitUntil([&] { return f.logText().find("Acesso negado") != std::string::npos; }, 15000))
        << f.logText();
}

TEST(VpnSslClientService, LoginWithoutALoginRecordIsRefused) {
    Fixture f;
    TestClient c;
    f.configure(c, "joana", "dudovi", 1, false);
    const CommandResult r = runCommand(c, "LOGIN", "<BROKEN");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("Parâmetros inválidos para comando", r.text);
    EXPECT_EQ(kServiceStopped, c.state());
}

// SET_CONFIG refuses a record no connection could be made with; the same record stored
// earlier comes back through RESTORE_CONFIG, and its start ends in ERROR with the field named.
TEST(VpnSslClientService, UnusablePortOrServerIsRefusedByNewParametersAndStopsAStoredOne) {
    struct Case {
        const char* server;
        int32_t port;
        const char* text;
        const char* logLine;
    };
    const Case cases[] = {
        {"127.0.0.1", 70000, "Porta inválida (deve ser entre 1 e 65535)",
         "VPNSSL_CLIENT: Conexão não iniciada: campo PORT: Porta inválida (deve ser entre 1 e 65535)"},
        {"127.0.0.1", 0, "Porta inválida (deve ser entre 1 e 65535)",
         "VPNSSL_CLIENT: Conexão não iniciada: campo PORT: Porta inválida (deve ser entre 1 e 65535)"},
        {"", 444, "Servidor inválido (deve ser informado)",
         "VPNSSL_CLIENT: Conexão não iniciada: campo SERVER: Servidor inválido (deve ser informado)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.logLine);
        Fixture f;
        TestClient c;
        f.configure(c, "joana", "senha", 9, true, "vpn.antes");
        VpnSslClientParams bad;
        bad.server = k.server;
        bad.port = k.port;
        bad.logFile = f.logPath.c_str();
        const std::string badText = StringSerializer::toText(bad).c_str();
        const CommandResult refused = runCommand(c, "SET_CONFIG", badText);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(k.text, refused.text);
        EXPECT_STREQ("vpn.antes", static_cast<VpnSslClientParams*>(c.params())->server.c_str());

        ASSERT_TRUE(runCommand(c, "RESTORE_CONFIG", badText).ok);
        const CommandResult started = runCommand(c, "START", "");
        EXPECT_FALSE(started.ok);
        EXPECT_EQ("serviço falhou ao iniciar", started.text);
        EXPECT_EQ(kServiceError, c.state());
        EXPECT_NE(std::string::npos, f.logText().find(k.logLine)) << f.logText();
        EXPECT_EQ(0, c.provider->activations.load());   // no connection thread
    }
}
