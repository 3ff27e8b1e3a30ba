// The TLS session of an AbSocketSsl: a session handler and the plaintext stream over it.
#pragma once

#include <memory>

#include "core/net/win/AbSocketSsl.h"
#include "core/tls/CorvaneSslHandler.h"
#include "core/tls/TlsInbound.h"
#include "core/tls/TlsPlainStream.h"

class TlsSocketSession : public SocketTlsSession {
public:
    explicit TlsSocketSession(std::unique_ptr<CorvaneSslHandler> handler)
        : handler_(std::move(handler)) {}

    bool handshake(AbSocketSsl& socket, const char* serverName) override;
    const char* text() const override { return handler_->text().c_str(); }
    int send(AbSocketSsl& socket, const char* buffer, int length) override;
    int recv(AbSocketSsl& socket, char* buffer, int length) override;
    // Undelivered plaintext, bytes of a following record inside the handler, or encrypted
    // bytes read from the network and not yet handed to the handler.
    bool hasPending() const override {
        return stream_.hasPending() || handler_->hasPendingInput() || inbound_.staged() > 0;
    }

    CorvaneSslHandler& handler() { return *handler_; }

private:
    std::unique_ptr<CorvaneSslHandler> handler_;
    TlsPlainStream stream_;
    TlsInbound inbound_;
};
