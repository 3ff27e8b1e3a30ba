// TCP streams through a tunnel to the native VPN test peer, which relays them to a
// destination of the test's own on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/net/SessionRecords.h"
#include "core/net/win/SessionTable.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "support/win/TestSockets.h"
#include "vpn/tunnel/win/TunnelTestRun.h"
#include "vpn/tunnel/win/VpnStreamManager.h"

using namespace testsupport;

namespace {

// Accepts one connection and echoes it back, reading in small slices with pauses (a slow
// reader), until the client's end of data; then ends its own sending side.
class SlowEchoServer {
public:
    SlowEchoServer() {
        listener_ = listenOnLoopback(address_, 5);
        thread_ = std::thread([this] { serve(); });
    }
    ~SlowEchoServer() {
        ::closesocket(listener_);
        // A connection the far end never ends must not hold the test.
        if (conn_ != INVALID_SOCKET) ::shutdown(conn_, SD_BOTH);
        if (thread_.joinable()) thread_.join();
        if (conn_ != INVALID_SOCKET) ::closesocket(conn_);
    }
    uint16_t port() const { return ntohs(address_.sin_port); }
    std::atomic<size_t> echoed{0};

private:
    void serve() {
        SOCKET c = ::accept(listener_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        conn_ = c;
        char buffer[8192];
        for (int slice = 0;; ++slice) {
            const int n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (int at = 0; at < n;) {
                const int w = ::send(c, buffer + at, n - at, 0);
                if (w <= 0) break;
                at += w;
            }
            echoed += size_t(n);
            if (slice % 8 == 0) ::Sleep(2);
        }
        ::shutdown(c, SD_SEND);
    }
    sockaddr_in address_{};
    SOCKET listener_ = INVALID_SOCKET;
    std::atomic<SOCKET> conn_{INVALID_SOCKET};
    std::thread thread_;
};

// A local program's connection that the capture layer hands to the tunnel, from `source`
// to the destination's port; the program's end of it (INVALID_SOCKET when none).
SOCKET connectThrough(ClientTunnelRun& run, const char* source, uint16_t destinationPort) {
    sockaddr_in interceptAddress{};
    SOCKET interceptListener = listenOnLoopback(interceptAddress, 1);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (::connect(client, reinterpret_cast<sockaddr*>(&interceptAddress), sizeof interceptAddress) != 0) {
        ::closesocket(interceptListener);
        ::closesocket(client);
        return INVALID_SOCKET;
    }
    SOCKET intercepted = ::accept(interceptListener, nullptr, nullptr);
    ::closesocket(interceptListener);
    if (intercepted == INVALID_SOCKET) {
        ::closesocket(client);
        return INVALID_SOCKET;
    }
    run.provider->shim->intercept({intercepted, ipv4(source), ipv4("127.0.0.1"), 40000, destinationPort});
    return client;
}

// Packets sent through a tunnel every 50 ms and echoed back by the test peer, timed: the
// longest round trip, and how many came back. Its sink goes before what it refers to,
// whatever way the test leaves.
class PacketPinger {
public:
    explicit PacketPinger(ClientTunnelRun& run) : run_(run) {
        run_.provider->shim->setInjectionSink([this](const std::string& packet) {
            if (packet.rfind("ping ", 0) != 0) return false;
            std::lock_guard<std::mutex> g(lock_);
            const auto at = sentAt_.find(std::atoi(packet.c_str() + 5));
            if (at != sentAt_.end()) longest_ = std::max(longest_, ::GetTickCount64() - at->second);
            ++echoed_;
            return true;
        });
    }
    ~PacketPinger() { run_.provider->shim->setInjectionSink(nullptr); }

    // Sends a packet every 50 ms until `done` holds.
    template <typename Done>
    void pingUntil(Done done) {
        while (!done()) {
            {
                std::lock_guard<std::mutex> g(lock_);
                sentAt_[sent_] = ::GetTickCount64();
            }
            run_.provider->shim->queuePacket("ping " + std::to_string(sent_++));
            ::Sleep(50);
        }
    }
    bool allEchoed(DWORD withinMs) {
        return waitUntil(
            [&] {
                std::lock_guard<std::mutex> g(lock_);
                return echoed_ == sent_;
            },
            withinMs);
    }
    ULONGLONG longest() {
        std::lock_guard<std::mutex> g(lock_);
        return longest_;
    }
    int sent() const { return sent_; }

private:
    ClientTunnelRun& run_;
    std::mutex lock_;
    std::map<int, ULONGLONG> sentAt_;
    ULONGLONG longest_ = 0;
    int echoed_ = 0;
    int sent_ = 0;
};

}  // namespace

TEST(StreamWithPeer, OneMegabyteBothWaysThroughASlowReader) {
    VpnStream::setCloseDelayForTests(200);
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));

    SlowEchoServer destination;
    SOCKET client = connectThrough(run, "127.0.0.1", destination.port());
    ASSERT_NE(client, INVALID_SOCKET);

    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = char((i * 131) ^ (i >> 9));
    std::thread writer([&] {
        for (size_t at = 0; at < sent.size();) {
            const int w = ::send(client, sent.data() + at, int(std::min<size_t>(65536, sent.size() - at)), 0);
            if (w <= 0) return;
            at += size_t(w);
        }
        ::shutdown(client, SD_SEND);
    });
    std::string received;
    char buffer[65536];
    for (;;) {
        const int n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, size_t(n));
    }
    writer.join();
    ::closesocket(client);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_TRUE(run.service.logHas("stream_id "));
    EXPECT_TRUE(run.service.logHas(", Conexao para 127.0.0.1:" + std::to_string(destination.port())));
    EXPECT_TRUE(run.service.waitForLog("finalizada", 5000)) << run.service.logText();
    VpnStream::setCloseDelayForTests(VpnStream::kCloseDelayMs);
}

// DEL_CONNECTION of a stream, or LOGOFF_IP of its session, aborts it: the peer hears
// STREAM_ABORT and the local program's connection ends.
TEST(StreamWithPeer, DelConnectionAndLogoffOfItsSessionAbortTheStream) {
    struct Case {
        const char* name;
        bool logoff;
        const char* source;
    };
    const Case cases[] = {{"DEL_CONNECTION", false, "10.99.0.31"}, {"LOGOFF_IP", true, "10.99.0.32"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientTunnelRun run;
        ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha"));
        run.start();
        ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
        SlowEchoServer destination;
        SOCKET client = connectThrough(run, k.source, destination.port());
        ASSERT_NE(client, INVALID_SOCKET);
        DWORD timeout = 10000;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[64];
        ASSERT_EQ(::send(client, "ola", 3, 0), 3);
        ASSERT_EQ(::recv(client, buffer, sizeof buffer, 0), 3);   // the stream carries data

        uint32_t connectionId = 0;
        run.service.connections().forEach([&](BaseConnection& c) {
            if (c.typeName() == "TCP_VPN") connectionId = c.id();
        });
        ASSERT_NE(connectionId, 0u);
        LogoffParams logoff;
        logoff.ip = ipv4(k.source);
        IntParam which{int32_t(connectionId)};
        StringSerializer request{k.logoff ? StringSerializer::toText(logoff) : StringSerializer::toText(which)};
        RcString error;
        EXPECT_TRUE(handleSessionCommand(k.logoff ? "LOGOFF_IP" : "DEL_CONNECTION", &request, error)) << error.c_str();

        const int r = ::recv(client, buffer, sizeof buffer, 0);
        EXPECT_TRUE(r == 0 || (r < 0 && ::WSAGetLastError() == WSAECONNRESET)) << r << " " << ::WSAGetLastError();
        std::string openEvent;
        for (const std::string& e : VpnPeer::events("plain", run.port))
            if (e.rfind("STREAM_OPEN ", 0) == 0) openEvent = e;
        const std::string id = openEvent.substr(12, openEvent.find(' ', 12) - 12);
        EXPECT_TRUE(waitUntil([&] { return VpnPeer::hasEvent("plain", run.port, "STREAM_ABORT " + id); }, 10000))
            << openEvent << run.service.logText();
        ::closesocket(client);
    }
}

// A local program that takes a download slowly but steadily holds the tunnel's reading
// (the peer then sends at the program's pace) for a limited time in a row only: packets
// on the same tunnel keep their round trip under that time and half a second, and the
// program still gets every byte of its download, then its clean end.
TEST(StreamWithPeer, ASlowProgramDoesNotHoldPacketsForLong) {
    VpnStream::setCloseDelayForTests(200);
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
    PacketPinger pinger(run);

    // Port 19 of the peer sends the count asked for, then its end.
    SOCKET client = connectThrough(run, "127.0.0.1", 19);
    ASSERT_NE(client, INVALID_SOCKET);
    constexpr size_t kTotal = 3 << 20;
    const std::string ask = std::to_string(kTotal) + "\n";
    ASSERT_EQ(::send(client, ask.data(), int(ask.size()), 0), int(ask.size()));
    std::atomic<bool> done{false};
    size_t received = 0;
    bool allSource = true;
    int last = -1;
    std::thread reader([&] {
        DWORD timeout = 20000;
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[4096];
        for (;;) {   // about a megabyte a second at most
            last = ::recv(client, buffer, sizeof buffer, 0);
            if (last <= 0) break;
            for (int i = 0; i < last; ++i) allSource = allSource && buffer[i] == 's';
            received += size_t(last);
            ::Sleep(4);
        }
        done = true;
    });
    pinger.pingUntil([&] { return done.load(); });
    reader.join();
    ::closesocket(client);
    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(allSource);
    EXPECT_TRUE(pinger.allEchoed(5000));
    EXPECT_LT(pinger.longest(), ULONGLONG(VpnTunel::kReadHoldLimitMs) + 500) << pinger.sent() << " packets";
    std::printf("packets %d, longest round trip %llu ms\n", pinger.sent(),
                static_cast<unsigned long long>(pinger.longest()));
    VpnStream::setCloseDelayForTests(VpnStream::kCloseDelayMs);
}

namespace {

// Byte i of the data keyed `key`: every end knows what it must receive, in order.
uint8_t patternByte(int key, size_t i) {
    uint32_t x = uint32_t(i) * 2654435761u + uint32_t(key) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    return uint8_t(x ^ (x >> 13));
}

// One end of a carried connection (the local program's or the destination's): it sends
// `toSend` bytes of its key and then its end, and checks what it receives against the
// other end's key. A slow reader takes 4 KB every 2 ms; `resetAfter` (when not 0) makes
// it reset the connection once it has received that many bytes, without its end.
struct CheckedEnd {
    SOCKET socket = INVALID_SOCKET;
    int sendKey = 0;
    int receiveKey = 0;
    size_t toSend = 0;
    bool slowReader = false;
    // A reader at a pace of its own: `readPiece` bytes at most, then `readPauseMs` (both
    // set: in place of the slow reader's).
    int readPiece = 0;
    int readPauseMs = 0;
    size_t resetAfter = 0;

    std::atomic<size_t> received{0};
    bool inOrder = true;
    int lastRead = 1;   // 0: a clean end; -1: an error (lastError)
    int lastError = 0;
    std::atomic<bool> finished{false};   // the receiving side is done
    std::thread sender, receiver;

    void start() {
        DWORD timeout = 20000;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        sender = std::thread([this] {
            std::vector<char> piece(16384);
            for (size_t at = 0; at < toSend;) {
                const size_t n = std::min(piece.size(), toSend - at);
                for (size_t i = 0; i < n; ++i) piece[i] = char(patternByte(sendKey, at + i));
                const int w = ::send(socket, piece.data(), int(n), 0);
                if (w <= 0) return;
                at += size_t(w);
            }
            if (resetAfter == 0) ::shutdown(socket, SD_SEND);
        });
        receiver = std::thread([this] {
            const int pauseMs = readPauseMs > 0 ? readPauseMs : slowReader ? 2 : 0;
            std::vector<char> buffer(readPiece > 0 ? size_t(readPiece) : slowReader ? 4096 : 65536);
            for (;;) {
                const int n = ::recv(socket, buffer.data(), int(buffer.size()), 0);
                lastRead = n;
                if (n <= 0) {
                    lastError = n < 0 ? ::WSAGetLastError() : 0;
                    break;
                }
                const size_t at = received.load();
                for (int i = 0; i < n; ++i) inOrder = inOrder && uint8_t(buffer[size_t(i)]) == patternByte(receiveKey, at + size_t(i));
                received += size_t(n);
                if (resetAfter != 0 && received.load() >= resetAfter) {
                    const linger hard{1, 0};
                    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
                    ::closesocket(socket);   // a reset; the sender's next call fails
                    break;
                }
                if (pauseMs > 0) ::Sleep(DWORD(pauseMs));
            }
            finished = true;
        });
    }
    void join() {
        if (receiver.joinable()) receiver.join();
        if (sender.joinable()) sender.join();
        if (socket != INVALID_SOCKET && resetAfter == 0) ::closesocket(socket);
        socket = INVALID_SOCKET;
    }
};

}  // namespace

// Several streams at once through the test peer, data both ways on each, with packets
// echoed beside them: fast and slow readers at either end, an end that sends less and
// ends early, and an end that resets mid-way. Every byte is checked in order at both
// ends, with how each end saw its connection end. (A program under Wine sees a reset as
// a clean end: a cut-short stream is told by its count.)
TEST(StreamWithPeer, EveryByteOfManyStreamsBothWaysArrivesInOrder) {
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));

    enum Kind { kBothFast, kSlowProgram, kSlowDestination, kProgramEndsEarly, kProgramResets, kDestinationResets };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"both fast", kBothFast},
                 {"slow program", kSlowProgram},
                 {"slow destination", kSlowDestination},
                 {"program ends early", kProgramEndsEarly},
                 {"program resets", kProgramResets},
                 {"destination resets", kDestinationResets}};
    constexpr size_t kFull = 3 << 20;   // past the mark where a slow reader holds the tunnel
    constexpr size_t kPart = 300 * 1000;
    constexpr int kStreams = int(sizeof cases / sizeof cases[0]);
    CheckedEnd program[kStreams], destination[kStreams];
    SOCKET listeners[kStreams];
    for (int s = 0; s < kStreams; ++s) {
        sockaddr_in address{};
        listeners[s] = listenOnLoopback(address, 1);
        program[s].socket = connectThrough(run, "127.0.0.1", ntohs(address.sin_port));
        ASSERT_NE(program[s].socket, INVALID_SOCKET);
        destination[s].socket = ::accept(listeners[s], nullptr, nullptr);   // the peer's connection
        ASSERT_NE(destination[s].socket, INVALID_SOCKET);
        program[s].sendKey = destination[s].receiveKey = 2 * s + 1;
        destination[s].sendKey = program[s].receiveKey = 2 * s + 2;
        program[s].toSend = destination[s].toSend = kFull;
        switch (cases[s].kind) {
        case kBothFast: break;
        case kSlowProgram: program[s].slowReader = true; break;
        case kSlowDestination: destination[s].slowReader = true; break;
        case kProgramEndsEarly: program[s].toSend = kPart; break;
        case kProgramResets:
            program[s].toSend = kPart;
            program[s].resetAfter = kPart;
            break;
        case kDestinationResets:
            destination[s].toSend = kPart;
            destination[s].resetAfter = kPart;
            break;
        }
    }
    std::mutex lock;
    std::vector<std::string> echoes;
    struct SinkOff {
        decltype(run.provider->shim) shim;
        ~SinkOff() { shim->setInjectionSink(nullptr); }
    } sinkOff{run.provider->shim};
    run.provider->shim->setInjectionSink([&](const std::string& packet) {
        std::lock_guard<std::mutex> g(lock);
        echoes.push_back(packet);
        return true;
    });
    for (int s = 0; s < kStreams; ++s) {
        program[s].start();
        destination[s].start();
    }
    std::vector<std::string> pings;
    auto allEnded = [&] {
        for (int s = 0; s < kStreams; ++s)
            if (!program[s].finished.load() || !destination[s].finished.load()) return false;
        return true;
    };
    // Every end sees its connection end within a few seconds: an aborted stream's program
    // is not left waiting out the 10 s close delay either.
    const ULONGLONG until = ::GetTickCount64() + 8000;
    while (!allEnded() && ::GetTickCount64() < until) {
        pings.push_back("pacote " + std::to_string(pings.size()) + std::string(pings.size() % 1400, 'p'));
        run.provider->shim->queuePacket(pings.back());
        ::Sleep(10);
    }
    EXPECT_TRUE(allEnded());
    for (int s = 0; s < kStreams; ++s) {
        program[s].join();
        destination[s].join();
        ::closesocket(listeners[s]);
    }
    for (int s = 0; s < kStreams; ++s) {
        SCOPED_TRACE(cases[s].name);
        const CheckedEnd& p = program[s];
        const CheckedEnd& d = destination[s];
        SCOPED_TRACE("program received " + std::to_string(p.received.load()) + ", destination " +
                     std::to_string(d.received.load()));
        EXPECT_TRUE(p.inOrder);
        EXPECT_TRUE(d.inOrder);
        switch (cases[s].kind) {
        case kProgramResets:
            // The destination gets a part of what the program sent, then its end; the
            // program took what it asked for and left.
            EXPECT_LE(d.received.load(), kPart);
            EXPECT_LE(d.lastRead, 0);
            EXPECT_GE(p.received.load(), kPart);
            break;
        case kDestinationResets:
            EXPECT_LE(p.received.load(), kPart);
            EXPECT_LE(p.lastRead, 0);
            EXPECT_GE(d.received.load(), kPart);
            break;
        default:
            // Everything the other end sent, then a clean end, at both ends.
            EXPECT_EQ(p.received.load(), d.toSend);
            EXPECT_EQ(d.received.load(), p.toSend);
            EXPECT_EQ(p.lastRead, 0) << p.lastError;
            EXPECT_EQ(d.lastRead, 0) << d.lastError;
            break;
        }
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> g(lock);
            return echoes.size() >= pings.size();
        },
        5000));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(echoes == pings) << echoes.size() << " of " << pings.size() << " packets";
}

// A download larger than a stream's bound, to a local program that takes it slowly but
// steadily, arrives whole and in order, and its stream is not aborted: past the hold mark
// the stream holds the tunnel's reading while its program keeps taking, and past the bound
// it lets the tunnel read on and waits under the tunnel's budget alone. Packets go beside
// it (their round trips are printed, not judged: a hold is what they wait for). The slower
// rows lower the bounds so that a download past them fits in a few seconds.
namespace {

struct SteadySlowRow {
    const char* name;
    int readPiece;     // bytes per read at most
    int readPauseMs;   // pause after each read
    size_t total;      // the download
    int holdMark;      // 0: the stream's own marks and bounds
    int inboundLimit;
    int64_t tunnelBudget;
};

void PrintTo(const SteadySlowRow& row, std::ostream* out) { *out << row.name; }

class SteadySlowProgram : public ::testing::TestWithParam<SteadySlowRow> {};

}  // namespace

TEST_P(SteadySlowProgram, ReceivesADownloadLargerThanTheStreamBound) {
    const SteadySlowRow& row = GetParam();
    const int bound = row.holdMark ? row.inboundLimit : VpnStream::kInboundLimit;
    ASSERT_GT(row.total, size_t(bound)) << "the download must exceed the stream's bound";
    struct Bounds {
        explicit Bounds(const SteadySlowRow& r) {
            VpnStream::setCloseDelayForTests(200);
            if (!r.holdMark) return;
            VpnStream::setHoldMarkForTests(r.holdMark);
            VpnStream::setInboundLimitForTests(r.inboundLimit);
            VpnStreamManager::setTunnelInboundBudgetForTests(r.tunnelBudget);
        }
        ~Bounds() {
            VpnStream::setCloseDelayForTests(VpnStream::kCloseDelayMs);
            VpnStream::setHoldMarkForTests(VpnStream::kHoldMark);
            VpnStream::setInboundLimitForTests(VpnStream::kInboundLimit);
            VpnStreamManager::setTunnelInboundBudgetForTests(VpnStreamManager::kTunnelInboundBudget);
        }
    } bounds(row);
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(VpnPeer::port("plain"), "joana", "senha"));
    run.start();
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
    PacketPinger pinger(run);

    sockaddr_in address{};
    SOCKET listener = listenOnLoopback(address, 1);
    CheckedEnd program, destination;
    program.socket = connectThrough(run, "127.0.0.1", ntohs(address.sin_port));
    ASSERT_NE(program.socket, INVALID_SOCKET);
    destination.socket = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    ASSERT_NE(destination.socket, INVALID_SOCKET);
    program.receiveKey = destination.sendKey = 7;
    program.sendKey = destination.receiveKey = 8;
    destination.toSend = row.total;
    program.readPiece = row.readPiece;
    program.readPauseMs = row.readPauseMs;
    const ULONGLONG started = ::GetTickCount64();
    program.start();
    destination.start();
    pinger.pingUntil([&] { return program.finished.load(); });
    const ULONGLONG took = ::GetTickCount64() - started;
    program.join();
    destination.join();
    EXPECT_EQ(program.received.load(), row.total);
    EXPECT_TRUE(program.inOrder);
    EXPECT_EQ(program.lastRead, 0) << program.lastError;
    EXPECT_FALSE(run.service.logHas("stream abortado")) << run.service.logText();
    std::printf("%s: download %zu bytes in %llu ms (%.0f KB/s), packets %d, longest round trip %llu ms\n", row.name,
                program.received.load(), static_cast<unsigned long long>(took),
                took ? double(program.received.load()) / 1024.0 * 1000.0 / double(took) : 0.0, pinger.sent(),
                static_cast<unsigned long long>(pinger.longest()));
}

// 4 KB every 2 ms (about 1.5 MB/s) with the stream's own bounds; 4 KB every 10 ms (about
// 400 KB/s) and 1 KB every 10 ms (about 100 KB/s) with lower bounds. At 400 KB/s the hold
// mark stays high enough that the program cannot take the hold back down to its resume
// mark within the hold's second, so the tunnel reads on in turns, as with the stream's own
// marks.
INSTANTIATE_TEST_SUITE_P(
    StreamWithPeer, SteadySlowProgram,
    ::testing::Values(SteadySlowRow{"AtAbout1500KBPerSecond", 4096, 2, 24 << 20, 0, 0, 0},
                      SteadySlowRow{"AtAbout400KBPerSecond", 4096, 10, 4 << 20, 1 << 20, 2 << 20, 8 << 20},
                      SteadySlowRow{"AtAbout100KBPerSecond", 1024, 10, 1200 << 10, 64 << 10, 256 << 10, 2 << 20}),
    [](const ::testing::TestParamInfo<SteadySlowRow>& info) { return std::string(info.param.name); });
