#include "core/net/win/SocketLayer.h"

#include <winsock2.h>
#include <mswsock.h>

#include <atomic>

#include "core/sys/win/Handles.h"

namespace {
// Start-up and clean-up run on the service's start and stop paths, one thread at a time;
// the count is atomic only so that readers elsewhere see a sound value.
std::atomic<int> g_users{0};
std::atomic<uint32_t> g_options{0};
}  // namespace

int socketStartup(int options) {
    if (g_users.fetch_add(1) != 0) return 0;
    WSADATA data;
    int rc = ::WSAStartup(MAKEWORD(1, 1), &data);
    if (rc != 0) {
        g_users.fetch_sub(1);
        return rc;
    }
    if (options & kSocketStartupProbe) {
        // One stream socket opened and closed again; no control code is sent on it, as
        // nothing would read its result.
        UniqueSocket probe(openSocket(SOCK_STREAM));
    }
    return 0;
}

void socketCleanup() {
    int before = g_users.load();
    while (before > 0 && !g_users.compare_exchange_weak(before, before - 1)) {
    }
    if (before == 1) ::WSACleanup();
}

int socketUsers() { return g_users.load(); }

void initSocketLayer(int flags) { socketStartup(flags); }

int socketLayerStartup() { return socketStartup(kSocketStartupProbe); }

void shutdownSocketLayer() { socketCleanup(); }

SOCKET openSocket(int type) {
    // Overlapped, as socket() makes them.
    return ::WSASocketA(AF_INET, type, 0, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

SOCKET acceptSocket(SOCKET listener, int type, sockaddr_in* peer) {
    // accept() makes an inheritable socket (under Wine even from a listener that is not),
    // which any child started before it is changed would receive. AcceptEx takes the
    // connection into a socket opened non-inheritable.
    UniqueSocket s(openSocket(type));
    if (!s) return INVALID_SOCKET;
    WSAEVENT done = ::WSACreateEvent();
    bool ok = done != WSA_INVALID_EVENT;
    if (ok) {
        constexpr DWORD kAddressSpace = sizeof(sockaddr_in) + 16;   // as AcceptEx requires
        char addresses[2 * kAddressSpace];
        OVERLAPPED pending{};
        pending.hEvent = done;
        DWORD received = 0;
        DWORD flags = 0;
        ok = ::AcceptEx(listener, s.get(), addresses, 0, kAddressSpace, kAddressSpace, &received,
                        &pending) ||
             (::WSAGetLastError() == ERROR_IO_PENDING &&
              ::WSAGetOverlappedResult(listener, &pending, &received, TRUE, &flags));
        const int error = ::WSAGetLastError();
        ::WSACloseEvent(done);
        ::WSASetLastError(error);
    }
    // The new socket takes the listener's properties, so that the address queries work.
    ok = ok && ::setsockopt(s.get(), SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT,
                            reinterpret_cast<const char*>(&listener), sizeof listener) == 0;
    int length = sizeof *peer;
    ok = ok && ::getpeername(s.get(), reinterpret_cast<sockaddr*>(peer), &length) == 0;
    if (!ok) {
        const int error = ::WSAGetLastError();
        s.reset();
        ::WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return s.release();
}

uint32_t socketGlobalOptions() { return g_options.load(); }

void setSocketGlobalOptions(uint32_t options) { g_options.store(options); }
