// FlowshimSys over the simulated old capture device, with real sockets on loopback.
#include "capture/flowshim/win/FlowshimSys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/flowshim/FlowshimRecords.h"
#include "capture/flowshim/win/CaptureWorld.h"
#include "support/TestPackets.h"

using namespace flowshimdevice;
using namespace testsupport;

namespace {

struct FlowshimSysTest : ::testing::Test {
    // Marks the device path present before any test body runs, so every FlowshimSys built inside a
    // test opens the simulated device.
    FlowshimSysTest() { world.devices.setPresent(SimulatedCaptureHost::kFlowshimDevicePath, true); }

    // The bytes a configuration record must have, laid out here by hand.
    static Bytes configBytes(uint32_t command, const char* network, const char* mask, const char* local, uint16_t tcpPort,
                             uint16_t udpPort, uint32_t flags) {
        // A 28-byte zero-filled record. The command sits at offset 0, and network, mask and local
        // address at 4, 8 and 12 in the byte order dotted returns. The two ports are big-endian at
        // 16 and 18, the flags are native at 20, and bytes 24 to 27 stay zero.
        Bytes b(28, 0);
        std::memcpy(&b[0], &command, 4);
        const uint32_t n = dotted(network), m = dotted(mask), l = dotted(local);
        std::memcpy(&b[4], &n, 4);
        std::memcpy(&b[8], &m, 4);
        std::memcpy(&b[12], &l, 4);
        putBig16(b, 16, tcpPort);
        putBig16(b, 18, udpPort);
        std::memcpy(&b[20], &flags, 4);
        return b;
    }
    // Filters the device's log by control code and keeps the order of sending, so a test can index
    // records as first, second or last.
    std::vector<SimulatedFlowshimDevice::Request> requestsOf(uint32_t code) const {
        std::vector<SimulatedFlowshimDevice::Request> out;
        for (auto& r : device->requests())
            if (r.code == code) out.push_back(r);
        return out;
    }

    CaptureWorld world;
    // Declared after world so that this reference binds to the shared pointer inside an already
    // built world, since members are initialised in declaration order; tests read the simulated
    // device's request log and injected packets through it.
    std::shared_ptr<SimulatedFlowshimDevice>& device = world.host.flowshim;
};

struct FlowshimSysWithoutDevice : FlowshimSysTest {
    // Runs after the base constructor and overrides its setting, so a FlowshimSys built in these
    // tests finds no device.
    FlowshimSysWithoutDevice() { world.devices.setPresent(SimulatedCaptureHost::kFlowshimDevicePath, false); }
};

TEST_F(FlowshimSysWithoutDevice, EveryCaptureCallIsWithoutEffectAndTheOpenFailureStays) {
    FlowshimSys shim;
    const std::string failure = "Cannot open driver file \\\\.\\Flowshim";
    EXPECT_FALSE(shim.hasDevice());
    EXPECT_EQ(shim.errorText(), failure.c_str());
    // Even without a device, setLocalIf and addNetworkCapture are expected to report success,
    // while every other call returns false, zero or a negative value.
    EXPECT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    EXPECT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_FALSE(shim.startNat(3128, {}));
    EXPECT_FALSE(shim.deleteRoute(dotted("10.77.0.0"), dotted("255.255.0.0")));
    uint32_t address = 0;
    uint16_t port = 0;
    EXPECT_FALSE(shim.originalDestination(INVALID_SOCKET, dotted("10.99.0.10"), 4000, &address, &port));
    SOCKET s = INVALID_SOCKET;
    uint32_t source = 0;
    // The same port variable receives both port outputs; only the negative result is checked.
    EXPECT_LT(shim.acceptIntercepted(&s, &source, &port, &address, &port), 0);
    // The first byte 0x45 makes the buffer start like a minimal IPv4 header, so the send below
    // fails because there is no device, not because the packet is malformed.
    uint8_t buffer[100] = {0x45};
    EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0);
    EXPECT_FALSE(shim.sendPacket(buffer, 20));
    // The open failure text is expected to survive all the failing calls above unchanged.
    EXPECT_EQ(shim.errorText(), failure.c_str());
    EXPECT_EQ(shim.packetPort(), 0);
    EXPECT_EQ(shim.gatewayPort(), 0);
    EXPECT_TRUE(device->requests().empty());
    EXPECT_TRUE(device->rawProtocols().empty());
}

TEST_F(FlowshimSysTest, NetworkCapturesSendByteExactRecordsOverOnePairOfSockets) {
    FlowshimSys shim;
    ASSERT_TRUE(shim.hasDevice());
    ASSERT_TRUE(shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0")));
    // The first capture opens the raw socket and the gateway listener, so both ports become
    // nonzero only from here on.
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, dotted("203.0.113.9")));
    const uint16_t gateway = shim.gatewayPort(), packets = shim.packetPort();
    ASSERT_NE(gateway, 0);
    ASSERT_NE(packets, 0);
    EXPECT_EQ(shim.errorText(), ("Gateway na porta " + std::to_string(gateway)).c_str());
    // A second capture reuses the same sockets. The ports are unchanged, only one raw protocol was
    // opened and SO_BROADCAST was set once.
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.66.0.0"), dotted("255.255.0.0"), 8080, 0));
    EXPECT_EQ(shim.gatewayPort(), gateway);
    EXPECT_EQ(shim.packetPort(), packets);
    EXPECT_EQ(device->rawProtocols(), std::vector<int>{222});
    EXPECT_EQ(device->broadcastSet(), 1);

    const auto records = requestsOf(kIoctlConfigure);
    ASSERT_EQ(records.size(), 2u);
    // A network capture puts the gateway port in the TCP slot and the packet port in the UDP slot.
    EXPECT_EQ(records[0].record, configBytes(kCommandCapture, "10.77.0.0", "255.255.0.0", "10.99.0.10", gateway, packets, 7));
    // Worked value on this little-endian host: htons(8080) is 0x901F, so onePort is 0x901F0009,
    // with the port in the high half and 9 in the low half.
    const uint32_t onePort = (uint32_t(htons(8080)) << 16) | 9;
    // A single-port capture sends a zero network, a zero mask and a zero UDP slot, and carries its
    // port in the flags word instead.
    EXPECT_EQ(records[1].record, configBytes(kCommandCapture, "0.0.0.0", "0.0.0.0", "10.99.0.10", gateway, 0, onePort));
    EXPECT_NE(shim.packetEvent(), nullptr);
    EXPECT_NE(shim.acceptEvent(), nullptr);

    ASSERT_TRUE(shim.startNat(3128, {}));
    EXPECT_EQ(requestsOf(kIoctlConfigure).back().record,
              configBytes(kCommandStartNat, "10.99.0.0", "255.255.255.0", "10.99.0.10", 3128, packets, 1));
    ASSERT_TRUE(shim.deleteRoute(dotted("10.77.0.0"), dotted("255.255.0.0")));
    ASSERT_EQ(requestsOf(kIoctlDeleteRoute).size(), 1u);
    // Route deletion reuses the capture command layout but fills only the network and the mask.
    EXPECT_EQ(requestsOf(kIoctlDeleteRoute)[0].record, configBytes(kCommandCapture, "10.77.0.0", "255.255.0.0", "0.0.0.0", 0, 0, 0));
}

// Each case builds a fresh FlowshimSys and checks the exact error text for one injected failure
// point.
TEST_F(FlowshimSysTest, DeviceAndSocketFailuresSayWhich) {
    struct Case {
        const char* what;
        void (*arrange)(SimulatedFlowshimDevice&);
        const char* text;
    } cases[] = {
        {"raw socket", [](SimulatedFlowshimDevice& d) { d.failRawOpen(WSAEPROTONOSUPPORT); }, "Erro 10043 criando socket (proto = 222)"},
        {"broadcast", [](SimulatedFlowshimDevice& d) { d.failBroadcast(WSAEACCES); }, "erro 10013 em setsockopt(SO_BROADCAST)"},
        {"configuration", [](SimulatedFlowshimDevice& d) { d.failNext(kIoctlConfigure, ERROR_GEN_FAILURE); }, "Erro 31 configurando device FLOWSHIM"},
    };
    for (const Case& c : cases) {
        FlowshimSys shim;
        shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0"));
        // The failure is arranged after setLocalIf so that it is met inside addNetworkCapture.
        c.arrange(*device);
        EXPECT_FALSE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0)) << c.what;
        EXPECT_EQ(shim.errorText(), c.text) << c.what;
    }
    // This shim never called setLocalIf or addNetworkCapture, yet deleteRoute still reaches the
    // device and reports the injected failure.
    FlowshimSys shim;
    device->failNext(kIoctlDeleteRoute, ERROR_GEN_FAILURE);
    EXPECT_FALSE(shim.deleteRoute(dotted("10.77.0.0"), dotted("255.255.0.0")));
    EXPECT_EQ(shim.errorText(), "FlowshimSys: Error deleting the route");
}

// Connects a TCP socket to a loopback port, first binding it to the from address when one is
// given. The bind result is not checked. A failed connect closes the socket and returns
// INVALID_SOCKET.
SOCKET connectTo(uint16_t port, const char* from = nullptr) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = dotted(from);
        ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = dotted("127.0.0.1");
    a.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Returns the socket's bound port in host order. Tests use it to register the client's real source
// port with the device.
uint16_t localPortOf(SOCKET s) {
    sockaddr_in a{};
    int size = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

TEST_F(FlowshimSysTest, InterceptedConnectionsAreAcceptedWithTheirOriginalDestination) {
    FlowshimSys shim;
    shim.setLocalIf(dotted("127.0.0.1"), dotted("255.0.0.0"));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    SOCKET client = connectTo(shim.gatewayPort());
    ASSERT_NE(client, INVALID_SOCKET);
    device->addConnection(dotted("127.0.0.1"), localPortOf(client), dotted("10.77.0.5"), 80);
    // Waits up to 5 seconds for the listener's accept event before calling acceptIntercepted.
    ASSERT_EQ(::WaitForSingleObject(shim.acceptEvent(), 5000), DWORD(WAIT_OBJECT_0));
    SOCKET accepted = INVALID_SOCKET;
    uint32_t source = 0, destination = 0;
    uint16_t sourcePort = 0, destinationPort = 0;
    ASSERT_EQ(shim.acceptIntercepted(&accepted, &source, &sourcePort, &destination, &destinationPort), 0)
        << shim.errorText().c_str();
    EXPECT_EQ(source, dotted("127.0.0.1"));
    EXPECT_EQ(sourcePort, localPortOf(client));
    EXPECT_EQ(destination, dotted("10.77.0.5"));
    EXPECT_EQ(destinationPort, 80);
    ::closesocket(accepted);
    ::closesocket(client);

    // This connection has no device entry, so acceptIntercepted fails and closes the accepted
    // socket. The client's recv therefore sees an orderly close and returns 0.
    SOCKET unknown = connectTo(shim.gatewayPort());
    ASSERT_NE(unknown, INVALID_SOCKET);
    ASSERT_EQ(::WaitForSingleObject(shim.acceptEvent(), 5000), DWORD(WAIT_OBJECT_0));
    EXPECT_LT(shim.acceptIntercepted(&accepted, &source, &sourcePort, &destination, &destinationPort), 0);
    EXPECT_EQ(shim.errorText(), "FlowshimSys: Erro em DeviceIoControl ou entrada não encontrada");
    char byte;
    EXPECT_EQ(::recv(unknown, &byte, 1, 0), 0) << "the connection was closed";
    ::closesocket(unknown);

    uint32_t address = 0;
    uint16_t port = 0;
    // A lookup for an origin that was never registered fails, and the error text names that
    // address and port.
    EXPECT_FALSE(shim.originalDestination(INVALID_SOCKET, dotted("10.99.0.10"), 40000, &address, &port));
    EXPECT_EQ(shim.errorText(), "Could not find destination address for TCP origin socket 10.99.0.10:40000");
}

TEST_F(FlowshimSysTest, ReverseNatConnectionsBindToTheLocalAddressAndTellTheDevice) {
    FlowshimSys shim;
    shim.setLocalIf(dotted("127.0.0.1"), dotted("255.0.0.0"));
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // Binding to any address with port 0 lets the system choose a free port, which is then read
    // back as the target.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 5), 0);
    const uint16_t target = localPortOf(listener);

    // Expected record fields: address1 and port1 are the real target, address2 and port2 are the
    // first two arguments, and address3 and port3 are the local address and the socket's own bound
    // port. Protocol 6 is TCP.
    SOCKET s = shim.connectReverseNat(dotted("10.234.234.2"), 33333, dotted("127.0.0.2"), target);
    ASSERT_NE(s, INVALID_SOCKET) << shim.errorText().c_str();
    const auto records = requestsOf(kIoctlReverseNat);
    ASSERT_EQ(records.size(), 1u);
    FlowshimNatRecord r;
    ASSERT_TRUE(decodeFlowshimNat(records[0].record.data(), records[0].record.size(), r));
    EXPECT_EQ(r.address1, dotted("127.0.0.2"));
    EXPECT_EQ(r.address2, dotted("10.234.234.2"));
    EXPECT_EQ(r.address3, dotted("127.0.0.1"));
    EXPECT_EQ(ntohs(r.port1), target);
    EXPECT_EQ(ntohs(r.port2), 33333);
    EXPECT_EQ(ntohs(r.port3), localPortOf(s));
    EXPECT_EQ(r.protocol, 6);
    ::closesocket(s);

    // If the device refuses the reverse NAT record, the connection is still returned and only the
    // error text reports the failure.
    device->failNext(kIoctlReverseNat, ERROR_GEN_FAILURE);
    s = shim.connectReverseNat(dotted("10.77.0.5"), 80, dotted("127.0.0.2"), target);
    EXPECT_NE(s, INVALID_SOCKET) << "the connection is still made";
    EXPECT_EQ(shim.errorText(), "FlowshimSys: cannot create reverse NAT entry");
    ::closesocket(s);

    // To the local address itself: from the adapter's address, which this host lacks.
    s = shim.connectReverseNat(dotted("10.77.0.5"), 80, dotted("127.0.0.1"), target);
    EXPECT_EQ(s, INVALID_SOCKET);
    // The failure text names the address the socket tried to bind.
    EXPECT_NE(std::string(shim.errorText().c_str()).find("10.234.234.1"), std::string::npos) << shim.errorText().c_str();

    // With direct connect, even a connection to the local address is made without binding the
    // adapter address, and no reverse NAT record is sent.
    shim.setDirectConnect(true);
    const size_t before = requestsOf(kIoctlReverseNat).size();
    s = shim.connectReverseNat(dotted("10.77.0.5"), 80, dotted("127.0.0.1"), target);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(requestsOf(kIoctlReverseNat).size(), before);
    ::closesocket(s);
    ::closesocket(listener);
}

// The shared helper runs a failing connect and a failing accept on two threads. The expectations
// require error texts to be kept per thread: each thread reads only its own failure, and neither
// ever reads the other's text.
TEST_F(FlowshimSysTest, EachThreadReadsTheErrorTextOfItsOwnFailure) {
    FlowshimSys shim;
    ASSERT_TRUE(shim.setLocalIf(dotted("127.0.0.1"), dotted("255.0.0.0")));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    SOCKET none = INVALID_SOCKET;
    uint32_t address = 0;
    uint16_t port = 0;
    // To the local address itself the connection binds the adapter's address, which this
    // host lacks: a failure on the stream's thread.
    const auto texts = testsupport::errorTextsOfTwoThreads(
        shim, [&] { EXPECT_EQ(shim.connectReverseNat(dotted("10.77.0.5"), 80, dotted("127.0.0.1"), 9), INVALID_SOCKET); },
        [&] { EXPECT_LT(shim.acceptIntercepted(&none, &address, &port, &address, &port), 0); }, 40);
    EXPECT_NE(texts.failingThreadRead.find("10.234.234.1"), std::string::npos) << texts.failingThreadRead;
    EXPECT_EQ(texts.clearingThreadRead, "");
    EXPECT_EQ(texts.foreignReads, 0);
}

// Before any capture there is no packet socket, so receivePacket returns 0. After the capture an
// empty queue also gives 0 and sets a text.
TEST_F(FlowshimSysTest, CapturedPacketsArriveAsDatagramsWithTheAdapterAddressReplaced) {
    FlowshimSys shim;
    shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0"));
    uint8_t buffer[1500];
    EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0);
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));
    EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0);
    EXPECT_EQ(shim.errorText(), "Não há pacote para receber");

    const Bytes fromAdapter = ipv4Packet(17, "10.234.234.1", "10.77.0.9", udpDatagram(5353, 53, "query"));
    ASSERT_TRUE(device->divert(fromAdapter));
    ASSERT_EQ(::WaitForSingleObject(shim.packetEvent(), 5000), DWORD(WAIT_OBJECT_0));
    int n = shim.receivePacket(buffer, sizeof buffer);
    ASSERT_EQ(n, int(fromAdapter.size()));
    Bytes got(buffer, buffer + n);
    EXPECT_EQ(sourceOf(got), "10.99.0.10");
    EXPECT_EQ(sourcePortOf(got), 5353u);
    EXPECT_TRUE(ipv4ChecksumsValid(got));

    const Bytes other = ipv4Packet(6, "10.99.0.20", "10.77.0.9", tcpSegment(1, 2, kSyn));
    // The 10-byte fragment still signals the packet event, but receivePacket drops it and returns
    // 0. The next packet's source is not the adapter address, so it arrives byte for byte.
    ASSERT_TRUE(device->divert(Bytes(other.begin(), other.begin() + 10)));   // no IP packet
    ASSERT_TRUE(device->divert(other));
    ASSERT_EQ(::WaitForSingleObject(shim.packetEvent(), 5000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(shim.receivePacket(buffer, sizeof buffer), 0) << "dropped";
    ASSERT_EQ(::WaitForSingleObject(shim.packetEvent(), 5000), DWORD(WAIT_OBJECT_0));
    n = shim.receivePacket(buffer, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + n), other);
}

TEST_F(FlowshimSysTest, PacketsFromTheTunnelAreInjectedByTheirOwnLengthToTheNatPeerForTheLocalAddress) {
    FlowshimSys shim;
    shim.setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.0"));
    ASSERT_TRUE(shim.addNetworkCapture(dotted("10.77.0.0"), dotted("255.255.0.0"), 0, 0));

    Bytes toLocal = ipv4Packet(17, "10.77.0.9", "10.99.0.10", udpDatagram(53, 5353, "answer"));
    const size_t whole = toLocal.size();
    toLocal.resize(whole + 6, 0xEE);   // bytes after the packet's own length
    ASSERT_TRUE(shim.sendPacket(toLocal.data(), int(toLocal.size()))) << shim.errorText().c_str();
    ASSERT_EQ(device->injected().size(), 1u);
    const SimulatedFlowshimDevice::Injected sent = device->injected()[0];
    EXPECT_EQ(sent.destination, dotted("10.234.234.2"));
    EXPECT_EQ(sent.packet.size(), whole);
    EXPECT_EQ(destinationOf(sent.packet), "10.234.234.1");
    EXPECT_TRUE(ipv4ChecksumsValid(sent.packet));

    const Bytes tcp = ipv4Packet(6, "10.77.0.9", "10.99.0.10", tcpSegment(80, 40000, kAckFlag, "data"));
    ASSERT_TRUE(shim.sendPacket(tcp.data(), int(tcp.size())));
    EXPECT_EQ(destinationOf(device->injected().back().packet), "10.234.234.1");
    EXPECT_TRUE(ipv4ChecksumsValid(device->injected().back().packet));

    // A packet addressed elsewhere is injected unchanged and sent to its own destination.
    const Bytes elsewhere = ipv4Packet(1, "10.77.0.9", "192.168.1.20", icmpMessage(0, 5));
    ASSERT_TRUE(shim.sendPacket(elsewhere.data(), int(elsewhere.size())));
    EXPECT_EQ(device->injected().back().destination, dotted("192.168.1.20"));
    EXPECT_EQ(device->injected().back().packet, elsewhere);

    // Each refused case is derived from this valid packet by damaging one header field or by
    // giving fewer bytes than it has.
    const Bytes good = ipv4Packet(17, "10.77.0.9", "10.99.0.10", udpDatagram(53, 5353, "answer"));
    struct Case {
        const char* what;
        Bytes packet;
        int given;
    } refused[] = {
        {"total length past the bytes given", [&] { Bytes p = good; putBig16(p, 2, uint32_t(good.size() + 100)); return p; }(), int(good.size())},
        {"total length below 20", [&] { Bytes p = good; putBig16(p, 2, 12); return p; }(), int(good.size())},
        {"header longer than the total length", [&] { Bytes p = good; p[0] = 0x4F; return p; }(), int(good.size())},
        {"UDP header cut", [&] { Bytes p = good; putBig16(p, 2, 24); return p; }(), int(good.size())},
        {"fewer than 20 bytes", good, 19},
        {"not IPv4", [&] { Bytes p = good; p[0] = 0x65; return p; }(), int(good.size())},
    };
    // Checks afterwards that none of the refused packets reached the device.
    const size_t before = device->injected().size();
    for (Case& c : refused) {
        const Bytes untouched = c.packet;
        EXPECT_FALSE(shim.sendPacket(c.packet.data(), c.given)) << c.what;
        // Validation must fail before anything is rewritten in the caller's buffer.
        EXPECT_EQ(c.packet, untouched) << c.what;
    }
    EXPECT_EQ(device->injected().size(), before);

    // An injected send failure is reported with its socket error code in the text.
    device->failNextSend(WSAENETUNREACH);
    EXPECT_FALSE(shim.sendPacket(good.data(), int(good.size())));
    EXPECT_EQ(shim.errorText(), "erro 10051 enviando pacote");
}

}  // namespace
