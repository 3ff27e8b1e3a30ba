// NetdriverDivert over the simulated divert device, a table-backed network, address
// changes the test gives and a clock it sets.
#include "capture/netdriver/win/NetdriverDivert.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/divert/DivertFilter.h"
#include "capture/divert/win/Divert.h"
#include "capture/netdriver/CaptureRuleTable.h"
#include "core/log/Log.h"
#include "core/net/NetClock.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "standins/simdevices/win/FakeAddressChanges.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "support/TestCapture.h"
#include "support/TestFiles.h"
#include "support/TestPackets.h"
#include "support/TestWait.h"

using namespace netdriver;
using namespace testsupport;

namespace {

std::atomic<uint32_t> g_now{1700000000};
uint32_t testClock() { return g_now.load(); }

// A clock that holds the thread that reads it while `g_holdClock` is set.
std::atomic<bool> g_holdClock{false};
std::atomic<int> g_heldInClock{0};
uint32_t holdingClock() {
    if (g_holdClock) {
        ++g_heldInClock;
        while (g_holdClock) std::this_thread::yield();
        --g_heldInClock;
    }
    return g_now.load();
}

uint16_t port(uint16_t host) { return networkPort(host); }

// The process's device access counting the packets sent, on any handle, open or closed.
class SendCounter : public DeviceIo {
public:
    explicit SendCounter(DeviceIo& inner) : inner_(inner) {}
    HANDLE open(const char* path, bool overlapped) override { return inner_.open(path, overlapped); }
    bool control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED* overlapped) override {
        if (code == divert::kIoctlSend) ++sends;
        return inner_.control(device, code, in, inSize, out, outSize, returned, overlapped);
    }
    bool overlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, bool wait) override {
        return inner_.overlappedResult(device, overlapped, transferred, wait);
    }
    void close(HANDLE device) override { inner_.close(device); }

    std::atomic<int> sends{0};

private:
    DeviceIo& inner_;
};

InterfaceCapture capture(uint32_t forward, uint32_t in, uint32_t out, uint32_t index, uint32_t protocols = 0) {
    return interfaceCapture(forward, in, out, index, protocols);
}

struct NetdriverDivertTest : ::testing::Test {
    NetdriverDivertTest() {
        g_now = 1700000000;
        setNetClock(&testClock);
        NetdriverDivert::setReceiveRetryDelayForTests(1);
        NetdriverDivert::setStopWaitForTests(3000);
        reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), 4);
        reads.addAddress(dotted("10.99.0.10"), dotted("255.255.255.0"), 7);
        reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("192.168.1.1"), 4);
        reads.addRoute(dotted("192.168.1.0"), dotted("255.255.255.0"), dotted("192.168.1.10"), 4);
        reads.addRoute(dotted("10.99.0.0"), dotted("255.255.255.0"), dotted("10.99.0.10"), 7);
    }
    ~NetdriverDivertTest() override {
        NetdriverDivert::setReceiveRetryDelayForTests(2000);
        NetdriverDivert::setStopWaitForTests(5000);
        setNetClock(nullptr);
    }

    std::vector<SimulatedDivertDevice::Request> requestsOf(uint32_t code) const {
        std::vector<SimulatedDivertDevice::Request> out;
        for (auto& r : device->requests())
            if (r.code == code) out.push_back(r);
        return out;
    }
    std::vector<uint8_t> compiled(const char* filter, int layer) const {
        std::vector<uint8_t> object;
        EXPECT_TRUE(compileDivertFilter(filter, layer, object)) << filter;
        return object;
    }
    // Delivers the packet and waits until a capture thread has handled it.
    void deliverAndWait(const Bytes& packet, uint32_t interfaceIndex, uint8_t direction, size_t injectedAfter) {
        DivertAddress a;
        a.interfaceIndex = interfaceIndex;
        a.direction = direction;
        ASSERT_TRUE(device->deliver(packet, a));
        ASSERT_TRUE(waitUntil([&] { return device->injected().size() >= injectedAfter; }, 5000));
    }

    SimulatedCaptureHost host;
    std::shared_ptr<SimulatedDivertDevice>& device = host.divert;
    FakeNetworkReads reads;
    ScopedNetworkReads readsScope{reads};
    FakeAddressChanges changes;
};

TEST_F(NetdriverDivertTest, CapturesChooseTheFiltersOfTheTwoHandlesWithFourThreadsEach) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    EXPECT_EQ(d.openInstance(), i + 1);
    const uint32_t first = d.addCapture(i, capture(0, 1, 1, 3));
    const uint32_t second = d.addCapture(i, capture(0, 1, 0, 7, 3));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(second, first + 1) << "capture ids are counters";
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer,
              compiled("(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)", 0));
    EXPECT_EQ(requestsOf(divert::kIoctlSetPriority).back().argument, uint64_t(21 + 32768));
    EXPECT_EQ(device->startedHandles(divert::kLayerNetwork), 1);
    EXPECT_EQ(device->startedHandles(divert::kLayerForward), 0);
    EXPECT_EQ(d.captureThreads(), 4);
    ASSERT_TRUE(device->waitForReceives(4, 5000));

    const uint32_t third = d.addCapture(i, capture(1, 0, 0, 9, 4));
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(requestsOf(divert::kIoctlSetLayer).size(), 1u);
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("(ifIdx!=9) and (!ipv6)and (ip)", 1));
    EXPECT_EQ(device->startedHandles(divert::kLayerForward), 1);
    EXPECT_EQ(d.captureThreads(), 8);
    ASSERT_TRUE(device->waitForReceives(8, 5000));

    EXPECT_FALSE(d.removeCapture(i, 77));
    EXPECT_TRUE(d.removeCapture(i, first));
    EXPECT_TRUE(d.removeCapture(i, second));
    EXPECT_TRUE(d.removeCapture(i, third));
    EXPECT_EQ(device->startedHandles(), 0);
    EXPECT_EQ(d.captureThreads(), 0);
    EXPECT_EQ(NetdriverDivert::threadsLeftRunning(), 0) << "every old thread ended before the handles went";

    EXPECT_NE(d.addCapture(i, capture(0, 0, 1, 0)), 0u);
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("ifIdx!=1 and (!ipv6)", 0));
    d.closeInstance(i);
    EXPECT_EQ(device->startedHandles(), 0);
    EXPECT_EQ(host.devices.openHandles(SimulatedCaptureHost::kDivertDevicePath), 0);
}

TEST_F(NetdriverDivertTest, AFilterThatDoesNotOpenTakesItsCaptureBack) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 3)), 0u);
    device->failNext(divert::kIoctlStartFilter, ERROR_GEN_FAILURE);
    EXPECT_EQ(d.addCapture(i, capture(0, 1, 1, 5)), 0u);
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("(ifIdx==3) and (!ipv6)", 0))
        << "the filters without the refused capture are open again";
    EXPECT_EQ(d.captureThreads(), 4);

    device->failNext(divert::kIoctlSetLayer, ERROR_ACCESS_DENIED);   // only the FORWARD handle sets its layer
    EXPECT_EQ(d.addCapture(i, capture(1, 0, 0, 8)), 0u);
    EXPECT_EQ(device->startedHandles(divert::kLayerForward), 0);
    EXPECT_EQ(device->startedHandles(divert::kLayerNetwork), 1);
    EXPECT_EQ(host.devices.openHandles(SimulatedCaptureHost::kDivertDevicePath), 1);
    EXPECT_EQ(d.captureThreads(), 4);
}

TEST_F(NetdriverDivertTest, CapturedPacketsAreRedirectedQueuedOrPassedByTheRules) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    const int32_t queue = d.openEvent(i, 1, -1);
    EXPECT_EQ(queue, 1);
    EXPECT_EQ(d.openEvent(i, 1, queue), queue);
    HANDLE event = d.eventHandle(i, queue);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    CaptureRule redirect;
    redirect.destination = dotted("10.77.0.0");
    redirect.destinationMask = dotted("255.255.0.0");
    redirect.protocol = kProtocolTcp;
    redirect.action = kActionRedirect;
    redirect.target = dotted("10.99.0.10");
    redirect.targetPort = port(4000);
    ASSERT_NE(d.applyCapture(i, 6, redirect), 0u);
    CaptureRule toQueue;
    toQueue.destination = dotted("10.77.0.0");
    toQueue.destinationMask = dotted("255.255.0.0");
    toQueue.action = kActionQueue;
    toQueue.target = uint32_t(queue);
    const uint32_t queueRule = d.applyCapture(i, 6, toQueue);
    ASSERT_NE(queueRule, 0u);
    ASSERT_TRUE(device->waitForReceives(4, 5000));

    deliverAndWait(ipv4Packet(6, "192.168.1.10", "10.77.0.5", tcpSegment(40000, 80, kSyn)), 4, divert::kOutbound, 1);
    SimulatedDivertDevice::Packet sent = device->injected().back();
    EXPECT_EQ(destinationOf(sent.bytes), "10.99.0.10");
    EXPECT_EQ(destinationPortOf(sent.bytes), 4000u);
    EXPECT_TRUE(ipv4ChecksumsValid(sent.bytes));
    EXPECT_EQ(sent.address.interfaceIndex, 7u);
    EXPECT_EQ(sent.address.direction, divert::kInbound);
    NatEntry* e = d.lookupOriginal(i, dotted("192.168.1.10"), dotted("10.99.0.10"), port(40000), port(4000), 6);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->addressB, dotted("10.77.0.5"));
    d.releaseEntry(i, e);

    const Bytes passing = ipv4Packet(17, "192.168.1.10", "8.8.8.8", udpDatagram(5000, 53, "q"));
    deliverAndWait(passing, 4, divert::kOutbound, 2);
    EXPECT_EQ(device->injected().back().bytes, passing);
    EXPECT_EQ(device->injected().back().address.interfaceIndex, 4u);

    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    const Bytes queued = ipv4Packet(17, "192.168.1.10", "10.77.0.9", udpDatagram(5000, 53, "to the tunnel"));
    DivertAddress a;
    a.interfaceIndex = 4;
    a.direction = divert::kInbound;
    ASSERT_TRUE(device->deliver(queued, a));
    ASSERT_EQ(::WaitForSingleObject(event, 5000), DWORD(WAIT_OBJECT_0));
    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0)) << "manual-reset: set while packets wait";
    QueuedPacket* item = d.popQueued(i, queue);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Bytes(item->buffer.begin(), item->buffer.begin() + item->length), queued);
    EXPECT_EQ(item->direction, kInbound);
    EXPECT_EQ(item->interfaceIndex, 4);
    d.freeQueued(i, item);
    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT)) << "reset with the last packet taken";
    EXPECT_EQ(d.popQueued(i, queue), nullptr);
    EXPECT_EQ(device->injected().size(), 2u) << "a queued packet is not injected";

    EXPECT_TRUE(d.unapplyCapture(i, queueRule));
    EXPECT_FALSE(d.unapplyCapture(i, queueRule));
    d.closeEvent(i, queue);
    EXPECT_EQ(d.eventHandle(i, queue), nullptr);
}

TEST_F(NetdriverDivertTest, UserQueuesAreBounded) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    const int32_t queue = d.openEvent(i, 1, -1);
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    CaptureRule toQueue;
    toQueue.destination = dotted("10.77.0.0");
    toQueue.destinationMask = dotted("255.255.0.0");
    toQueue.action = kActionQueue;
    toQueue.target = uint32_t(queue);
    d.applyCapture(i, 6, toQueue);
    const size_t extra = 20;
    for (size_t n = 0; n < NetdriverDivert::kQueueLimit + extra; ++n) {
        DivertAddress a;
        a.interfaceIndex = 4;
        ASSERT_TRUE(device->deliver(ipv4Packet(17, "192.168.1.10", "10.77.0.9", udpDatagram(uint16_t(1000 + n % 50), 53, "q")), a));
    }
    ASSERT_TRUE(waitUntil([&] { return device->received().size() == NetdriverDivert::kQueueLimit + extra; }, 20000));
    ASSERT_TRUE(device->waitForReceives(4, 5000)) << "every packet handled";
    EXPECT_EQ(d.queuedPackets(queue), NetdriverDivert::kQueueLimit);
}

// The threads end after their failures and say so in the service's log; the next capture,
// even one that leaves the filter text as it is (as every capture of a server that
// captures all does), opens the filters again with new threads.
TEST_F(NetdriverDivertTest, CaptureThreadsEndAfterMoreThanTenFailedReceivesInARowAndTheNextCaptureStartsThemAgain) {
    TempDir logs("divertlog");
    setLogDataDirectory((logs.path() + "\\").c_str());
    globalLogChannel()->open("global.log");
    struct LogBack {
        ~LogBack() {
            globalLogChannel()->close();
            setLogDataDirectory(nullptr);
        }
    } logBack;
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    device->failReceives(3, ERROR_GEN_FAILURE);
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    ASSERT_TRUE(device->waitForReceives(4, 5000)) << "a few failures: the threads go on";
    EXPECT_EQ(d.captureThreads(), 4);

    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 5)), 0u);   // new threads meet the failures
    ASSERT_TRUE(device->waitForReceives(4, 5000));
    device->failReceives(1000, ERROR_GEN_FAILURE);
    // Waiting receives are not failed: wake each thread once with a packet nobody takes back.
    for (int n = 0; n < 4; ++n) {
        DivertAddress a;
        a.interfaceIndex = 4;
        device->deliver(ipv4Packet(17, "192.168.1.10", "8.8.8.8", udpDatagram(1, 2, "x")), a);
    }
    ASSERT_TRUE(waitUntil([&] { return d.captureThreads() == 0; }, 10000));
    EXPECT_EQ(device->waitingReceives(), 0);
    const std::string log = readFile(logs.file("global.log"));
    for (int n = 0; n < 4; ++n)
        EXPECT_NE(log.find(" E NetdriverDivert: a thread de captura " + std::to_string(n) +
                           " (NETWORK) terminou após 11 falhas seguidas de recepção"),
                  std::string::npos)
            << log;

    device->failReceives(0, 0);
    const size_t starts = requestsOf(divert::kIoctlStartFilter).size();
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).size(), starts + 1) << "the same filter, opened again";
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("(ifIdx==4 or ifIdx==5) and (!ipv6)", 0));
    EXPECT_EQ(device->startedHandles(divert::kLayerNetwork), 1);
    EXPECT_EQ(d.captureThreads(), 4);
    ASSERT_TRUE(device->waitForReceives(4, 5000));
    const Bytes again = ipv4Packet(17, "192.168.1.10", "8.8.8.8", udpDatagram(7, 53, "again"));
    deliverAndWait(again, 4, divert::kOutbound, device->injected().size() + 1);
    EXPECT_EQ(device->injected().back().bytes, again) << "captured and re-injected";
}

TEST_F(NetdriverDivertTest, SendPacketInjectsOnTheNetworkHandleByTheRouteSnapshot) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    const Bytes toLocal = ipv4Packet(6, "10.77.0.5", "10.99.0.10", tcpSegment(80, 40000, kAckFlag, "reply"));
    EXPECT_EQ(d.sendPacket(i, toLocal.data(), int(toLocal.size()), 0), 0) << "no NETWORK handle yet";
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    EXPECT_EQ(d.sendPacket(i, toLocal.data(), int(toLocal.size()), 0), 1);
    ASSERT_EQ(device->injected().size(), 1u);
    EXPECT_EQ(device->injected()[0].address.interfaceIndex, 7u);
    EXPECT_EQ(device->injected()[0].address.direction, divert::kInbound);
    const Bytes out = ipv4Packet(17, "10.99.0.10", "8.8.4.4", udpDatagram(1, 53, "q"));
    EXPECT_EQ(d.sendPacket(i, out.data(), int(out.size()), 0), 1);
    EXPECT_EQ(device->injected()[1].address.interfaceIndex, 4u);
    EXPECT_EQ(device->injected()[1].address.direction, divert::kOutbound);

    Bytes lying = out;
    putBig16(lying, 2, uint32_t(out.size() + 10));
    EXPECT_EQ(d.sendPacket(i, lying.data(), int(lying.size()), 0), 0);
    EXPECT_EQ(d.sendPacket(i, out.data(), 19, 0), 0);
    EXPECT_EQ(device->injected().size(), 2u);
}

TEST_F(NetdriverDivertTest, TheWatcherTakesANewRouteSnapshotOnAChangeAndPurgesEveryTwentyWaits) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    const Bytes out = ipv4Packet(17, "10.99.0.10", "172.16.5.5", udpDatagram(1, 53, "q"));
    EXPECT_EQ(d.sendPacket(i, out.data(), int(out.size()), 0), 1);
    EXPECT_EQ(device->injected().back().address.interfaceIndex, 4u);
    reads.addRoute(dotted("172.16.0.0"), dotted("255.255.0.0"), dotted("10.99.0.1"), 7);
    EXPECT_EQ(d.sendPacket(i, out.data(), int(out.size()), 0), 1);
    EXPECT_EQ(device->injected().back().address.interfaceIndex, 4u) << "the snapshot stands until a change";
    const int before = changes.waitsEnded();
    changes.notify();
    ASSERT_TRUE(changes.waitForEnded(before + 1, 5000));
    ASSERT_TRUE(waitUntil([&] {
        d.sendPacket(i, out.data(), int(out.size()), 0);
        return device->injected().back().address.interfaceIndex == 7u;
    }, 5000));

    for (uint16_t n = 0; n < 5; ++n) {
        NatEntry* e = d.createReverseNat(i, dotted("10.99.0.10"), dotted("192.168.1.50"), port(50000 + n), port(80), 6);
        ASSERT_NE(e, nullptr);
        d.releaseEntry(i, e);
    }
    EXPECT_EQ(d.natKeys(), 5u);
    g_now += 1000;
    const int ended = changes.waitsEnded();
    const int toPurge = 20 - ended % 20;
    changes.pass(toPurge - 1);
    ASSERT_TRUE(changes.waitForEnded(ended + toPurge - 1, 5000));
    EXPECT_EQ(d.natKeys(), 5u);
    changes.pass(1);
    ASSERT_TRUE(changes.waitForEnded(ended + toPurge, 5000));
    EXPECT_TRUE(waitUntil([&] { return d.natKeys() == 0; }, 5000));
}

TEST_F(NetdriverDivertTest, AWatcherThatCannotArmEnds) {
    changes.failArming(ERROR_NOT_SUPPORTED);
    NetdriverDivert d;
    EXPECT_TRUE(waitUntil([&] { return !d.watcherRunning(); }, 5000));
}

TEST_F(NetdriverDivertTest, DestructionFreesNothingWhileTheWatcherStillRuns) {
    NetdriverDivert::setStopWaitForTests(100);
    std::weak_ptr<NetdriverDivert::State> state;
    changes.holdStops(true);
    {
        NetdriverDivert d;
        state = d.stateForTests();
        ASSERT_TRUE(waitUntil([&] { return changes.waitsStarted() >= 1; }, 5000));
    }
    EXPECT_FALSE(state.expired()) << "the watcher is still in its wait";
    changes.holdStops(false);
    EXPECT_TRUE(waitUntil([&] { return state.expired(); }, 5000));
}

TEST_F(NetdriverDivertTest, ACaptureThreadLeftRunningKeepsItsOwnRecordAndEndsByIt) {
    NetdriverDivert::setStopWaitForTests(200);
    const int recordsBefore = NetdriverDivert::captureThreadRecords();
    const int leftBefore = NetdriverDivert::threadsLeftRunning();
    std::weak_ptr<NetdriverDivert::State> state;
    size_t receivesAtStop = 0;
    SendCounter counter(host.devices);
    ScopedDeviceIo counting(counter);
    int sendsAtStop = 0;
    {
        NetdriverDivert d;
        state = d.stateForTests();
        const NetdriverInstance i = d.openInstance();
        ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
        ASSERT_TRUE(device->waitForReceives(4, 5000));
        setNetClock(&holdingClock);
        g_holdClock = true;
        DivertAddress a;
        a.interfaceIndex = 4;
        ASSERT_TRUE(device->deliver(ipv4Packet(17, "192.168.1.10", "8.8.8.8", udpDatagram(1, 53, "held")), a));
        ASSERT_TRUE(waitUntil([&] { return g_heldInClock.load() == 1; }, 5000)) << "a capture thread is in the clock";
        receivesAtStop = requestsOf(divert::kIoctlReceive).size();
        sendsAtStop = counter.sends.load();
    }
    EXPECT_EQ(NetdriverDivert::threadsLeftRunning(), leftBefore + 1);
    EXPECT_FALSE(state.expired());
    EXPECT_EQ(NetdriverDivert::captureThreadRecords(), recordsBefore + 1) << "the held thread's record lives on";
    g_holdClock = false;
    EXPECT_TRUE(waitUntil([&] { return state.expired(); }, 5000));
    setNetClock(&testClock);
    EXPECT_EQ(NetdriverDivert::captureThreadRecords(), recordsBefore);
    EXPECT_EQ(requestsOf(divert::kIoctlReceive).size(), receivesAtStop)
        << "the thread read its stop flag and asked for nothing more on the closed handle";
    EXPECT_EQ(counter.sends.load(), sendsAtStop) << "the held packet is not injected on the closed handle";
}

TEST_F(NetdriverDivertTest, ManyCapturesOfOneInterfaceKeepOneFilterAndItsThreads) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance();
    // 200 networks on one interface; then 200 client routes with capture-all, two
    // captures each.
    std::vector<uint32_t> ids;
    for (int n = 0; n < 200; ++n) {
        ids.push_back(d.addCapture(i, capture(0, 1, 1, 4)));
        ASSERT_NE(ids.back(), 0u) << "network " << n;
    }
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).size(), 1u) << "the filter did not change: the handle stays";
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("(ifIdx==4) and (!ipv6)", 0));
    EXPECT_EQ(d.captureThreads(), 4);
    for (int n = 0; n < 200; ++n) {
        ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 7)), 0u) << "client route " << n;
        ASSERT_NE(d.addCapture(i, capture(1, 1, 1, 7)), 0u) << "client route " << n;
    }
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).size(), 4u) << "the filters changed twice: a NETWORK start, then a NETWORK and a FORWARD start";
    EXPECT_EQ(device->startedHandles(divert::kLayerNetwork), 1);
    EXPECT_EQ(device->startedHandles(divert::kLayerForward), 1);
    EXPECT_EQ(d.captureThreads(), 8);

    // Each capture still takes a new route snapshot (its route was added just before).
    reads.addRoute(dotted("172.16.0.0"), dotted("255.255.0.0"), dotted("10.99.0.1"), 7);
    ASSERT_NE(d.addCapture(i, capture(0, 1, 1, 4)), 0u);
    const Bytes out = ipv4Packet(17, "10.99.0.10", "172.16.5.5", udpDatagram(1, 53, "q"));
    EXPECT_EQ(d.sendPacket(i, out.data(), int(out.size()), 0), 1);
    EXPECT_EQ(device->injected().back().address.interfaceIndex, 7u);

    for (size_t n = 0; n + 1 < ids.size(); ++n) ASSERT_TRUE(d.removeCapture(i, ids[n]));
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).size(), 4u);
    d.closeInstance(i);
    EXPECT_EQ(device->startedHandles(), 0);
}

TEST_F(NetdriverDivertTest, QueueIdsAreNeverGivenTwice) {
    NetdriverDivert d;
    const NetdriverInstance i = d.openInstance(), j = d.openInstance();
    const int32_t first = d.openEvent(i, 1, -1), second = d.openEvent(j, 1, -1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    d.closeEvent(j, second);
    const int32_t third = d.openEvent(j, 1, -1);
    EXPECT_EQ(third, 3) << "the closed queue's id stays unused";
    d.closeInstance(i);
    d.closeInstance(j);
    EXPECT_EQ(d.openEvent(d.openInstance(), 1, -1), 4);
    EXPECT_EQ(d.openEvent(i, 1, 9), 9) << "an id asked for is given";
    EXPECT_EQ(d.openEvent(i, 1, -1), 10);
}

TEST_F(NetdriverDivertTest, SystemErrorTextsAreEachThreadsOwn) {
    const std::string notFound = NetdriverDivert::systemErrorText(ERROR_FILE_NOT_FOUND);
    const std::string denied = NetdriverDivert::systemErrorText(ERROR_ACCESS_DENIED);
    ASSERT_NE(notFound, denied);
    EXPECT_EQ(notFound.find('\r'), std::string::npos);
    EXPECT_EQ(notFound.find('\n'), std::string::npos);
    EXPECT_NE(notFound.empty() ? '|' : notFound.back(), '|');
    std::atomic<int> wrong{0};
    auto ask = [&](DWORD error, const std::string& expected) {
        for (int n = 0; n < 300; ++n)
            if (NetdriverDivert::systemErrorText(error) != expected) ++wrong;
    };
    std::thread a(ask, DWORD(ERROR_FILE_NOT_FOUND), notFound), b(ask, DWORD(ERROR_ACCESS_DENIED), denied);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(NetdriverDivertTest, TheSharedDriverOfTheDivertKind) {
    NetdriverInstance first = 0, second = 0;
    Netdriver* a = acquireNetdriver(&first, "divert");
    Netdriver* b = acquireNetdriver(&second, "divert");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(first, second);
    EXPECT_EQ(netdriverUsers(), 2);
    ASSERT_NE(a->addCapture(first, capture(0, 1, 1, 4)), 0u);
    ASSERT_NE(b->addCapture(second, capture(0, 1, 1, 7)), 0u);
    a->release(first);
    EXPECT_EQ(requestsOf(divert::kIoctlStartFilter).back().buffer, compiled("(ifIdx==7) and (!ipv6)", 0));
    b->release(second);
    EXPECT_EQ(netdriverUsers(), 0);
    EXPECT_EQ(device->startedHandles(), 0);
}

}  // namespace
