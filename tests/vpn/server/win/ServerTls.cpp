// The provider's headers stay in this file: they declare names that clash with the
// service classes.
#include <winsock2.h>
#include <windows.h>

#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>

#include <gtest/gtest.h>

#include <mutex>

#include "core/tls/win/CorvaneSslContext.h"
#include "core/tls/win/PassThroughSecurity.h"
#include "core/tls/win/SecurityInterface.h"
#include "core/tls/win/TlsStartup.h"
#include "support/win/NativeCommand.h"
#include "vpn/server/win/ServerTls.h"
#include "vpn/tunnel/win/SchannelTunnelTls.h"

namespace testsupport {

namespace {

std::mutex g_seenLock;
std::vector<std::vector<uint32_t>> g_inbound;   // guarded by g_seenLock

SECURITY_STATUS SEC_ENTRY recordingAcquire(SEC_CHAR* principal, SEC_CHAR* package, ULONG use, void* logonId,
                                           void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                           PCredHandle credentials, PTimeStamp expiry) {
    if (use == SECPKG_CRED_INBOUND && authData) {
        const auto* cred = static_cast<const SCHANNEL_CRED*>(authData);
        std::vector<uint32_t> algorithms;
        for (DWORD i = 0; i < cred->cSupportedAlgs; ++i) algorithms.push_back(cred->palgSupportedAlgs[i]);
        std::lock_guard<std::mutex> g(g_seenLock);
        g_inbound.push_back(algorithms);
    }
    return tlstest::passThroughSecurityTable()->AcquireCredentialsHandleA(principal, package, use, logonId, authData,
                                                                          getKey, getKeyArgument, credentials, expiry);
}

// The table has no certificates, so the peer check of the client side (which the tunnel
// makes after its handshake) is passed over; the handshake, records and tear-down are
// the provider's own code.
class UncheckedPeerTls : public tunnel::TunnelTlsHandler {
public:
    explicit UncheckedPeerTls(std::unique_ptr<tunnel::TunnelTlsHandler> inner) : inner_(std::move(inner)) {}
    bool handshake(AbSocket& socket, const char* serverName) override { return inner_->handshake(socket, serverName); }
    uint32_t verifyPeer(const char*, uint32_t) override { return 0; }
    int receiveSpace(char** pointer) override { return inner_->receiveSpace(pointer); }
    uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) override {
        return inner_->decrypt(data, length, plaintext, plainLength);
    }
    bool encrypt(const char* data, int length, const char** record, int* recordLength) override {
        return inner_->encrypt(data, length, record, recordLength);
    }
    bool hasPendingInput() const override { return inner_->hasPendingInput(); }
    void closeSession(AbSocket& socket) override { inner_->closeSession(socket); }
    uint32_t status() const override { return inner_->status(); }
    RcString text() const override { return inner_->text(); }

private:
    std::unique_ptr<tunnel::TunnelTlsHandler> inner_;
};

class ClientTlsOverTable : public tunnel::TunnelTlsContext {
public:
    ClientTlsOverTable() {
        SslContextRef client = SslContextRef::adopt(CorvaneSslContextSchannel::create(false));
        inner_ = tunnel::schannelTunnelTls(client.get());
    }
    std::unique_ptr<tunnel::TunnelTlsHandler> newHandler() override {
        std::unique_ptr<tunnel::TunnelTlsHandler> h = inner_->newHandler();
        if (!h) return nullptr;
        return std::make_unique<UncheckedPeerTls>(std::move(h));
    }

private:
    std::shared_ptr<tunnel::TunnelTlsContext> inner_;
};

}  // namespace

std::shared_ptr<tunnel::TunnelTlsContext> clientTlsOverTable() { return std::make_shared<ClientTlsOverTable>(); }

struct TlsWorld::Installed {
    SecurityFunctionTableA table;
    std::unique_ptr<SecurityInterfaceOverride> override;
};

TlsWorld::TlsWorld() : installed_(std::make_unique<Installed>()) {
    installed_->table = *tlstest::passThroughSecurityTable();
    installed_->table.AcquireCredentialsHandleA = recordingAcquire;
    installed_->override = std::make_unique<SecurityInterfaceOverride>(&installed_->table);
    EXPECT_TRUE(startTlsProvider());
    std::lock_guard<std::mutex> g(g_seenLock);
    g_inbound.clear();
}

TlsWorld::~TlsWorld() { setServerTlsContextFactory(nullptr); }

std::vector<std::vector<uint32_t>> TlsWorld::inboundAcquisitions() {
    std::lock_guard<std::mutex> g(g_seenLock);
    return g_inbound;
}

std::string TlsWorld::serverPfx() { return windowsPathOf(std::string(CV_TLS_CERTS) + "/leaf-nopass.pfx"); }

}  // namespace testsupport
