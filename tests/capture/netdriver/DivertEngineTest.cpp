// The divert driver's per-packet path: classification, NAT, rewrites and checksums on
// packets, and the connection entries that the capture layer asks for.
#include "capture/netdriver/DivertEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <memory>
#include <thread>

#include "support/TestCapture.h"
#include "support/TestPackets.h"

using namespace netdriver;
using namespace testsupport;

namespace {

int64_t g_now = 1700000000;
int64_t testClock() { return g_now; }

uint16_t port(uint16_t host) { return networkPort(host); }

struct DivertEngineTest : ::testing::Test {
    DivertEngineTest() {
        g_now = 1700000000;
        engine.setRoutes({routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4), routeEntry("192.168.1.0", "255.255.255.0", "192.168.1.10", 4),
                          routeEntry("10.99.0.0", "255.255.255.0", "10.99.0.10", 7), routeEntry("10.99.0.10", "255.255.255.255", "10.99.0.10", 7)});
    }

    // The packet in a buffer of exactly its size, run through the path.
    DivertEngine::Verdict run(Bytes& packet, CapturePath path = CapturePath::Outbound, uint32_t interfaceIndex = 4) {
        std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
        std::memcpy(exact.get(), packet.data(), packet.size());
        DivertEngine::Origin origin;
        origin.path = path;
        origin.interfaceIndex = interfaceIndex;
        const DivertEngine::Verdict v = engine.process(exact.get(), packet.size(), origin);
        std::memcpy(packet.data(), exact.get(), packet.size());
        return v;
    }

    uint32_t redirectNetwork(const char* network, const char* mask, uint16_t targetPort, uint16_t low = 0, uint16_t high = 0) {
        CaptureRule r;
        r.destination = dotted(network);
        r.destinationMask = dotted(mask);
        r.protocol = kProtocolTcp;
        r.destinationPortLow = port(low);
        r.destinationPortHigh = port(high);
        r.action = kActionRedirect;
        r.target = dotted("10.99.0.10");
        r.targetPort = port(targetPort);
        return engine.applyCapture(1, 6, r);
    }

    DivertEngine engine{&testClock};
};

TEST_F(DivertEngineTest, ARedirectedConnectionKeepsItsEntryAndItsRepliesComeFromTheOriginalDestination) {
    redirectNetwork("10.77.0.0", "255.255.0.0", 4000);
    Bytes syn = ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, 80, kSyn));
    DivertEngine::Verdict v = run(syn);
    EXPECT_EQ(v.kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(destinationOf(syn), "10.99.0.10");
    EXPECT_EQ(destinationPortOf(syn), 4000u);
    EXPECT_EQ(sourceOf(syn), "192.168.1.10");
    EXPECT_TRUE(ipv4ChecksumsValid(syn));
    EXPECT_EQ(v.interfaceIndex, 7u);
    EXPECT_TRUE(v.inbound) << "the target is a local address";

    Bytes reply = ipv4Packet(6, "10.99.0.10", "192.168.1.10", tcpSegment(4000, 40000, kSyn | kAckFlag));
    v = run(reply, CapturePath::Outbound, 7);
    EXPECT_EQ(v.kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(sourceOf(reply), "10.77.0.5");
    EXPECT_EQ(sourcePortOf(reply), 80u);
    EXPECT_EQ(destinationOf(reply), "192.168.1.10");
    EXPECT_TRUE(ipv4ChecksumsValid(reply));
    EXPECT_EQ(v.interfaceIndex, 4u);
    EXPECT_TRUE(v.inbound) << "the client is a local address too";

    NatEntry* e = engine.lookupOriginal(dotted("192.168.1.10"), dotted("10.99.0.10"), port(40000), port(4000), 6);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->addressB, dotted("10.77.0.5"));
    EXPECT_EQ(e->portB, port(80));
    DivertEngine::releaseEntry(e);
    EXPECT_EQ(engine.natKeys(), 2u) << "one entry under its own key and its redirect";
}

TEST_F(DivertEngineTest, APortRangeOfZeroToZeroMatchesEveryPort) {
    redirectNetwork("10.77.0.0", "255.255.0.0", 4000, 0, 0);
    for (uint16_t p : {uint16_t(1), uint16_t(80), uint16_t(65535)}) {
        Bytes syn = ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, p, kSyn));
        EXPECT_EQ(run(syn).kind, DivertEngine::Verdict::kRewritten) << p;
    }
    redirectNetwork("10.66.0.0", "255.255.0.0", 4000, 22, 22);
    Bytes other = ipv4Packet(6, "192.168.1.10", "10.66.0.5", tcpSegment(40000, 23, kSyn));
    EXPECT_EQ(run(other).kind, DivertEngine::Verdict::kReinject);
}

TEST_F(DivertEngineTest, TwoEchoRequestsWithOneIdentifierFromTwoHostsGetTheirOwnAndTheirRepliesFindTheWayBack) {
    engine.applyCapture(1, 8, anyIcmpRule("10.77.0.0", "255.255.0.0", kActionTranslate, dotted("10.99.0.10")));

    Bytes first = ipv4Packet(1, "192.168.1.10", "10.77.0.5", icmpMessage(8, 77));
    Bytes second = ipv4Packet(1, "192.168.1.11", "10.77.0.5", icmpMessage(8, 77));
    EXPECT_EQ(run(first, CapturePath::Forward).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(run(second, CapturePath::Forward).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(sourceOf(first), "10.99.0.10");
    EXPECT_EQ(sourceOf(second), "10.99.0.10");
    const uint32_t idFirst = icmpIdentifierOf(first), idSecond = icmpIdentifierOf(second);
    EXPECT_NE(idFirst, idSecond);
    EXPECT_TRUE(ipv4ChecksumsValid(first));
    EXPECT_TRUE(ipv4ChecksumsValid(second));

    Bytes reply = ipv4Packet(1, "10.77.0.5", "10.99.0.10", icmpMessage(0, uint16_t(idSecond)));
    EXPECT_EQ(run(reply, CapturePath::Inbound, 7).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(destinationOf(reply), "192.168.1.11");
    EXPECT_EQ(icmpIdentifierOf(reply), 77u);
    EXPECT_TRUE(ipv4ChecksumsValid(reply));
}

TEST_F(DivertEngineTest, AnEntryUnusedFor901SecondsIsNotFoundButPacketsKeepItInUse) {
    redirectNetwork("10.77.0.0", "255.255.0.0", 4000);
    Bytes syn = ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, 80, kSyn));
    run(syn);
    auto lookup = [&] {
        NatEntry* e = engine.lookupOriginal(dotted("192.168.1.10"), dotted("10.99.0.10"), port(40000), port(4000), 6);
        if (e) DivertEngine::releaseEntry(e);
        return e != nullptr;
    };
    g_now += 900;
    EXPECT_TRUE(lookup());   // and the lookup is a use
    g_now += 901;
    EXPECT_FALSE(lookup());

    // A connection whose packets keep coming every 600 s keeps its entry: its replies
    // still come from the original destination.
    Bytes again = ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40001, 80, kSyn));
    run(again);
    for (int i = 0; i < 3; ++i) {
        g_now += 600;
        Bytes reply = ipv4Packet(6, "10.99.0.10", "192.168.1.10", tcpSegment(4000, 40001, kAckFlag, "data"));
        EXPECT_EQ(run(reply, CapturePath::Outbound, 7).kind, DivertEngine::Verdict::kRewritten) << i;
        EXPECT_EQ(sourceOf(reply), "10.77.0.5") << i;
    }
}

TEST_F(DivertEngineTest, AReverseNatEntryOutlivesItsCallersReferenceAndTranslatesBothWays) {
    NatEntry* e = engine.createReverseNat(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50000), port(8000), 6);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(engine.createReverseNat(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50000), port(8000), 6), nullptr);
    engine.setTranslation(e, kTranslateSource, dotted("10.77.0.5"), port(33333));
    DivertEngine::releaseEntry(e);

    Bytes syn = ipv4Packet(6, "10.99.0.10", "192.168.1.50", tcpSegment(50000, 8000, kSyn));
    EXPECT_EQ(run(syn, CapturePath::Outbound, 7).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(sourceOf(syn), "10.77.0.5");
    EXPECT_EQ(sourcePortOf(syn), 33333u);
    EXPECT_TRUE(ipv4ChecksumsValid(syn));
    Bytes reply = ipv4Packet(6, "192.168.1.50", "10.77.0.5", tcpSegment(8000, 33333, kSyn | kAckFlag));
    EXPECT_EQ(run(reply, CapturePath::Inbound).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(destinationOf(reply), "10.99.0.10");
    EXPECT_EQ(destinationPortOf(reply), 50000u);
    EXPECT_TRUE(ipv4ChecksumsValid(reply));
}

TEST_F(DivertEngineTest, QueueRulesGiveTheirQueueAndUnknownActionsDrop) {
    CaptureRule queue;
    queue.destination = dotted("10.77.0.0");
    queue.destinationMask = dotted("255.255.0.0");
    queue.action = kActionQueue;
    queue.target = 5;
    engine.applyCapture(1, 6, queue);
    Bytes udp = ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(5000, 53, "q"));
    const Bytes before = udp;
    DivertEngine::Verdict v = run(udp);
    EXPECT_EQ(v.kind, DivertEngine::Verdict::kQueue);
    EXPECT_EQ(v.queueId, 5);
    EXPECT_EQ(udp, before);

    CaptureRule odd = queue;
    odd.destination = dotted("10.88.0.0");
    odd.action = 3;
    engine.applyCapture(1, 6, odd);
    Bytes dropped = ipv4Packet(17, "192.168.1.10", "10.88.0.5", udpDatagram(5000, 53, "q"));
    EXPECT_EQ(run(dropped).kind, DivertEngine::Verdict::kDrop);
    Bytes passed = ipv4Packet(17, "192.168.1.10", "8.8.8.8", udpDatagram(5000, 53, "q"));
    EXPECT_EQ(run(passed).kind, DivertEngine::Verdict::kReinject);
}

TEST_F(DivertEngineTest, UdpRewritesFollowTheChecksum) {
    CaptureRule r;
    r.destination = dotted("10.77.0.0");
    r.destinationMask = dotted("255.255.0.0");
    r.protocol = kProtocolUdp;
    r.action = kActionRedirect;
    r.target = dotted("10.99.0.10");
    r.targetPort = port(5353);
    engine.applyCapture(1, 6, r);
    Bytes udp = ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(5000, 53, "query"));
    EXPECT_EQ(run(udp).kind, DivertEngine::Verdict::kRewritten);
    EXPECT_EQ(destinationOf(udp), "10.99.0.10");
    EXPECT_EQ(destinationPortOf(udp), 5353u);
    EXPECT_TRUE(ipv4ChecksumsValid(udp));
}

TEST_F(DivertEngineTest, ChecksumsTheStackLeftAtZeroAreFilledIn) {
    Bytes p = ipv4Packet(6, "192.168.1.10", "8.8.8.8", tcpSegment(40000, 80, kAckFlag, "x"));
    p[10] = p[11] = p[36] = p[37] = 0;
    EXPECT_EQ(run(p).kind, DivertEngine::Verdict::kReinject);
    EXPECT_TRUE(ipv4ChecksumsValid(p));
}

TEST_F(DivertEngineTest, PacketsWithShortOrLyingHeadersGoOnUnchanged) {
    redirectNetwork("10.77.0.0", "255.255.0.0", 4000);
    const Bytes whole = ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, 80, kSyn));
    // Whole IP packets still get the checksums the stack left at 0; these have none at 0.
    struct Case {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"cut inside the TCP header", Bytes(whole.begin(), whole.begin() + 30)},
        {"header length past the bytes", [&] { Bytes p = whole; p[0] = 0x4F; return p; }()},
        {"total length past the bytes", [&] { Bytes p = whole; putBig16(p, 2, 400); return p; }()},
        {"total length shorter than the TCP header", [&] { Bytes p = whole; putBig16(p, 2, 30); return p; }()},
        {"a later fragment", [&] { Bytes p = whole; p[7] = 8; return p; }()},
        {"IPv6", [] {
             Bytes p = ipv6Packet(6, {}, tcpSegment(1, 80, kSyn), Bytes(16, 1).data(), Bytes(16, 2).data());
             p[56] = 0xAB;   // a TCP checksum, right or not
             return p;
         }()},
        {"twelve bytes", Bytes(whole.begin(), whole.begin() + 12)},
    };
    for (Case& c : cases) {
        Bytes p = c.packet;
        const Bytes before = p;
        EXPECT_EQ(run(p).kind, DivertEngine::Verdict::kReinject) << c.what;
        EXPECT_EQ(p, before) << c.what;
    }
    EXPECT_EQ(engine.natKeys(), 0u);
}

TEST_F(DivertEngineTest, InjectionInterfaceIsTheLastRouteHoldingTheDestination) {
    uint32_t index = 0;
    bool inbound = true;
    engine.injectionInterface(dotted("10.99.0.10"), &index, &inbound);
    EXPECT_EQ(index, 7u);
    EXPECT_TRUE(inbound);
    engine.injectionInterface(dotted("10.99.0.20"), &index, &inbound);
    EXPECT_EQ(index, 7u);
    EXPECT_FALSE(inbound);
    engine.injectionInterface(dotted("8.8.8.8"), &index, &inbound);
    EXPECT_EQ(index, 4u);
    engine.setRoutes({});
    engine.injectionInterface(dotted("8.8.8.8"), &index, &inbound);
    EXPECT_EQ(index, 0u);
}

TEST_F(DivertEngineTest, IcmpOrAnyProtocolRulesExpireIcmpEntries) {
    const CaptureRule queue = anyIcmpRule("10.77.0.0", "255.255.0.0", kActionQueue, 2);
    Bytes ping = ipv4Packet(1, "192.168.1.10", "10.77.0.5", icmpMessage(8, 9));
    EXPECT_EQ(run(ping).kind, DivertEngine::Verdict::kReinject) << "no rule yet: the entry passes";
    engine.applyCapture(1, 6, queue);
    Bytes again = ipv4Packet(1, "192.168.1.10", "10.77.0.5", icmpMessage(8, 9));
    EXPECT_EQ(run(again).kind, DivertEngine::Verdict::kQueue) << "the old entry expired with the new rule";
}

}  // namespace

namespace {

// The watcher replaces the snapshot while capture threads and senders read it.
TEST(DivertEngineRoutes, TheSnapshotIsReplacedAndReadUnderOneLock) {
    DivertEngine engine;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int n = 0; n < 3000; ++n) {
            RouteSnapshot routes;
            for (uint32_t r = 0; r < 40; ++r) routes.push_back(routeEntry("10.0.0.0", "255.0.0.0", "10.0.0.1", r + 1));
            engine.setRoutes(std::move(routes));
        }
        done = true;
    });
    uint32_t index = 0;
    bool inbound = false;
    int reads = 0;
    while (!done) {
        engine.injectionInterface(dotted("10.1.2.3"), &index, &inbound);
        EXPECT_TRUE(index == 0 || index == 40u);
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

}  // namespace
