// The reference of the control-protocol benchmark: a bare Winsock recv/send loop.
//
//   bench_echo_loop <reply file>
//
// Listens on a free loopback port, prints "port N" on its standard output, accepts one
// connection and answers each request line (up to CR LF) with the reply file's bytes: one
// recv and one send per request, nothing parsed beyond the line end. Exits 0 when the peer
// closes the connection, 1 on any failure (said on standard error).
#include <winsock2.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "bench_echo_loop: %s failed (error %d)\n", what, WSAGetLastError());
    return 1;
}

bool readFile(const char* path, std::vector<char>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok && !out.empty();
}

int serve(SOCKET listener, const std::vector<char>& reply) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind");
    if (listen(listener, 1) != 0) return fail("listen");
    int len = sizeof addr;
    if (getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail("getsockname");
    if (std::printf("port %u\n", unsigned(ntohs(addr.sin_port))) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "bench_echo_loop: the port could not be written\n");
        return 1;
    }
    SOCKET conn = accept(listener, nullptr, nullptr);
    if (conn == INVALID_SOCKET) return fail("accept");
    char buffer[4096];
    int have = 0;
    int status = 0;
    for (;;) {
        const int n = recv(conn, buffer + have, int(sizeof buffer) - have, 0);
        if (n == 0) break;
        if (n < 0) {
            status = fail("recv");
            break;
        }
        have += n;
        int start = 0;
        for (int i = 1; i < have; ++i) {
            if (buffer[i - 1] != '\r' || buffer[i] != '\n') continue;
            if (send(conn, reply.data(), int(reply.size()), 0) != int(reply.size())) {
                status = fail("send");
                break;
            }
            start = i + 1;
        }
        if (status != 0) break;
        if (start == 0 && have == int(sizeof buffer)) {
            std::fprintf(stderr, "bench_echo_loop: a request line is longer than %d bytes\n", have);
            status = 1;
            break;
        }
        std::memmove(buffer, buffer + start, size_t(have - start));
        have -= start;
    }
    if (closesocket(conn) != 0 && status == 0) status = fail("closesocket");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_echo_loop <reply file>\n");
        return 2;
    }
    std::vector<char> reply;
    if (!readFile(argv[1], reply)) {
        std::fprintf(stderr, "bench_echo_loop: the reply file %s could not be read (or is empty)\n", argv[1]);
        return 1;
    }
    WSADATA wsa;
    const int started = WSAStartup(MAKEWORD(2, 2), &wsa);
    if (started != 0) {
        std::fprintf(stderr, "bench_echo_loop: WSAStartup failed (error %d)\n", started);
        return 1;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    int status;
    if (listener == INVALID_SOCKET) {
        status = fail("socket");
    } else {
        status = serve(listener, reply);
        if (closesocket(listener) != 0 && status == 0) status = fail("closesocket");
    }
    if (WSACleanup() != 0 && status == 0) status = fail("WSACleanup");
    return status;
}
