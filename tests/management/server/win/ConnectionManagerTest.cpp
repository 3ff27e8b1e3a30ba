// The management service in the test process: its connections over loopback, the user
// base in a registry area of the test's own.
#include "management/server/win/ConnectionManager.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/net/services/win/NetWorld.h"
#include "core/net/win/SocketLayer.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "core/service/win/RunningServices.h"
#include "management/server/ManagerCommands.h"
#include "management/server/ManagerParams.h"
#include "management/server/win/ServiceManager.h"
#include "management/userbase/win/UserBaseService.h"

std::atomic<uint32_t> NetWorld::now{0};

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

constexpr uint32_t kLoopback = 0x0100007Fu;   // 127.0.0.1, network order

// A management service on a port the system chooses, open to every address.
class TestManager : public ServiceManager {
public:
    TestManager() {
        allowPortZero_ = true;
        checkIpAccess_ = false;
    }
};

// One control-protocol client, from 127.0.0.1 or another loopback address.
class Client {
public:
    explicit Client(uint16_t port, const char* from = "127.0.0.1") {
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const DWORD bound = 10000;   // no reply within this is a failure, never a hang
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = kLoopback;
        to.sin_port = htons(port);
        connected_ = ::bind(s_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(s_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::closesocket(s_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    // The whole reply ("+OK n XML_V1\r\n" and its body, or "-ERR ...\r\n"); empty when the
    // connection ended or no reply came within the bound.
    std::string request(const std::string& word, const std::string& body = "") {
        const std::string line = word + " " + std::to_string(body.size()) + " XML_V1\r\n" + body;
        if (::send(s_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) return "";
        std::string reply;
        while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
            if (!readByte(reply)) return "";
        if (reply.rfind("+OK ", 0) == 0)
            for (size_t n = std::stoul(reply.substr(4)); n > 0; --n)
                if (!readByte(reply)) return "";
        return reply;
    }

    std::string login(const char* user, const char* password) {
        LoginParams p;
        p.login = user;
        p.password = password;
        return request("LOGIN", StringSerializer::toText(p).c_str());
    }

    bool sendRaw(const std::string& bytes) {
        return ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }

    // Everything the server writes until it ends the connection; false when the bound
    // passed with the connection still open.
    bool readUntilEnded(std::string& into) {
        char piece[512];
        for (;;) {
            const int n = ::recv(s_, piece, sizeof piece, 0);
            if (n > 0) {
                into.append(piece, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || WSAGetLastError() != WSAETIMEDOUT;
        }
    }

private:
    bool readByte(std::string& into) {
        char c;
        if (::recv(s_, &c, 1, 0) != 1) return false;
        into.push_back(c);
        return true;
    }

    SOCKET s_ = INVALID_SOCKET;
    bool connected_ = false;
};

const std::string kBadLogin = "-ERR Nome de usuário ou senha inválido\r\n";

bool throwingHandler(ManagerCall&) { throw std::bad_alloc(); }

class ConnectionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketStartup(0), 0);
        registry.createKey("cfg4");
        registry.createKey("USERDB");
        setServiceRegistryPlace(HKEY_CURRENT_USER, registry.abs("cfg4").c_str());
        setUserBaseRegistryPlaces(HKEY_CURRENT_USER, registry.abs().c_str(), registry.abs("cfg4").c_str());
        initUserBase();
        seedUsers();
        installManagementCommands();
        static bool testRowAdded = false;
        if (!testRowAdded) {
            addManagerCommand({"TEST_THROW", nullptr, kStateNotLoggedIn | kStateAdministrator, throwingHandler});
            testRowAdded = true;
        }
        ConnectionManager::setFailedLoginPauseForTests(kPauseMs);
        Connection::setLingerForTests(0);
        manager.setInstanceName("MANAGER");
        auto* p = new ManagerParams();
        p->port = 0;
        RcString text;
        ASSERT_TRUE(manager.setParams(p, text)) << text.c_str();
        p->release();
        manager.start();
        ASSERT_EQ(manager.state(), kServiceRunning);
        port = manager.boundPort();
    }
    void TearDown() override {
        manager.stop();
        EXPECT_TRUE(drainConnections({&manager}));
        ConnectionManager::setFailedLoginPauseForTests(1000);
        Connection::setLingerForTests(2000);
        shutdownProcessUserBase();
        setUserBaseRegistryPlaces(HKEY_LOCAL_MACHINE, "\\Software\\Corvane\\Corvane VPN",
                                  "\\Software\\Corvane\\Corvane VPN\\cfg4");
        setServiceRegistryPlace(HKEY_LOCAL_MACHINE, "\\Software\\Corvane\\Corvane VPN\\cfg4");
        socketCleanup();
    }

    void seedUsers() {
        UserBase* base = processUserBase();
        ASSERT_NE(base, nullptr);
        GroupInfo admins;
        admins.name = "Administradores";
        admins.groupId = "$ADMIN$";
        RcString e;
        ASSERT_TRUE(base->setGroup(admins, e)) << e.c_str();
        UserInfo admin;
        admin.login = "administrador";
        admin.userId = "$ADMIN$";
        admin.group = "Administradores";
        admin.password = "segredo";
        ASSERT_TRUE(base->setUser(admin, e)) << e.c_str();
        UserBaseConfig config;
        config.blockBadLogins = 1000;   // counted, never blocked
        StringSerializer s{StringSerializer::toText(config)};
        ASSERT_TRUE(base->handleUserDbCommand("SET_AUTH_CONFIG", s, e)) << e.c_str();
        ASSERT_TRUE(base->failedLoginCountingOn());
    }

    static constexpr unsigned kPauseMs = 400;
    NetWorld world;
    TestRegistryRoot registry;
    TestManager manager;
    uint16_t port = 0;
};

TEST_F(ConnectionManagerTest, AHandlerThatThrowsLeavesTheCommandLockFreeForOtherConnections) {
    Client other(port);
    ASSERT_TRUE(other.connected());
    {
        Client thrower(port);
        ASSERT_TRUE(thrower.connected());
        EXPECT_EQ(thrower.request("TEST_THROW"), "");   // the connection ends
    }
    // WEBMAIL_LOGIN runs under the command lock.
    const auto start = Clock::now();
    EXPECT_EQ(other.request("WEBMAIL_LOGIN"), "+OK 0 XML_V1\r\n");
    EXPECT_LT(msSince(start), 5000);
    Client later(port);
    EXPECT_EQ(later.login("administrador", "segredo").rfind("+OK ", 0), 0u);
}

// Wrong logins over many connections from one address come one per pause; an
// administrator's command and a login from another address meanwhile do not wait.
TEST_F(ConnectionManagerTest, FailedLoginsFromOneAddressTakeOnePauseEachAndDelayNoOneElse) {
    Client admin(port);
    ASSERT_EQ(admin.login("administrador", "segredo").rfind("+OK ", 0), 0u);
    constexpr int kGuesses = 4;
    std::vector<std::unique_ptr<Client>> guessers;
    for (int i = 0; i < kGuesses; ++i) {
        guessers.emplace_back(new Client(port));
        ASSERT_TRUE(guessers.back()->connected());
    }
    std::vector<std::string> replies(kGuesses);
    std::vector<long long> answeredAfter(kGuesses);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < kGuesses; ++i)
        threads.emplace_back([&, i] {
            replies[i] = guessers[i]->login("administrador", ("errada" + std::to_string(i)).c_str());
            answeredAfter[i] = msSince(start);
        });

    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs / 2));
    auto asked = Clock::now();
    EXPECT_EQ(admin.request("CURRTIME").rfind("+OK ", 0), 0u);
    const long long adminMs = msSince(asked);
    Client elsewhere(port, "127.0.0.2");
    ASSERT_TRUE(elsewhere.connected());
    asked = Clock::now();
    EXPECT_EQ(elsewhere.login("administrador", "errada"), kBadLogin);
    const long long elsewhereMs = msSince(asked);

    for (std::thread& t : threads) t.join();
    for (const std::string& r : replies) EXPECT_EQ(r, kBadLogin);
    long long last = 0;
    for (long long ms : answeredAfter) last = std::max(last, ms);
    EXPECT_GE(last, static_cast<long long>(kGuesses * kPauseMs) - 20);
    EXPECT_LT(adminMs, static_cast<long long>(kPauseMs));
    EXPECT_LT(elsewhereMs, static_cast<long long>(2 * kPauseMs));
}

TEST_F(ConnectionManagerTest, AWrongTokenIsCountedAsAFailedLoginAndPaused) {
    UserBase* base = processUserBase();
    const int before = base->failedLoginCount(kLoopback);
    Client c(port);
    StringParam token(RcString("FFFFFFFFFFFFFFFFFF"));
    const auto start = Clock::now();
    EXPECT_EQ(c.request("LOGIN_BY_TOKEN", StringSerializer::toText(token).c_str()), "-ERR Invalid Token\r\n");
    EXPECT_GE(msSince(start), static_cast<long long>(kPauseMs) - 20);
    EXPECT_EQ(base->failedLoginCount(kLoopback), before + 1);
}

// What a web page's no-cors fetch with a text/plain body makes the browser send to the
// control port: control lines in the body of a POST.
std::string browserPost(const std::string& body) {
    return "POST / HTTP/1.1\r\n"
           "Host: 127.0.0.1:9025\r\n"
           "Connection: keep-alive\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
           "Safari/537.36\r\n"
           "Content-Type: text/plain;charset=UTF-8\r\n"
           "Accept: */*\r\n"
           "Origin: http://pagina.example\r\n"
           "Sec-Fetch-Site: cross-site\r\n"
           "Sec-Fetch-Mode: no-cors\r\n"
           "Sec-Fetch-Dest: empty\r\n"
           "Referer: http://pagina.example/\r\n"
           "Accept-Encoding: gzip, deflate, br\r\n"
           "Accept-Language: pt-BR,pt;q=0.9\r\n"
           "\r\n" + body;
}

// A browser's request is ended at its first line, unanswered: the LOGOFF_IP in its body,
// which on its own closes the logged-in administrator's connection, never runs. A request
// line longer than one read is ended at its Host line.
TEST_F(ConnectionManagerTest, ABrowsersRequestIsEndedUnreadAndTheControlLinesInItsBodyNeverRun) {
    const std::string logoff = "<LOGOFF><ip name=\"IP\">127.0.0.1</ip><string name=\"USER\"></string></LOGOFF>";
    const std::string lines = "SESSION:LOGOFF_IP " + std::to_string(logoff.size()) + " XML_V1\r\n" + logoff;
    std::string longRequest = browserPost(lines);
    longRequest.replace(0, 6, "POST /" + std::string(5000, 'a'));
    for (const std::string& request : {browserPost(lines), longRequest}) {
        Client admin(port);
        ASSERT_EQ(admin.login("administrador", "segredo").rfind("+OK ", 0), 0u);
        Client page(port);
        ASSERT_TRUE(page.connected());
        ASSERT_TRUE(page.sendRaw(request));
        std::string answered;
        EXPECT_TRUE(page.readUntilEnded(answered)) << "the connection stayed open";
        const bool longLine = request.size() > 5000;
        // An over-long request line is answered as the bad line it is, up to the Host line.
        if (longLine) {
            std::string rest = answered;
            const std::string syntax = "-ERR Erro de sintaxe\r\n";
            for (size_t at; (at = rest.find(syntax)) != std::string::npos;) rest.erase(at, syntax.size());
            EXPECT_FALSE(answered.empty());
            EXPECT_EQ(rest, "") << answered;
        } else {
            EXPECT_EQ(answered, "");
        }
        EXPECT_EQ(admin.request("CURRTIME").rfind("+OK ", 0), 0u) << "the administrator was logged off";
    }
    // The same lines from a control client do log the administrator off.
    Client admin(port);
    ASSERT_EQ(admin.login("administrador", "segredo").rfind("+OK ", 0), 0u);
    Client other(port);
    ASSERT_TRUE(other.sendRaw(lines));   // its own connection, from the same address, ends too
    std::string unasked;
    EXPECT_TRUE(admin.readUntilEnded(unasked)) << "the administrator's connection stayed open";
    EXPECT_EQ(unasked, "");
}

}  // namespace
