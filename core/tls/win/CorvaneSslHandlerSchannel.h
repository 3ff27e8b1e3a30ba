// CorvaneSslHandlerSchannel: one TLS session over Schannel's stream mode. The receive
// area takes encrypted input (decrypted in place); the send area holds one record.
#pragma once

#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include "core/tls/CorvaneSslHandler.h"
#include "core/tls/TlsReceiveArea.h"
#include "core/tls/win/CorvaneSslContext.h"

class CorvaneSslHandlerSchannel : public CorvaneSslHandler {
public:
    static constexpr int kSendAreaSize = 20000;
    static constexpr unsigned long kClientRequest = 0xC11C;
    static constexpr unsigned long kServerRequest = 0x1811C;

    // Holds a reference to the context.
    explicit CorvaneSslHandlerSchannel(CorvaneSslContextSchannel* context);
    ~CorvaneSslHandlerSchannel() override;

    bool handshake(AbSocket& socket, const char* serverName) override;
    uint32_t verifyPeer(const char* serverName, uint32_t flags) override;
    bool closeContext() override;
    CorvaneCertificate* remoteCertificate() override;

    int receiveSpace(char** pointer) override;
    uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) override;
    bool encrypt(const char* data, int length, const char** record, int* recordLength) override;
    bool hasPendingInput() const override { return area_.leftover() > 0; }

    // Stream sizes of the session (after a handshake).
    int headerSize() const { return int(sizes_.cbHeader); }
    int trailerSize() const { return int(sizes_.cbTrailer); }
    int maximumMessage() const { return int(sizes_.cbMaximumMessage); }
    bool hasSecurityContext() const { return hasContext_; }

private:
    bool sendToken(AbSocket& socket, const char* data, int length);
    void deleteSecurityContext();
    void describeConnection();
    // The peer's certificate (the caller frees it), or null with the status kept.
    PCCERT_CONTEXT peerCertificate();

    CorvaneSslContextSchannel* context_;
    TlsReceiveArea area_;
    char sendArea_[kSendAreaSize];
    CtxtHandle securityContext_;
    bool hasContext_ = false;
    bool peerClosed_ = false;
    SecPkgContext_StreamSizes sizes_ = {};
};
