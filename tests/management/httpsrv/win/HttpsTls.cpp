// The provider's headers stay in this file: they declare names that clash with the
// service classes.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "HttpsTls.h"
#include "core/net/win/AbSocketSsl.h"
#include "core/tls/win/CorvaneSslContext.h"
#include "core/tls/win/PassThroughSecurity.h"
#include "core/tls/win/SecurityInterface.h"
#include "core/tls/win/TlsStartup.h"
#include "support/TestFiles.h"

namespace httptest {

struct TlsOverTable::Installed {
    SecurityInterfaceOverride table{tlstest::passThroughSecurityTable()};
};

TlsOverTable::TlsOverTable() : installed_(std::make_unique<Installed>()) { EXPECT_TRUE(startTlsProvider()); }

TlsOverTable::~TlsOverTable() { setServerTlsContextFactory(nullptr); }

std::string TlsOverTable::serverPfx() { return testsupport::windowsPath(std::string(CV_TLS_CERTS) + "/leaf-nopass.pfx"); }

namespace {

// Connected, through the handshake, `raw` sent.
bool tlsSend(AbSocketSsl& socket, CorvaneSslContext& client, int port, const std::string& raw, std::string& error) {
    if (!socket.connect(htonl(INADDR_LOOPBACK), static_cast<uint16_t>(port))) {
        error = "connect";
        return false;
    }
    DWORD limit = 10000;
    ::setsockopt(socket.handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    RcString text;
    if (!socket.attachTls(client, "localhost", &text)) {
        error = text.c_str();
        return false;
    }
    if (socket.send(raw.data(), static_cast<int>(raw.size()), 0) != static_cast<int>(raw.size())) {
        error = "send";
        return false;
    }
    return true;
}

}  // namespace

bool tlsSendThen(int port, const std::string& raw, const std::function<void()>& whileUnread, std::string& error) {
    SslContextRef client = SslContextRef::adopt(CorvaneSslContextSchannel::create(false));
    AbSocketSsl socket;
    if (!tlsSend(socket, *client, port, raw, error)) return false;
    whileUnread();
    socket.close(false);
    return true;
}

bool tlsExchange(int port, const std::string& raw, std::string& reply, std::string& error) {
    SslContextRef client = SslContextRef::adopt(CorvaneSslContextSchannel::create(false));
    AbSocketSsl socket;
    if (!tlsSend(socket, *client, port, raw, error)) return false;
    char buffer[4096];
    for (;;) {
        const int n = socket.recv(buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, size_t(n));
    }
    socket.close(false);
    return true;
}

}  // namespace httptest
