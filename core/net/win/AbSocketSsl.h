// AbSocketSsl: an AbSocket that can carry a TLS session. Without a session every
// operation is the plain socket's; once a session is attached, send and recv move
// plaintext through it while callers keep using the same calls.
#pragma once

#include <memory>

#include "core/net/win/AbSocket.h"

class AbSocketSsl;

// The TLS session of one connection, as the socket sees it. It reaches the wire through
// the socket's raw operations (rawSend / rawRecv / readBuffered).
class SocketTlsSession {
public:
    virtual ~SocketTlsSession() = default;
    // Runs the handshake on the socket (client side with the server name, server side
    // with none); true when the session is up.
    virtual bool handshake(AbSocketSsl& socket, const char* serverName) = 0;
    // The session's text: its error after a failure, its description after a handshake.
    virtual const char* text() const = 0;
    // Sends plaintext; its length on success, -1 on failure.
    virtual int send(AbSocketSsl& socket, const char* buffer, int length) = 0;
    // Receives plaintext: byte count, 0 when the peer closed, -1 on error.
    virtual int recv(AbSocketSsl& socket, char* buffer, int length) = 0;
    // Decrypted or undecrypted bytes wait inside the session.
    virtual bool hasPending() const = 0;
};

// What makes TLS sessions for sockets: the credentials of one side of TLS.
class SocketTlsContext {
public:
    virtual ~SocketTlsContext() = default;
    virtual std::unique_ptr<SocketTlsSession> newSession() = 0;
    virtual bool isServer() const = 0;
};

class AbSocketSsl : public AbSocket {
public:
    explicit AbSocketSsl(int type = SOCK_STREAM, SOCKET socket = 0, uint32_t flags = 0)
        : AbSocket(type, socket, flags) {}
    ~AbSocketSsl() override;

    int recv(char* buffer, int length, int flags) override;
    int send(const char* buffer, int length, int flags) override;
    bool hasPending() const override;
    const char* className() const override { return "AbSocketSsl"; }
    AbSocket* create(int type, SOCKET socket, uint32_t flags) override;

    // Asks the context for a new session and runs its handshake on this socket (the
    // client side passes the server name). On success the session is kept with nothing
    // pending and true is returned; otherwise it is deleted, its text goes to
    // `errorText` (when given) and false is returned.
    bool attachTls(SocketTlsContext& context, const char* serverName,
                   RcString* errorText = nullptr);
    // Attaches a session (owned from here on; replaces and deletes an earlier one).
    void attachSession(std::unique_ptr<SocketTlsSession> session);
    SocketTlsSession* session() const { return session_.get(); }
    bool hasSession() const { return session_ != nullptr; }

    // The plain socket's operations, for the session's own traffic.
    int rawRecv(char* buffer, int length, int flags) { return AbSocket::recv(buffer, length, flags); }
    int rawSend(const char* buffer, int length, int flags) { return AbSocket::send(buffer, length, flags); }

private:
    std::unique_ptr<SocketTlsSession> session_;
};
