#include "ControlPort.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include "core/net/win/Connection.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/service/win/RunningServices.h"
#include "management/server/ManagerParams.h"
#include "management/userbase/win/UserBaseService.h"

namespace httptest {

ControlPort::Manager::Manager() {
    allowPortZero_ = true;
    checkIpAccess_ = false;
}

ControlPort::ControlPort(HttpWorld& world) {
    // Its connections end at once after their run, so that the end of the test finds none.
    Connection::setLingerForTests(0);
    world.registry.createKey("USERDB");
    setUserBaseRegistryPlaces(HKEY_CURRENT_USER, world.registry.abs().c_str(), world.registry.abs("cfg4").c_str());
    initUserBase();
    UserBase* base = processUserBase();
    EXPECT_NE(base, nullptr);
    if (!base) return;
    RcString e;
    GroupInfo admins;
    admins.name = "Administradores";
    admins.groupId = "$ADMIN$";
    EXPECT_TRUE(base->setGroup(admins, e)) << e.c_str();
    UserInfo admin;
    admin.login = "administrador";
    admin.userId = "$ADMIN$";
    admin.group = "Administradores";
    admin.password = "segredo";
    EXPECT_TRUE(base->setUser(admin, e)) << e.c_str();
    installManagementCommands();
    manager_.setInstanceName("MANAGER");
    auto* p = new ManagerParams();
    p->port = 0;
    const bool installed = manager_.setParams(p, e);
    p->release();
    EXPECT_TRUE(installed) << e.c_str();
    if (!installed) return;
    manager_.start();
    if (manager_.state() == kServiceRunning) port_ = manager_.boundPort();
}

ControlPort::~ControlPort() {
    manager_.stop();
    EXPECT_TRUE(drainConnections({&manager_}));
    Connection::setLingerForTests(2000);
    shutdownProcessUserBase();
    setUserBaseRegistryPlaces(HKEY_LOCAL_MACHINE, "\\Software\\Corvane\\Corvane VPN",
                              "\\Software\\Corvane\\Corvane VPN\\cfg4");
}

namespace {

// One request line and its whole reply.
std::string exchange(SOCKET s, const std::string& word, const std::string& body) {
    const std::string line = word + " " + std::to_string(body.size()) + " XML_V1\r\n" + body;
    if (::send(s, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) return "";
    std::string reply;
    auto readByte = [&] {
        char c;
        if (::recv(s, &c, 1, 0) != 1) return false;
        reply.push_back(c);
        return true;
    };
    while (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        if (!readByte()) return "";
    if (reply.rfind("+OK ", 0) == 0)
        for (size_t n = std::stoul(reply.substr(4)); n > 0; --n)
            if (!readByte()) return "";
    return reply;
}

}  // namespace

std::string ControlPort::login(const char* from, const char* password, const char* then, int timeoutMs) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return "";
    const DWORD bound = static_cast<DWORD>(timeoutMs);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&bound), sizeof bound);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = ::inet_addr(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    std::string reply;
    if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        LoginParams p;
        p.login = "administrador";
        p.password = password;
        reply = exchange(s, "LOGIN", StringSerializer::toText(p).c_str());
        if (then && reply.rfind("+OK ", 0) == 0) reply = exchange(s, then, "");
    }
    ::closesocket(s);
    return reply;
}

}  // namespace httptest
