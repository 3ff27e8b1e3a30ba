#include "core/net/win/AbSocketSsl.h"

AbSocketSsl::~AbSocketSsl() {
    // The session goes before the socket it runs on.
    session_.reset();
}

int AbSocketSsl::recv(char* buffer, int length, int flags) {
    if (!session_) return AbSocket::recv(buffer, length, flags);
    return session_->recv(*this, buffer, length);
}

int AbSocketSsl::send(const char* buffer, int length, int flags) {
    if (!session_) return AbSocket::send(buffer, length, flags);
    return session_->send(*this, buffer, length);
}

bool AbSocketSsl::hasPending() const {
    return AbSocket::hasPending() || (session_ && session_->hasPending());
}

AbSocket* AbSocketSsl::create(int type, SOCKET socket, uint32_t flags) {
    return new AbSocketSsl(type, socket, flags);
}

void AbSocketSsl::attachSession(std::unique_ptr<SocketTlsSession> session) {
    session_ = std::move(session);
}

bool AbSocketSsl::attachTls(SocketTlsContext& context, const char* serverName,
                            RcString* errorText) {
    std::unique_ptr<SocketTlsSession> session = context.newSession();
    if (!session) {
        if (errorText) *errorText = "";
        return false;
    }
    if (!session->handshake(*this, context.isServer() ? nullptr : serverName)) {
        if (errorText) *errorText = session->text();
        return false;
    }
    session_ = std::move(session);
    return true;
}
