// AbSocket: the blocking IPv4 TCP socket of the whole system. A Winsock SOCKET with a
// 3000-byte read-ahead buffer, an idle time-out in minutes, line reads, push-back of
// read data, keep-alive, listening and a polling accept loop. Protocols read and write
// through the virtual operations so that subclasses can put TLS under them or add
// names and owner links.
//
// The tray program uses the reduced build of the same class (SocketBuild::Tray): 32-bit
// byte counts, time-out only with flag 0x80, keep-alive without interval, and no
// listening, accept loop, non-blocking switch, readiness wait or factory.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>

#include "core/net/IpPattern.h"
#include "core/net/ReadBuffer.h"
#include "core/net/win/SocketLayer.h"
#include "core/text/RcString.h"

enum class SocketBuild { Service, Tray };

class AbSocket {
public:
    static constexpr uint32_t kMinutesMask = 127;    // idle time-out in minutes
    static constexpr uint32_t kTimeoutOn = 0x80;     // receive time-out on
    static constexpr uint32_t kTimeoutOn2 = 0x400;   // same effect (service build only)
    static constexpr uint32_t kNonBlocking = 0x100;  // socket in non-blocking mode

    static constexpr int kBufferSize = ReadBuffer::kCapacity;
    static constexpr int kListenBacklog = 300;
    static constexpr int kCloseDrainPiece = 256;
    // One tick of the accept loop is 2 seconds of a 60-second minute.
    static constexpr uint32_t kAcceptTickPerMinute = 30;

    // A non-zero socket is owned from here on and made non-inheritable.
    explicit AbSocket(int type = SOCK_STREAM, SOCKET socket = 0, uint32_t flags = 0,
                      SocketBuild build = SocketBuild::Service);
    AbSocket(const AbSocket&) = delete;
    AbSocket& operator=(const AbSocket&) = delete;

    // Raw receive (never consults the read buffer). With flags 0 and the time-out on it
    // first waits (flags & 127) minutes for data; none: -1 with error 10060.
    virtual int recv(char* buffer, int length, int flags);
    virtual ~AbSocket();
    virtual void beforeSend(const char* buffer, int length) {}
    virtual void afterSend(const char* buffer, int length, int result) {}
    virtual void beforeRecv(char* buffer, int length) {}
    virtual void afterRecv(char* buffer, int length, int result) {}
    virtual int shutdown(int how);
    // Not graceful: closesocket, the socket becomes 0. Graceful: shut the sending side,
    // then discard input (one minute of silence at most per read) until the peer closes;
    // the socket stays open until the destructor.
    virtual int close(bool graceful);
    virtual int send(const char* buffer, int length, int flags);
    // Buffered bytes first; one refill of the read buffer when none wait.
    virtual int readBuffered(char* buffer, int length);
    // Puts data back in front of the buffered bytes; -1 when it does not fit, else 0.
    virtual int unread(const void* data, int length);
    // Sends a C text; its length when all of it went out, else -1.
    virtual int writeText(const char* text);
    virtual int readLine(char* buffer, int size);
    // Bounds the waits of recv (flags 0) beyond the flags' idle minutes: each waits at most
    // `silenceMs` for data (0: no bound of its own), and none goes past `deadlineTick`
    // (a GetTickCount64 time; 0: none). A bound that runs out gives -1 with error 10060,
    // as the idle time-out does. A server keeps a slow or silent client from holding a
    // thread for ever with these.
    void setReadLimits(uint32_t silenceMs, uint64_t deadlineTick) {
        silenceMs_ = silenceMs;
        deadlineTick_ = deadlineTick;
    }
    // Bounds the sends: each piece handed to the system, of at most kSendPiece bytes, must
    // be taken within `stallMs` (SO_SNDTIMEO; 0: no bound), else the send fails with error
    // 10060 and what the piece left unsent is unknown: the connection is to be ended. So a
    // peer that stops reading frees the sender, while a slow one that keeps reading is
    // never cut. One system call: set it once per connection. False when it cannot be set.
    [[nodiscard]] bool setSendLimit(uint32_t stallMs);
    static constexpr int kSendPiece = 64 * 1024;
    // Peer/local address queries: true on FAILURE (or without a socket).
    virtual bool queryPeerAddress(uint16_t* port, uint32_t* address);
    virtual bool peerSockaddr(sockaddr_in* address);
    virtual bool queryPeerName(sockaddr* address, int length);
    virtual bool queryLocalAddress(uint16_t* port, uint32_t* address);
    virtual bool localSockaddr(sockaddr_in* address);
    virtual bool queryLocalName(sockaddr* address, int length);
    virtual bool setKeepAlive(bool on, uint32_t milliseconds);
    virtual bool setNonBlocking(bool on);
    virtual bool isNonBlocking() const { return (flags_ & kNonBlocking) != 0; }
    // Takes ownership of `socket`; a different socket held before is closed.
    virtual void setHandle(SOCKET socket);
    virtual SOCKET handle() const { return socket_.load(); }
    // Returns the socket and forgets it (no close).
    virtual SOCKET detach();
    virtual void setFlags(uint32_t flags) { flags_ = flags; }
    virtual uint32_t flags() const { return flags_; }
    virtual char* bufferData() { return buffer_.data(); }
    virtual void clearBuffer() { buffer_.clear(); }
    virtual int bufferedCount() const { return buffer_.count(); }
    virtual bool hasPending() const { return buffer_.hasPending(); }
    virtual uint64_t bytesReceived() const { return bytesReceived_; }
    virtual uint64_t bytesSent() const { return bytesSent_; }
    virtual bool isReady() const { return true; }
    virtual const char* className() const { return "AbSocket"; }
    // A new object of the same class around an accepted socket.
    virtual AbSocket* create(int type, SOCKET socket, uint32_t flags);

    // Connects to an IPv4 address (network order) and port (host order). On failure the
    // Winsock error stays as the thread's last error and false is returned.
    bool connect(uint32_t address, uint16_t port);
    // Host name or dotted address, then connect.
    bool connectHost(const char* host, uint16_t port);
    // Listens on `port` (host order) at `address` (any when null; must be AF_INET); the
    // bound address and port are written back into `address`. Backlog 300.
    bool listen(uint16_t port, sockaddr_in* address = nullptr);
    // Polling accept loop (2-second ticks). Null when the listener is closed by another
    // thread, on error, or after the idle minutes of the flags word (error 10060).
    AbSocket* accept(sockaddr_in* peerAddress, uint32_t flags);

    int type() const { return type_; }
    SocketBuild build() const { return build_; }

protected:
    bool isServiceBuild() const { return build_ == SocketBuild::Service; }
    // Idle wait before a receive: true when data (or end of stream) is there.
    int waitForData();

private:
    class Refill : public ByteSource {
    public:
        explicit Refill(AbSocket& owner) : owner_(owner) {}
        int readSome(char* buffer, int length) override { return owner_.recv(buffer, length, 0); }

    private:
        AbSocket& owner_;
    };
    void addCount(uint64_t& counter, int result);
    static void makeNonInheritable(SOCKET s);

    uint32_t flags_;
    ReadBuffer buffer_;
    // Atomic: another thread may close a listening socket to stop its accept loop.
    std::atomic<SOCKET> socket_;
    int type_;
    uint64_t bytesReceived_ = 0;
    uint64_t bytesSent_ = 0;
    SocketBuild build_;
    // waitReadable found the socket readable: the next recv needs no idle wait (its data
    // or the peer's close is there already; nothing but this object's recv takes it).
    bool knownReadable_ = false;
    uint32_t silenceMs_ = 0;
    uint64_t deadlineTick_ = 0;
    bool sendLimited_ = false;   // sends go out in pieces of kSendPiece at most

    friend int waitReadable(uint32_t timeoutMs, AbSocket* first, AbSocket* second);
};

// Dotted text of an address (network order).
RcString ipToString(uint32_t address);
// A dotted address is used directly; otherwise the first IPv4 address of a host look-up;
// 0xFFFFFFFF with the Winsock error kept when neither works.
uint32_t resolveHost(const char* name);
// 1 at once when `first` has buffered data, 2 when `second` (optional) has; otherwise
// select() on both for `timeoutMs`: its result when below 1, else 1 when the first is
// readable and 2 otherwise. The next recv of a socket found readable skips its idle wait.
int waitReadable(uint32_t timeoutMs, AbSocket* first, AbSocket* second = nullptr);
