/*
 * Implements the log tests' file and socket helpers: whole-file reads and existence checks through
 * Win32 calls, a one-time Winsock start-up, and connected loopback TCP pairs with optional buffer
 * sizes. Both receive helpers repeat one select-then-recv step against a deadline taken from
 * GetTickCount, and stop at their own condition, at the deadline, or on the first failed step.
 */
#include "LogTestSupport.h"

#include "support/win/TestSockets.h"

// path_ is built from dir_, so dir_ must stay declared first in the class; the trailing backslash
// lets file() append a bare name.
TempDataDir::TempDataDir() : dir_("cvlog"), path_(dir_.path() + "\\") {}

std::string readWholeFile(const std::string& path) {
    // The share flags let the file be read while the code under test still holds it open for
    // writing or deletion.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty, the same as an existing empty file.
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

bool fileExistsAt(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool directoryExistsAt(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void ensureWinsock() {
    // The lambda runs once per process, on the first call; nothing here calls WSACleanup.
    static bool up = [] {
        WSADATA wsa;
        return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }();
    (void)up;
}

SocketPair makeSocketPair(int clientRcvBuf, int serverSndBuf) {
    ensureWinsock();
    SocketPair pair;
    sockaddr_in addr;
    SOCKET listener = testsupport::listenOnLoopback(addr, 1);
    pair.client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // Set before connect, so the size is in place when the connection is made.
    if (clientRcvBuf > 0)
        setsockopt(pair.client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&clientRcvBuf),
                   sizeof clientRcvBuf);
    // connect can complete before accept because the listener queues the connection, so a backlog
    // of 1 suffices.
    connect(pair.client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pair.server = accept(listener, nullptr, nullptr);
    if (serverSndBuf > 0)
        setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&serverSndBuf),
                   sizeof serverSndBuf);
    // Closing the listener leaves the accepted connection open.
    closesocket(listener);
    return pair;
}

namespace {

bool receiveSome(SOCKET s, std::string& out, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000}.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
    char buf[16384];
    int r = recv(s, buf, sizeof buf, 0);
    // Zero means the peer closed and a negative value is an error; both end the caller's loop.
    if (r <= 0) return false;
    out.append(buf, static_cast<size_t>(r));
    return true;
}

}  // namespace

std::string receiveAtLeast(SOCKET s, size_t bytes, int timeoutMs) {
    std::string out;
    DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
    while (out.size() < bytes) {
        // Unsigned subtraction keeps this right across a GetTickCount wrap; left drops to zero or
        // below once the deadline passes.
        int left = static_cast<int>(deadline - GetTickCount());
        if (left <= 0 || !receiveSome(s, out, left)) break;
    }
    return out;
}

std::string receiveUntil(SOCKET s, const std::string& needle, int timeoutMs) {
    std::string out;
    DWORD deadline = GetTickCount() + static_cast<DWORD>(timeoutMs);
    // Searches the whole buffer each time, so a needle split across two recv calls is still found.
    while (out.find(needle) == std::string::npos) {
        int left = static_cast<int>(deadline - GetTickCount());
        if (left <= 0 || !receiveSome(s, out, left)) break;
    }
    return out;
}
