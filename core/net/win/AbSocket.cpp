#include "core/net/win/AbSocket.h"

#include <mstcpip.h>

#include <cstring>

#include "core/codec/DottedAddress.h"
#include "core/net/SocketTiming.h"
#include "core/sys/win/Handles.h"

namespace {

timeval toTimeval(uint64_t ms) {
    timeval tv;
    tv.tv_sec = long(ms / 1000);
    tv.tv_usec = long((ms % 1000) * 1000);
    return tv;
}

// Waits until `s` is readable: 1 readable, 0 time-out, SOCKET_ERROR on error.
int selectReadable(SOCKET s, uint64_t ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv = toTimeval(ms);
    return ::select(0, &set, nullptr, nullptr, &tv);
}

}  // namespace

void AbSocket::makeNonInheritable(SOCKET s) {
    if (s != 0 && s != INVALID_SOCKET)
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

AbSocket::AbSocket(int type, SOCKET socket, uint32_t flags, SocketBuild build)
    : flags_(flags), socket_(socket == INVALID_SOCKET ? 0 : socket), type_(type), build_(build) {
    makeNonInheritable(socket_.load());
}

AbSocket::~AbSocket() { UniqueSocket closing(socket_.exchange(0)); }

void AbSocket::addCount(uint64_t& counter, int result) {
    if (result <= 0) return;
    counter += uint64_t(result);
    if (!isServiceBuild()) counter = uint32_t(counter);   // the tray keeps 32-bit counts
}

int AbSocket::waitForData() {
    const uint32_t timeoutBits = isServiceBuild() ? (kTimeoutOn | kTimeoutOn2) : kTimeoutOn;
    // Without the idle time-out a wait is bounded by the read limits alone.
    uint64_t ms = (flags_ & timeoutBits) ? socketMinutesToMs(flags_ & kMinutesMask) : UINT64_MAX;
    if (silenceMs_ != 0 && silenceMs_ < ms) ms = silenceMs_;
    bool expired = false;
    if (deadlineTick_ != 0) {
        const uint64_t now = ::GetTickCount64();
        expired = now >= deadlineTick_;
        if (!expired && deadlineTick_ - now < ms) ms = deadlineTick_ - now;
    }
    int r = expired ? 0 : selectReadable(socket_.load(), ms);
    if (r == 0) ::WSASetLastError(WSAETIMEDOUT);
    return r;
}

int AbSocket::recv(char* buffer, int length, int flags) {
    beforeRecv(buffer, length);
    const uint32_t timeoutBits = isServiceBuild() ? (kTimeoutOn | kTimeoutOn2) : kTimeoutOn;
    const bool readable = knownReadable_;
    knownReadable_ = false;
    const bool limited = (flags_ & timeoutBits) || silenceMs_ != 0 || deadlineTick_ != 0;
    if (flags == 0 && limited && !readable) {
        if (waitForData() < 1) {
            afterRecv(buffer, length, -1);
            return -1;
        }
    }
    int r = ::recv(socket_.load(), buffer, length, flags);
    addCount(bytesReceived_, r);
    afterRecv(buffer, length, r);
    return r;
}

int AbSocket::shutdown(int how) { return ::shutdown(socket_.load(), how); }

int AbSocket::close(bool graceful) {
    SOCKET s = socket_.load();
    if (!s) {
        ::WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (!graceful) {
        UniqueSocket closing(socket_.exchange(0));
        return closing ? closing.close() : SOCKET_ERROR;
    }
    shutdown(SD_SEND);
    flags_ = (flags_ & ~kMinutesMask) | kTimeoutOn | 1;
    char discard[kCloseDrainPiece];
    int r;
    do {
        r = readBuffered(discard, sizeof discard);
    } while (r > 0);
    return r;
}

int AbSocket::send(const char* buffer, int length, int flags) {
    beforeSend(buffer, length);
    int r;
    if (!sendLimited_ || length <= kSendPiece) {
        r = ::send(socket_.load(), buffer, length, flags);
        addCount(bytesSent_, r);
    } else {
        // Each piece has the whole bound to itself: a slow reader that takes every piece
        // in time receives all of it, however long the whole takes. A piece that fails
        // fails the whole send, whatever went before it.
        int done = 0;
        r = 0;
        while (done < length) {
            const int piece = length - done < kSendPiece ? length - done : kSendPiece;
            r = ::send(socket_.load(), buffer + done, piece, flags);
            if (r <= 0) break;
            done += r;
        }
        addCount(bytesSent_, done);
        if (r > 0) r = done;
    }
    afterSend(buffer, length, r);
    return r;
}

bool AbSocket::setSendLimit(uint32_t stallMs) {
    const DWORD ms = stallMs;
    if (::setsockopt(socket_.load(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return false;
    sendLimited_ = stallMs != 0;
    return true;
}

int AbSocket::readBuffered(char* buffer, int length) {
    Refill source(*this);
    return buffer_.readBuffered(buffer, length, source);
}

int AbSocket::unread(const void* data, int length) { return buffer_.unread(data, length); }

int AbSocket::writeText(const char* text) {
    if (!text) return -1;
    size_t n = std::strlen(text);
    if (n > size_t(INT32_MAX)) return -1;
    int r = send(text, int(n), 0);
    return r == int(n) ? int(n) : -1;
}

int AbSocket::readLine(char* buffer, int size) {
    Refill source(*this);
    return buffer_.readLine(buffer, size, source);
}

bool AbSocket::queryPeerName(sockaddr* address, int length) {
    if (!address || length <= 0) return true;
    std::memset(address, 0, size_t(length));
    SOCKET s = socket_.load();
    if (!s) return true;
    int len = length;
    return ::getpeername(s, address, &len) != 0;
}

bool AbSocket::peerSockaddr(sockaddr_in* address) {
    return queryPeerName(reinterpret_cast<sockaddr*>(address), sizeof(sockaddr_in));
}

bool AbSocket::queryPeerAddress(uint16_t* port, uint32_t* address) {
    sockaddr_in sa;
    if (peerSockaddr(&sa)) return true;
    if (port) *port = ntohs(sa.sin_port);
    if (address) *address = sa.sin_addr.s_addr;
    return false;
}

bool AbSocket::queryLocalName(sockaddr* address, int length) {
    if (!address || length <= 0) return true;
    std::memset(address, 0, size_t(length));
    SOCKET s = socket_.load();
    if (!s) return true;
    int len = length;
    return ::getsockname(s, address, &len) != 0;
}

bool AbSocket::localSockaddr(sockaddr_in* address) {
    return queryLocalName(reinterpret_cast<sockaddr*>(address), sizeof(sockaddr_in));
}

bool AbSocket::queryLocalAddress(uint16_t* port, uint32_t* address) {
    sockaddr_in sa;
    if (localSockaddr(&sa)) return true;
    if (port) *port = ntohs(sa.sin_port);
    if (address) *address = sa.sin_addr.s_addr;
    return false;
}

bool AbSocket::setKeepAlive(bool on, uint32_t milliseconds) {
    SOCKET s = socket_.load();
    if (!s) return false;
    BOOL value = on ? TRUE : FALSE;
    bool ok = ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value),
                           sizeof value) == 0;
    if (milliseconds == 0 || !isServiceBuild()) return ok;
    tcp_keepalive vals;
    vals.onoff = 1;
    vals.keepalivetime = milliseconds;
    vals.keepaliveinterval = milliseconds;
    DWORD returned = 0;
    // A failure here leaves the plain keep-alive in force; it does not fail the call.
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr, nullptr);
    return ok;
}

bool AbSocket::setNonBlocking(bool on) {
    if (!isServiceBuild()) return false;
    if (on) flags_ = (flags_ | kNonBlocking) & ~(kTimeoutOn | kTimeoutOn2);
    else flags_ &= ~kNonBlocking;
    u_long arg = on ? 1 : 0;
    return ::ioctlsocket(socket_.load(), FIONBIO, &arg) == 0;
}

void AbSocket::setHandle(SOCKET socket) {
    if (socket == INVALID_SOCKET) socket = 0;
    UniqueSocket old(socket_.exchange(socket));
    if (old.get() == socket) old.release();   // still held
}

SOCKET AbSocket::detach() { return socket_.exchange(0); }

AbSocket* AbSocket::create(int type, SOCKET socket, uint32_t flags) {
    if (!isServiceBuild()) return nullptr;
    return new AbSocket(type, socket, flags, build_);
}

bool AbSocket::connect(uint32_t address, uint16_t port) {
    UniqueSocket s(openSocket(type_));
    if (!s) return false;
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = ::WSAGetLastError();
        s.reset();
        ::WSASetLastError(err);
        return false;
    }
    setHandle(s.release());
    buffer_.clear();
    return true;
}

bool AbSocket::connectHost(const char* host, uint16_t port) {
    uint32_t address = resolveHost(host);
    if (address == INADDR_NONE) return false;
    return connect(address, port);
}

bool AbSocket::listen(uint16_t port, sockaddr_in* address) {
    if (!isServiceBuild()) return false;
    if (address && address->sin_family != AF_INET) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    UniqueSocket s(openSocket(type_));
    if (!s) return false;
    if (socketGlobalOptions() & kSocketReuseAddress) {
        BOOL on = TRUE;
        ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    }
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address ? address->sin_addr.s_addr : INADDR_ANY;
    sa.sin_port = htons(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(s.get(), kListenBacklog) != 0) {
        int err = ::WSAGetLastError();
        s.reset();
        ::WSASetLastError(err);
        return false;
    }
    if (address) {
        int len = sizeof(sockaddr_in);
        ::getsockname(s.get(), reinterpret_cast<sockaddr*>(address), &len);
    }
    setHandle(s.release());
    buffer_.clear();
    return true;
}

AbSocket* AbSocket::accept(sockaddr_in* peerAddress, uint32_t flags) {
    if (!isServiceBuild()) return nullptr;
    const uint64_t minuteMs = socketMinuteMs();
    uint64_t tickMs = minuteMs / kAcceptTickPerMinute;
    if (tickMs == 0) tickMs = 1;
    const uint64_t limitMs = socketMinutesToMs(flags_ & kMinutesMask);
    uint64_t idleMs = 0;
    for (;;) {
        SOCKET s = socket_.load();
        if (!s) return nullptr;
        int r = selectReadable(s, tickMs);
        if (r == SOCKET_ERROR) return nullptr;
        if (!socket_.load()) return nullptr;   // closed by another thread meanwhile
        if (r > 0) break;
        idleMs += tickMs;
        if (limitMs != 0 && idleMs > limitMs) {
            ::WSASetLastError(WSAETIMEDOUT);
            return nullptr;
        }
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    UniqueSocket client(acceptSocket(socket_.load(), type_, &peer));
    if (!client) return nullptr;
    if (peerAddress) *peerAddress = peer;
    AbSocket* wrapped = create(type_, client.get(), flags);
    if (wrapped) client.release();   // the new object owns it
    return wrapped;
}

RcString ipToString(uint32_t address) {
    char text[16];
    formatDottedAddress(address, text);
    return RcString(text);
}

uint32_t resolveHost(const char* name) {
    if (!name || !*name) {
        ::WSASetLastError(WSAHOST_NOT_FOUND);
        return INADDR_NONE;
    }
    uint32_t direct;
    if (parseDottedAddress(name, std::strlen(name), &direct, DottedSyntax::Strict)) return direct;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(name, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        ::WSASetLastError(rc ? rc : WSAHOST_NOT_FOUND);
        return INADDR_NONE;
    }
    uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return address;
}

int waitReadable(uint32_t timeoutMs, AbSocket* first, AbSocket* second) {
    if (!first) return -1;
    if (first->hasPending()) return 1;
    if (second && second->hasPending()) return 2;
    fd_set set;
    FD_ZERO(&set);
    SOCKET a = first->handle();
    FD_SET(a, &set);
    SOCKET b = second ? second->handle() : 0;
    if (second && b != a) FD_SET(b, &set);
    timeval tv = toTimeval(timeoutMs);
    int r = ::select(0, &set, nullptr, nullptr, &tv);
    if (r < 1) return r;
    if (FD_ISSET(a, &set)) first->knownReadable_ = true;
    if (second && FD_ISSET(b, &set)) second->knownReadable_ = true;
    return FD_ISSET(a, &set) ? 1 : 2;
}
