#include "core/tls/win/TlsWireSocket.h"

#include "core/net/win/AbSocket.h"

int readTlsInput(AbSocket& socket, char* buffer, int length) {
    if (length <= 0) return 0;
    if (socket.bufferedCount() > 0) return socket.readBuffered(buffer, length);
    return readTlsNetwork(socket, buffer, length);
}

int readTlsNetwork(AbSocket& socket, char* buffer, int length) {
    if (length <= 0) return 0;
    // The plain socket's receive: a TLS layer above it must not be asked for its input.
    return socket.AbSocket::recv(buffer, length, 0);
}

bool writeTlsOutput(AbSocket& socket, const char* data, int length) {
    int done = 0;
    while (done < length) {
        int r = socket.AbSocket::send(data + done, length - done, 0);
        if (r <= 0) return false;
        done += r;
    }
    return true;
}
