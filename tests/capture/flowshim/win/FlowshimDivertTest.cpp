// FlowshimNetdriver over the user-mode divert driver: the capture layer's rules and
// captures become divert filters, and packets go through the capture threads.
#include "capture/flowshim/win/FlowshimNetdriver.h"

#include <gtest/gtest.h>

#include "capture/divert/DivertFilter.h"
#include "capture/flowshim/win/CaptureWorld.h"
#include "core/net/NetClock.h"
#include "standins/simdevices/win/FakeAddressChanges.h"
#include "support/TestPackets.h"
#include "support/TestWait.h"

using namespace testsupport;

namespace {

// The fixture builds the simulated host and its table-backed network. `device` refers to the
// host's divert device, so the test reads that device's requests, receives and injected packets
// directly.
struct FlowshimDivertTest : ::testing::Test {
    CaptureWorld world;
    FakeAddressChanges changes;
    std::shared_ptr<SimulatedDivertDevice>& device = world.host.divert;
};

TEST_F(FlowshimDivertTest, RemoteNetworkTrafficIsQueuedForTheTunnelAndConnectionsRedirectedToTheListener) {
    FlowshimNetdriver shim("divert");
    ASSERT_TRUE(shim.hasDriver());
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0)) << shim.errorText().c_str();
    const uint16_t listening = shim.listeningPort();
    ASSERT_NE(listening, 0);
    std::vector<uint8_t> network;
    ASSERT_TRUE(compileDivertFilter("(ifIdx==7) and (!ipv6)", 0, network));
    bool started = false;
    for (auto& r : device->requests()) started = started || (r.code == divert::kIoctlStartFilter && r.buffer == network);
    EXPECT_TRUE(started);
    // Four receives must be pending before anything is delivered. Otherwise a packet could arrive
    // before any capture thread is reading.
    ASSERT_TRUE(device->waitForReceives(4, 5000));

    DivertAddress out;
    out.interfaceIndex = 7;
    out.direction = divert::kOutbound;
    // Outbound UDP to the captured network is not rewritten. It comes out of `receivePacket` byte
    // for byte, and the packet event is signalled first.
    const Bytes udp = ipv4Packet(17, "10.99.0.10", "10.77.0.9", udpDatagram(5353, 53, "to the tunnel"));
    ASSERT_TRUE(device->deliver(udp, out));
    ASSERT_EQ(::WaitForSingleObject(shim.packetEvent(), 5000), DWORD(WAIT_OBJECT_0));
    uint8_t buffer[1500];
    const int n = shim.receivePacket(buffer, sizeof buffer);
    ASSERT_EQ(n, int(udp.size()));
    EXPECT_EQ(Bytes(buffer, buffer + n), udp);

    // A TCP SYN to the captured network is reinjected with its destination changed to the local
    // address and the listening port. Both IPv4 checksums must be valid after the rewrite.
    ASSERT_TRUE(device->deliver(ipv4Packet(6, "10.99.0.10", "10.77.0.5", tcpSegment(41000, 80, kSyn)), out));
    ASSERT_TRUE(waitUntil([&] { return !device->injected().empty(); }, 5000));
    const Bytes redirected = device->injected().back().bytes;
    EXPECT_EQ(destinationOf(redirected), "10.99.0.10");
    EXPECT_EQ(destinationPortOf(redirected), listening);
    EXPECT_TRUE(ipv4ChecksumsValid(redirected));

    // `sendPacket` injects the reply unchanged on interface 7, the interface the network's route
    // leaves from.
    const Bytes back = ipv4Packet(17, "10.77.0.9", "10.99.0.10", udpDatagram(53, 5353, "answer"));
    EXPECT_TRUE(shim.sendPacket(back.data(), int(back.size())));
    EXPECT_EQ(device->injected().back().bytes, back);
    EXPECT_EQ(device->injected().back().address.interfaceIndex, 7u);
}

}  // namespace

TEST_F(FlowshimDivertTest, TwoHundredNetworksOnOneInterfaceOpenWithAndWithoutCaptureAll) {
    struct Case {
        // With capture-all off, only the network filter starts. With it on, a second filter on
        // layer 1 takes every other interface.
        bool captureAll;   // as on a VPN server, which adds a route per client
        const char* network;
        const char* forward;
    } cases[] = {
        {false, "(ifIdx==4) and (!ipv6)", nullptr},
        {true, "(ifIdx==4) and (!ipv6)", "(ifIdx!=4) and (!ipv6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.captureAll ? "capture-all" : "networks");
        FlowshimNetdriver shim("divert");
        shim.setCaptureAllInterfaces(c.captureAll);
        ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
        // Each of the 200 networks has no route of its own, so each one goes by the default route
        // to interface 4.
        for (int n = 0; n < 200; ++n) {
            const std::string network = "172.16." + std::to_string(n) + ".0";   // by the default route, interface 4
            ASSERT_TRUE(shim.addNetworkCapture(dotted(network.c_str()), dotted("255.255.255.0"), 0, 0))
                << "network " << n << ": " << shim.errorText().c_str();
        }
        std::vector<uint8_t> network, forward;
        ASSERT_TRUE(compileDivertFilter(c.network, 0, network));
        if (c.forward) {
            ASSERT_TRUE(compileDivertFilter(c.forward, 1, forward));
        }
        bool networkStarted = false, forwardStarted = false;
        for (auto& r : device->requests()) {
            networkStarted = networkStarted || (r.code == divert::kIoctlStartFilter && r.buffer == network);
            forwardStarted = forwardStarted || (r.code == divert::kIoctlStartFilter && r.buffer == forward);
        }
        EXPECT_TRUE(networkStarted);
        EXPECT_EQ(forwardStarted, c.forward != nullptr);
        // All 200 networks share one started network handle, not one handle per network. There is
        // a forward handle only with capture-all.
        EXPECT_EQ(device->startedHandles(divert::kLayerNetwork), 1);
        EXPECT_EQ(device->startedHandles(divert::kLayerForward), c.forward ? 1 : 0);
    }
}
