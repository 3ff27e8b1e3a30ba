// What the simulated WFP driver and the connectivity test's simulated traffic keep of a
// capture layer's connections, so that a simulated run that connects again and again stays
// where it was: the NAT entries of the connections that a capture layer's rules diverted go
// when it closes, as the driver's do, and only the latest datagrams wait for an answer.
#include <gtest/gtest.h>

#include "capture/flowshim/win/CaptureWorld.h"
#include "capture/flowshim/win/FlowshimNetdriver.h"
#include "vpn/tunnel/win/ConnectivityTest.h"

using namespace testsupport;

namespace {

const uint32_t kServer = dotted("10.99.0.1");

// A capture layer as the network helper leaves it for a host route to the server.
std::unique_ptr<FlowshimNetdriver> captureLayer() {
    auto shim = std::make_unique<FlowshimNetdriver>("netdriver_wfp");
    EXPECT_EQ(shim->errorText(), "");
    shim->setLoopbackAddress(dotted("10.234.234.1"));
    EXPECT_TRUE(shim->setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.255")));
    EXPECT_TRUE(shim->addNetworkCapture(kServer, dotted("255.255.255.255"), 0, 0));
    return shim;
}

}  // namespace

TEST(SimulatedDriverTables, NatEntriesOfTheConnectionsACaptureLayerDivertedGoWithIt) {
    CaptureWorld world;
    NatEntry own;   // one the test adds: no capture layer's
    own.protocol = 6;
    own.addressA = dotted("127.0.0.1");
    own.addressB = dotted("10.99.0.7");
    world.wfp->addNatEntry(own);
    for (int run = 0; run < 3; ++run) {
        std::unique_ptr<FlowshimNetdriver> shim = captureLayer();
        RcString step;
        ASSERT_TRUE(tunnel::runConnectivityTest(*shim, probeTraffic(), kServer, step)) << step.c_str();
        EXPECT_EQ(2u, world.wfp->natEntries().size()) << "run " << run;   // the test's connection and the test's own
        shim.reset();
        ASSERT_EQ(1u, world.wfp->natEntries().size()) << "run " << run;
        EXPECT_EQ(own.addressB, world.wfp->natEntries()[0].addressB);
    }
}

TEST(SimulatedDriverTables, OnlyTheLatestDatagramsWaitForAnAnswer) {
    CaptureWorld world;
    std::unique_ptr<FlowshimNetdriver> shim = captureLayer();
    for (int i = 0; i < 100; ++i) {
        const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_NE(s, INVALID_SOCKET);
        EXPECT_EQ(1, world.probe.sendTo(s, "x", 1, kServer, 7));
        ::closesocket(s);
    }
    EXPECT_EQ(SimulatedProbeTraffic::kWaitingDatagrams, world.probe.waitingDatagrams());
}
