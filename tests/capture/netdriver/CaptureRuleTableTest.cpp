// The divert driver's capture rules: normalisation, matching and the layers each path
// searches.
#include "capture/netdriver/CaptureRuleTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/TestAddress.h"
#include "support/TestCapture.h"

using namespace netdriver;
using testsupport::dotted;

namespace {

// Rules and packet facts hold ports in network byte order; this converts a host-order test port to
// that form.
uint16_t port(uint16_t host) { return testsupport::networkPort(host); }

// Builds TCP packet facts with network-order ports on interface 4. The interface default is what
// the interface check below relies on.
PacketFacts tcp(const char* from, const char* to, uint16_t sourcePort = 40000, uint16_t destinationPort = 80) {
    PacketFacts f;
    f.source = dotted(from);
    f.destination = dotted(to);
    f.sourcePort = port(sourcePort);
    f.destinationPort = port(destinationPort);
    f.protocol = kProtocolTcp;
    f.interfaceIndex = 4;
    return f;
}

CaptureRule redirectTo(const char* network, const char* mask) {
    CaptureRule r;
    r.destination = dotted(network);
    r.destinationMask = dotted(mask);
    r.action = kActionRedirect;
    r.target = dotted("10.99.0.10");
    r.targetPort = port(4000);
    return r;
}

TEST(CaptureRules, ARedirectNamingOnlyItsDestinationMatchesTrafficIntoTheNetworkFromOutside) {
    const CaptureRule r = normaliseCaptureRule(redirectTo("10.1.0.0", "255.255.0.0"));
    EXPECT_EQ(r.source, dotted("10.1.0.0"));
    EXPECT_EQ(r.sourceMask, dotted("255.255.0.0"));
    EXPECT_EQ(r.sourceNegated, 1);
    EXPECT_EQ(r.destinationNegated, 0);
    EXPECT_TRUE(captureRuleMatches(r, tcp("192.168.1.10", "10.1.2.3")));
    EXPECT_FALSE(captureRuleMatches(r, tcp("10.1.5.5", "10.1.2.3")));
    EXPECT_FALSE(captureRuleMatches(r, tcp("10.1.2.3", "192.168.1.10")));

    CaptureRule fromNetwork;
    fromNetwork.source = dotted("192.168.1.77");
    fromNetwork.sourceMask = dotted("255.255.255.0");
    fromNetwork.action = kActionRedirect;
    const CaptureRule n = normaliseCaptureRule(fromNetwork);
    EXPECT_EQ(n.source, dotted("192.168.1.0")) << "cut to its mask";
    EXPECT_EQ(n.destination, dotted("192.168.1.0"));
    EXPECT_EQ(n.destinationNegated, 1);
    EXPECT_TRUE(captureRuleMatches(n, tcp("192.168.1.10", "10.1.2.3")));
    EXPECT_FALSE(captureRuleMatches(n, tcp("192.168.1.10", "192.168.1.20")));

    // A pass rule is not mirrored, so its source stays 0.
    CaptureRule pass = redirectTo("10.1.0.0", "255.255.0.0");
    pass.action = kActionPass;
    EXPECT_EQ(normaliseCaptureRule(pass).source, 0u) << "only redirects and translations take the other end";
}

// A high of 0 leaves the range open upward from low, so 80-0 takes 65535 but not 79. A high below
// a nonzero low, as in 443-80, takes only 443.
TEST(CaptureRules, PortRangesAreNormalised) {
    struct Case {
        uint16_t low, high;
        uint16_t packetPort;
        bool matches;
    } cases[] = {
        {0, 0, 1, true},       {0, 0, 65535, true},   {80, 0, 65535, true}, {80, 0, 79, false},
        {443, 80, 443, true},  {443, 80, 444, false}, {443, 80, 80, false}, {1000, 2000, 1500, true},
    };
    for (const Case& c : cases) {
        CaptureRule r;
        r.action = kActionQueue;
        r.protocol = kProtocolTcp;
        r.destinationPortLow = port(c.low);
        r.destinationPortHigh = port(c.high);
        r.sourcePortLow = port(c.low);
        r.sourcePortHigh = port(c.high);
        const CaptureRule n = normaliseCaptureRule(r);
        // The same port is used as both source and destination port, so both normalised ranges
        // must accept it.
        EXPECT_EQ(captureRuleMatches(n, tcp("1.1.1.1", "2.2.2.2", c.packetPort, c.packetPort)), c.matches)
            << c.low << "-" << c.high << " port " << c.packetPort;
    }
}

// For ICMP the first byte of the source-port field holds the type and the first byte of the
// destination-port field holds the code, and a code of 255 accepts any code. Type 8 with code 3
// matches; type 0 does not.
TEST(CaptureRules, IcmpRulesMatchTypeAndCodeWith255ForAny) {
    CaptureRule r;
    r.protocol = kProtocolIcmp;
    r.action = kActionQueue;
    uint8_t bytes[2] = {8, 0};
    std::memcpy(&r.sourcePortLow, bytes, 2);           // type 8
    bytes[0] = 255;
    std::memcpy(&r.destinationPortLow, bytes, 2);      // any code
    const CaptureRule n = normaliseCaptureRule(r);
    PacketFacts f;
    f.protocol = kProtocolIcmp;
    f.icmpType = 8;
    f.icmpCode = 3;
    EXPECT_TRUE(captureRuleMatches(n, f));
    f.icmpType = 0;
    EXPECT_FALSE(captureRuleMatches(n, f));
}

// A connection-opening rule also requires the packet's opening flag, the rule's interface and the
// rule's protocol; each check is failed once in turn.
TEST(CaptureRules, ConnectionOpeningProtocolAndInterface) {
    CaptureRule r = redirectTo("10.1.0.0", "255.255.0.0");
    r.connectionOpening = 1;
    r.protocol = kProtocolTcp;
    r.interfaceIndex = 4;
    const CaptureRule n = normaliseCaptureRule(r);
    PacketFacts f = tcp("192.168.1.10", "10.1.2.3");
    EXPECT_FALSE(captureRuleMatches(n, f));
    f.opening = true;
    EXPECT_TRUE(captureRuleMatches(n, f));
    f.interfaceIndex = 5;
    EXPECT_FALSE(captureRuleMatches(n, f));
    f.interfaceIndex = 4;
    f.protocol = kProtocolUdp;
    EXPECT_FALSE(captureRuleMatches(n, f));
}

TEST(CaptureRules, EachPathSearchesItsOwnLayers) {
    // One row per path and one column per layer: layers 6 and 7 are searched by all three paths,
    // and layer 8 by the inbound and forward paths only.
    const bool searched[3][kRuleLayers] = {
        // 0  1  2  3  4  5  6  7  8
        {1, 1, 0, 0, 0, 0, 1, 1, 1},   // inbound
        {0, 0, 1, 1, 0, 0, 1, 1, 0},   // outbound
        {0, 0, 0, 0, 1, 1, 1, 1, 1},   // forward
    };
    const CapturePath paths[] = {CapturePath::Inbound, CapturePath::Outbound, CapturePath::Forward};
    for (uint32_t layer = 0; layer < kRuleLayers; ++layer) {
        CaptureRuleTable table;
        // A fresh table per layer holds a single rule, so each decision shows only whether that
        // layer is searched.
        ASSERT_NE(table.add(1, layer, redirectTo("10.1.0.0", "255.255.0.0")), 0u);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(table.decide(tcp("192.168.1.10", "10.1.2.3"), paths[p]).action,
                      searched[p][layer] ? kActionRedirect : kActionPass)
                << "layer " << layer << " path " << p;
    }
    CaptureRuleTable table;
    // Layer 9 is past the searched layers, and add is expected to refuse it by returning id 0.
    EXPECT_EQ(table.add(1, 9, redirectTo("10.1.0.0", "255.255.0.0")), 0u);
}

// A pass in layer 2 ends the outbound path's own layers, so the redirect in layer 3 is never
// reached, but the shared layer 7 still decides. Within a shared layer, whichever of pass and
// capture was added first wins.
TEST(CaptureRules, PassRulesEndTheirPathsLayersOrTheWholeSearch) {
    CaptureRule pass;
    pass.action = kActionPass;   // matches everything
    CaptureRule queue;
    queue.action = kActionQueue;
    queue.target = 3;
    const PacketFacts f = tcp("192.168.1.10", "10.1.2.3");
    {
        CaptureRuleTable t;   // pass in layer 2 skips layer 3, layer 7 still decides
        t.add(1, 2, pass);
        t.add(1, 3, redirectTo("10.1.0.0", "255.255.0.0"));
        EXPECT_EQ(t.decide(f, CapturePath::Outbound).action, kActionPass);
        t.add(1, 7, queue);
        const CaptureRuleTable::Decision d = t.decide(f, CapturePath::Outbound);
        EXPECT_EQ(d.action, kActionQueue);
        EXPECT_EQ(d.target, 3u);
    }
    {
        CaptureRuleTable t;   // in the shared layers the first of pass and capture wins
        t.add(1, 6, pass);
        t.add(1, 6, queue);
        EXPECT_EQ(t.decide(f, CapturePath::Outbound).action, kActionPass);
        CaptureRuleTable u;
        u.add(1, 6, queue);
        u.add(1, 6, pass);
        EXPECT_EQ(u.decide(f, CapturePath::Outbound).action, kActionQueue);
    }
}

// Ids count up from 1 in add order across all instances. A second removal of the same id fails,
// and removeInstance returns how many rules it removed.
TEST(CaptureRules, IdsAreCountersAndRulesLeaveByIdOrInstance) {
    CaptureRuleTable t;
    const uint32_t a = t.add(1, 6, redirectTo("10.1.0.0", "255.255.0.0"));
    const uint32_t b = t.add(2, 7, redirectTo("10.2.0.0", "255.255.0.0"));
    const uint32_t c = t.add(1, 8, redirectTo("10.3.0.0", "255.255.0.0"));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(c, 3u);
    EXPECT_TRUE(t.remove(b));
    EXPECT_FALSE(t.remove(b));
    EXPECT_EQ(t.removeInstance(1), 2u);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_EQ(t.layer(6).size(), 0u);
}

}  // namespace
