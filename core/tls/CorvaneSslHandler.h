// CorvaneSslHandler: the TLS session of one connection (handshake, record encryption and
// decryption, peer check). Made by a CorvaneSslContext; owned by its socket's session or
// by the tunnel code.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"
#include "core/tls/TlsRecordCodec.h"

class AbSocket;
class CorvaneCertificate;

class CorvaneSslHandler : public TlsRecordCodec {
public:
    ~CorvaneSslHandler() override = default;

    // Runs the handshake on the socket: client side with the server name, server side
    // with none. On success the text describes the connection; on failure it holds the
    // error and status() the security status.
    virtual bool handshake(AbSocket& socket, const char* serverName) = 0;
    // Verifies the peer's certificate chain (flags as for verifyChain); 0 when valid.
    virtual uint32_t verifyPeer(const char* serverName, uint32_t flags) = 0;
    // Deletes the security context; true.
    virtual bool closeContext() = 0;
    // This provider decrypts in place in its receive area, never into a caller's buffer.
    virtual bool decryptsIntoCallerBuffer() const { return false; }
    // The peer's certificate (owned by the caller), or null with the error in the text.
    virtual CorvaneCertificate* remoteCertificate() = 0;

    uint32_t status() const { return status_; }
    const RcString& text() const { return text_; }

protected:
    uint32_t status_ = 0;   // last security status
    RcString text_;         // error text, or the connection description after a handshake
};
