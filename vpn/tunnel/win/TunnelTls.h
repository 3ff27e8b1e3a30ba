// The TLS session of a tunnel as the tunnel drives it: handshake on the socket, peer check,
// record decryption into the handler's receive area and one record per encrypted frame.
// TunnelTlsContext makes one handler per tunnel run. The platform's TLS provider stands
// behind them in tunnelsvc; PlainTunnelTls passes bytes through unchanged, for tunnels
// whose two ends run in one process (and for ends where the platform offers no server
// side).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/text/RcString.h"

class AbSocket;

namespace tunnel {

// Status codes as the platform's TLS provider gives them.
constexpr uint32_t kTlsOk = 0;
constexpr uint32_t kTlsContextExpired = 0x00090317;    // the peer closed TLS
constexpr uint32_t kTlsIncompleteMessage = 0x80090318; // more bytes needed
constexpr uint32_t kTlsNoHandshakeData = 0x80090399;   // peer gone before any handshake data

class TunnelTlsHandler {
public:
    virtual ~TunnelTlsHandler() = default;

    // Runs the handshake on the socket (client: with the server name). On failure
    // status() and text() say why; on success text() describes the session.
    virtual bool handshake(AbSocket& socket, const char* serverName) = 0;
    // Checks the peer's certificate; 0 when valid (text() says why not).
    virtual uint32_t verifyPeer(const char* serverName, uint32_t flags) = 0;
    // Room for encrypted input after the bytes already held; its size.
    virtual int receiveSpace(char** pointer) = 0;
    // Takes `length` new encrypted bytes (read into the receive space) and decrypts the
    // next record: kTlsOk with its plain text, kTlsIncompleteMessage, kTlsContextExpired
    // or an error. Call again with 0 while hasPendingInput().
    virtual uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) = 0;
    // One record of `length` plain bytes; valid until the next call.
    virtual bool encrypt(const char* data, int length, const char** record, int* recordLength) = 0;
    virtual bool hasPendingInput() const = 0;
    // Ends the session on the socket (close notice) and drops its context.
    virtual void closeSession(AbSocket& socket) = 0;

    virtual uint32_t status() const = 0;
    virtual RcString text() const = 0;
};

class TunnelTlsContext {
public:
    virtual ~TunnelTlsContext() = default;
    virtual std::unique_ptr<TunnelTlsHandler> newHandler() = 0;
};

// Bytes pass unchanged: a "record" is the frame itself.
class PlainTunnelTls : public TunnelTlsHandler {
public:
    static constexpr int kAreaSize = 65536;

    bool handshake(AbSocket& socket, const char* serverName) override;
    uint32_t verifyPeer(const char* serverName, uint32_t flags) override { return 0; }
    int receiveSpace(char** pointer) override;
    uint32_t decrypt(const char* data, int length, char** plaintext, int* plainLength) override;
    bool encrypt(const char* data, int length, const char** record, int* recordLength) override;
    bool hasPendingInput() const override { return false; }
    void closeSession(AbSocket& socket) override {}
    uint32_t status() const override { return status_; }
    RcString text() const override { return text_; }

protected:
    uint32_t status_ = 0;
    RcString text_{"sessão sem criptografia"};

private:
    std::vector<char> area_ = std::vector<char>(kAreaSize);
    int held_ = 0;
};

class PlainTunnelTlsContext : public TunnelTlsContext {
public:
    std::unique_ptr<TunnelTlsHandler> newHandler() override { return std::make_unique<PlainTunnelTls>(); }
};

}  // namespace tunnel
