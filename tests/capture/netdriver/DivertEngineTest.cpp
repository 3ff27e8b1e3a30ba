// The divert driver's per-packet path: classification, NAT, rewrites and checksums on
// packets, and the connection entries that the capture layer asks for.
#include "capture/netdriver/DivertEngine.h"
#include "capture/netdriver/TableAllocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "support/TestCapture.h"
#include "support/TestPackets.h"
#include "support/TestWait.h"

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
    ASSERT_TRUE(engine.setTranslation(e, kTranslateSource, dotted("10.77.0.5"), port(33333)));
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


// A UDP datagram of 100 bytes of data from 192.168.1.10 to 10.77.0.5 port 88 (as
// Kerberos over UDP), cut into fragments of 48, 48 and 12 transport bytes.
std::vector<Bytes> kerberosFragments(uint16_t identification) {
    return ipv4Fragments(ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(40000, 88, std::string(100, 'k'))), 48,
                         identification);
}

TEST_F(DivertEngineTest, FragmentsOfADatagramTakeTheVerdictAndAddressesOfItsFirst) {
    struct Case {
        const char* what;
        CaptureRule rule;
        uint32_t layer;
        std::vector<Bytes> fragments;
        CapturePath path;
        DivertEngine::Verdict::Kind kind;
        int32_t queueId;
        const char* source;
        const char* destination;
    };
    const Case cases[] = {
        {"the queue rule takes every fragment into the tunnel", networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 5), 6,
         kerberosFragments(0x0101), CapturePath::Outbound, DivertEngine::Verdict::kQueue, 5, "192.168.1.10", "10.77.0.5"},
        {"a UDP redirect rewrites every fragment",
         networkRule("10.77.0.0", "255.255.0.0", kActionRedirect, dotted("10.99.0.10"), kProtocolUdp, port(5300)), 6,
         kerberosFragments(0x0202), CapturePath::Outbound, DivertEngine::Verdict::kRewritten, 0, "192.168.1.10", "10.99.0.10"},
        {"a translated echo request is translated in every fragment",
         anyIcmpRule("10.77.0.0", "255.255.0.0", kActionTranslate, dotted("10.99.0.10")), 8,
         ipv4Fragments(ipv4Packet(1, "192.168.1.10", "10.77.0.5", icmpMessage(8, 77, 1, std::string(120, 'p'))), 48, 0x0303),
         CapturePath::Forward, DivertEngine::Verdict::kRewritten, 0, "10.99.0.10", "10.77.0.5"},
        {"a dropping rule drops every fragment", networkRule("10.77.0.0", "255.255.0.0", 3, 0), 6, kerberosFragments(0x0404),
         CapturePath::Outbound, DivertEngine::Verdict::kDrop, 0, "192.168.1.10", "10.77.0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DivertEngine fresh{&testClock};
        fresh.setRoutes({routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4), routeEntry("10.99.0.0", "255.255.255.0", "10.99.0.10", 7),
                         routeEntry("10.99.0.10", "255.255.255.255", "10.99.0.10", 7)});
        ASSERT_NE(fresh.applyCapture(1, c.layer, c.rule), 0u);
        std::vector<Bytes> out = c.fragments;
        ASSERT_GE(out.size(), 3u);
        const bool echo = out[0][9] == 1;
        const uint32_t identifier = echo ? icmpIdentifierOf(out[0]) : 0;
        std::vector<DivertEngine::Verdict> verdicts;
        for (Bytes& f : out) {
            DivertEngine::Origin origin;
            origin.path = c.path;
            origin.interfaceIndex = 4;
            verdicts.push_back(fresh.process(f.data(), f.size(), origin));
        }
        for (size_t n = 0; n < out.size(); ++n) {
            SCOPED_TRACE("fragment " + std::to_string(n));
            EXPECT_EQ(verdicts[n].kind, c.kind);
            EXPECT_EQ(verdicts[n].queueId, c.queueId);
            EXPECT_EQ(verdicts[n].interfaceIndex, verdicts[0].interfaceIndex);
            EXPECT_EQ(verdicts[n].inbound, verdicts[0].inbound);
            EXPECT_EQ(sourceOf(out[n]), c.source);
            EXPECT_EQ(destinationOf(out[n]), c.destination);
            EXPECT_EQ(internetChecksum(Bytes(out[n].begin(), out[n].begin() + 20)), 0) << "the header checksum";
        }
        const Bytes whole = reassembled(out);
        EXPECT_TRUE(ipv4ChecksumsValid(whole)) << "the transport checksum covers the whole datagram";
        if (c.kind == DivertEngine::Verdict::kRewritten && !echo) {
            EXPECT_EQ(destinationPortOf(whole), 5300u);
        }
        if (echo) {
            EXPECT_NE(icmpIdentifierOf(whole), identifier) << "the identifier was translated";
        }
        EXPECT_EQ(fresh.unmatchedFragments(), 0u);
    }
}

TEST_F(DivertEngineTest, LaterFragmentsWithoutARememberedFirstGoOnUnchangedAndAreCounted) {
    engine.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 5));
    std::vector<Bytes> early = kerberosFragments(1);
    const Bytes before = early[1];
    EXPECT_EQ(run(early[1]).kind, DivertEngine::Verdict::kReinject) << "before its first";
    EXPECT_EQ(early[1], before);
    EXPECT_EQ(engine.unmatchedFragments(), 1u);
    EXPECT_EQ(run(early[0]).kind, DivertEngine::Verdict::kQueue);
    EXPECT_EQ(run(early[2]).kind, DivertEngine::Verdict::kQueue);

    std::vector<Bytes> late = kerberosFragments(2);
    EXPECT_EQ(run(late[0]).kind, DivertEngine::Verdict::kQueue);
    g_now += 30;
    EXPECT_EQ(run(late[1]).kind, DivertEngine::Verdict::kQueue) << "30 seconds on: still remembered";
    g_now += 1;
    EXPECT_EQ(run(late[2]).kind, DivertEngine::Verdict::kReinject) << "31 seconds on: forgotten";
    EXPECT_EQ(engine.unmatchedFragments(), 2u);

    // 1,024 datagrams at most: the 1,025th takes the place of the oldest.
    for (uint32_t id = 100; id < 100 + kFragmentDatagrams + 1; ++id) {
        Bytes first = kerberosFragments(uint16_t(id))[0];
        ASSERT_EQ(run(first).kind, DivertEngine::Verdict::kQueue);
    }
    EXPECT_EQ(engine.rememberedDatagrams(), kFragmentDatagrams);
    Bytes oldest = kerberosFragments(100)[2], next = kerberosFragments(101)[2];
    EXPECT_EQ(run(oldest).kind, DivertEngine::Verdict::kReinject);
    EXPECT_EQ(run(next).kind, DivertEngine::Verdict::kQueue);
    EXPECT_EQ(engine.unmatchedFragments(), 3u);
}

// Memory the tables cannot have fails the step that asked for it, never the service: what
// the step had taken is given back, and the next packet finds the tables as they were.
TEST_F(DivertEngineTest, MemoryTheTablesCannotHaveFailsItsStepAndLeavesNothingHalfMade) {
    struct DisarmAtEnd {
        ~DisarmAtEnd() { failTableAllocationsForTests(0, 0); }
    } disarm;
    struct Case {
        const char* what;
        int succeed;   // allocations of the tables that succeed before the one that fails
        std::function<void(DivertEngine&)> failing;   // the step, under the failure
        std::function<void(DivertEngine&)> after;     // what stands after it, without failures
    };
    const auto syn = [] { return ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, 80, kSyn)); };
    const auto process = [](DivertEngine& e, Bytes& packet) {
        DivertEngine::Origin origin;
        origin.interfaceIndex = 4;
        return e.process(packet.data(), packet.size(), origin);
    };
    const Case cases[] = {
        {"a new connection's own index", 0,
         [&](DivertEngine& e) {
             Bytes p = syn();
             EXPECT_EQ(process(e, p).kind, DivertEngine::Verdict::kReinject);
             EXPECT_EQ(p, syn()) << "goes on unchanged";
             EXPECT_EQ(e.natKeys(), 0u);
         },
         [&](DivertEngine& e) {
             Bytes p = syn();
             EXPECT_EQ(process(e, p).kind, DivertEngine::Verdict::kRewritten);
             EXPECT_EQ(e.natKeys(), 2u);
         }},
        {"a redirect's index under the target", 1,
         [&](DivertEngine& e) {
             Bytes p = syn();
             EXPECT_EQ(process(e, p).kind, DivertEngine::Verdict::kReinject);
             EXPECT_EQ(p, syn());
             EXPECT_EQ(e.natKeys(), 0u) << "the connection's own index is taken back";
         },
         [&](DivertEngine& e) {
             Bytes p = syn();
             EXPECT_EQ(process(e, p).kind, DivertEngine::Verdict::kRewritten);
             EXPECT_EQ(destinationPortOf(p), 4000u);
             EXPECT_EQ(e.natKeys(), 2u);
         }},
        {"a first fragment's memory", 1,
         [&](DivertEngine& e) {
             std::vector<Bytes> f = kerberosFragments(0x0707);
             EXPECT_EQ(process(e, f[0]).kind, DivertEngine::Verdict::kQueue) << "the first keeps its verdict";
             EXPECT_EQ(e.rememberedDatagrams(), 0u);
         },
         [&](DivertEngine& e) {
             std::vector<Bytes> f = kerberosFragments(0x0707);
             const Bytes later = f[1];
             EXPECT_EQ(process(e, f[1]).kind, DivertEngine::Verdict::kReinject) << "a later one goes on unchanged";
             EXPECT_EQ(f[1], later);
             EXPECT_EQ(e.unmatchedFragments(), 1u);
             std::vector<Bytes> next = kerberosFragments(0x0808);
             EXPECT_EQ(process(e, next[0]).kind, DivertEngine::Verdict::kQueue);
             EXPECT_EQ(process(e, next[1]).kind, DivertEngine::Verdict::kQueue);
         }},
        {"a reverse NAT entry (a stream's outgoing connection)", 0,
         [&](DivertEngine& e) {
             EXPECT_EQ(e.createReverseNat(dotted("10.99.0.10"), dotted("10.77.0.5"), port(50000), port(80), 6), nullptr);
             EXPECT_EQ(e.natKeys(), 0u);
         },
         [&](DivertEngine& e) {
             NatEntry* made = e.createReverseNat(dotted("10.99.0.10"), dotted("10.77.0.5"), port(50000), port(80), 6);
             ASSERT_NE(made, nullptr);
             DivertEngine::releaseEntry(made);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DivertEngine fresh{&testClock};
        fresh.setRoutes({routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4),
                         routeEntry("10.99.0.0", "255.255.255.0", "10.99.0.10", 7)});
        CaptureRule redirect = networkRule("10.77.0.0", "255.255.0.0", kActionRedirect, dotted("10.99.0.10"), kProtocolTcp,
                                           port(4000));
        ASSERT_NE(fresh.applyCapture(1, 6, redirect), 0u);
        ASSERT_NE(fresh.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 5)), 0u);
        failTableAllocationsForTests(c.succeed, 1);
        c.failing(fresh);
        failTableAllocationsForTests(0, 0);
        c.after(fresh);
    }

    // A translation that cannot be indexed under its translated end is refused, and the
    // entry stays as it was.
    NatEntry* e = engine.createReverseNat(dotted("10.99.0.10"), dotted("10.77.0.5"), port(50001), port(80), 6);
    ASSERT_NE(e, nullptr);
    failTableAllocationsForTests(0, 1);
    EXPECT_FALSE(engine.setTranslation(e, kTranslateSource, dotted("192.168.1.10"), port(33333)));
    failTableAllocationsForTests(0, 0);
    EXPECT_EQ(e->kind, 0);
    EXPECT_EQ(e->translatedAddress, 0u);
    EXPECT_EQ(engine.natKeys(), 1u);
    EXPECT_TRUE(engine.setTranslation(e, kTranslateSource, dotted("192.168.1.10"), port(33333)));
    EXPECT_EQ(engine.natKeys(), 2u);
    DivertEngine::releaseEntry(e);
}

TEST_F(DivertEngineTest, ClosingAnInstanceExpiresTheConnectionsAndFragmentsItsRulesDecided) {
    engine.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 5));
    Bytes flow = ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(5000, 53, "q"));
    EXPECT_EQ(run(flow).queueId, 5);
    std::vector<Bytes> fragments = kerberosFragments(7);
    EXPECT_EQ(run(fragments[0]).queueId, 5);
    NatEntry* reverse = engine.createReverseNat(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50000), port(80), 6, 1);
    ASSERT_NE(reverse, nullptr);
    DivertEngine::releaseEntry(reverse);
    NatEntry* passing = engine.createReverseNat(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50001), port(80), 6, 2);
    DivertEngine::releaseEntry(passing);

    engine.removeInstance(1);
    engine.applyCapture(2, 6, networkRule("10.77.0.0", "255.255.0.0", kActionQueue, 6));
    g_now += 600;
    Bytes again = ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(5000, 53, "q"));
    const DivertEngine::Verdict v = run(again);
    EXPECT_EQ(v.kind, DivertEngine::Verdict::kQueue);
    EXPECT_EQ(v.queueId, 6) << "the flow of the closed instance is decided again by the rules in force";
    EXPECT_EQ(run(fragments[1]).kind, DivertEngine::Verdict::kReinject) << "its fragments are forgotten";
    EXPECT_EQ(engine.lookupOriginal(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50000), port(80), 6), nullptr);
    NatEntry* kept = engine.lookupOriginal(dotted("10.99.0.10"), dotted("192.168.1.50"), port(50001), port(80), 6);
    EXPECT_NE(kept, nullptr) << "another instance's connection stays";
    DivertEngine::releaseEntry(kept);
}

// A clock that, once armed, holds the first thread to read it until it is let go.
std::atomic<bool> g_clockArmed{false};
std::atomic<bool> g_clockHeld{false};
std::atomic<bool> g_clockLetGo{false};
int64_t holdingClock() {
    bool armed = true;
    if (g_clockArmed.compare_exchange_strong(armed, false)) {
        g_clockHeld = true;
        while (!g_clockLetGo) std::this_thread::yield();
    }
    return g_now;
}

TEST_F(DivertEngineTest, ALaterFragmentThatComesWhileItsFirstIsBeingDecidedTakesItsVerdict) {
    // Two capture threads: the first fragment's is held while its connection is decided;
    // the later fragment's comes in meanwhile and waits for the engine.
    DivertEngine shared{&holdingClock};
    shared.setRoutes({routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4), routeEntry("10.99.0.10", "255.255.255.255", "10.99.0.10", 7)});
    ASSERT_NE(shared.applyCapture(1, 6, networkRule("10.77.0.0", "255.255.0.0", kActionRedirect, dotted("10.99.0.10"), kProtocolUdp, port(5300))), 0u);
    DivertEngine::Origin origin;
    origin.path = CapturePath::Outbound;
    origin.interfaceIndex = 4;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A datagram of a new connection each round.
        std::vector<Bytes> f = ipv4Fragments(
            ipv4Packet(17, "192.168.1.10", "10.77.0.5", udpDatagram(uint16_t(41000 + round), 88, std::string(100, 'k'))), 48,
            uint16_t(0x1000 + round));
        g_clockHeld = false;
        g_clockLetGo = false;
        g_clockArmed = true;
        DivertEngine::Verdict first, later;
        std::atomic<bool> laterComing{false};
        std::thread firstThread([&] { first = shared.process(f[0].data(), f[0].size(), origin); });
        const bool held = waitUntil([] { return g_clockHeld.load(); }, 5000, 1);
        std::thread laterThread([&] {
            laterComing = true;
            later = shared.process(f[1].data(), f[1].size(), origin);
        });
        const bool coming = waitUntil([&] { return laterComing.load(); }, 5000, 1);
        g_clockArmed = false;
        g_clockLetGo = true;
        firstThread.join();
        laterThread.join();
        EXPECT_TRUE(held && coming);
        EXPECT_EQ(first.kind, DivertEngine::Verdict::kRewritten);
        EXPECT_EQ(later.kind, DivertEngine::Verdict::kRewritten) << "the later fragment went the way of its first";
        EXPECT_EQ(destinationOf(f[1]), "10.99.0.10");
    }
    EXPECT_EQ(shared.unmatchedFragments(), 0u);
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
