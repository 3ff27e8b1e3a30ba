#include "core/tls/win/TlsSocketSession.h"

#include "core/tls/win/TlsWireSocket.h"

namespace {

class NetworkSource : public ByteSource {
public:
    explicit NetworkSource(AbSocketSsl& socket) : socket_(socket) {}
    int readSome(char* buffer, int length) override { return readTlsNetwork(socket_, buffer, length); }

private:
    AbSocketSsl& socket_;
};

class SocketWire : public TlsWire {
public:
    SocketWire(AbSocketSsl& socket, TlsInbound& inbound) : socket_(socket), inbound_(inbound) {}
    // The handshake took every byte the socket had read ahead; from then on its
    // read-ahead buffer holds plaintext, so records come from the network only, read in
    // large blocks.
    int readRaw(char* buffer, int length) override {
        NetworkSource network(socket_);
        return inbound_.read(network, buffer, length);
    }
    bool writeRaw(const char* data, int length) override {
        return writeTlsOutput(socket_, data, length);
    }
    void setConnectionReset() override { ::WSASetLastError(WSAECONNRESET); }

private:
    AbSocketSsl& socket_;
    TlsInbound& inbound_;
};

}  // namespace

bool TlsSocketSession::handshake(AbSocketSsl& socket, const char* serverName) {
    return handler_->handshake(socket, serverName);
}

int TlsSocketSession::send(AbSocketSsl& socket, const char* buffer, int length) {
    SocketWire wire(socket, inbound_);
    return stream_.send(*handler_, wire, buffer, length);
}

int TlsSocketSession::recv(AbSocketSsl& socket, char* buffer, int length) {
    SocketWire wire(socket, inbound_);
    return stream_.recv(*handler_, wire, buffer, length);
}
