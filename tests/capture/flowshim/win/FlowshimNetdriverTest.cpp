// FlowshimNetdriver over the WFP driver's simulated device on a table-backed network.
#include "capture/flowshim/win/FlowshimNetdriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>
#include <string>
#include <thread>

#include "capture/flowshim/win/CaptureWorld.h"
#include "capture/netdriver/win/Netdriver.h"
#include "core/codec/Checksum.h"
#include "support/TestFiles.h"
#include "support/TestWait.h"

using namespace netdriver;
using testsupport::dotted;

namespace {

// This driver kind is passed to every shim in this file. It also appears in the construction error
// text checked below.
constexpr const char* kKind = "netdriver_wfp";

struct FlowshimTest : ::testing::Test {
    testsupport::CaptureWorld world;
};

// Reads two bytes in memory order, with no byte swap. The result can then be compared directly
// with a checksum as `inetChecksum` returns it and as `packetFrom` stores it.
uint16_t checksumAt(const std::string& p, size_t at) {
    uint16_t w;
    std::memcpy(&w, p.data() + at, 2);
    return w;
}

// A UDP (or other) packet from `source` with valid IP and UDP checksums.
std::string packetFrom(const char* source, uint8_t protocol, size_t payload = 12) {
    // The packet is 28 bytes of headers plus the payload: a 20-byte IPv4 header (0x45: version 4,
    // five 32-bit words) and an 8-byte UDP header. The big-endian total length goes in bytes 2 and
    // 3. With the default payload of 12 that is 40 bytes: byte 2 is 0 and byte 3 is 40.
    std::string p(28 + payload, '\0');
    p[0] = 0x45;
    p[2] = char((28 + payload) >> 8);
    p[3] = char(28 + payload);
    // TTL 64. The protocol byte follows: 17 makes a UDP packet, and any other value leaves bytes
    // 20 onward as a UDP-shaped header without a checksum.
    p[8] = 64;
    p[9] = char(protocol);
    const uint32_t s = dotted(source), d = dotted("10.77.0.5");
    std::memcpy(&p[12], &s, 4);
    std::memcpy(&p[16], &d, 4);
    p[20] = 0x30, p[21] = 0x39;   // port 12345
    p[22] = 0x00, p[23] = 0x35;   // port 53
    // The UDP length is the 8 header bytes plus the payload, big-endian in bytes 24 and 25.
    p[24] = char((8 + payload) >> 8);
    p[25] = char(8 + payload);
    for (size_t i = 28; i < p.size(); ++i) p[i] = char('a' + i % 26);
    // The header checksum covers the header's ten 16-bit words, skipping word 5. Word 5 is bytes
    // 10 and 11, where the result is stored.
    const uint16_t ip = inetChecksum(p.data(), 10, 5, 0);
    std::memcpy(&p[10], &ip, 2);
    if (protocol == 17) {
        // The UDP pseudo-header is 12 bytes (6 words): the source and destination addresses, a
        // zero byte, protocol 17 and the UDP length. Its sum is the starting value for the
        // segment's checksum, which skips word 3, the UDP checksum field.
        uint8_t pseudo[12];
        std::memcpy(pseudo, &p[12], 8);
        pseudo[8] = 0, pseudo[9] = 17, pseudo[10] = p[24], pseudo[11] = p[25];
        uint16_t udp = inetChecksum(p.data() + 20, (8 + payload) / 2, 3, onesComplementSum(pseudo, 6, 0));
        // In UDP over IPv4 a zero checksum means no checksum, so a computed zero is sent as
        // 0xFFFF.
        if (udp == 0) udp = 0xFFFF;
        std::memcpy(&p[26], &udp, 2);
    }
    return p;
}

// Sums the pseudo-header and the whole UDP segment, checksum field included, using the length read
// from bytes 24 and 25. A correct segment folds to 0xFFFF. For the 40-byte default packet that
// covers 10 words.
bool udpChecksumValid(const std::string& p) {
    uint8_t pseudo[12];
    std::memcpy(pseudo, &p[12], 8);
    pseudo[8] = 0, pseudo[9] = 17, pseudo[10] = uint8_t(p[24]), pseudo[11] = uint8_t(p[25]);
    const size_t udpLength = size_t(uint8_t(p[24])) << 8 | uint8_t(p[25]);
    return foldSum(onesComplementSum(p.data() + 20, udpLength / 2, onesComplementSum(pseudo, 6, 0))) == 0xFFFF;
}

// A listener on loopback: its port (host order).
SOCKET listenLoopback(uint16_t* port) {
    // The address has port 0, so the system picks the port. `getsockname` then reads back the port
    // that was bound.
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = dotted("127.0.0.1");
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 5);
    int size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return s;
}

// On a refused connect it closes the socket and returns INVALID_SOCKET, leaving `*localPort`
// untouched.
SOCKET connectLoopback(uint16_t port, uint16_t* localPort) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = dotted("127.0.0.1");
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    int size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    *localPort = ntohs(a.sin_port);
    return s;
}

}  // namespace

TEST_F(FlowshimTest, ConstructionOpensAnInstanceAndItsPacketQueue) {
    {
        FlowshimNetdriver shim(kKind);
        EXPECT_TRUE(shim.hasDriver());
        EXPECT_EQ(shim.errorText(), "");
        EXPECT_GE(shim.queueId(), 0);
        EXPECT_NE(shim.packetEvent(), nullptr);
        EXPECT_EQ(shim.acceptEvent(), nullptr);   // made with the first network capture
        const auto opens = world.requestsOf(kIoctlOpenEvent);
        ASSERT_EQ(opens.size(), 1u);
        int32_t asked = 0;
        // The open-event request carries a 32-bit value at byte 8 of its input, and it must be -1.
        std::memcpy(&asked, opens[0].input.data() + 8, 4);
        EXPECT_EQ(asked, -1);
        EXPECT_EQ(world.wfp->instanceCount(), 1);
    }
    // Leaving the scope destroys the shim. That must release the driver instance and leave no
    // netdriver users.
    EXPECT_EQ(world.wfp->instanceCount(), 0);
    EXPECT_EQ(netdriverUsers(), 0);
}

TEST_F(FlowshimTest, WithoutADriverEveryOperationSaysSo) {
    // The device is absent and opening the service manager fails, so the shim cannot install the
    // driver either.
    world.devices.setPresent("\\\\.\\cvndwfp", false);
    world.services.failNext(FakeServiceManager::kOpenManager, ERROR_ACCESS_DENIED);
    FlowshimNetdriver wfp(kKind);
    EXPECT_EQ(wfp.errorText(), "cannot instantiate netdriver_wfp driver");
    EXPECT_EQ(wfp.packetEvent(), nullptr);
    uint8_t buffer[100];
    EXPECT_EQ(wfp.receivePacket(buffer, sizeof buffer), -1);
    EXPECT_FALSE(wfp.sendPacket(buffer, 20));
    EXPECT_FALSE(wfp.startNat(8080, {}));
    // The failing `startNat` replaced the construction text with this one.
    EXPECT_EQ(wfp.errorText(), "FlowshimNetdriver: driver is not loaded");
    EXPECT_TRUE(wfp.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));   // no port yet: no driver call
    EXPECT_FALSE(wfp.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(wfp.errorText(), "FlowshimNetdriver: driver is not loaded");
}

TEST_F(FlowshimTest, SetLocalIfWithAnAddressNoInterfaceHoldsFails) {
    FlowshimNetdriver shim(kKind);
    EXPECT_FALSE(shim.setLocalIf(dotted("10.1.1.1"), dotted("255.255.255.0")));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: Cannot find the local interface index for IP 10.1.1.1");
    EXPECT_TRUE(shim.localInterfaces().empty());
}

TEST_F(FlowshimTest, AddNetworkCaptureBeforeSetLocalIfFailsWithoutAListener) {
    FlowshimNetdriver shim(kKind);
    EXPECT_FALSE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.errorText(), "Before calling addNetworkCapture() you must call setLocalIf()");
    EXPECT_EQ(shim.listeningPort(), 0);
    EXPECT_TRUE(world.wfp->captures().empty());
}

TEST_F(FlowshimTest, NetworkCaptureListensCapturesTheInterfaceAndAppliesThreeRules) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    EXPECT_TRUE(world.wfp->captures().empty());   // no listening port yet
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, dotted("203.0.113.9")))
        << shim.errorText().c_str();
    const uint16_t port = shim.listeningPort();
    ASSERT_NE(port, 0);
    // A successful first capture leaves a notice of the allocated port as the error text.
    EXPECT_EQ(shim.errorText(),
              ("NetdriverFlowshim: port " + std::to_string(port) + " allocated for incoming connections.").c_str());
    EXPECT_NE(shim.acceptEvent(), nullptr);

    const auto captures = world.captureList();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].captForward, 0u);
    EXPECT_EQ(captures[0].captIn, 1u);
    EXPECT_EQ(captures[0].capOut, 1u);
    EXPECT_EQ(captures[0].interfaceId, 7u);
    const auto rules = world.rulesOfLayer(6);
    ASSERT_EQ(rules.size(), 3u);
    const CaptureRule& redirect = rules[0];
    EXPECT_EQ(redirect.destination, dotted("10.77.0.0"));
    EXPECT_EQ(redirect.destinationMask, dotted("255.255.0.0"));
    EXPECT_EQ(redirect.protocol, 6);
    EXPECT_EQ(redirect.destinationPortLow, 0);
    EXPECT_EQ(redirect.destinationPortHigh, 0);
    EXPECT_EQ(redirect.action, kActionRedirect);
    EXPECT_EQ(redirect.target, dotted("10.99.0.10"));
    // The target port is stored in network order.
    EXPECT_EQ(redirect.targetPort, htons(port));
    // The excluded address (the fourth argument) gets a pass rule with a full /32 mask.
    EXPECT_EQ(rules[1].destination, dotted("203.0.113.9"));
    EXPECT_EQ(rules[1].destinationMask, 0xFFFFFFFFu);
    EXPECT_EQ(rules[1].protocol, 0);
    EXPECT_EQ(rules[1].action, kActionPass);
    EXPECT_EQ(rules[2].destination, dotted("10.77.0.0"));
    EXPECT_EQ(rules[2].protocol, 0);
    EXPECT_EQ(rules[2].action, kActionQueue);
    EXPECT_EQ(rules[2].target, uint32_t(shim.queueId()));

    // A second network reuses the listener; with capture-all set and a route leaving from
    // an address that is no local interface, the interface is captured whole as well.
    shim.setCaptureAllInterfaces(true);
    ASSERT_TRUE(shim.addNetworkCapture(dotted("172.20.0.0"), dotted("255.255.0.0"), 8080, 0));
    EXPECT_EQ(shim.listeningPort(), port);
    const auto more = world.captureList();
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[1].interfaceId, 4u);
    EXPECT_EQ(more[2].interfaceId, 4u);
    EXPECT_EQ(more[2].captForward + more[2].captIn + more[2].capOut, 3u);
    const auto rules2 = world.rulesOfLayer(6);
    ASSERT_EQ(rules2.size(), 5u);   // no exclusion without an excluded address
    EXPECT_EQ(rules2[3].target, dotted("192.168.1.10"));
    EXPECT_EQ(rules2[3].destinationPortLow, htons(8080));
    EXPECT_EQ(rules2[3].destinationPortHigh, htons(8080));
    EXPECT_EQ(rules2[4].action, kActionQueue);
}

TEST_F(FlowshimTest, RefusedCapturesAndRulesAreFailuresNamingTheirStep) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    // Each `failNext` refuses exactly one request of that code. The error text names the step that
    // was refused, and nothing after it runs.
    world.wfp->failNext(kIoctlAddCapture, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: addCapture failed for interface 7");
    EXPECT_TRUE(world.wfp->rules().empty());
    world.wfp->failNext(kIoctlApplyCapture, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_FALSE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: applyCapture failed for the redirect rule");
    world.wfp->failNext(kIoctlApplyCapture, ERROR_NOT_ENOUGH_MEMORY);
    // A listener now exists, so this `setLocalIf` calls the driver, and its capture for interface
    // 4 is refused.
    EXPECT_FALSE(shim.setLocalIf(dotted("192.168.1.10"), dotted("255.255.255.0")));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: applyCapture failed for interface 4");
    // After the three refusals the shim still works.
    EXPECT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
}

TEST_F(FlowshimTest, NoRouteToTheNetworkFails) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    world.reads.removeRoute(0, 0);
    EXPECT_FALSE(shim.addNetworkCapture(dotted("8.8.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.errorText(), "There is no route to intercepted network.");
    EXPECT_TRUE(world.rulesOfLayer(6).empty());
}

namespace {

// The address of the route's source is gone from the table by the time its interface is
// looked for (an address removed in between).
class VanishingAddress : public FakeNetworkReads {
public:
    // Only the unsorted read is filtered, and only once `hide` is set. It then drops every row of
    // interface 4 while reporting success.
    bool addressTable(std::vector<AddressRow>& rows, bool sorted) override {
        if (!sorted && hide.load()) {
            FakeNetworkReads::addressTable(rows, sorted);
            rows.erase(std::remove_if(rows.begin(), rows.end(), [](const AddressRow& r) { return r.index == 4; }),
                       rows.end());
            return true;
        }
        return FakeNetworkReads::addressTable(rows, sorted);
    }
    std::atomic<bool> hide{false};
};

}  // namespace

// From here on the shim's lookups see this table, so setting `hide` takes effect.
TEST_F(FlowshimTest, AnInterfaceIndexOfMinusOneNeverReachesTheDriver) {
    VanishingAddress reads;
    reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), 4);
    reads.addAddress(dotted("10.99.0.10"), dotted("255.255.255.0"), 7);
    reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("192.168.1.1"), 4);
    ScopedNetworkReads scope(reads);
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    reads.hide = true;
    EXPECT_FALSE(shim.addNetworkCapture(dotted("8.8.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: Cannot find the local interface index for IP 192.168.1.10");
    EXPECT_TRUE(world.wfp->captures().empty());
    EXPECT_TRUE(world.wfp->rules().empty());

    // An interface given directly with index -1 is refused with the same text, and nothing is
    // kept.
    LocalInterface unknown;
    unknown.address = dotted("10.5.5.5");
    unknown.mask = dotted("255.255.255.0");
    unknown.index = -1;
    EXPECT_FALSE(shim.setLocalInterfaces({unknown}));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: Cannot find the local interface index for IP 10.5.5.5");
    EXPECT_TRUE(shim.localInterfaces().empty());
    EXPECT_TRUE(world.wfp->captures().empty());
    EXPECT_TRUE(world.wfp->rules().empty());
}

TEST_F(FlowshimTest, SetLocalInterfacesKeepsTheSameEntryAndWithdrawsAReplacedOne) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    ASSERT_TRUE(shim.setLocalIf(dotted("192.168.1.10"), dotted("255.255.255.0")));
    // The new interface: its capture and its redirect of TCP to the listener.
    ASSERT_EQ(shim.localInterfaces().size(), 1u);
    const uint32_t captureId = shim.localInterfaces()[0].captureId;
    ASSERT_NE(captureId, 0u);
    const InterfaceCapture c = world.wfp->captures().at(captureId).capture;
    // Interface 4 is captured forwarded and outbound but not inbound. Its layer-8 rule redirects
    // TCP whose source is in the interface's subnet.
    EXPECT_EQ(c.captForward, 1u);
    EXPECT_EQ(c.captIn, 0u);
    EXPECT_EQ(c.capOut, 1u);
    EXPECT_EQ(c.interfaceId, 4u);
    const auto layer8 = world.rulesOfLayer(8);
    ASSERT_EQ(layer8.size(), 1u);
    EXPECT_EQ(layer8[0].source, dotted("192.168.1.0"));
    EXPECT_EQ(layer8[0].sourceMask, dotted("255.255.255.0"));
    EXPECT_EQ(layer8[0].protocol, 6);
    EXPECT_EQ(layer8[0].interfaceIndex, 4u);
    EXPECT_EQ(layer8[0].action, kActionRedirect);
    EXPECT_EQ(layer8[0].target, dotted("192.168.1.10"));
    EXPECT_EQ(layer8[0].targetPort, htons(shim.listeningPort()));
    ASSERT_EQ(shim.appliedRules().size(), 1u);

    // Setting the same address and mask again must send the driver no requests.
    const size_t requests = world.wfp->requests().size();
    EXPECT_TRUE(shim.setLocalIf(dotted("192.168.1.10"), dotted("255.255.255.0")));
    EXPECT_EQ(world.wfp->requests().size(), requests);   // the same entry: nothing changes

    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    const auto seen = world.wfp->requests();
    ASSERT_GE(seen.size(), requests + 4);
    // Replacing an entry withdraws the old one first, with an unapply and then a remove, and only
    // then adds and applies the new one.
    EXPECT_EQ(seen[requests].code, kIoctlUnapplyCapture);   // withdrawn first
    EXPECT_EQ(seen[requests + 1].code, kIoctlRemoveCapture);
    EXPECT_EQ(seen[requests + 2].code, kIoctlAddCapture);
    EXPECT_EQ(seen[requests + 3].code, kIoctlApplyCapture);
    EXPECT_EQ(world.wfp->captures().count(captureId), 0u);
    ASSERT_EQ(shim.localInterfaces().size(), 1u);
    EXPECT_EQ(shim.localInterfaces()[0].index, 7);
    ASSERT_EQ(shim.appliedRules().size(), 1u);
    EXPECT_EQ(shim.appliedRules()[0].index, 7);
}

TEST_F(FlowshimTest, StartNatRedirectsEachLocalInterfaceAndTheNetworksWithARoute) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("192.168.1.10"), dotted("255.255.255.0")));
    ASSERT_TRUE(shim.startNat(3128, {{dotted("172.16.0.0"), dotted("255.240.0.0")},
                                     {dotted("10.77.0.0"), dotted("255.255.0.0")}}));
    EXPECT_EQ(shim.listeningPort(), 3128);
    const auto layer8 = world.rulesOfLayer(8);
    ASSERT_EQ(layer8.size(), 2u);   // the interface's, and 172.16/12 (10.77/16 leaves from 10.99.0.10)
    EXPECT_EQ(layer8[0].targetPort, htons(3128));
    // The NAT rule redirects TCP from the network to anything outside the interface's own subnet:
    // the destination is negated.
    const CaptureRule& nat = layer8[1];
    EXPECT_EQ(nat.source, dotted("172.16.0.0"));
    EXPECT_EQ(nat.sourceMask, dotted("255.240.0.0"));
    EXPECT_EQ(nat.destination, dotted("192.168.1.10"));
    EXPECT_EQ(nat.destinationMask, dotted("255.255.255.0"));
    EXPECT_EQ(nat.destinationNegated, 1);
    EXPECT_EQ(nat.protocol, 6);
    EXPECT_EQ(nat.interfaceIndex, 4u);
    EXPECT_EQ(nat.action, kActionRedirect);
    EXPECT_EQ(nat.target, dotted("192.168.1.10"));
    EXPECT_EQ(nat.targetPort, htons(3128));
    EXPECT_EQ(shim.appliedRules().size(), 2u);
}

TEST_F(FlowshimTest, InterceptedConnectionComesWithItsOriginalDestination) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    shim.setLoopbackAddress(dotted("127.0.0.1"));
    SOCKET s = INVALID_SOCKET;
    uint32_t source = 0, destination = 0;
    uint16_t sourcePort = 0, destinationPort = 0;
    // With no connection pending, this returns -1 and leaves the error text empty.
    EXPECT_EQ(shim.acceptIntercepted(&s, &source, &sourcePort, &destination, &destinationPort), -1);
    EXPECT_EQ(shim.errorText(), "");

    uint16_t clientPort = 0;
    SOCKET client = connectLoopback(shim.listeningPort(), &clientPort);
    ASSERT_NE(client, INVALID_SOCKET);
    NatEntry seen;
    seen.protocol = 6;
    seen.addressA = dotted("127.0.0.1");
    seen.portA = htons(clientPort);
    seen.addressB = dotted("10.77.3.4");
    seen.portB = htons(443);
    seen.kind = seen.kindCopy = kTranslateDestination;
    seen.translatedAddress = dotted("127.0.0.1");
    seen.translatedPort = htons(shim.listeningPort());
    world.wfp->addNatEntry(seen);
    ASSERT_EQ(::WaitForSingleObject(shim.acceptEvent(), 5000), DWORD(WAIT_OBJECT_0));
    ASSERT_EQ(shim.acceptIntercepted(&s, &source, &sourcePort, &destination, &destinationPort), 0)
        << shim.errorText().c_str();
    EXPECT_EQ(source, dotted("10.99.0.10"));   // the loopback peer stands for the local interface
    // The ports come back in host order, while the entry stored them in network order.
    EXPECT_EQ(sourcePort, clientPort);
    EXPECT_EQ(destination, dotted("10.77.3.4"));
    EXPECT_EQ(destinationPort, 443);
    // The socket is handed over plain and working.
    EXPECT_EQ(::send(client, "ping", 4, 0), 4);
    char buffer[8] = {};
    EXPECT_EQ(::recv(s, buffer, sizeof buffer, 0), 4);
    ::closesocket(s);

    // Without a NAT entry the connection is refused with both its ends.
    uint16_t otherPort = 0;
    // This connection has no NAT entry, so the shim can recover no original destination.
    SOCKET other = connectLoopback(shim.listeningPort(), &otherPort);
    ASSERT_TRUE(testsupport::waitUntil([&] { return ::WaitForSingleObject(shim.acceptEvent(), 0) == WAIT_OBJECT_0; }, 5000));
    EXPECT_EQ(shim.acceptIntercepted(&s, &source, &sourcePort, &destination, &destinationPort), -1);
    EXPECT_EQ(shim.errorText(), ("FlowshimNetdriver: Could not find incoming connection endpoints for connectiion 127.0.0.1:" +
                                 std::to_string(otherPort) + " => 127.0.0.1:" + std::to_string(shim.listeningPort()))
                                    .c_str());
    EXPECT_EQ(::recv(other, buffer, sizeof buffer, 0), 0);   // closed by the capture layer
    ::closesocket(other);
    ::closesocket(client);
}

TEST_F(FlowshimTest, ReverseConnectionsAreSeenAsComingFromTheRemotePeer) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("127.0.0.1"), dotted("255.0.0.0")));
    uint16_t serverPort = 0;
    SOCKET server = listenLoopback(&serverPort);
    SOCKET s = shim.connectReverseNat(dotted("10.77.0.9"), 5555, dotted("127.0.0.1"), serverPort);
    ASSERT_NE(s, INVALID_SOCKET) << shim.errorText().c_str();
    SOCKET accepted = ::accept(server, nullptr, nullptr);
    EXPECT_NE(accepted, INVALID_SOCKET);
    const auto entries = world.wfp->natEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].addressA, dotted("127.0.0.1"));
    EXPECT_EQ(entries[0].addressB, dotted("127.0.0.1"));
    EXPECT_EQ(entries[0].portB, htons(serverPort));
    EXPECT_EQ(entries[0].kind, kTranslateSource);
    EXPECT_EQ(entries[0].translatedAddress, dotted("10.77.0.9"));
    EXPECT_EQ(entries[0].translatedPort, htons(5555));
    ::closesocket(accepted);
    ::closesocket(s);

    // A refused reverse-NAT request fails the call before any connect.
    world.wfp->failNext(kIoctlCreateReverseNat, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(shim.connectReverseNat(dotted("10.77.0.9"), 5556, dotted("127.0.0.1"), serverPort), INVALID_SOCKET);
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: failed to create reverse NAT connection");
    ::closesocket(server);
    // With the server closed, the connect is refused with Winsock error 10061 (WSAECONNREFUSED).
    // The NAT entry made for the attempt stays, which is why two entries are counted below.
    EXPECT_EQ(shim.connectReverseNat(dotted("10.77.0.9"), 5557, dotted("127.0.0.1"), serverPort), INVALID_SOCKET);
    EXPECT_EQ(shim.errorText(), ("Error 10061 connecting socket to 127.0.0.1:" + std::to_string(serverPort)).c_str());

    // Direct connections make no NAT entry.
    uint16_t directPort = 0;
    SOCKET direct = listenLoopback(&directPort);
    shim.setDirectConnect(true);
    // In direct-connect mode the socket connects straight to the target, and no entry is added.
    SOCKET d = shim.connectReverseNat(dotted("10.77.0.9"), 5558, dotted("127.0.0.1"), directPort);
    EXPECT_NE(d, INVALID_SOCKET);
    EXPECT_EQ(world.wfp->natEntries().size(), 2u);   // the first and the refused connection's
    ::closesocket(d);
    ::closesocket(direct);
}

TEST_F(FlowshimTest, AReverseConnectionWithSeveralInterfacesAndNoRouteLeavesFromTheFirstInterface) {
    FlowshimNetdriver shim(kKind);
    LocalInterface first, second;
    first.address = dotted("127.0.0.1");
    first.mask = dotted("255.0.0.0");
    first.index = 1;
    second.address = dotted("10.99.0.10");
    second.mask = dotted("255.255.255.0");
    second.index = 7;
    ASSERT_TRUE(shim.setLocalInterfaces({first, second}));
    ASSERT_EQ(shim.localInterfaces().size(), 2u);
    ASSERT_TRUE(world.reads.removeRoute(0, 0)) << "no default route: 172.20.0.5 has no route";
    EXPECT_EQ(shim.connectReverseNat(dotted("10.77.0.9"), 5555, dotted("172.20.0.5"), 80), INVALID_SOCKET)
        << "nothing answers there";
    const auto entries = world.wfp->natEntries();
    ASSERT_EQ(entries.size(), 1u) << shim.errorText().c_str();
    EXPECT_EQ(entries[0].addressA, dotted("127.0.0.1")) << "the connection is translated from a local interface";
    EXPECT_EQ(entries[0].addressB, dotted("172.20.0.5"));
    EXPECT_EQ(entries[0].translatedAddress, dotted("10.77.0.9"));
}

TEST_F(FlowshimTest, EachThreadReadsTheErrorTextOfItsOwnFailure) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("127.0.0.1"), dotted("255.0.0.0")));
    // Straight to the refused port: each round's failure is the connect's. (Through the
    // driver each round leaves a NAT entry for its bound port, and a port the host gives
    // again fails the next round with another text.)
    shim.setDirectConnect(true);
    uint16_t refusedPort = 0;
    ::closesocket(listenLoopback(&refusedPort));
    SOCKET none = INVALID_SOCKET;
    uint32_t address = 0;
    uint16_t port = 0;
    // The failing thread's error comes from the refused connect. The clearing call is
    // `acceptIntercepted` with nothing pending, which returns a negative value and empties only
    // its own thread's text. The helper checks each thread's reads in turn and then over 40
    // concurrent rounds.
    const auto texts = testsupport::errorTextsOfTwoThreads(
        shim, [&] { shim.connectReverseNat(dotted("10.77.0.9"), 5555, dotted("127.0.0.1"), refusedPort); },
        [&] { EXPECT_LT(shim.acceptIntercepted(&none, &address, &port, &address, &port), 0); }, 40);
    EXPECT_EQ(texts.failingThreadRead, "Error 10061 connecting socket to 127.0.0.1:" + std::to_string(refusedPort))
        << "the tunnel thread's clear leaves the stream thread's text alone";
    EXPECT_EQ(texts.clearingThreadRead, "");
    EXPECT_EQ(texts.foreignReads, 0);
}

TEST_F(FlowshimTest, CapturedPacketsComeOutWithTheLoopbackSourceReplaced) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    // Packets whose source is this loopback address are rewritten to come from the local
    // interface, 10.99.0.10. An empty queue reads as 0.
    shim.setLoopbackAddress(dotted("10.234.234.1"));
    uint8_t buffer[1500];
    EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0);

    const std::string udp = packetFrom("10.234.234.1", 17);
    const std::string icmp = packetFrom("10.234.234.1", 1);
    const std::string other = packetFrom("192.168.1.50", 17);
    for (const std::string* p : {&udp, &icmp, &other}) ASSERT_TRUE(world.wfp->queuePacket(shim.queueId(), *p));
    ASSERT_EQ(::WaitForSingleObject(shim.packetEvent(), 0), DWORD(WAIT_OBJECT_0));

    int n = shim.receivePacket(buffer, sizeof buffer);
    ASSERT_EQ(n, int(udp.size()));
    std::string got(reinterpret_cast<char*>(buffer), size_t(n));
    // The source becomes 10.99.0.10. The header checksum is recomputed, and because the
    // pseudo-header includes the source, the UDP checksum must stay valid too.
    EXPECT_EQ(got.substr(12, 4), std::string("\x0A\x63\x00\x0A", 4));
    EXPECT_EQ(got.substr(20, 2), udp.substr(20, 2));   // the source port is kept
    EXPECT_EQ(inetChecksum(got.data(), 10, 5, 0), checksumAt(got, 10));
    EXPECT_TRUE(udpChecksumValid(got));

    n = shim.receivePacket(buffer, sizeof buffer);
    ASSERT_EQ(n, int(icmp.size()));
    got.assign(reinterpret_cast<char*>(buffer), size_t(n));
    EXPECT_EQ(got.substr(12, 4), std::string("\x0A\x63\x00\x0A", 4));
    EXPECT_EQ(inetChecksum(got.data(), 10, 5, 0), checksumAt(got, 10));
    // For ICMP only the IPv4 header changes; bytes 20 onward are kept as they were.
    EXPECT_EQ(got.substr(20), icmp.substr(20));

    n = shim.receivePacket(buffer, sizeof buffer);
    ASSERT_EQ(n, int(other.size()));
    // A packet from any other source passes through unchanged. After three reads the queue is
    // empty and the event is reset.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(n)), other);
    EXPECT_EQ(::WaitForSingleObject(shim.packetEvent(), 0), DWORD(WAIT_TIMEOUT));
}

TEST_F(FlowshimTest, PacketsThatDoNotFitAreDroppedAndTheQueueGoesOn) {
    FlowshimNetdriver shim(kKind);
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    shim.setLoopbackAddress(dotted("10.234.234.1"));
    // With a 200-byte payload this packet is 228 bytes, more than the 100-byte buffer below.
    const std::string big = packetFrom("10.234.234.1", 17, 200);
    std::string claimsMore = packetFrom("10.234.234.1", 17);
    // The header claims 80 bytes while only 40 are present.
    claimsMore[3] = char(claimsMore.size() + 40);   // total length past the bytes received
    std::string cutUdp = packetFrom("10.234.234.1", 17);
    // The total length of 24 is under the 28 that IPv4 plus UDP need.
    cutUdp[3] = 24;                                 // no room for the UDP header
    std::string badHeader = packetFrom("10.234.234.1", 6);
    // A header-length nibble of 15 means 60 header bytes, but only 40 bytes are present.
    badHeader[0] = 0x4F;                            // header of 60 bytes in 40
    const std::string tiny("\x45", 1);
    const std::string last = packetFrom("10.234.234.1", 17);
    for (const std::string* p : std::vector<const std::string*>{&big, &claimsMore, &cutUdp, &badHeader, &tiny, &last})
        ASSERT_TRUE(world.wfp->queuePacket(shim.queueId(), *p));

    uint8_t buffer[100];
    std::memset(buffer, 0xAB, sizeof buffer);
    // The oversized packet fails with -1 and is dropped. Each of the four malformed packets after
    // it reads as 0 and is dropped too. The last one, 40 bytes, fits and gets its loopback source
    // rewritten.
    EXPECT_EQ(shim.receivePacket(buffer, 100), -1);
    EXPECT_EQ(shim.errorText(), "buffer too small");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0) << i;
    ASSERT_EQ(shim.receivePacket(buffer, sizeof buffer), int(last.size()));
    EXPECT_EQ(std::memcmp(buffer + 12, "\x0A\x63\x00\x0A", 4), 0);
}

TEST_F(FlowshimTest, SentPacketsReachTheDriver) {
    FlowshimNetdriver shim(kKind);
    const std::string p = packetFrom("10.99.0.10", 17);
    // The shim injects the packet as given, without rewriting it.
    EXPECT_TRUE(shim.sendPacket(reinterpret_cast<const uint8_t*>(p.data()), int(p.size())));
    ASSERT_EQ(world.wfp->injected().size(), 1u);
    EXPECT_EQ(world.wfp->injected()[0], p);
    // A failed send request comes back as false, with -1 in the error text.
    world.wfp->failNext(kIoctlSendPacket, ERROR_GEN_FAILURE);
    EXPECT_FALSE(shim.sendPacket(reinterpret_cast<const uint8_t*>(p.data()), int(p.size())));
    EXPECT_EQ(shim.errorText(), "FlowshimNetdriver: sendPacket failed (-1)");
}

TEST_F(FlowshimTest, DeleteRouteRunsTheRouteToolForTheMaskedNetwork) {
    testsupport::TempDir dir("flowshimroute");
    ::SetEnvironmentVariableA("CV_STANDIN_DIR", dir.path().c_str());
    FlowshimNetdriver shim(kKind);
    EXPECT_TRUE(shim.deleteRoute(dotted("10.77.1.2"), dotted("255.255.0.0")));
    EXPECT_TRUE(shim.deleteRoute(0, dotted("255.255.0.0")));
    EXPECT_TRUE(shim.deleteRoute(dotted("10.77.0.0"), 0));
    ::SetEnvironmentVariableA("CV_STANDIN_DIR", nullptr);
    EXPECT_EQ(testsupport::readFile(dir.file("route.log")), "route delete 10.77.0.0\r\n");
}
