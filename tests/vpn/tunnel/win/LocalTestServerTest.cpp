// The client's local test server on loopback: the fixed page for every request, one
// client at a time, and a stop that does not have to kill its thread.
#include "vpn/tunnel/win/LocalTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/TestWait.h"
#include "support/win/VpnFakes.h"
#include "vpn/tunnel/TestPage.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;

namespace {

// A port on loopback that nothing listens on now.
int freePort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4("127.0.0.1");
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    ::closesocket(s);
    return ntohs(a.sin_port);
}

class Client {
public:
    explicit Client(int port) {
        s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = ipv4("127.0.0.1");
        a.sin_port = htons(uint16_t(port));
        connected_ = ::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::closesocket(s_); }
    bool connected() const { return connected_; }
    void send(const std::string& text) { ::send(s_, text.data(), int(text.size()), 0); }
    void closeSending() { ::shutdown(s_, SD_SEND); }
    // What arrives within the time, until the server closes.
    std::string receive(DWORD ms) {
        DWORD limit = ms;
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        std::string got;
        char buffer[1024];
        for (int n; (n = ::recv(s_, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
        return got;
    }
    // Whether anything (data or the end) arrives within the time.
    bool quietFor(DWORD ms) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval t{0, LONG(ms * 1000)};
        return ::select(0, &set, nullptr, nullptr, &t) == 0;
    }

private:
    SOCKET s_;
    bool connected_ = false;
};

struct Served {
    SocketLayerUser sockets;
    LoggingService service;
    int port = freePort();
    LocalTestServer server{&service.log(), "VPNSSL_CLIENT"};
    Served() { EXPECT_TRUE(server.start(ipv4("127.0.0.1"), port)); }
};

}  // namespace

TEST(LocalTestServer, EveryRequestGetsTheFixedPageAndAnEarlyCloseGetsNothing) {
    Served s;
    {
        Client early(s.port);
        ASSERT_TRUE(early.connected());
        early.send("GET / HTTP/1.1\r\nHost: x\r\n");
        early.closeSending();
        EXPECT_EQ(early.receive(5000), "");
    }
    for (const char* request : {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "%s%n%x\n\n"}) {
        Client c(s.port);
        c.send(request);
        EXPECT_EQ(c.receive(5000), tunnel::testPageAnswer()) << request;
    }
    Client tooLong(s.port);
    tooLong.send(std::string(5000, 'a') + "\r\n\r\n");
    EXPECT_EQ(tooLong.receive(5000), "");
}

TEST(LocalTestServer, OneClientAtATime) {
    Served s;
    Client first(s.port), second(s.port);
    ASSERT_TRUE(first.connected() && second.connected());
    first.send("GET /a HTTP/1.1\r\n");
    second.send("GET /b HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(second.quietFor(500)) << "the second is served only after the first";
    first.send("\r\n");
    EXPECT_EQ(first.receive(5000), tunnel::testPageAnswer());
    EXPECT_EQ(second.receive(5000), tunnel::testPageAnswer());
}

TEST(LocalTestServer, APortThatCannotBeHadIsLoggedAndNoServerRuns) {
    Served s;
    LocalTestServer second(&s.service.log(), "VPNSSL_CLIENT");
    EXPECT_FALSE(second.start(ipv4("127.0.0.1"), s.port));
    EXPECT_FALSE(second.running());
    EXPECT_TRUE(s.service.logHas(" W VPNSSL_CLIENT: Cannot start test web server at port " + std::to_string(s.port)));
    LocalTestServer outOfRange(&s.service.log(), "VPNSSL_CLIENT");
    EXPECT_FALSE(outOfRange.start(ipv4("127.0.0.1"), 70000));
    EXPECT_TRUE(s.service.logHas("Cannot start test web server at port 70000"));
}

namespace {

// The server, telling when its thread has taken a connection and gone into its request.
class Watched : public LocalTestServer {
public:
    using LocalTestServer::LocalTestServer;
    ~Watched() override {
        stop();
        ::CloseHandle(serving);
    }
    HANDLE serving = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);

protected:
    void serve(AbSocket& connection) override {
        ::SetEvent(serving);
        LocalTestServer::serve(connection);
    }
};

}  // namespace

// A client that has sent part of a request holds the thread in its request's read: closing
// the sockets wakes it, so the stop needs no forced end.
TEST(LocalTestServer, StopWakesTheThreadWhereverItWaits) {
    SocketLayerUser sockets;
    LoggingService service;
    const int port = freePort();
    Watched server(&service.log(), "VPNSSL_CLIENT");
    ASSERT_TRUE(server.start(ipv4("127.0.0.1"), port));
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    idle.send("GET / HTTP/1.1\r\n");
    ASSERT_EQ(::WaitForSingleObject(server.serving, 10000), WAIT_OBJECT_0) << "the thread is in the request";
    EXPECT_TRUE(idle.quietFor(100)) << "and waits for its end";
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(service.logHas("killing thread")) << service.logText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(Client(port).connected()) << "the listening socket is closed";

    Served idleServer;
    idleServer.server.stop();   // waiting for a connection
    EXPECT_FALSE(idleServer.service.logHas("killing thread"));
}

namespace {

// A connection handler that does not let go when its sockets close.
class Stubborn : public LocalTestServer {
public:
    using LocalTestServer::LocalTestServer;
    ~Stubborn() override {
        stop();
        ::SetEvent(release_);
        ::CloseHandle(release_);
    }
    HANDLE entered = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);

protected:
    void serve(AbSocket&) override {
        ::SetEvent(entered);
        ::WaitForSingleObject(release_, INFINITE);
    }

private:
    HANDLE release_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

}  // namespace

TEST(LocalTestServer, AThreadThatWillNotEndIsKilledAfterSixSecondsWithItsLine) {
    SocketLayerUser sockets;
    LoggingService service;
    const int port = freePort();
    Stubborn server(&service.log(), "VPNSSL_CLIENT");
    ASSERT_TRUE(server.start(ipv4("127.0.0.1"), port));
    Client c(port);
    ASSERT_EQ(::WaitForSingleObject(server.entered, 10000), WAIT_OBJECT_0);
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5900));
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(service.logHas(" W VPNSSL_CLIENT: Cannot stop HTTP test server thread, killing thread"));
    ::CloseHandle(server.entered);
}
