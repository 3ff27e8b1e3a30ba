#include "vpn/tunnel/win/SchannelTunnelTls.h"

#include "core/tls/CorvaneSslHandler.h"
#include "core/tls/win/CorvaneSsl.h"
#include "core/tls/win/CorvaneSslContext.h"

namespace tunnel {

namespace {

class SchannelTunnelTls : public TunnelTlsHandler {
public:
    explicit SchannelTunnelTls(CorvaneSslHandler* handler) : handler_(handler) {}

    bool handshake(AbSocket& socket, const char* serverName) override { return handler_->handshake(socket, serverName); }
    uint32_t verifyPeer(const char* serverName, uint32_t flags) override { return handler_->verifyPeer(serverName, flags); }
    int receiveSpace(char** pointer) override { return handler_->receiveSpace(pointer); }
    uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) override {
        return handler_->decrypt(data, length, plaintext, plainLength);
    }
    bool encrypt(const char* data, int length, const char** record, int* recordLength) override {
        return handler_->encrypt(data, length, record, recordLength);
    }
    bool hasPendingInput() const override { return handler_->hasPendingInput(); }
    void closeSession(AbSocket&) override { (void)handler_->closeContext(); }
    uint32_t status() const override { return handler_->status(); }
    RcString text() const override { return handler_->text(); }

private:
    std::unique_ptr<CorvaneSslHandler> handler_;
};

class SchannelTunnelTlsContext : public TunnelTlsContext {
public:
    explicit SchannelTunnelTlsContext(SslContextRef context) : context_(std::move(context)) {}
    std::unique_ptr<TunnelTlsHandler> newHandler() override {
        CorvaneSslHandler* h = context_ ? context_->newHandler() : nullptr;
        if (!h) return nullptr;
        return std::make_unique<SchannelTunnelTls>(h);
    }

private:
    SslContextRef context_;
};

}  // namespace

std::shared_ptr<TunnelTlsContext> schannelTunnelTls(CorvaneSslContext* context) {
    if (context) context->addRef();
    return std::make_shared<SchannelTunnelTlsContext>(SslContextRef::adopt(context));
}

std::shared_ptr<TunnelTlsContext> newSchannelClientTls() {
    return std::make_shared<SchannelTunnelTlsContext>(SslContextRef::adopt(tlsProvider().newContext(false)));
}

}  // namespace tunnel
