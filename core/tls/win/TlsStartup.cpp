#include "core/tls/win/TlsStartup.h"

#include "core/net/win/CV_IPv4Socket.h"
#include "core/tls/win/CorvaneSsl.h"
#include "core/tls/win/CorvaneSslContext.h"

namespace {

class SchannelServerContext : public ServerTlsContext {
public:
    explicit SchannelServerContext(SslContextRef context) : context_(std::move(context)) {}

    bool startServer(CV_IPv4Socket& socket, RcString& errorText) override {
        if (socket.attachTls(*context_, nullptr, &errorText)) return true;
        if (errorText.isEmpty()) errorText = "SSL was not started";
        return false;
    }
    CorvaneSslContext* sslContext() override { return context_.get(); }

private:
    SslContextRef context_;
};

}  // namespace

ServerTlsContext* makeSchannelServerContext(int kind, const char* certificate, const TlsAlgorithmList& algorithms) {
    SslContextRef context = SslContextRef::adopt(tlsProvider().newContext(true));
    if (!context || !certificate) return nullptr;
    // Into the table before the certificate is loaded: the credentials read it when they
    // are acquired, and never again. A fresh context each time, so nothing accumulates.
    for (uint32_t algorithm : algorithms)
        if (context->addItem(algorithm) < 0) break;   // the table is full
    bool loaded = false;
    switch (kind) {
    case 1: loaded = context->findBySubject(certificate, true); break;
    case 2: loaded = context->loadCertificateFile(certificate); break;
    case 3: loaded = context->findByHash(certificate, true); break;
    default: break;
    }
    if (!loaded) return nullptr;
    return new SchannelServerContext(std::move(context));
}

bool startTlsProvider() {
    if (!tlsProvider().initialise()) return false;
    setServerTlsContextFactory(&makeSchannelServerContext);
    return true;
}
