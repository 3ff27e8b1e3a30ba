// Throughput of a TLS client session: MB sent through an AbSocketSsl client session to a
// native TLS peer on loopback, beside the same transfer through a plain AbSocket and
// between a native (Python ssl) client and server, in the same run; and MB received by
// the session beside a plain AbSocket receiving from the same peer. Run under Wine: see
// README ("Benchmarks").
//
//     bench_tls [megabytes]     (200 by default)
#include <winsock2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/net/win/SocketLayer.h"
#include "core/tls/win/TlsPeers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds since start, from the steady clock, so changes to the wall clock do not move it.
double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends `total` bytes in 64 KB calls, then waits for the peer's "done" line. MB/s or -1.
double sendAndConfirm(AbSocket& sock, size_t total) {
    std::vector<char> block(65536, 'x');
    auto start = Clock::now();
    size_t left = total;
    while (left > 0) {
        // The last call is shorter when total is not a multiple of 64 KB; any short send counts as
        // failure.
        int n = int(left < block.size() ? left : block.size());
        if (sock.send(block.data(), n, 0) != n) return -1;
        left -= size_t(n);
    }
    char line[64];
    // The timing runs until the peer answers with its line, and a missing line also gives -1.
    if (sock.readLine(line, sizeof line) <= 0) return -1;
    // MB here means 1e6 bytes, the same unit main uses in megabytes * 1000 * 1000.
    return double(total) / seconds(start) / 1e6;
}

// Receives until total bytes have come in; an end or error before that returns -1, otherwise MB/s.
double receiveAll(AbSocket& sock, size_t total) {
    std::vector<char> buf(65536);
    auto start = Clock::now();
    size_t got = 0;
    while (got < total) {
        int r = sock.recv(buf.data(), int(buf.size()), 0);
        if (r <= 0) return -1;
        got += size_t(r);
    }
    return double(total) / seconds(start) / 1e6;
}

// Runs the native benchmark as a host command, which writes its rate to a file named with this
// process's id. The file is polled 3000 times at 100 ms, about the 300-second timeout given to the
// command. Returns -1 if the command does not start or the file never appears.
double nativeRate(size_t total) {
    const std::string out = std::string(CV_BINARY_DIR) + "/bench-native-" +
                            std::to_string(::GetCurrentProcessId()) + ".txt";
    std::string cmd = "exec timeout 300 /usr/bin/python3 " + std::string(CV_SOURCE_DIR) +
                      "/tests/peers/tls_bench_native.py " + tlstest::certPath("leaf.pem") + " " +
                      tlstest::certPath("leaf.key") + " " + std::to_string(total) + " " + out +
                      " >/dev/null 2>&1 </dev/null";
    if (!testsupport::startNativeCommand(cmd, CV_BINARY_DIR)) return -1;
    const std::string win = testsupport::windowsPathOf(out);
    for (int i = 0; i < 3000; ++i) {
        // The first time the file opens, it is read and deleted; if no number can be read from it,
        // the result is -1 rather than another wait.
        if (FILE* f = std::fopen(win.c_str(), "r")) {
            double rate = -1;
            if (std::fscanf(f, "%lf", &rate) != 1) rate = -1;
            std::fclose(f);
            ::DeleteFileA(win.c_str());
            return rate;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // atol gives 0 for text that is not a number, which makes total 0.
    const size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 200;
    const size_t total = megabytes * 1000 * 1000;
    if (socketLayerStartup() != 0) return 1;
    std::printf("TLS benchmark: %zu MB over loopback\n", megabytes);

    // Connects to the peer for the scenario, runs the TLS handshake against "localhost" when tls
    // is set, then times the transfer; each failure prints its cause and yields -1.
    auto transfer = [&](const char* scenario, bool tls, double (*measure)(AbSocket&, size_t)) {
        auto sock = tlstest::pythonPeer(scenario, std::to_string(total));
        if (!sock) {
            std::printf("  %s: the peer did not connect (see tls_peer.log)\n", scenario);
            return -1.0;
        }
        SslContextRef ctx = tlstest::clientContext();
        if (tls && !sock->attachTls(*ctx, "localhost")) {
            std::printf("  %s: the TLS handshake failed\n", scenario);
            return -1.0;
        }
        const double rate = measure(*sock, total);
        if (rate < 0) std::printf("  %s: the transfer broke off\n", scenario);
        return rate;
    };
    const double tls = transfer("sink", true, sendAndConfirm);
    const double plain = transfer("plain-sink", false, sendAndConfirm);
    const double tlsIn = transfer("source", true, receiveAll);
    const double plainIn = transfer("plain-source", false, receiveAll);
    const double native = nativeRate(total);
    std::printf("  AbSocketSsl client session, send    : %8.1f MB/s\n", tls);
    std::printf("  plain AbSocket, send                  : %8.1f MB/s\n", plain);
    std::printf("  native Python ssl client, send        : %8.1f MB/s\n", native);
    std::printf("  AbSocketSsl client session, receive   : %8.1f MB/s\n", tlsIn);
    std::printf("  plain AbSocket, receive               : %8.1f MB/s\n", plainIn);
    // The ratios are printed only when all five rates are positive, and the same condition sets
    // the exit code.
    if (tls > 0 && plain > 0 && native > 0 && tlsIn > 0 && plainIn > 0)
        std::printf("  ratios: TLS/plain send %.2f, receive %.2f; TLS/native send %.2f\n", tls / plain,
                    tlsIn / plainIn, tls / native);
    shutdownSocketLayer();
    return tls > 0 && plain > 0 && native > 0 && tlsIn > 0 && plainIn > 0 ? 0 : 1;
}
