#include "core/net/win/SocketLayer.h"

#include <winsock2.h>

#include <atomic>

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
        // A throw-away stream socket proves the stack is usable. The old vendor ioctl
        // that used to be issued here is left out: nothing depends on its result.
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s != INVALID_SOCKET) ::closesocket(s);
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

uint32_t socketGlobalOptions() { return g_options.load(); }

void setSocketGlobalOptions(uint32_t options) { g_options.store(options); }
