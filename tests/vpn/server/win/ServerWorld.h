// The VPN server as its tests see it: the service with a fake network helper provider and
// a user base of the test's own (joana/senha and pedro/senha in the group "vpn", which the
// server allows; maria/senha in "Vendas", which it does not), its log in a file, and the
// client side's TLS over the same stand-in security table as the server's (Wine has no
// server side of Schannel; both ends of a tunnel in this process use the table).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "management/userbase/FakeUserBaseEnvironment.h"
#include "management/userbase/UserBase.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"
#include "support/win/VpnFakes.h"
#include "vpn/server/AddressPool.h"
#include "vpn/server/win/VpnControlServer.h"
#include "vpn/server/win/VpnSslServer.h"
#include "vpn/server/win/ServerTls.h"

namespace testsupport {

struct TestUserBase {
    FakeUserBaseEnvironment env;
    UserBase base{env};
    TestUserBase() {
        SafeUserList seed;
        for (const char* name : {"vpn", "Vendas"}) {
            GroupInfo* g = seed.groups.add();
            g->name = name;
            g->groupId = name;
        }
        const char* users[][2] = {{"joana", "vpn"}, {"pedro", "vpn"}, {"maria", "Vendas"}};
        for (auto& u : users) {
            UserInfo* user = seed.users.add();
            user->login = u[0];
            user->userId = u[0];
            user->group = u[1];
            user->password = "senha";
        }
        base.adopt(seed);
    }
};

class TestServer : public VpnSslServer {
public:
    std::shared_ptr<FakeNethelperProvider> provider = std::make_shared<FakeNethelperProvider>();
    bool withoutProvider = false;
    // Added to the peer addresses of the process's live tunnels that a claim is checked
    // against (under Wine every test tunnel comes from 127.0.0.1); what the server itself
    // found there the last time.
    std::vector<uint32_t> extraTunnelPeers;
    std::vector<uint32_t> livePeersSeen;
    // Runs on the listener thread before each accepted connection is served.
    std::function<void()> beforeAccept;

    TestServer() {
        allowPortZero_ = true;   // the system picks a free port
        setInstanceName("VPNSSL_SERVER.test");
        GroupParams* allowed = groupParams()->add();
        allowed->group = "vpn";
        allowed->allowed = true;
        setUserBaseForTests(&users.base);
    }
    // The tunnels still ending must not outlive the service.
    ~TestServer() override {
        stop();
        waitUntil([&] { return liveConnections().load() == 0; }, 15000);
        log().close();   // before the folder goes
    }

    std::string logText() const { return readFile(logPath); }
    bool logHas(const std::string& text) const { return logText().find(text) != std::string::npos; }
    bool waitForLog(const std::string& text, int timeoutMs = 10000) const {
        return waitUntil([&] { return logHas(text); }, timeoutMs);
    }
    // Times the text stands in the log.
    int logCount(const std::string& text) const {
        const std::string log = logText();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    TestUserBase users;
    TempDir dir{"vpnserver"};
    std::string logPath = dir.path() + "\\server.log";

    void acceptConnection(CV_IPv4Socket* socket, Session* session) override {
        if (beforeAccept) beforeAccept();
        VpnSslServer::acceptConnection(socket, session);
    }

protected:
    std::shared_ptr<VpnNethelperProvider> nethelpers() override {
        if (withoutProvider) return nullptr;
        return provider;
    }
    std::vector<uint32_t> tunnelPeerAddresses() override {
        livePeersSeen = VpnSslServer::tunnelPeerAddresses();
        std::vector<uint32_t> peers = livePeersSeen;
        peers.insert(peers.end(), extraTunnelPeers.begin(), extraTunnelPeers.end());
        return peers;
    }
};

// The server's parameters of most tests: network 10.0.0.1/24, pool 10.0.0.10 with three
// addresses, routes 172.20.0.0/16 then 172.21.0.0/16, no TLS (tests set SSL_CONFIG).
inline VpnSslServerParams* serverParams(const std::string& logPath) {
    auto* p = new VpnSslServerParams();
    p->port = 0;
    p->logFile = logPath.c_str();
    p->localIf = ipv4("10.0.0.1");
    p->localMask = ipv4("255.255.255.0");
    p->remStartIp = ipv4("10.0.0.10");
    p->numRemIp = 3;
    const char* routes[][2] = {{"172.20.0.0", "255.255.0.0"}, {"172.21.0.0", "255.255.0.0"}};
    for (auto& r : routes) {
        NetworkAndMask* n = p->localRoutes.add();
        n->address = ipv4(r[0]);
        n->mask = ipv4(r[1]);
    }
    return p;
}

// Installs the parameters (the server takes its own reference).
inline bool configure(VpnSslServer& server, VpnSslServerParams* p, RcString* error = nullptr) {
    RcString text;
    const bool ok = server.setParams(p, text);
    p->release();
    if (error) *error = text;
    return ok;
}

}  // namespace testsupport
