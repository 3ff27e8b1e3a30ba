#include "core/tls/win/TlsSocketSession.h"

#include "core/tls/win/TlsWireSocket.h"

namespace {

class SocketWire : public TlsWire {
public:
    explicit SocketWire(AbSocketSsl& socket) : socket_(socket) {}
    // The handshake took every byte the socket had read ahead; from then on its
    // read-ahead buffer holds plaintext, so records come from the network only.
    int readRaw(char* buffer, int length) override { return readTlsNetwork(socket_, buffer, length); }
    bool writeRaw(const char* data, int length) override {
        return writeTlsOutput(socket_, data, length);
    }
    void setConnectionReset() override { ::WSASetLastError(WSAECONNRESET); }

private:
    AbSocketSsl& socket_;
};

}  // namespace

bool TlsSocketSession::handshake(AbSocketSsl& socket, const char* serverName) {
    return handler_->handshake(socket, serverName);
}

int TlsSocketSession::send(AbSocketSsl& socket, const char* buffer, int length) {
    SocketWire wire(socket);
    return stream_.send(*handler_, wire, buffer, length);
}

int TlsSocketSession::recv(AbSocketSsl& socket, char* buffer, int length) {
    SocketWire wire(socket);
    return stream_.recv(*handler_, wire, buffer, length);
}
