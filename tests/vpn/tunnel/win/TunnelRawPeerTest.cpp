// A client tunnel against a peer in the test's own hands: broken and unexpected input,
// error reports, route announcements, packet limits and the send path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/win/Connection.h"
#include "core/records/SmallRecords.h"
#include "vpn/tunnel/StreamFrame.h"
#include "vpn/tunnel/win/RawPeer.h"
#include "vpn/tunnel/win/TunnelTestRun.h"
#include "vpn/tunnel/win/VpnStreamManager.h"

using namespace testsupport;
using namespace tunnel;

namespace {

FramePtr ipConfigAnswer(uint32_t code = PKT_CTL_IPCFG_RESP) {
    VpnIpConfig c;
    c.gateway = true;
    c.localIp = ipv4("10.99.0.1");
    c.localMask = ipv4("255.255.255.0");
    c.remoteIp = ipv4("10.99.0.20");
    c.remoteMask = ipv4("255.255.255.255");
    return makeControlFrame(code, kKindIpConfig, c);
}

FramePtr network(uint32_t code, const char* address, const char* mask) {
    NetworkAndMask n(ipv4(address), ipv4(mask));
    return makeControlFrame(code, kKindNetwork, n);
}

// A client tunnel connected to a raw peer, up to the point the test asks for.
struct RawClient {
    RawPeer peer;
    ClientTunnelRun run;
    bool up(const char* user = "joana") {
        if (!run.prepare(peer.port(), user, "senha")) return false;
        run.start();
        return peer.accept() && peer.waitControl(PKT_CTL_LOGIN);
    }
    bool configured() {
        if (!up()) return false;
        peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
        if (!peer.waitControl(PKT_CTL_IPCFG_REQ)) return false;
        peer.sendFrame(ipConfigAnswer());
        return run.service.waitForLog("acesso remoto ATIVADO");
    }
    int count(const std::string& call) {
        int n = 0;
        for (const std::string& c : run.provider->record->snapshot()) n += c == call;
        return n;
    }
    // Waits for a stream control frame with that id and operation from the tunnel.
    bool waitStreamControl(uint16_t id, uint16_t op, int timeoutMs = 10000) {
        return waitUntil(
            [&] {
                for (const ReceivedFrame& f : peer.frames()) {
                    if (f.channel != kChannelStreamControl) continue;
                    FrameBlock block;
                    std::memcpy(block.bytes, f.bytes.data(), std::min(f.bytes.size(), sizeof block.bytes));
                    StreamControl c;
                    if (readStreamControl(block, c) && c.id == id && c.op == op) return true;
                }
                return false;
            },
            timeoutMs);
    }
};

// A STREAM_OPEN of the peer's towards `destination`.
StreamControl openTowards(uint16_t id, const sockaddr_in& destination) {
    StreamControl open;
    open.id = id;
    open.op = STREAM_OPEN;
    open.source = ipv4("10.99.0.20");
    open.destination = ipv4("127.0.0.1");
    open.destinationPort = ntohs(destination.sin_port);
    return open;
}

FramePtr packetFrame(const std::string& payload) {
    FramePtr f = newFrame();
    std::memcpy(f->body(), payload.data(), payload.size());
    f->setHeader(kChannelPacket, int(payload.size()) + kHeaderSize);
    return f;
}

}  // namespace

TEST(TunnelInput, FrameLengthBelowFourOrAboveTheBlockEndsTheTunnel) {
    for (uint16_t length : {0, 3, 1601, 4095}) {
        RawClient c;
        ASSERT_TRUE(c.up());
        std::string bad(4, '\0');
        writeU16(reinterpret_cast<uint8_t*>(&bad[2]), uint16_t(kChannelPacket | length));
        bad += std::string(2000, 'z');
        ASSERT_TRUE(c.peer.sendBytes(bad));
        EXPECT_TRUE(c.run.waitEnded(5000)) << length;
        EXPECT_TRUE(c.run.service.logHas("VPNSSL_CLIENT: quadro com tamanho inválido recebido no tunel"));
    }
}

TEST(TunnelInput, ControlFrameShorterThanTwelveBytesGetsReport21) {
    RawClient c;
    ASSERT_TRUE(c.up());
    FramePtr f = newFrame();
    writeU32(f->body(), PKT_CTL_LOGIN_OK);
    f->setHeader(kChannelControl, 8);
    c.peer.sendFrame(f);
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_BAD_PAYLOAD));
    const ReceivedFrame report = c.peer.control(PKT_CTL_BAD_PAYLOAD)[0];
    EXPECT_EQ(report.kind(), 1u);
    EXPECT_EQ(report.bytes.size(), 20u);
    EXPECT_EQ(c.run.state.load(), 3);   // the short 102 was not taken
}

TEST(TunnelInput, ReportsFromThePeerAreNeverAnswered) {
    RawClient c;
    ASSERT_TRUE(c.up());
    FrameBlock offending;
    offending.setHeader(kChannelControl, 12);
    c.peer.sendFrame(makeErrorReport(PKT_CTL_UNKNOWN, offending));
    c.peer.sendFrame(makeErrorReport(PKT_CTL_BAD_PAYLOAD, offending));
    c.peer.sendFrame(makeControlFrame(999));   // answered with 20: the marker
    // Wait for the report that carries the marker (code 999 behind code and kind).
    ASSERT_TRUE(waitUntil([&] {
        for (const ReceivedFrame& f : c.peer.control(PKT_CTL_UNKNOWN))
            if (f.bytes.size() >= 24 && readU32(reinterpret_cast<const uint8_t*>(f.bytes.data()) + 16) == 999) return true;
        return false;
    }, 10000));
    ::Sleep(100);
    EXPECT_EQ(c.peer.control(PKT_CTL_UNKNOWN).size(), 1u);
    EXPECT_EQ(c.peer.control(PKT_CTL_BAD_PAYLOAD).size(), 0u);
    EXPECT_TRUE(c.run.service.logHas("VPNSSL_CLIENT: Controle 999 desconhecido"));
}

TEST(TunnelInput, ConfigurationRequestAtTheClientGetsReport20AndIsNotProcessed) {
    RawClient c;
    ASSERT_TRUE(c.up());
    c.peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_IPCFG_REQ));
    c.peer.sendFrame(ipConfigAnswer(PKT_CTL_IPCFG_REQ));
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_UNKNOWN));
    ::Sleep(200);
    EXPECT_EQ(c.count("create"), 0);
    EXPECT_EQ(c.run.address.load(), 0u);
}

TEST(TunnelInput, OneIpConfigurationPerTunnel) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    c.peer.sendFrame(ipConfigAnswer());
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_UNKNOWN));
    ::Sleep(200);
    EXPECT_EQ(c.count("create"), 1);
}

TEST(TunnelInput, NetworksOnlyAfterTheConfigurationAndOnlyOwnRoutesAreRemoved) {
    RawClient c;
    ASSERT_TRUE(c.up());
    c.peer.sendFrame(network(PKT_CTL_ADD_NET, "10.50.0.0", "255.255.0.0"));   // before configuration
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_UNKNOWN));
    c.peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
    ASSERT_TRUE(c.peer.waitControl(PKT_CTL_IPCFG_REQ));
    c.peer.sendFrame(ipConfigAnswer());
    ASSERT_TRUE(c.run.service.waitForLog("acesso remoto ATIVADO"));
    c.peer.sendFrame(network(PKT_CTL_DEL_NET, "192.168.1.0", "255.255.255.0"));   // never added here
    c.peer.sendFrame(network(PKT_CTL_ADD_NET, "10.60.0.0", "255.255.0.0"));
    c.peer.sendFrame(network(PKT_CTL_DEL_NET, "10.60.0.0", "255.255.0.0"));
    ASSERT_TRUE(c.run.service.waitForLog("Remote network 10.60.0.0/255.255.0.0 is not longer available through the VPN"));
    EXPECT_EQ(c.count("add 10.50.0.0/255.255.0.0 via 0.0.0.0"), 0);
    EXPECT_EQ(c.count("delete 192.168.1.0/255.255.255.0"), 0);
    EXPECT_EQ(c.count("add 10.60.0.0/255.255.0.0 via 0.0.0.0"), 1);
    EXPECT_EQ(c.count("delete 10.60.0.0/255.255.0.0"), 1);
    EXPECT_FALSE(c.run.service.logHas("Remote network 192.168.1.0"));
}

TEST(TunnelInput, DisconnectedAdapterDoesNotBlockRemoteNetworks) {
    RawClient c;
    c.run.provider->interfaces.push_back({"0.0.0.0", "0.0.0.0"});
    ASSERT_TRUE(c.configured());
    c.peer.sendFrame(network(PKT_CTL_ADD_NET, "10.60.0.0", "255.255.0.0"));
    EXPECT_TRUE(c.run.service.waitForLog("Remote network 10.60.0.0/255.255.0.0 will be routed through the VPN"));
}

TEST(PacketChannel, PacketsOver1500BytesAreRefusedBothWays) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    c.peer.sendFrame(packetFrame(std::string(1501, 'b')));
    c.peer.sendFrame(packetFrame(std::string(1500, 'a')));
    ASSERT_TRUE(waitUntil([&] { return !c.run.provider->shim->injectedPackets().empty(); }, 5000));
    ::Sleep(100);
    ASSERT_EQ(c.run.provider->shim->injectedPackets().size(), 1u);
    EXPECT_EQ(c.run.provider->shim->injectedPackets()[0], std::string(1500, 'a'));

    c.run.provider->shim->lieAboutSize = true;
    c.run.provider->shim->queuePacket(std::string(1550, 'L'));
    c.run.provider->shim->queuePacket("fim");
    ASSERT_TRUE(waitUntil([&] {
        for (const ReceivedFrame& f : c.peer.frames())
            if (f.channel == kChannelPacket) return true;
        return false;
    }, 5000));
    ::Sleep(100);
    int packets = 0;
    for (const ReceivedFrame& f : c.peer.frames())
        if (f.channel == kChannelPacket) {
            ++packets;
            EXPECT_EQ(f.bytes.substr(4), "fim");
        }
    EXPECT_EQ(packets, 1);
}

TEST(PacketChannel, FailingReadsWithTheEventStillSignalledBackOff) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    c.run.provider->shim->failReads = true;
    const int before = c.run.provider->shim->reads.load();
    c.run.provider->shim->signalPacketsForever();
    ::Sleep(1000);
    const int reads = c.run.provider->shim->reads.load() - before;
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 30);
    EXPECT_TRUE(c.run.service.logHas("VPNSSL_CLIENT: leitura do driver falhou"));
    // The tunnel still answers.
    c.peer.sendFrame(makeControlFrame(998));
    EXPECT_TRUE(c.peer.waitControl(PKT_CTL_UNKNOWN));
}

namespace {

// Refuses to encrypt any record holding a packet frame whose payload begins with 'X', and
// keeps the plain length of every record it was asked for.
class PickyTls : public PlainTunnelTls {
public:
    explicit PickyTls(std::shared_ptr<std::vector<int>> lengths) : lengths_(std::move(lengths)) {}
    bool encrypt(const char* data, int length, const char** record, int* recordLength) override {
        {
            std::lock_guard<std::mutex> g(lock());
            lengths_->push_back(length);
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        for (int at = 0; at + kHeaderSize < length;) {
            const int frameLength = readU16(bytes + at + 2) & kLengthMask;
            if (frameLength < kHeaderSize) break;
            if ((readU16(bytes + at + 2) & kChannelMask) == kChannelPacket && data[at + kHeaderSize] == 'X') {
                status_ = 0x80090326;
                return false;
            }
            at += frameLength;
        }
        return PlainTunnelTls::encrypt(data, length, record, recordLength);
    }
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }

private:
    std::shared_ptr<std::vector<int>> lengths_;
};
struct PickyTlsContext : TunnelTlsContext {
    std::shared_ptr<std::vector<int>> lengths = std::make_shared<std::vector<int>>();
    std::unique_ptr<TunnelTlsHandler> newHandler() override { return std::make_unique<PickyTls>(lengths); }
    std::vector<int> snapshot() {
        std::lock_guard<std::mutex> g(PickyTls::lock());
        return *lengths;
    }
};

// Frames queued all at once from another thread as the tunnel is about to go idle: the
// tunnel takes them in one send step (so that they share a record when records are shared).
std::atomic<VpnTunel*> g_burstTunnel{nullptr};
std::vector<std::string> g_burst;
void queueBurstAsTheTunnelGoesIdle(VpnTunel& t) {
    VpnTunel* expected = &t;
    if (!g_burstTunnel.compare_exchange_strong(expected, nullptr)) return;
    std::thread([&t] {
        for (const std::string& payload : g_burst) t.send(packetFrame(payload), nullptr);
    }).join();
}

}  // namespace

// A frame whose encryption fails is the only one lost, with one record per frame, with
// frames sharing records, and with a sharing limit below the longest frame (which counts
// as the longest frame: no record is empty, none holds more than the limit or one frame).
TEST(TunnelSend, OnlyTheFrameWhoseEncryptionFailedIsLost) {
    const std::string big(1000, 'b');
    struct Case {
        int sharedLimit;
        std::vector<std::string> burst;
        std::vector<std::string> arrive;
    } cases[] = {
        {0, {"Xrecusado", "depois"}, {"depois"}},
        {16000, {"antes", "Xrecusado", "depois"}, {"antes", "depois"}},
        {100, {big + "1", "Xrecusado", big + "2", big + "3"}, {big + "1", big + "2", big + "3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sharedLimit);
        RawPeer peer;
        ClientTunnelRun run;
        auto tls = std::make_shared<PickyTlsContext>();
        ASSERT_TRUE(run.prepare(peer.port(), "joana", "senha", tls));
        run.tunnel->setSharedRecordLimit(k.sharedLimit);
        run.start();
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(peer.waitControl(PKT_CTL_LOGIN));
        peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
        ASSERT_TRUE(peer.waitControl(PKT_CTL_IPCFG_REQ));
        peer.sendFrame(ipConfigAnswer());
        ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
        run.provider->shim->queuePacket("primeiro");
        ASSERT_TRUE(waitUntil([&] { return peer.frames().size() >= 3; }, 5000));
        g_burst = k.burst;
        g_burstTunnel = run.tunnel;
        VpnTunel::setIdleHookForTests(&queueBurstAsTheTunnelGoesIdle);
        run.provider->shim->queuePacket("ultimo");
        auto packets = [&] {
            std::vector<std::string> out;
            for (const ReceivedFrame& f : peer.frames())
                if (f.channel == kChannelPacket) out.push_back(f.bytes.substr(4));
            return out;
        };
        const size_t want = 2 + k.arrive.size();
        const bool arrived = waitUntil([&] { return packets().size() >= want; }, 5000);
        VpnTunel::setIdleHookForTests(nullptr);
        ASSERT_TRUE(arrived) << packets().size();
        ASSERT_TRUE(waitUntil([&] { return g_burstTunnel.load() == nullptr; }, 5000));
        std::vector<std::string> expected{"primeiro"};
        std::vector<std::string> got = packets();
        // The burst and the last packet may go in either order; the burst keeps its own.
        const auto last = std::find(got.begin(), got.end(), "ultimo");
        ASSERT_NE(last, got.end());
        got.erase(last);
        expected.insert(expected.end(), k.arrive.begin(), k.arrive.end());
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(run.service.logHas("Erro 0x80090326 encriptando dados"));
        const int limit = std::max(k.sharedLimit, kMaxFrameLength);
        for (int length : tls->snapshot()) {
            EXPECT_GT(length, 0);
            EXPECT_LE(length, limit);
        }
    }
}

TEST(TunnelSend, SentByteLinesOnlyInDebugMode) {
    TempDir dir("stdout");
    const std::string path = dir.path() + "\\out.txt";
    std::fflush(stdout);
    const int saved = ::_dup(1);
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    ::_dup2(::_fileno(file), 1);
    for (bool debug : {false, true}) {
        setDebugFlag(debug);
        RawClient c;
        ASSERT_TRUE(c.up());
        std::fflush(stdout);
    }
    setDebugFlag(false);
    std::fflush(stdout);
    ::_dup2(saved, 1);
    ::_close(saved);
    std::fclose(file);
    const std::string out = readFile(path);
    // The login frame of the second tunnel only.
    size_t lines = 0;
    for (size_t at = out.find("bytes enviados no tunel"); at != std::string::npos;
         at = out.find("bytes enviados no tunel", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

namespace {

// Queues one frame from a thread of its own each time the tunnel is about to go idle.
std::atomic<VpnTunel*> g_idleTunnel{nullptr};
std::atomic<int> g_idleShots{0};
void queueAsTheTunnelGoesIdle(VpnTunel& t) {
    if (&t != g_idleTunnel.load() || g_idleShots.load() <= 0) return;
    const int shot = --g_idleShots;
    std::thread([&t, shot] { t.send(packetFrame("idle:" + std::to_string(shot)), nullptr); }).join();
}

}  // namespace

// Frames queued by other threads as the tunnel goes idle, and from many threads at once
// in bursts: every frame goes out, none is left in the queue by a thread that went to
// sleep as it was queued.
TEST(TunnelSend, FramesQueuedFromOtherThreadsAsTheTunnelGoesIdleAllGoOut) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    auto packetsAtPeer = [&] {
        int n = 0;
        for (const ReceivedFrame& f : c.peer.frames()) n += f.channel == kChannelPacket;
        return n;
    };
    constexpr int kShots = 20;
    g_idleTunnel = c.run.tunnel;
    g_idleShots = kShots;
    VpnTunel::setIdleHookForTests(&queueAsTheTunnelGoesIdle);
    c.run.tunnel->send(packetFrame("start"), nullptr);
    const bool idleFramesOut = waitUntil([&] { return packetsAtPeer() == 1 + kShots; }, 10000);
    VpnTunel::setIdleHookForTests(nullptr);
    EXPECT_TRUE(idleFramesOut) << packetsAtPeer();

    constexpr int kThreads = 8;
    constexpr int kBursts = 100;
    const int before = packetsAtPeer();
    std::atomic<int> burst{-1};
    std::atomic<bool> quit{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int mine = 0; mine < kBursts && !quit.load(); ++mine) {
                while (burst.load() < mine && !quit.load()) ::Sleep(0);
                c.run.tunnel->send(packetFrame(std::to_string(t) + ":" + std::to_string(mine)), nullptr);
            }
        });
    int arrived = 0;
    for (int b = 0; b < kBursts; ++b) {
        burst = b;
        if (!waitUntil([&] { return (arrived = packetsAtPeer() - before) >= (b + 1) * kThreads; }, 5000)) break;
    }
    quit = true;
    for (std::thread& p : producers) p.join();
    EXPECT_EQ(arrived, kBursts * kThreads);
}

// STREAM_CLOSE is the tunnel's own request: from the network it retires nothing.
TEST(StreamChannel, CloseOperationFromTheNetworkIsNotObeyed) {
    VpnStream::setCloseDelayForTests(100);
    RawClient c;
    ASSERT_TRUE(c.configured());
    sockaddr_in dest{};
    SOCKET listener = listenOnLoopback(dest, 1);
    StreamControl open;
    open.id = 0x8001;
    open.op = STREAM_OPEN;
    open.source = ipv4("10.99.0.1");
    open.destination = ipv4("127.0.0.1");
    open.sourcePort = 5555;
    open.destinationPort = ntohs(dest.sin_port);
    c.peer.sendFrame(makeStreamControl(open));
    SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_TRUE(c.run.service.waitForLog("stream_id 32769, Conectado a 127.0.0.1"));
    StreamControl close;
    close.id = 0x8001;
    close.op = STREAM_CLOSE;
    c.peer.sendFrame(makeStreamControl(close));
    FramePtr data = newFrame();
    writeU16(data->body(), 0x8001);
    std::memcpy(data->body() + 2, "ainda vivo", 10);
    data->setHeader(kChannelStreamData, 16);
    c.peer.sendFrame(data);
    char buffer[32] = {};
    EXPECT_EQ(::recv(accepted, buffer, sizeof buffer, 0), 10);
    EXPECT_FALSE(c.run.service.logHas("Conexão 32769 finalizada"));
    // Both ends finish: the stream retires itself through its own local request.
    StreamControl eof = close;
    eof.op = STREAM_EOF;
    c.peer.sendFrame(makeStreamControl(eof));
    ::shutdown(accepted, SD_SEND);
    EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: Conexão 32769 finalizada", 5000)) << c.run.service.logText();
    ::closesocket(accepted);
    ::closesocket(listener);
    VpnStream::setCloseDelayForTests(VpnStream::kCloseDelayMs);
}

// A stream waiting out its 10 s before retirement ends at once when the tunnel stops.
TEST(StreamChannel, StopDuringTheCloseDelayStaysWithinItsBound) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    sockaddr_in dest{};
    SOCKET listener = listenOnLoopback(dest, 1);
    ::closesocket(listener);   // nobody listens there: the connect fails
    StreamControl open;
    open.id = 0x8002;
    open.op = STREAM_OPEN;
    open.destination = ipv4("127.0.0.1");
    open.destinationPort = ntohs(dest.sin_port);
    c.peer.sendFrame(makeStreamControl(open));
    ASSERT_TRUE(c.run.service.waitForLog("Não foi possível abrir conexão para 127.0.0.1"));
    const ULONGLONG before = ::GetTickCount64();
    c.run.tunnel->stop();
    ASSERT_TRUE(c.run.waitEnded(8000));
    EXPECT_LT(::GetTickCount64() - before, 3000u);
}

// A stream whose thread cannot start now is not listed: the next open of its id makes a
// new stream. No thread to be had, or the stream's session (its source address) already
// running as many connections as the per-address limit allows.
TEST(StreamChannel, StreamThatCouldNotStartIsNotListed) {
    struct Case {
        const char* name;
        int threadLimit;
        uint32_t perAddressLimit;
    };
    const Case cases[] = {{"no thread", 0, 0}, {"per-address limit", Connection::kDefaultThreadLimit, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawClient c;
        ASSERT_TRUE(c.configured());
        sockaddr_in dest{};
        SOCKET listener = listenOnLoopback(dest, 4);
        StreamControl open;
        open.op = STREAM_OPEN;
        open.source = ipv4("10.99.0.20");
        open.destination = ipv4("127.0.0.1");
        open.destinationPort = ntohs(dest.sin_port);
        open.id = 0x8002;   // keeps the session's one slot busy
        c.peer.sendFrame(makeStreamControl(open));
        ASSERT_TRUE(c.run.service.waitForLog("stream_id 32770, Conectado a 127.0.0.1")) << c.run.service.logText();
        open.id = 0x8003;
        Connection::setThreadLimitForTests(k.threadLimit);
        setMaxConnectionsPerIp(k.perAddressLimit);
        c.peer.sendFrame(makeStreamControl(open));
        const bool refused = c.run.service.waitForLog("VPNSSL_CLIENT: stream_id 32771 não pôde ser iniciado");
        Connection::setThreadLimitForTests(Connection::kDefaultThreadLimit);
        setMaxConnectionsPerIp(0);
        ASSERT_TRUE(refused) << c.run.service.logText();
        // The peer's program hears that its connection failed.
        EXPECT_TRUE(c.waitStreamControl(0x8003, STREAM_CONNECT_FAILED));
        c.peer.sendFrame(makeStreamControl(open));
        EXPECT_TRUE(c.run.service.waitForLog("stream_id 32771, Conectado a 127.0.0.1")) << c.run.service.logText();
        ::closesocket(listener);
    }
}

// The running tunnel and its streams are connections of the tunnel's service: the
// connection list shows them with their own type names and the tunnel's user.
TEST(StreamChannel, TunnelAndStreamsAreListedWithTheServiceConnections) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    sockaddr_in dest{};
    SOCKET listener = listenOnLoopback(dest, 2);
    StreamControl open;
    open.id = 0x8005;
    open.op = STREAM_OPEN;
    open.source = ipv4("10.99.0.20");
    open.sourcePort = 40001;
    open.destination = ipv4("127.0.0.1");
    open.destinationPort = ntohs(dest.sin_port);
    c.peer.sendFrame(makeStreamControl(open));
    ASSERT_TRUE(c.run.service.waitForLog("stream_id 32773, Conectado a 127.0.0.1")) << c.run.service.logText();
    std::vector<std::string> listed;
    SocketEndpoint streamRemote;
    c.run.service.connections().forEach([&](BaseConnection& connection) {
        const std::string type = connection.typeName().c_str();
        listed.push_back(type + "/" + connection.userName().c_str());
        if (type == "TCP_VPN") streamRemote = connection.remoteAddress();
    });
    EXPECT_EQ(listed, (std::vector<std::string>{"SSL_TUNNEL/joana", "TCP_VPN/joana"}));
    // The peer opened the stream: its far end is the connection's source.
    EXPECT_EQ(streamRemote.address, open.source);
    EXPECT_EQ(streamRemote.port, 40001);
    c.run.tunnel->stop();
    ASSERT_TRUE(c.run.waitEnded(8000));
    int left = 0;
    c.run.service.connections().forEach([&](BaseConnection& connection) { left += connection.typeName() == "TCP_VPN"; });
    EXPECT_EQ(left, 0);
    ::closesocket(listener);
}

// A server opens streams only up to the tunnel's limit: beyond it the open is answered
// with STREAM_CONNECT_FAILED and starts nothing.
TEST(StreamChannel, PeerOpensBeyondTheStreamLimitAreRefused) {
    VpnStreamManager::setStreamLimitForTests(2);
    RawClient c;
    ASSERT_TRUE(c.configured());
    sockaddr_in dest{};
    SOCKET listener = listenOnLoopback(dest, 4);
    for (uint16_t id : {0x8011, 0x8012, 0x8013}) c.peer.sendFrame(makeStreamControl(openTowards(id, dest)));
    EXPECT_TRUE(c.waitStreamControl(0x8013, STREAM_CONNECT_FAILED));
    EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: stream_id 32787 recusado: limite de 2 streams no tunel"))
        << c.run.service.logText();
    EXPECT_TRUE(c.run.service.waitForLog("stream_id 32786, Conectado a 127.0.0.1"));
    ::Sleep(200);
    EXPECT_FALSE(c.run.service.logHas("stream_id 32787, Conectado"));
    int streams = 0;
    c.run.service.connections().forEach([&](BaseConnection& connection) { streams += connection.typeName() == "TCP_VPN"; });
    EXPECT_EQ(streams, 2);
    VpnStreamManager::setStreamLimitForTests(VpnStreamManager::kMaxStreams);
    ::closesocket(listener);
}

namespace {

// 40 data frames of 1500 bytes for a stream, the payload counting on from `start`.
std::string dataFrames(uint16_t id, size_t start) {
    std::string block;
    for (int i = 0; i < 40; ++i) {
        FramePtr data = newFrame();
        writeU16(data->body(), id);
        for (int b = 0; b < kMaxStreamPayload; ++b) data->body()[2 + b] = uint8_t((start + size_t(i * kMaxStreamPayload + b)) % 251);
        data->setHeader(kChannelStreamData, kMaxStreamPayload + kStreamDataHeader);
        block.append(reinterpret_cast<const char*>(data->bytes), size_t(data->length()));
    }
    return block;
}

}  // namespace

// A server that pours data into a stream whose local program does not read: past the
// stream's inbound bound the stream is aborted (STREAM_ABORT to the peer, a log line, the
// local connection ended), instead of holding everything. With the bound above the hold
// mark, the stream first holds the tunnel's reading and lets go once the program is seen
// taking nothing.
TEST(StreamChannel, InboundDataBeyondTheBoundAbortsTheStream) {
    const int limits[] = {1 << 20, VpnStream::kInboundLimit};
    for (int limit : limits) {
        SCOPED_TRACE(limit);
        VpnStream::setInboundLimitForTests(limit);
        RawClient c;
        ASSERT_TRUE(c.configured());
        sockaddr_in dest{};
        SOCKET listener = listenOnLoopback(dest, 1);
        c.peer.sendFrame(makeStreamControl(openTowards(0x8021, dest)));
        SOCKET accepted = ::accept(listener, nullptr, nullptr);   // and never read
        ASSERT_NE(accepted, INVALID_SOCKET);
        ASSERT_TRUE(c.run.service.waitForLog("stream_id 32801, Conectado a 127.0.0.1"));
        const std::string block = dataFrames(0x8021, 0);
        // 24 MB: well beyond what the loopback connection's buffers and the bound hold.
        for (int i = 0; i < 420 && !c.run.service.logHas("stream abortado"); ++i) ASSERT_TRUE(c.peer.sendBytes(block));
        EXPECT_TRUE(c.waitStreamControl(0x8021, STREAM_ABORT));
        EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: stream_id 32801: mais de " + std::to_string(limit) +
                                             " bytes aguardando o programa local; stream abortado"))
            << c.run.service.logText();
        // The local connection ends: what it had buffered, then its end.
        DWORD timeout = 10000;
        ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[65536];
        int r;
        while ((r = ::recv(accepted, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_TRUE(r == 0 || ::WSAGetLastError() == WSAECONNRESET) << ::WSAGetLastError();
        ::closesocket(accepted);
        ::closesocket(listener);
    }
    VpnStream::setInboundLimitForTests(VpnStream::kInboundLimit);
}

// A local program that takes its data more slowly than the server sends it holds the
// tunnel's reading: it gets every byte, in order, and its stream is not aborted.
TEST(StreamChannel, ASlowLocalProgramGetsEveryByteAndKeepsItsStream) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    sockaddr_in dest{};
    SOCKET listener = listenOnLoopback(dest, 1);
    c.peer.sendFrame(makeStreamControl(openTowards(0x8031, dest)));
    SOCKET accepted = ::accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    constexpr size_t kBlocks = 420;   // 24 MB, more than the inbound bound
    const size_t total = kBlocks * 40 * kMaxStreamPayload;
    size_t got = 0;
    bool inOrder = true;
    std::thread reader([&] {
        DWORD timeout = 15000;
        ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        std::vector<char> buffer(65536);
        while (got < total) {
            const int n = ::recv(accepted, buffer.data(), int(buffer.size()), 0);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) inOrder = inOrder && uint8_t(buffer[size_t(i)]) == uint8_t((got + size_t(i)) % 251);
            got += size_t(n);
            ::Sleep(4);   // about 15 MB/s at most
        }
    });
    for (size_t i = 0; i < kBlocks; ++i) ASSERT_TRUE(c.peer.sendBytes(dataFrames(0x8031, i * 40 * kMaxStreamPayload)));
    reader.join();
    EXPECT_EQ(got, total);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(c.run.service.logHas("stream abortado")) << c.run.service.logText();
    ::closesocket(accepted);
    ::closesocket(listener);
}
