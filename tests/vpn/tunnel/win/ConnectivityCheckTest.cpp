// The connectivity test against a real capture layer (FlowshimNetdriver) over the
// simulated WFP driver, whose rules decide where the test's connection and datagram go.
#include "vpn/tunnel/win/ConnectivityTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "capture/flowshim/win/CaptureWorld.h"
#include "capture/flowshim/win/FlowshimNetdriver.h"
#include "support/TestPackets.h"

using namespace testsupport;

namespace {

const uint32_t kServer = dotted("10.99.0.1");

struct Check {
    CaptureWorld world;
    std::unique_ptr<FlowshimNetdriver> shim = std::make_unique<FlowshimNetdriver>("netdriver_wfp");

    // The capture layer as the network helper leaves it for a host route to `network`.
    explicit Check(const char* network = "10.99.0.1", const char* mask = "255.255.255.255") {
        EXPECT_EQ(shim->errorText(), "");
        shim->setLoopbackAddress(dotted("10.234.234.1"));
        EXPECT_TRUE(shim->setLocalIf(dotted("10.99.0.10"), dotted("255.255.255.255")));
        EXPECT_TRUE(shim->addNetworkCapture(dotted(network), dotted(mask), 0, 0));
    }
    bool run(RcString& step, double* seconds = nullptr, ProbeTraffic* traffic = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const bool passed = tunnel::runConnectivityTest(*shim, traffic ? *traffic : probeTraffic(), kServer, step);
        if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return passed;
    }
    void queue(const Bytes& p) { ASSERT_TRUE(world.wfp->queuePacket(shim->queueId(), std::string(p.begin(), p.end()))); }
};

sockaddr_in loopbackAt(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = dotted("127.0.0.1");
    a.sin_port = htons(port);
    return a;
}

// The test's traffic as the simulated driver takes it, with one fault.
struct FaultyTraffic : ProbeTraffic {
    enum Fault {
        kNone,
        kConnectRefused,     // the connection cannot start
        kNoNatEntry,         // it reaches the listener with no NAT entry naming its destination
        kSendingSideShut,    // diverted as it should be, but it can send nothing
        kDatagramRefused,    // the datagram cannot be sent
    };
    FaultyTraffic(ProbeTraffic& real, FlowshimNetdriver& shim, Fault fault) : real(real), shim(shim), fault(fault) {}

    bool connect(SOCKET socket, uint32_t destination, uint16_t port) override {
        if (fault == kConnectRefused) {
            ::WSASetLastError(WSAENETUNREACH);
            return false;
        }
        if (fault == kNoNatEntry) {
            const sockaddr_in listener = loopbackAt(shim.listeningPort());
            return ::connect(socket, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) == 0 ||
                   ::WSAGetLastError() == WSAEWOULDBLOCK;
        }
        if (!real.connect(socket, destination, port)) return false;
        if (fault == kSendingSideShut) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(socket, &writable);
            timeval limit{5, 0};
            EXPECT_EQ(::select(0, nullptr, &writable, nullptr, &limit), 1) << "connected";
            EXPECT_EQ(::shutdown(socket, SD_SEND), 0);
        }
        return true;
    }
    int sendTo(SOCKET socket, const char* data, int length, uint32_t destination, uint16_t port) override {
        if (fault == kDatagramRefused) {
            ::WSASetLastError(WSAENETUNREACH);
            return -1;
        }
        return real.sendTo(socket, data, length, destination, port);
    }

    ProbeTraffic& real;
    FlowshimNetdriver& shim;
    Fault fault;
};

}  // namespace

TEST(ConnectivityCheck, PassesWhenTheCaptureLayerCatchesBothAndItsAnswerComesBack) {
    Check c;
    RcString step = "antes";
    ASSERT_TRUE(c.run(step));
    EXPECT_EQ(step, "");
    // The diverted connection was found by its NAT entry; one answer went back, from the
    // server to the VPN address that stands for the adapter's end.
    ASSERT_EQ(c.world.wfp->injected().size(), 1u);
    const std::string a = c.world.wfp->injected()[0];
    const Bytes answer(a.begin(), a.end());
    EXPECT_EQ(sourceOf(answer), "10.99.0.1");
    EXPECT_EQ(destinationOf(answer), "10.99.0.10");
    EXPECT_EQ(sourcePortOf(answer), 53u);
    EXPECT_TRUE(ipv4ChecksumsValid(answer));
    EXPECT_EQ(c.world.wfp->natEntries().size(), 1u);
}

TEST(ConnectivityCheck, WithoutADiversionTheConnectionIsAwaitedFourSeconds) {
    Check c("10.77.0.0", "255.255.0.0");   // routes elsewhere: nothing catches the test's traffic
    RcString step;
    double seconds = 0;
    EXPECT_FALSE(c.run(step, &seconds));
    EXPECT_EQ(step, "WAIT_FOR_CONNCTION");
    EXPECT_GE(seconds, 3.9);
    EXPECT_TRUE(c.world.wfp->injected().empty());
}

TEST(ConnectivityCheck, AnAnswerThatNeverArrivesIsSentFifteenTimesAndNamesNoStep) {
    Check c;
    c.world.probe.deliverAnswers = false;
    RcString step = "antes";
    double seconds = 0;
    EXPECT_FALSE(c.run(step, &seconds));
    EXPECT_EQ(step, "");
    EXPECT_EQ(c.world.wfp->injected().size(), 15u);
    EXPECT_GE(seconds, 15 * 0.5);
}

// Packets of other programs, and packets that only look like IPv4, may wait in the queue
// before the test's datagram: none of them is answered.
TEST(ConnectivityCheck, OnlyTheTestsOwnDatagramIsAnswered) {
    Check c;
    c.queue(ipv4Packet(6, "10.99.0.10", "10.99.0.1", tcpSegment(40000, 443, kSyn)));
    c.queue(ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(40001, 53, "TEST")));   // another program's
    c.queue(ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(40002, 53, std::string(200, 'x'))));
    Bytes cut = ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(40003, 53, "TEST"));
    cut[0] = 0x4F;   // a header of 60 bytes in a packet of 32
    c.queue(cut);
    RcString step;
    ASSERT_TRUE(c.run(step)) << step.c_str();
    ASSERT_EQ(c.world.wfp->injected().size(), 1u);
    const std::string a = c.world.wfp->injected()[0];
    EXPECT_NE(destinationPortOf(Bytes(a.begin(), a.end())), 40001u);
}

TEST(ConnectivityCheck, EachStepThatFailsIsNamed) {
    struct Case {
        const char* step;
        FaultyTraffic::Fault fault;
        std::function<void(Check&)> arrange;   // what else goes wrong (may be null)
    } cases[] = {
        {"CONNECT", FaultyTraffic::kConnectRefused, nullptr},
        {"ACCEPT", FaultyTraffic::kNoNatEntry, nullptr},
        {"TCP_RECV:-1", FaultyTraffic::kSendingSideShut, nullptr},
        {"UDP_SENDTO", FaultyTraffic::kDatagramRefused, nullptr},
        // Only other programs' datagrams wait in the queue.
        {"NETDRIVER_RECV", FaultyTraffic::kNone,
         [](Check& c) {
             c.world.probe.queueDatagrams = false;
             c.queue(ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(40001, 53, "TEST")));
             c.queue(ipv4Packet(17, "10.99.0.10", "10.99.0.1", udpDatagram(40002, 53, "TESTTEST")));
         }},
        {"NETDRIVER_SEND", FaultyTraffic::kNone,
         [](Check& c) { c.world.wfp->failNext(netdriver::kIoctlSendPacket, ERROR_GEN_FAILURE); }},
        // Each answer injected is met by a datagram of two bytes instead.
        {"RECV", FaultyTraffic::kNone,
         [](Check& c) {
             c.world.wfp->setInjectionSink([](const std::string& packet) {
                 const uint16_t to = uint16_t(uint8_t(packet[22]) << 8 | uint8_t(packet[23]));
                 const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
                 const sockaddr_in a = loopbackAt(to);
                 ::sendto(s, "XX", 2, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
                 ::closesocket(s);
             });
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.step);
        Check c;
        FaultyTraffic traffic(probeTraffic(), *c.shim, k.fault);
        if (k.arrange) k.arrange(c);
        RcString step;
        EXPECT_FALSE(c.run(step, nullptr, &traffic));
        EXPECT_EQ(step, k.step);
        const bool answered = std::string(k.step) == "RECV";
        EXPECT_EQ(c.world.wfp->injected().size(), answered ? 15u : 0u);
    }
}
