#include "core/app/win/HostName.h"

#include <winsock2.h>
#include <windows.h>

namespace {

// Set by the start-up, read without a lock; lives as long as the process.
RcString& host() {
    static RcString& h = *new RcString;
    return h;
}

}  // namespace

void initHostName() {
    // The socket layer may not be started yet; a start-up of our own is counted.
    WSADATA wsa;
    const bool wsaUp = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    char name[128] = {};
    if (gethostname(name, 127) == 0 && name[0]) {
        name[127] = '\0';
        host() = name;
    } else {
        host() = "localhost";
    }
    if (wsaUp) WSACleanup();
}

void clearHostName() { host() = RcString(); }

const RcString& hostName() { return host(); }
