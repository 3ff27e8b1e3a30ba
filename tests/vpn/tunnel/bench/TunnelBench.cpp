// Throughput of one TCP stream through a client tunnel over TLS to the VPN test peer,
// beside a raw TLS stream between the same two ends, in the same run: the tunnel as it
// runs (one TLS record per frame) and with frames sharing records. Prints MB/s of each.
//   bench_tunnel [megabytes]   (default 200; tests/vpn/tunnel/bench/run_bench.sh runs it)
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/net/win/SocketLayer.h"
#include "support/win/TestSockets.h"
#include "vpn/tunnel/win/SchannelTunnelTls.h"
#include "vpn/tunnel/win/TrustTestRoot.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

bool sendAll(AbSocket& s, const char* data, int length) {
    while (length > 0) {
        const int w = s.send(data, length, 0);
        if (w <= 0) return false;
        data += w;
        length -= w;
    }
    return true;
}

// Raw TLS: the peer reads and drops `total` bytes, then answers "OK".
double rawTls(int port, size_t total) {
    std::unique_ptr<AbSocket> s = connectLoopback(port);
    if (!s) return -1;
    auto tls = tunnel::newSchannelClientTls()->newHandler();
    if (!tls || !tls->handshake(*s, "localhost")) {
        std::printf("raw TLS handshake failed: %s\n", tls ? tls->text().c_str() : "");
        return -1;
    }
    const auto start = Clock::now();
    std::string header = "RAWSINK " + std::to_string(total) + "\n";
    const char* record = nullptr;
    int recordLength = 0;
    if (!tls->encrypt(header.data(), int(header.size()), &record, &recordLength) || !sendAll(*s, record, recordLength))
        return -1;
    std::string chunk(16000, 'r');
    for (size_t sent = 0; sent < total;) {
        const int n = int(std::min<size_t>(chunk.size(), total - sent));
        if (!tls->encrypt(chunk.data(), n, &record, &recordLength) || !sendAll(*s, record, recordLength)) return -1;
        sent += size_t(n);
    }
    for (;;) {
        char* space = nullptr;
        const int room = tls->receiveSpace(&space);
        const int got = s->recv(space, room, 0);
        if (got <= 0) return -1;
        char* plain = nullptr;
        int plainLength = 0;
        const uint32_t st = tls->decrypt(space, got, &plain, &plainLength);
        if (st == tunnel::kTlsIncompleteMessage) continue;
        if (st != tunnel::kTlsOk) return -1;
        if (plainLength >= 2 && std::string(plain, 2) == "OK") break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(total) / (1024.0 * 1024.0) / seconds;
}

// One stream through the tunnel to the peer's discard port; done when the peer's end of
// data comes back.
double tunnelStream(int port, size_t total, int sharedRecordLimit) {
    ClientTunnelRun run;
    if (!run.prepare(port, "joana", "senha", tunnel::newSchannelClientTls())) return -1;
    run.tunnel->setSharedRecordLimit(sharedRecordLimit);
    run.start();
    if (!run.service.waitForLog("acesso remoto ATIVADO", 20000)) {
        std::printf("tunnel did not come up:\n%s\n", run.service.logText().c_str());
        return -1;
    }
    sockaddr_in at{};
    SOCKET listener = listenOnLoopback(at, 1);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    SOCKET intercepted = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    const auto start = Clock::now();
    run.provider->shim->intercept({intercepted, ipv4("10.99.0.10"), ipv4("127.0.0.1"), 40000, 9});
    std::thread writer([&] {
        std::string chunk(65536, 't');
        for (size_t sent = 0; sent < total;) {
            const int n = int(std::min<size_t>(chunk.size(), total - sent));
            const int w = ::send(client, chunk.data(), n, 0);
            if (w <= 0) return;
            sent += size_t(w);
        }
        ::shutdown(client, SD_SEND);
    });
    char buffer[4096];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::closesocket(client);
    return double(total) / (1024.0 * 1024.0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 200;
    const size_t total = megabytes * 1024 * 1024;
    if (socketLayerStartup() != 0) return 1;
    TrustTestRoot trust;
    const int port = VpnPeer::port("tls");
    if (port <= 0 || !trust.ready()) {
        std::printf("the VPN test peer is not running (tests/vpn/tunnel/bench/run_bench.sh starts it)\n");
        return 1;
    }
    const double raw = rawTls(port, total);
    const double stream = tunnelStream(port, total, 0);
    const double shared = tunnelStream(port, total, 16000);
    std::printf("%zu MB: raw TLS stream %.1f MB/s\n", megabytes, raw);
    std::printf("%zu MB: tunnel stream, one record per frame %.1f MB/s (%.0f%% of raw)\n", megabytes, stream,
                raw > 0 ? 100.0 * stream / raw : 0.0);
    std::printf("%zu MB: tunnel stream, frames sharing records of up to 16000 bytes %.1f MB/s (%.0f%% of raw)\n",
                megabytes, shared, raw > 0 ? 100.0 * shared / raw : 0.0);
    shutdownSocketLayer();
    return raw > 0 && stream > 0 && shared > 0 ? 0 : 1;
}
