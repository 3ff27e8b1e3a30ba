// A client tunnel against a peer in the test's own hands: broken and unexpected input,
// error reports, route announcements, packet limits and the send path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <map>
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

FramePtr ipConfigAnswer(uint32_t code = PKT_CTL_IPCFG_RESP, const char* lentIp = "10.99.0.20",
                        const char* lentMask = "255.255.255.255") {
    VpnIpConfig c;
    c.gateway = true;
    c.localIp = ipv4("10.99.0.1");
    c.localMask = ipv4("255.255.255.0");
    c.remoteIp = ipv4(lentIp);
    c.remoteMask = ipv4(lentMask);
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

// The address the server lends goes on the adapter only when it is a plain address of a
// network of /8 or longer that overlaps none of this machine's networks (192.168.1.5/24
// here); a loopback address may be lent. A refusal is a configuration error.
TEST(TunnelInput, ALentAddressIsCheckedBeforeItGoesOnTheAdapter) {
    const struct {
        const char* ip;
        const char* mask;
        bool accepted;
    } cases[] = {
        {"192.168.1.1", "255.255.255.0", false},     // this machine's LAN
        {"192.168.1.200", "255.255.255.255", false},
        {"192.168.0.9", "255.255.0.0", false},       // a network that holds the LAN
        {"8.8.8.8", "128.0.0.0", false},             // broader than /8
        {"10.99.0.20", "0.0.0.0", false},
        {"10.99.0.20", "255.0.255.0", false},        // not contiguous
        {"0.0.0.0", "255.255.255.0", false},
        {"224.1.2.3", "255.255.255.255", false},     // multicast
        {"239.0.0.1", "255.0.0.0", false},
        {"127.77.0.5", "255.255.255.0", true},       // loopback, as the test peer lends
        {"10.99.0.20", "255.0.0.0", true},
        {"10.99.0.20", "255.255.255.255", true},
    };
    for (const auto& c : cases) {
        const std::string which = std::string(c.ip) + "/" + c.mask;
        RawClient client;
        ASSERT_TRUE(client.up()) << which;
        client.peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
        ASSERT_TRUE(client.peer.waitControl(PKT_CTL_IPCFG_REQ)) << which;
        client.peer.sendFrame(ipConfigAnswer(PKT_CTL_IPCFG_RESP, c.ip, c.mask));
        if (c.accepted) {
            ASSERT_TRUE(client.run.service.waitForLog("acesso remoto ATIVADO")) << which;
            EXPECT_TRUE(client.run.provider->record->has("adapter " + which)) << which;
            continue;
        }
        ASSERT_TRUE(client.run.waitEnded(5000)) << which;
        EXPECT_EQ(client.run.state.load(), kConnConfigurationError) << which;
        EXPECT_TRUE(client.run.service.logHas(" W VPNSSL_CLIENT: Remote network " + which +
                                              " conflicts or is invalid and will not be routed"))
            << which << "\n" << client.run.service.logText();
        for (const std::string& call : client.run.provider->record->snapshot())
            EXPECT_EQ(call.rfind("adapter", 0), std::string::npos) << which << ": " << call;
        EXPECT_FALSE(client.run.service.logHas("VPNSSL_CLIENT: \r\n")) << which << ": no empty line";
    }
}

// After a refusal or a failed set-up the client obeys nothing more of the peer, even what
// came in the same write: no route, no address, no helper; the state stays the refusal's.
TEST(TunnelInput, NothingMoreOfThePeerIsObeyedAfterARefusalOrAFailedSetUp) {
    const struct {
        const char* what;
        bool loggedIn;                      // the login accepted and the request sent first
        std::vector<FramePtr (*)()> write;  // the peer's frames, in one write
        ConnState state;
        std::vector<std::string> calls;     // what the network helpers were asked, in order
        const char* logged;
        const char* notLogged;
    } cases[] = {
        {"a refused lending, then a network",
         true,
         {[] { return ipConfigAnswer(PKT_CTL_IPCFG_RESP, "10.99.0.20", "128.0.0.0"); },
          [] { return network(PKT_CTL_ADD_NET, "10.60.0.0", "255.255.0.0"); }},
         kConnConfigurationError,
         {"create", "helper gone"},
         " W VPNSSL_CLIENT: Remote network 10.99.0.20/128.0.0.0 conflicts or is invalid and will not be routed",
         "Remote network 10.60.0.0"},
        {"a denied login, then an accepted one and a lending",
         false,
         {[] { return makeControlFrame(PKT_CTL_LOGIN_DENIED); }, [] { return makeControlFrame(PKT_CTL_LOGIN_OK); },
          [] { return ipConfigAnswer(); }},
         kConnAccessDenied,
         {},
         " W VPNSSL_CLIENT: Acesso negado",
         "Tunel estabelecido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        // The helper goes with the failure, before the tunnel's loop has ended.
        std::atomic<int> goneBeforeTheEnd{-1};
        client.run.provider->beforeHelperGone = [&] {
            goneBeforeTheEnd = client.run.service.logHas("Terminando o Tunel") ? 0 : 1;
        };
        ASSERT_TRUE(client.up());
        if (c.loggedIn) {
            client.peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
            ASSERT_TRUE(client.peer.waitControl(PKT_CTL_IPCFG_REQ));
        }
        std::string bytes;
        for (auto make : c.write) {
            const FramePtr f = make();
            bytes.append(reinterpret_cast<const char*>(f->bytes), size_t(f->length()));
        }
        ASSERT_TRUE(client.peer.sendBytes(bytes));
        ASSERT_TRUE(client.run.waitEnded(5000));
        EXPECT_EQ(client.run.state.load(), c.state);
        EXPECT_EQ(client.run.provider->record->snapshot(), c.calls);
        EXPECT_EQ(goneBeforeTheEnd.load(), c.calls.empty() ? -1 : 1);
        const std::string log = client.run.service.logText();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
        EXPECT_EQ(log.find("VPNSSL_CLIENT: \r\n"), std::string::npos) << "no empty line: " << log;
    }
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

FramePtr streamData(uint16_t id, const std::string& payload) {
    FramePtr data = newFrame();
    writeU16(data->body(), id);
    std::memcpy(data->body() + 2, payload.data(), payload.size());
    data->setHeader(kChannelStreamData, int(payload.size()) + kStreamDataHeader);
    return data;
}

// A stream the peer (`peer`, the test) opens towards the native test peer, whose end
// watches how the connection ends, as a native program sees it (under Wine a program sees
// a reset as a clean end). It reads nothing for `pauseMs` first. The watch's tag: the
// raw peer's port, unique among tests running side by side.
uint16_t openWatched(RawPeer& peer, ClientTunnelRun& run, uint16_t id, int pauseMs) {
    sockaddr_in dest{};
    dest.sin_port = htons(uint16_t(VpnPeer::port("plain")));
    peer.sendFrame(makeStreamControl(openTowards(id, dest)));
    if (!run.service.waitForLog("stream_id " + std::to_string(id) + ", Conectado a 127.0.0.1")) return 0;
    peer.sendFrame(streamData(id, "RAWWATCH " + std::to_string(peer.port()) + " " + std::to_string(pauseMs) + "\n"));
    const uint16_t tag = peer.port();
    return waitUntil([&] { return VpnPeer::hasEvent("plain", tag, "WATCHING"); }, 10000) ? tag : 0;
}

// "WATCHED <bytes> end|reset" once the watched connection has ended, else empty (the
// raw peer's port, the tag, is not used again while the test runs).
std::string watchedEnd(uint16_t tag) {
    for (const std::string& e : VpnPeer::events("plain", tag))
        if (e.rfind("WATCHED ", 0) == 0) return e;
    return std::string();
}

bool endedWithReset(uint16_t tag, int withinMs) {
    std::string end;
    waitUntil([&] { return !(end = watchedEnd(tag)).empty(); }, withinMs);
    return end.size() > 6 && end.compare(end.size() - 6, 6, " reset") == 0;
}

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

// A frame that cannot be encrypted ends the tunnel: nothing queued after it goes out (a
// stream would lose bytes from the middle of its data), and a stream still carrying data
// reaches its local program as a reset.
TEST(TunnelSend, FrameWhoseEncryptionFailedEndsTheTunnel) {
    RawPeer peer;
    ClientTunnelRun run;
    ASSERT_TRUE(run.prepare(peer.port(), "joana", "senha", std::make_shared<PickyTlsContext>()));
    run.start();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(peer.waitControl(PKT_CTL_LOGIN));
    peer.sendFrame(makeControlFrame(PKT_CTL_LOGIN_OK));
    ASSERT_TRUE(peer.waitControl(PKT_CTL_IPCFG_REQ));
    peer.sendFrame(ipConfigAnswer());
    ASSERT_TRUE(run.service.waitForLog("acesso remoto ATIVADO"));
    const uint16_t tag = openWatched(peer, run, 0x8041, 0);
    ASSERT_NE(tag, 0);
    run.provider->shim->queuePacket("primeiro");
    ASSERT_TRUE(waitUntil([&] { return peer.frames().size() >= 3; }, 5000));
    run.provider->shim->queuePacket("Xrecusado");
    run.provider->shim->queuePacket("depois");
    EXPECT_TRUE(run.waitEnded(5000));
    std::vector<std::string> packets;
    for (const ReceivedFrame& f : peer.frames())
        if (f.channel == kChannelPacket) packets.push_back(f.bytes.substr(4));
    EXPECT_EQ(packets, (std::vector<std::string>{"primeiro"}));
    EXPECT_TRUE(run.service.logHas("Erro 0x80090326 encriptando dados"));
    EXPECT_TRUE(endedWithReset(tag, 5000)) << watchedEnd(tag);
}

// Frames sharing records: a record that cannot be encrypted ends the tunnel as a single
// frame's does (nothing of it or after it goes out), and a sharing limit below the longest
// frame counts as the longest frame (no record is empty, none holds more than the limit or
// one frame).
TEST(TunnelSend, SharedRecordsEndTheTunnelWhenOneCannotBeEncryptedAndKeepTheLongestFrame) {
    const std::string big(1000, 'b');
    struct Case {
        int sharedLimit;
        std::vector<std::string> burst;
        bool ends;   // the burst's record cannot be encrypted
    } cases[] = {
        {16000, {"antes", "Xrecusado", "depois"}, true},
        {100, {big + "1", big + "2", big + "3"}, false},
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
                if (f.channel == kChannelPacket && f.bytes.substr(4) != "ultimo") out.push_back(f.bytes.substr(4));
            return out;
        };
        bool reached;
        if (k.ends) {
            reached = run.waitEnded(5000);
        } else {
            reached = waitUntil([&] { return packets().size() >= 1 + k.burst.size(); }, 5000);
        }
        VpnTunel::setIdleHookForTests(nullptr);
        ASSERT_TRUE(reached) << packets().size();
        ASSERT_TRUE(waitUntil([&] { return g_burstTunnel.load() == nullptr; }, 5000));
        std::vector<std::string> expected{"primeiro"};
        if (!k.ends) expected.insert(expected.end(), k.burst.begin(), k.burst.end());
        EXPECT_EQ(packets(), expected);
        EXPECT_EQ(run.service.logHas("Erro 0x80090326 encriptando dados"), k.ends);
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
// stream's inbound bound, once the program has taken nothing for the idle time (lowered
// here), the stream is aborted (STREAM_ABORT to the peer, a log line, the local
// connection ended), instead of holding everything. With the bound above the hold mark,
// the stream first holds the tunnel's reading and lets go once the program is seen taking
// nothing.
TEST(StreamChannel, InboundDataBeyondTheBoundAbortsTheStream) {
    const int limits[] = {1 << 20, VpnStream::kInboundLimit};
    VpnStream::setIdleTimeForTests(1000);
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
        // The local connection ends: what it had buffered, then its end (a reset, which a
        // program under Wine sees as a clean end).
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
    VpnStream::setIdleTimeForTests(VpnStream::kIdleMs);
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

namespace {

// A stream the peer opened towards a listener of the test's, with the local program's end
// of it (the accepted connection).
struct PeerOpenedStream {
    SOCKET listener = INVALID_SOCKET;
    SOCKET program = INVALID_SOCKET;
    ~PeerOpenedStream() {
        if (program != INVALID_SOCKET) ::closesocket(program);
        if (listener != INVALID_SOCKET) ::closesocket(listener);
    }
    bool open(RawClient& c, uint16_t id) {
        sockaddr_in dest{};
        listener = listenOnLoopback(dest, 4);
        c.peer.sendFrame(makeStreamControl(openTowards(id, dest)));
        program = ::accept(listener, nullptr, nullptr);
        return program != INVALID_SOCKET &&
               c.run.service.waitForLog("stream_id " + std::to_string(id) + ", Conectado a 127.0.0.1");
    }
};

// The tunnel's send queue is stuck with `producers` blocked: neither its bytes nor its
// blocked producers have moved for a while (until the socket's buffers are full, the
// tunnel still drains it now and then).
bool waitForAStuckSendQueue(RawClient& c, int producers) {
    int steady = 0;
    int lastQueued = 0;
    return waitUntil(
        [&] {
            const int queued = c.run.tunnel->queuedBytes();
            steady = c.run.tunnel->blockedProducers() == producers && queued == lastQueued ? steady + 1 : 0;
            lastQueued = queued;
            return steady >= 100;
        },
        15000);
}

// A local program's connection that this side intercepted and opened a stream for: the
// program's end of it and the stream's id (from the STREAM_OPEN the peer received).
struct InterceptedStream {
    SOCKET program = INVALID_SOCKET;
    SOCKET intercepted = INVALID_SOCKET;   // the stream's socket (the stream closes it)
    uint16_t id = 0;
    ~InterceptedStream() {
        if (program != INVALID_SOCKET) ::closesocket(program);
    }
    bool open(RawClient& c, uint16_t destinationPort) {
        std::vector<uint16_t> before = openedIds(c);
        sockaddr_in address{};
        SOCKET listener = listenOnLoopback(address, 1);
        program = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (::connect(program, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::closesocket(listener);
            return false;
        }
        intercepted = ::accept(listener, nullptr, nullptr);
        ::closesocket(listener);
        if (intercepted == INVALID_SOCKET) return false;
        c.run.provider->shim->intercept({intercepted, ipv4("10.99.0.20"), ipv4("10.77.0.5"), 40000, destinationPort});
        return waitUntil(
            [&] {
                for (uint16_t opened : openedIds(c))
                    if (std::find(before.begin(), before.end(), opened) == before.end()) id = opened;
                return id != 0;
            },
            10000);
    }
    static std::vector<uint16_t> openedIds(RawClient& c) {
        std::vector<uint16_t> ids;
        for (const ReceivedFrame& f : c.peer.frames()) {
            if (f.channel != kChannelStreamControl) continue;
            FrameBlock block;
            std::memcpy(block.bytes, f.bytes.data(), std::min(f.bytes.size(), sizeof block.bytes));
            StreamControl sc;
            if (readStreamControl(block, sc) && sc.op == STREAM_OPEN) ids.push_back(sc.id);
        }
        return ids;
    }
};

}  // namespace

// However a stream is aborted (the peer's STREAM_ABORT, the inbound bound, close() as
// DEL_CONNECTION and LOGOFF_IP use it, the tunnel ending under it), its local program
// sees a reset at once, never a clean end (which it would take for a complete transfer),
// and not only after the close delay.
TEST(StreamChannel, EveryAbortResetsTheLocalConnectionAtOnce) {
    enum How { kPeerAbort, kInboundBound, kClose, kTunnelEnd };
    const struct {
        const char* name;
        How how;
    } cases[] = {{"peer's STREAM_ABORT", kPeerAbort},
                 {"inbound bound", kInboundBound},
                 {"close()", kClose},
                 {"tunnel end", kTunnelEnd}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RawClient c;
        ASSERT_TRUE(c.configured());
        const uint16_t id = 0x8051;
        // A program that reads nothing for a while lets the inbound bound be reached.
        const int pauseMs = k.how == kInboundBound ? 3000 : 0;
        const uint16_t tag = openWatched(c.peer, c.run, id, pauseMs);
        ASSERT_NE(tag, 0);
        c.peer.sendFrame(streamData(id, "ola"));
        switch (k.how) {
        case kPeerAbort: {
            StreamControl abort;
            abort.id = id;
            abort.op = STREAM_ABORT;
            c.peer.sendFrame(makeStreamControl(abort));
            break;
        }
        case kInboundBound: {
            VpnStream::setInboundLimitForTests(1 << 20);
            VpnStream::setIdleTimeForTests(1000);
            const std::string block = dataFrames(id, 0);
            for (int i = 0; i < 420 && !c.run.service.logHas("stream abortado"); ++i) ASSERT_TRUE(c.peer.sendBytes(block));
            break;
        }
        case kClose:
            c.run.service.connections().forEach([](BaseConnection& b) {
                if (b.typeName() == "TCP_VPN") b.close();
            });
            break;
        case kTunnelEnd:
            c.run.tunnel->stop();
            break;
        }
        // Within a few seconds: the close delay, after which a stream's socket went, is 10 s.
        EXPECT_TRUE(endedWithReset(tag, pauseMs + 5000)) << watchedEnd(tag) << c.run.service.logText();
        VpnStream::setInboundLimitForTests(VpnStream::kInboundLimit);
        VpnStream::setIdleTimeForTests(VpnStream::kIdleMs);
    }
}

// The local program's end of data is told to the peer once, whatever events its socket
// brings afterwards (here its program resets the connection once its end is told, and the
// peer's next data finds it gone): no STREAM_EOF after the first.
TEST(StreamChannel, EndOfLocalDataIsToldOnce) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    constexpr int kStreams = 8;
    for (int i = 0; i < kStreams; ++i) {
        const uint16_t id = uint16_t(0x8100 + i);
        PeerOpenedStream stream;
        ASSERT_TRUE(stream.open(c, id));
        ::shutdown(stream.program, SD_SEND);
        ASSERT_TRUE(c.waitStreamControl(id, STREAM_EOF));
        const linger hard{1, 0};
        ASSERT_EQ(::setsockopt(stream.program, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard), 0);
        ::closesocket(stream.program);
        stream.program = INVALID_SOCKET;
        c.peer.sendFrame(streamData(id, "depois do fim"));
        EXPECT_TRUE(c.waitStreamControl(id, STREAM_ABORT));
    }
    std::map<uint16_t, int> eofs;
    for (const ReceivedFrame& f : c.peer.frames()) {
        if (f.channel != kChannelStreamControl) continue;
        FrameBlock block;
        std::memcpy(block.bytes, f.bytes.data(), std::min(f.bytes.size(), sizeof block.bytes));
        StreamControl sc;
        if (readStreamControl(block, sc) && sc.op == STREAM_EOF) ++eofs[sc.id];
    }
    int twice = 0;
    for (const auto& e : eofs) twice += e.second > 1;
    EXPECT_EQ(eofs.size(), size_t(kStreams));
    EXPECT_EQ(twice, 0);
}

// Streams whose programs do not read hold their data under the tunnel's inbound budget as
// a whole: past it the stream holding the most is aborted, with a line naming the budget,
// and the others go on. So too when the streams are past their own bounds (their
// programs not idle for long enough to be aborted there): the budget is checked on every
// frame all the same.
TEST(StreamChannel, InboundDataBeyondTheTunnelsBudgetAbortsTheFullestStream) {
    const int bounds[] = {VpnStream::kInboundLimit, 512 << 10};
    for (int bound : bounds) {
        SCOPED_TRACE(bound);
        VpnStream::setInboundLimitForTests(bound);
        VpnStreamManager::setTunnelInboundBudgetForTests(2 << 20);
        RawClient c;
        ASSERT_TRUE(c.configured());
        // Programs' connections this side intercepted: their sockets take little (the small
        // send buffer) while the programs read nothing.
        InterceptedStream fullest, other;
        ASSERT_TRUE(fullest.open(c, 80));
        ASSERT_TRUE(other.open(c, 80));
        // 1.5 MB each (below the hold mark), the fullest first; the programs read nothing.
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(c.peer.sendBytes(dataFrames(fullest.id, size_t(i) * 40 * kMaxStreamPayload)));
        for (int i = 0; i < 25; ++i)
            ASSERT_TRUE(c.peer.sendBytes(dataFrames(other.id, size_t(i) * 40 * kMaxStreamPayload)));
        EXPECT_TRUE(c.waitStreamControl(fullest.id, STREAM_ABORT));
        EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: stream_id " + std::to_string(fullest.id) +
                                             ": mais de 2097152 bytes aguardando programas locais no tunel; stream com "))
            << c.run.service.logText();
        // The other stream is whole: its program gets every byte, in order.
        char buffer[65536];
        const size_t total = size_t(25) * 40 * kMaxStreamPayload;
        DWORD timeout = 10000;
        ::setsockopt(other.program, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        bool inOrder = true;
        size_t count = 0;
        while (count < total) {
            const int n = ::recv(other.program, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) inOrder = inOrder && uint8_t(buffer[i]) == uint8_t((count + size_t(i)) % 251);
            count += size_t(n);
        }
        EXPECT_EQ(count, total);
        EXPECT_TRUE(inOrder);
        EXPECT_FALSE(c.waitStreamControl(other.id, STREAM_ABORT, 0));
        EXPECT_FALSE(c.run.service.logHas("aguardando o programa local")) << c.run.service.logText();
    }
    VpnStream::setInboundLimitForTests(VpnStream::kInboundLimit);
    VpnStreamManager::setTunnelInboundBudgetForTests(VpnStreamManager::kTunnelInboundBudget);
}

// Past the tunnel's budget a stream whose program has taken nothing for the idle time goes
// first, though another holds more: the stream whose program keeps taking is not cut off
// for it, and gets every byte in order.
TEST(StreamChannel, PastTheTunnelsBudgetAnIdleProgramsStreamIsAbortedBeforeTheFullest) {
    struct Bounds {
        Bounds() {
            VpnStreamManager::setTunnelInboundBudgetForTests(4 << 20);
            VpnStream::setIdleTimeForTests(1000);
            VpnStream::setHoldMarkForTests(8 << 20);   // no hold: the data comes as fast as it is sent
        }
        ~Bounds() {
            VpnStreamManager::setTunnelInboundBudgetForTests(VpnStreamManager::kTunnelInboundBudget);
            VpnStream::setIdleTimeForTests(VpnStream::kIdleMs);
            VpnStream::setHoldMarkForTests(VpnStream::kHoldMark);
        }
    } bounds;
    RawClient c;
    ASSERT_TRUE(c.configured());
    InterceptedStream idle, taking;
    ASSERT_TRUE(idle.open(c, 80));
    ASSERT_TRUE(taking.open(c, 80));
    // 1.5 MB for a program that reads nothing, which then has taken nothing for the idle time.
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(c.peer.sendBytes(dataFrames(idle.id, size_t(i) * 40 * kMaxStreamPayload)));
    ::Sleep(1500);
    // 3.6 MB for a program that takes it steadily (4 KB every 2 ms): the two pass the budget.
    constexpr int kBlocks = 60;
    const size_t total = size_t(kBlocks) * 40 * kMaxStreamPayload;
    size_t got = 0;
    bool inOrder = true;
    std::thread reader([&] {
        DWORD timeout = 10000;
        ::setsockopt(taking.program, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[4096];
        while (got < total) {
            const int n = ::recv(taking.program, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) inOrder = inOrder && uint8_t(buffer[i]) == uint8_t((got + size_t(i)) % 251);
            got += size_t(n);
            ::Sleep(2);
        }
    });
    for (int i = 0; i < kBlocks; ++i) ASSERT_TRUE(c.peer.sendBytes(dataFrames(taking.id, size_t(i) * 40 * kMaxStreamPayload)));
    EXPECT_TRUE(c.waitStreamControl(idle.id, STREAM_ABORT));
    EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: stream_id " + std::to_string(idle.id) +
                                         ": mais de 4194304 bytes aguardando programas locais no tunel; stream com "))
        << c.run.service.logText();
    reader.join();
    EXPECT_EQ(got, total);
    EXPECT_TRUE(inOrder);
    EXPECT_FALSE(c.waitStreamControl(taking.id, STREAM_ABORT, 0)) << c.run.service.logText();
}

// A stream whose thread is blocked queueing its program's upload (the peer reads nothing,
// so the tunnel cannot write) while its download holds the tunnel's reading cannot end
// the hold itself; the tunnel reads on after the hold's limit all the same, and what the
// peer sent behind the download (here the opening of another stream) is read.
TEST(StreamChannel, AHoldWhoseStreamIsBlockedSendingDoesNotStopTheTunnelForGood) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    PeerOpenedStream stream;
    ASSERT_TRUE(stream.open(c, 0x8071));
    c.peer.pauseReading();
    std::atomic<bool> quit{false};
    // The program uploads without end and reads nothing.
    std::thread upload([&] {
        const std::string block(65536, 'u');
        while (!quit.load() && ::send(stream.program, block.data(), int(block.size()), 0) > 0) {
        }
    });
    // The stream's thread is blocked once producers wait: the queue above its high mark.
    const bool blocked = waitUntil([&] { return c.run.tunnel->queuedBytes() > SendQueue::kHighMark; }, 10000);
    sockaddr_in second{};
    SOCKET secondListener = listenOnLoopback(second, 1);
    std::thread download([&] {
        for (int i = 0; i < 60 && !quit.load(); ++i)   // 3.6 MB, past the hold mark
            if (!c.peer.sendBytes(dataFrames(0x8071, size_t(i) * 40 * kMaxStreamPayload))) return;
        c.peer.sendFrame(makeStreamControl(openTowards(0x8072, second)));
    });
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(secondListener, &readable);
    timeval wait{8, 0};
    const int opened = ::select(0, &readable, nullptr, nullptr, &wait);
    quit = true;
    c.run.tunnel->stop();   // ends the peer's and the program's blocked sends too
    c.peer.resumeReading();
    download.join();
    upload.join();
    ::closesocket(secondListener);
    EXPECT_TRUE(blocked);
    EXPECT_EQ(opened, 1) << c.run.service.logText();
}

// The peer's STREAM_ABORT reaches a stream whose program is taking nothing (its socket
// full, the stream waiting for it to become writable again): the abort overtakes the
// data waiting for the program, and the stream ends at once rather than when the program
// next reads.
TEST(StreamChannel, PeerAbortEndsAStreamWhoseProgramTakesNothing) {
    VpnStream::setCloseDelayForTests(100);
    RawClient c;
    ASSERT_TRUE(c.configured());
    PeerOpenedStream stream;
    ASSERT_TRUE(stream.open(c, 0x8081));
    // 1.2 MB, below the hold mark: more than the program's socket takes while it reads nothing.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.peer.sendBytes(dataFrames(0x8081, size_t(i) * 40 * kMaxStreamPayload)));
    // The program's socket is full once what it holds stops growing for a while.
    u_long last = 0;
    int steady = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            u_long now = 0;
            if (::ioctlsocket(stream.program, FIONREAD, &now) != 0) return false;
            steady = now > 0 && now == last ? steady + 1 : 0;
            last = now;
            return steady >= 20;
        },
        10000));
    ASSERT_LT(last, u_long(20 * 40 * kMaxStreamPayload));
    StreamControl abort;
    abort.id = 0x8081;
    abort.op = STREAM_ABORT;
    c.peer.sendFrame(makeStreamControl(abort));
    EXPECT_TRUE(c.run.service.waitForLog("VPNSSL_CLIENT: Conexão 32897 finalizada", 5000)) << c.run.service.logText();
    EXPECT_FALSE(c.waitStreamControl(0x8081, STREAM_ABORT, 0));   // the peer's own abort is not answered
    VpnStream::setCloseDelayForTests(VpnStream::kCloseDelayMs);
}

// An abort reaches a stream whose thread is blocked queueing its program's upload (the
// peer reads nothing, the tunnel's send queue is full): whoever aborts it - close() as
// DEL_CONNECTION and LOGOFF_IP call it, the peer's STREAM_ABORT, the stream's bound, the
// tunnel's budget - the stream lets go of its place in the queue, and its program's recv
// returns at once (under Wine a reset reads as a clean end, so the time is what tells).
TEST(StreamChannel, AnAbortReachesAProgramWhoseStreamIsBlockedSending) {
    enum How { kClose, kPeerAbort, kStreamBound, kTunnelBudget };
    const struct {
        const char* name;
        How how;
    } cases[] = {{"close()", kClose}, {"peer's STREAM_ABORT", kPeerAbort}, {"stream's bound", kStreamBound},
                 {"tunnel's budget", kTunnelBudget}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        VpnStream::setInboundLimitForTests(k.how == kStreamBound ? 1 << 20 : VpnStream::kInboundLimit);
        // Its program takes nothing: with no idle time the bound alone decides.
        VpnStream::setIdleTimeForTests(k.how == kStreamBound ? 0 : VpnStream::kIdleMs);
        VpnStreamManager::setTunnelInboundBudgetForTests(k.how == kTunnelBudget ? 1 << 20
                                                                                : VpnStreamManager::kTunnelInboundBudget);
        RawClient c;
        ASSERT_TRUE(c.configured());
        const uint16_t id = 0x8091;
        PeerOpenedStream stream;
        ASSERT_TRUE(stream.open(c, id));
        c.peer.pauseReading();
        std::atomic<bool> quit{false};
        std::thread upload([&] {
            const std::string block(65536, 'u');
            while (!quit.load() && ::send(stream.program, block.data(), int(block.size()), 0) > 0) {
            }
        });
        // The stream's thread is blocked, the queue stuck.
        EXPECT_TRUE(waitForAStuckSendQueue(c, 1));
        switch (k.how) {
        case kClose:
            c.run.service.connections().forEach([](BaseConnection& b) {
                if (b.typeName() == "TCP_VPN") b.close();
            });
            break;
        case kPeerAbort: {
            StreamControl abort;
            abort.id = id;
            abort.op = STREAM_ABORT;
            c.peer.sendFrame(makeStreamControl(abort));
            break;
        }
        case kStreamBound:
        case kTunnelBudget:
            // 1.2 MB for a program whose stream cannot give it anything.
            for (int i = 0; i < 20; ++i) ASSERT_TRUE(c.peer.sendBytes(dataFrames(id, size_t(i) * 40 * kMaxStreamPayload)));
            break;
        }
        DWORD timeout = 8000;
        ::setsockopt(stream.program, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
        char buffer[4096];
        const ULONGLONG before = ::GetTickCount64();
        const int r = ::recv(stream.program, buffer, sizeof buffer, 0);
        const int error = r < 0 ? ::WSAGetLastError() : 0;
        const ULONGLONG took = ::GetTickCount64() - before;
        EXPECT_TRUE(r == 0 || (r < 0 && error == WSAECONNRESET)) << r << " " << error;
        EXPECT_LT(took, 3000u) << c.run.service.logText();
        quit = true;
        ::shutdown(stream.program, SD_BOTH);
        c.peer.resumeReading();
        c.run.tunnel->stop();
        upload.join();
    }
    VpnStream::setInboundLimitForTests(VpnStream::kInboundLimit);
    VpnStream::setIdleTimeForTests(VpnStream::kIdleMs);
    VpnStreamManager::setTunnelInboundBudgetForTests(VpnStreamManager::kTunnelInboundBudget);
}

// A stream whose end of data waits for room in the tunnel's send queue (the peer has
// ended its side and reads nothing, the program has ended its own) and is then aborted:
// the end is dropped from the queue with the abort, and the abort goes to the peer in its
// place, so the peer's side of the stream does not wait for an end that never comes.
TEST(StreamChannel, AnAbortThatDropsTheStreamsEndStillReachesThePeer) {
    RawClient c;
    ASSERT_TRUE(c.configured());
    // A stream that fills the tunnel's send queue, and the stream to abort.
    PeerOpenedStream filler, ending;
    ASSERT_TRUE(filler.open(c, 0x80B1));
    ASSERT_TRUE(ending.open(c, 0x80B2));
    sockaddr_in local{};
    int length = sizeof local;
    ASSERT_EQ(::getsockname(ending.listener, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const uint16_t endingPort = ntohs(local.sin_port);
    // The peer ends its side of the stream; the program reads that end.
    StreamControl eof;
    eof.id = 0x80B2;
    eof.op = STREAM_EOF;
    c.peer.sendFrame(makeStreamControl(eof));
    DWORD timeout = 5000;
    ::setsockopt(ending.program, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char buffer[16];
    ASSERT_EQ(::recv(ending.program, buffer, sizeof buffer, 0), 0);
    c.peer.pauseReading();
    std::atomic<bool> quit{false};
    std::thread upload([&] {
        const std::string block(65536, 'u');
        while (!quit.load() && ::send(filler.program, block.data(), int(block.size()), 0) > 0) {
        }
    });
    EXPECT_TRUE(waitForAStuckSendQueue(c, 1));
    // The program ends its side: the stream's end waits behind the blocked upload.
    ::shutdown(ending.program, SD_SEND);
    EXPECT_TRUE(waitUntil([&] { return c.run.tunnel->blockedProducers() == 2; }, 5000));
    c.run.service.connections().forEach([&](BaseConnection& b) {
        if (b.typeName() == "TCP_VPN" && b.localAddress().port == endingPort) b.close();
    });
    quit = true;
    ::shutdown(filler.program, SD_BOTH);
    c.peer.resumeReading();
    EXPECT_TRUE(c.waitStreamControl(0x80B2, STREAM_ABORT, 5000))
        << "its end " << (c.waitStreamControl(0x80B2, STREAM_EOF, 0) ? "came" : "never came") << "\n"
        << c.run.service.logText();
    c.run.tunnel->stop();
    upload.join();
}

namespace {

int sendBufferOf(SOCKET s) {
    int size = 0;
    int length = sizeof size;
    return ::getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length) == 0 ? size : -1;
}

}  // namespace

// The small send buffer, which keeps what a program has taken in sight, goes on the
// program's side of a stream only: the connection a stream makes to its destination keeps
// the system's own (on Windows a buffer set by hand turns off the system's tuning, and a
// distant destination would get no more than that buffer per round trip).
TEST(StreamChannel, OnlyTheProgramsSideOfAStreamGetsTheSmallSendBuffer) {
    // What a socket reads back once the small buffer is set on it.
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int small = VpnStream::kLocalSendBuffer;
    ASSERT_EQ(::setsockopt(probe, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof small), 0);
    const int smallReadBack = sendBufferOf(probe);
    ::closesocket(probe);
    RawClient c;
    ASSERT_TRUE(c.configured());
    char buffer[16];

    // The peer's stream: this side connects to the destination.
    PeerOpenedStream toDestination;
    ASSERT_TRUE(toDestination.open(c, 0x80A1));
    c.peer.sendFrame(streamData(0x80A1, "ola"));
    ASSERT_EQ(::recv(toDestination.program, buffer, sizeof buffer, 0), 3);   // the stream is running
    const SOCKET connected = c.run.provider->shim->lastReverseNat.load();
    ASSERT_NE(connected, INVALID_SOCKET);
    const int destinationSide = sendBufferOf(connected);

    // A program's connection this side intercepted.
    InterceptedStream fromProgram;
    ASSERT_TRUE(fromProgram.open(c, 80));
    c.peer.sendFrame(streamData(fromProgram.id, "ola"));
    ASSERT_EQ(::recv(fromProgram.program, buffer, sizeof buffer, 0), 3);
    const int programSide = sendBufferOf(fromProgram.intercepted);
    std::printf("send buffers: small %d, destination's side %d, program's side %d\n", smallReadBack, destinationSide,
                programSide);
    EXPECT_EQ(programSide, smallReadBack);
    EXPECT_NE(destinationSide, smallReadBack);
}
