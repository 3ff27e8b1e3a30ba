// Throughput of a client tunnel over TLS to the VPN test peer, each row beside raw TLS
// between the same two ends measured in the same run, just before it:
//   upload      one TCP stream, local program -> tunnel -> the peer's discard port
//   download    one TCP stream, the peer's source port -> tunnel -> local program
//   both        one stream each way at once (raw: two TLS connections at once)
//   4 streams   four upload streams at once on one tunnel (raw: one TLS upload)
//   packets     1,400-byte IP packets through the packet channel to the peer's echo and
//               back, through the tunnel's capture interface, 32 in flight (raw: the same
//               packets as TLS records to the peer's echo)
//   bench_tunnel [megabytes [rows [port]]]   (default 200 MB, every row; rows: a comma list
//   of upload, download, both, four, packets, shared, or "all"; port: the peer's TLS port,
//   by default the VPN test peer's; tests/vpn/tunnel/bench/run_bench.sh runs it against
//   the native benchmark peer, or the Python test peer)
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/net/win/SocketLayer.h"
#include "core/tls/TlsInbound.h"
#include "support/win/TestSockets.h"
#include "vpn/tunnel/win/SchannelTunnelTls.h"
#include "vpn/tunnel/win/TrustTestRoot.h"
#include "vpn/tunnel/win/TunnelTestRun.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPacketSize = 1400;
constexpr int kPacketWindow = 32;
constexpr uint16_t kDiscardPort = 9;
constexpr uint16_t kSourcePort = 19;

double mbPerSecond(size_t bytes, Clock::time_point start, Clock::time_point end) {
    const double seconds = std::chrono::duration<double>(end - start).count();
    return seconds > 0 ? double(bytes) / (1024.0 * 1024.0) / seconds : -1;
}

bool sendAll(AbSocket& s, const char* data, size_t length) {
    while (length > 0) {
        const int w = s.send(data, int(std::min<size_t>(length, 1 << 30)), 0);
        if (w <= 0) return false;
        data += w;
        length -= size_t(w);
    }
    return true;
}

bool sendAllRaw(SOCKET s, const char* data, size_t length) {
    while (length > 0) {
        const int w = ::send(s, data, int(std::min<size_t>(length, 65536)), 0);
        if (w <= 0) return false;
        data += w;
        length -= size_t(w);
    }
    return true;
}

// Reads until the peer's end of data; the bytes read, or -1 on an error.
long long drain(SOCKET s) {
    std::vector<char> buffer(65536);
    long long total = 0;
    for (;;) {
        const int n = ::recv(s, buffer.data(), int(buffer.size()), 0);
        if (n == 0) return total;
        if (n < 0) return -1;
        total += n;
    }
}

// A TLS session of our own with the peer, as the tunnel's TLS makes it, used as well as
// TLS on its own can be: records of 16,000 bytes handed to the socket four at a time, the
// socket read in blocks of 128 KB.
class RawTls {
public:
    bool open(int port) {
        socket_ = connectLoopback(port);
        if (!socket_) return false;
        tls_ = tunnel::newSchannelClientTls()->newHandler();
        if (!tls_ || !tls_->handshake(*socket_, "localhost")) {
            std::printf("raw TLS handshake failed: %s\n", tls_ ? tls_->text().c_str() : "");
            return false;
        }
        return true;
    }
    // Records of up to 16,000 plain bytes.
    bool send(const char* data, size_t length) {
        while (length > 0) {
            const int n = int(std::min<size_t>(length, 16000));
            if (!encryptInto(data, n)) return false;
            if (out_.size() >= 4 * 16000 && !flush()) return false;
            data += n;
            length -= size_t(n);
        }
        return flush();
    }
    // One record per `piece` plain bytes, all handed to the socket in one call.
    bool sendRecords(const char* data, size_t length, int piece) {
        for (size_t at = 0; at < length; at += size_t(piece))
            if (!encryptInto(data + at, int(std::min<size_t>(size_t(piece), length - at)))) return false;
        return flush();
    }
    // Plain bytes received until `want` have come; false on an error or an early end.
    bool receive(size_t want) {
        while (want > 0) {
            char* space = nullptr;
            const int room = tls_->receiveSpace(&space);
            Source network(*socket_);
            const int got = inbound_.read(network, space, room);
            if (got <= 0) return false;
            for (int n = got;; n = 0) {
                char* plain = nullptr;
                int plainLength = 0;
                const uint32_t st = tls_->decrypt(space, n, &plain, &plainLength);
                if (st == tunnel::kTlsIncompleteMessage) break;
                if (st != tunnel::kTlsOk) return false;
                want -= std::min(want, size_t(plainLength));
                if (!tls_->hasPendingInput()) break;
            }
        }
        return true;
    }
    void close() { socket_.reset(); }

private:
    bool encryptInto(const char* data, int length) {
        const char* record = nullptr;
        int recordLength = 0;
        if (!tls_->encrypt(data, length, &record, &recordLength)) return false;
        out_.append(record, size_t(recordLength));
        return true;
    }
    bool flush() {
        const bool ok = sendAll(*socket_, out_.data(), out_.size());
        out_.clear();
        return ok;
    }

    struct Source : ByteSource {
        explicit Source(AbSocket& s) : socket(s) {}
        int readSome(char* buffer, int length) override { return socket.recv(buffer, length, 0); }
        AbSocket& socket;
    };

    std::unique_ptr<AbSocket> socket_;
    std::unique_ptr<tunnel::TunnelTlsHandler> tls_;
    std::string out_;
    TlsInbound inbound_;
};

// --- raw TLS references ---

double rawUpload(int port, size_t total) {
    RawTls t;
    if (!t.open(port)) return -1;
    const auto start = Clock::now();
    const std::string header = "RAWSINK " + std::to_string(total) + "\n";
    const std::string chunk(64000, 'r');
    if (!t.send(header.data(), header.size())) return -1;
    for (size_t sent = 0; sent < total;) {
        const size_t n = std::min(chunk.size(), total - sent);
        if (!t.send(chunk.data(), n)) return -1;
        sent += n;
    }
    if (!t.receive(3)) return -1;   // "OK\n"
    return mbPerSecond(total, start, Clock::now());
}

double rawDownload(int port, size_t total) {
    RawTls t;
    if (!t.open(port)) return -1;
    const auto start = Clock::now();
    const std::string header = "RAWSOURCE " + std::to_string(total) + "\n";
    if (!t.send(header.data(), header.size()) || !t.receive(total)) return -1;
    return mbPerSecond(total, start, Clock::now());
}

struct TwoWay {
    double up = -1, down = -1;
};

TwoWay rawBoth(int port, size_t total) {
    TwoWay r;
    std::thread up([&] { r.up = rawUpload(port, total); });
    r.down = rawDownload(port, total);
    up.join();
    return r;
}

double rawPackets(int port, int packets) {
    RawTls t;
    if (!t.open(port)) return -1;
    const std::string header = "RAWECHO\n";
    if (!t.send(header.data(), header.size())) return -1;
    const std::string batch(size_t(kPacketSize) * kPacketWindow, 'p');
    const auto start = Clock::now();
    for (int done = 0; done < packets; done += kPacketWindow)
        if (!t.sendRecords(batch.data(), batch.size(), kPacketSize) || !t.receive(batch.size())) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(packets) / seconds;
}

// --- through the tunnel ---

class TunnelUnderTest {
public:
    bool up(int port) {
        if (!run_.prepare(port, "bench", "senha", tunnel::newSchannelClientTls())) return false;
        run_.start();
        if (!run_.service.waitForLog("acesso remoto ATIVADO", 20000)) {
            std::printf("tunnel did not come up:\n%s\n", run_.service.logText().c_str());
            return false;
        }
        return true;
    }
    // A local program's connection that the capture layer hands to the tunnel, bound for
    // the peer's `port`; the program's end of it.
    SOCKET connectThrough(uint16_t port) {
        sockaddr_in at{};
        SOCKET listener = listenOnLoopback(at, 1);
        SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::closesocket(listener);
            ::closesocket(client);
            return INVALID_SOCKET;
        }
        SOCKET intercepted = ::accept(listener, nullptr, nullptr);
        ::closesocket(listener);
        run_.provider->shim->intercept(
            {intercepted, ipv4("10.99.0.10"), ipv4("127.0.0.1"), uint16_t(40000 + nextPort_++), port});
        return client;
    }
    FakeFlowshim& capture() { return *run_.provider->shim; }
    VpnTunel& tunnel() { return *run_.tunnel; }

private:
    ClientTunnelRun run_;
    int nextPort_ = 0;
};

// Sends `total` bytes and ends its sending side; then reads to the end. True when all
// went and the stream ended.
bool uploadOn(SOCKET client, size_t total) {
    std::vector<char> chunk(65536, 't');
    for (size_t sent = 0; sent < total;) {
        const size_t n = std::min(chunk.size(), total - sent);
        if (!sendAllRaw(client, chunk.data(), n)) return false;
        sent += n;
    }
    ::shutdown(client, SD_SEND);
    return drain(client) >= 0;
}

// Asks the source port for `total` bytes and reads them to the stream's end.
bool downloadOn(SOCKET client, size_t total) {
    const std::string line = std::to_string(total) + "\n";
    if (!sendAllRaw(client, line.data(), line.size())) return false;
    const long long got = drain(client);
    if (got != (long long)total) std::printf("download: %lld of %zu bytes arrived\n", got, total);
    return got == (long long)total;
}

double tunnelUpload(int port, size_t total, int streams, int sharedRecordLimit = 0) {
    TunnelUnderTest t;
    if (!t.up(port)) return -1;
    t.tunnel().setSharedRecordLimit(sharedRecordLimit);
    std::vector<SOCKET> clients;
    const auto start = Clock::now();
    for (int i = 0; i < streams; ++i) clients.push_back(t.connectThrough(kDiscardPort));
    std::vector<std::thread> writers;
    std::vector<char> ok(size_t(streams), 0);
    for (int i = 0; i < streams; ++i)
        writers.emplace_back([&, i] { ok[size_t(i)] = clients[size_t(i)] != INVALID_SOCKET && uploadOn(clients[size_t(i)], total / size_t(streams)); });
    for (std::thread& w : writers) w.join();
    const auto end = Clock::now();
    for (SOCKET c : clients) ::closesocket(c);
    for (char o : ok)
        if (!o) return -1;
    return mbPerSecond(total, start, end);
}

double tunnelDownload(int port, size_t total) {
    TunnelUnderTest t;
    if (!t.up(port)) return -1;
    const auto start = Clock::now();
    SOCKET client = t.connectThrough(kSourcePort);
    const bool ok = client != INVALID_SOCKET && downloadOn(client, total);
    const auto end = Clock::now();
    ::closesocket(client);
    return ok ? mbPerSecond(total, start, end) : -1;
}

TwoWay tunnelBoth(int port, size_t total) {
    TwoWay r;
    TunnelUnderTest t;
    if (!t.up(port)) return r;
    const auto start = Clock::now();
    SOCKET upClient = t.connectThrough(kDiscardPort);
    SOCKET downClient = t.connectThrough(kSourcePort);
    std::thread up([&] {
        if (upClient != INVALID_SOCKET && uploadOn(upClient, total)) r.up = mbPerSecond(total, start, Clock::now());
    });
    if (downClient != INVALID_SOCKET && downloadOn(downClient, total)) r.down = mbPerSecond(total, start, Clock::now());
    up.join();
    ::closesocket(upClient);
    ::closesocket(downClient);
    return r;
}

double tunnelPackets(int port, int packets) {
    TunnelUnderTest t;
    if (!t.up(port)) return -1;
    FakeFlowshim& capture = t.capture();
    capture.keepInjected = false;
    std::string packet(size_t(kPacketSize), 'p');
    packet[0] = 0x45;   // an IPv4 header's first byte; the peer echoes it whole
    const auto start = Clock::now();
    for (int done = 0; done < packets; done += kPacketWindow) {
        capture.queuePacket(packet, kPacketWindow);
        if (!capture.waitInjected(done + kPacketWindow, 20000)) {
            std::printf("packets: the echo of packet %d did not come back\n", done);
            return -1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(packets) / seconds;
}

void row(const char* name, double tunnelFigure, double raw, const char* unit) {
    std::printf("  %-34s %9.1f %-6s %9.1f %-6s %5.2f\n", name, tunnelFigure, unit, raw, unit,
                raw > 0 && tunnelFigure > 0 ? tunnelFigure / raw : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 200;
    const size_t total = megabytes * 1024 * 1024;
    const int packets = int(std::max<size_t>(2000, megabytes * 100)) / kPacketWindow * kPacketWindow;
    if (socketLayerStartup() != 0) return 1;
    TrustTestRoot trust;
    const int port = argc > 3 ? std::atoi(argv[3]) : VpnPeer::port("tls");
    if (port <= 0 || !trust.ready()) {
        std::printf("the VPN test peer is not running (tests/vpn/tunnel/bench/run_bench.sh starts it)\n");
        return 1;
    }
    const std::string rows = argc > 2 && std::string(argv[2]) != "all" ? std::string(",") + argv[2] + ","
                                                                           : ",upload,download,both,four,packets,shared,";
    auto wanted = [&](const char* name) { return rows.find(std::string(",") + name + ",") != std::string::npos; };
    // "noraw" among the rows: the tunnel alone (to count its calls), the references shown as 0.
    const bool noRaw = wanted("noraw");
    auto rawUpload = [&](int p, size_t n) { return noRaw ? 0.0 : ::rawUpload(p, n); };
    auto rawDownload = [&](int p, size_t n) { return noRaw ? 0.0 : ::rawDownload(p, n); };
    auto rawBoth = [&](int p, size_t n) { return noRaw ? TwoWay{0, 0} : ::rawBoth(p, n); };
    auto rawPackets = [&](int p, int n) { return noRaw ? 0.0 : ::rawPackets(p, n); };
    struct Row {
        const char* name;
        double tunnel, raw;
        const char* unit;
    };
    std::vector<Row> table;
    if (wanted("upload")) {
        const double raw = rawUpload(port, total);
        table.push_back({"upload, one stream", tunnelUpload(port, total, 1), raw, "MB/s"});
    }
    if (wanted("download")) {
        const double raw = rawDownload(port, total);
        table.push_back({"download, one stream", tunnelDownload(port, total), raw, "MB/s"});
    }
    if (wanted("both")) {
        const TwoWay raw = rawBoth(port, total);
        const TwoWay two = tunnelBoth(port, total);
        table.push_back({"both at once: upload", two.up, raw.up, "MB/s"});
        table.push_back({"both at once: download", two.down, raw.down, "MB/s"});
    }
    if (wanted("four")) {
        const double raw = rawUpload(port, total);
        table.push_back({"four streams at once, upload", tunnelUpload(port, total, 4), raw, "MB/s"});
    }
    if (wanted("packets")) {
        const double raw = rawPackets(port, packets);
        table.push_back({"packets, echoed", tunnelPackets(port, packets), raw, "pkt/s"});
    }
    if (wanted("shared")) {
        const double raw = rawUpload(port, total);
        table.push_back({"upload, frames sharing records", tunnelUpload(port, total, 1, 16000), raw, "MB/s"});
    }

    std::printf("Tunnel benchmark: %zu MB per stream row, %d packets of %d bytes\n", megabytes, packets, kPacketSize);
    std::printf("  %-34s %16s %16s %5s\n", "", "tunnel", "raw TLS", "ratio");
    bool measured = true;
    for (const Row& r : table) {
        row(r.name, r.tunnel, r.raw, r.unit);
        measured = measured && r.tunnel > 0 && r.raw > 0;
    }
    shutdownSocketLayer();
    if (!measured) std::printf("a figure could not be measured (shown as -1 or 0 above)\n");
    return measured ? 0 : 1;
}
