// The connectivity test and the local test server as a client tunnel runs them after its
// IP configuration, against the native VPN test peer (plain TCP), with the fake capture
// layer catching (or not) the test's traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "vpn/tunnel/TestPage.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;

namespace {

int peerPort() {
    const int port = VpnPeer::port("plain");
    EXPECT_GT(port, 0) << "the VPN test peer is not running";
    return port;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The body of an HTTP exchange with the test server at address:port; empty on failure.
std::string fetchPage(uint32_t address, int port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(uint16_t(port));
    std::string got;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET / HTTP/1.1\r\nHost: vpn\r\n\r\n";
        ::send(s, request, int(sizeof request - 1), 0);
        DWORD limit = 5000;
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
        char buffer[1024];
        for (int n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, size_t(n));
    }
    ::closesocket(s);
    return got;
}

}  // namespace

TEST(ConnectivityInTunnel, APassedTestTurnsStateNineIntoFour) {
    ClientTunnelRun run;
    std::atomic<int> stateDuringTest{-1};
    run.provider->probe->onConnect = [&] { stateDuringTest = run.state.load(); };
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO")) << run.service.logText();
    EXPECT_EQ(stateDuringTest.load(), 9);
    EXPECT_EQ(run.state.load(), 4);
    EXPECT_EQ(count(run.provider->record->snapshot(), "create"), 1);
    EXPECT_FALSE(run.service.logHas("Connectivity problems"));
    EXPECT_TRUE(run.provider->shim->injectedPackets().empty()) << "the answer went to the test's socket";
}

// Nothing catches the test's connection: it waits 4 s, twice, with a new network helper
// before the second run; the tunnel stays up with state 10.
TEST(ConnectivityInTunnel, TwoFailedTestsLeaveTheTunnelUpInStateTen) {
    ClientTunnelRun run;
    run.provider->probe->divert = false;
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    const auto start = std::chrono::steady_clock::now();
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO", 30000)) << run.service.logText();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7900));
    EXPECT_EQ(run.state.load(), 10);
    const std::string text = " W VPNSSL_CLIENT: Connectivity problems detected (WAIT_FOR_CONNCTION). Please try "
                             "restarting the computer, reconfiguring the VPN or look for support";
    EXPECT_EQ(occurrences(run.service.logText(), text), 2) << run.service.logText();
    const std::vector<std::string> calls = run.provider->record->snapshot();
    ASSERT_EQ(count(calls, "create"), 2);
    size_t second = 0;
    for (size_t i = 1; i < calls.size(); ++i)
        if (calls[i] == "create") second = i;
    EXPECT_TRUE(std::find(calls.begin() + long(second), calls.end(), "add 10.99.0.1/255.255.255.0 via " +
                          FakeNethelper::text(run.address.load())) != calls.end())
        << "the new helper is set up again";
    ASSERT_TRUE(run.service.waitForLog("Remote network 10.77.0.0/255.255.0.0 will be routed"));
    EXPECT_FALSE(run.ended.load());
    EXPECT_FALSE(VpnPeer::hasEvent("plain", run.port, "DISCONNECT"));
}

TEST(ConnectivityInTunnel, AGatewayClientRunsNoTest) {
    ClientTunnelRun run;
    std::atomic<bool> tested{false};
    run.provider->probe->onConnect = [&] { tested = true; };
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.control->ownConfig().gateway = true;
    run.control->ownConfig().localIp = ipv4("192.168.50.0");
    run.control->ownConfig().localMask = ipv4("255.255.255.0");
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO")) << run.service.logText();
    EXPECT_FALSE(tested.load());
    EXPECT_EQ(run.state.load(), 4);
}

// The peer lends a loopback address to this login, so that the test server can listen on
// it under Wine; it answers until the tunnel goes down.
TEST(ConnectivityInTunnel, TheTestServerAnswersOnTheVpnAddressUntilTheTunnelGoesDown) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "loopback", "senha"));
    const int port = 18000 + int(::GetCurrentProcessId() % 2000);
    run.control->setTestServerPort(port);
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO")) << run.service.logText();
    const uint32_t address = run.address.load();
    ASSERT_EQ(FakeNethelper::text(address).rfind("127.77.0.", 0), 0u);
    EXPECT_EQ(fetchPage(address, port), tunnel::testPageAnswer());
    run.tunnel->stop();
    ASSERT_TRUE(run.waitEnded(10000));
    EXPECT_EQ(fetchPage(address, port), "");
    EXPECT_FALSE(run.service.logHas("killing thread"));
}

TEST(ConnectivityInTunnel, AVpnAddressTheHostCannotListenOnLeavesTheTestServerOut) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peerPort(), "joana", "senha"));
    run.control->setTestServerPort(8000);
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO")) << run.service.logText();
    EXPECT_TRUE(run.service.logHas(" W VPNSSL_CLIENT: Cannot start test web server at port 8000"));
    EXPECT_EQ(run.state.load(), 4);
}
