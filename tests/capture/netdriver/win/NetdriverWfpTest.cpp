// The WFP driver's client against the simulated device and a scripted service manager.
#include "capture/netdriver/win/NetdriverWfp.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/netdriver/win/Netdriver.h"
#include "capture/netdriver/win/NetdriverDivert.h"
#include "standins/simdevices/win/FakeServiceManager.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "standins/simdevices/win/SimulatedDevices.h"
#include "standins/simdevices/win/SimulatedWfpDevice.h"

using namespace netdriver;

namespace {

// Path of the driver's device; the attached device, every open count and every handle count in
// these tests are looked up under it.
const char* const kPath = "\\\\.\\cvndwfp";

// Reads a T at a byte offset with memcpy, so unaligned offsets are fine; if the value would run
// past the end it returns a value-initialised T, e.g. at<uint64_t> on a 20-byte input at offset 16
// gives 0 because 16 + 8 > 20.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Each test gets fresh device and service state. The scope members are declared after devices and
// services, so those exist before the scopes are built and outlive them. The acquireNetdriver
// tests pass neither object, yet their opens and service calls show up in them, so these scopes
// are what tie the shared driver to them.
struct WfpTest : ::testing::Test {
    SimulatedDevices devices;
    // Held by shared_ptr so attach can share ownership while the test keeps reading the device's
    // requests and counters.
    std::shared_ptr<SimulatedWfpDevice> wfp = std::make_shared<SimulatedWfpDevice>();
    FakeServiceManager services;
    ScopedDeviceIo deviceScope{devices};
    ScopedServiceManagerIo serviceScope{services};
    // Attached in the body, after every member is built, so the device is present from the first
    // open.
    WfpTest() { devices.attach(kPath, wfp); }

    // Keeps the recorded order, so element 0 is the first request sent with that code.
    std::vector<SimulatedWfpDevice::Request> requestsOf(uint32_t code) {
        std::vector<SimulatedWfpDevice::Request> out;
        for (auto& r : wfp->requests())
            if (r.code == code) out.push_back(r);
        return out;
    }
};

// A device that answers with fewer bytes than the records it owes.
class ShortReplyDevice : public SimulatedDevice {
public:
    // Every call succeeds but reports short output. GetInstance reports zero bytes and every other
    // code half the buffer: outSize 4 gives 2, and outSize 2 gives 0.
    bool control(HANDLE, DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned,
                 OVERLAPPED*) override {
        // Filling the whole buffer makes any field read without checking the byte count nonzero,
        // so a missing length check would show up as a nonzero id or entry.
        if (out && outSize) std::memset(out, 0x5A, outSize);
        *returned = code == kIoctlGetInstance ? 0 : (outSize > 2 ? outSize / 2 : 0);
        // Returning true leaves the short byte count as the only reason the calls in the
        // short-reply test can yield no id.
        return true;
    }
};

}  // namespace

// Two acquires of the "netdriver_wfp" kind must give one shared driver object but two distinct
// instances on the device. The device handle stays open until the last release, and each release
// sends its own CloseInstance.
TEST_F(WfpTest, TwoUsersShareOneDriverUntilTheLastRelease) {
    NetdriverInstance first = 0, second = 0;
    Netdriver* a = acquireNetdriver(&first, "netdriver_wfp");
    ASSERT_NE(a, nullptr);
    Netdriver* b = acquireNetdriver(&second, "netdriver_wfp");
    EXPECT_EQ(a, b);
    EXPECT_NE(first, second);
    EXPECT_EQ(netdriverUsers(), 2);
    EXPECT_EQ(wfp->instanceCount(), 2);
    a->release(first);
    EXPECT_EQ(netdriverUsers(), 1);
    // After the first release one handle is still open, so the other user's instance keeps
    // working.
    EXPECT_EQ(devices.openHandles(kPath), 1);
    InterfaceCapture c;
    c.interfaceId = 3;
    // A nonzero capture id means the driver accepted the request.
    EXPECT_NE(b->addCapture(second, c), 0u);   // the remaining user's driver still works
    b->release(second);
    EXPECT_EQ(netdriverUsers(), 0);
    EXPECT_EQ(devices.openHandles(kPath), 0);
    EXPECT_EQ(requestsOf(kIoctlCloseInstance).size(), 2u);
}

// The instance starts at 1 to show that a refused GetInstance zeroes the out-parameter; the failed
// acquire must also leave no user counted and no handle open.
TEST_F(WfpTest, NoInstanceNoDriverAndOtherKindsAreNotMadeHere) {
    NetdriverInstance instance = 1;
    wfp->failNext(kIoctlGetInstance, ERROR_ACCESS_DENIED);
    EXPECT_EQ(acquireNetdriver(&instance, "netdriver_wfp"), nullptr);
    EXPECT_EQ(instance, 0u);
    EXPECT_EQ(netdriverUsers(), 0);
    EXPECT_EQ(devices.openHandles(kPath), 0);
    // Every other kind is the user-mode divert driver, which opens no device per instance.
    for (const char* kind : {"divert", ""}) {
        Netdriver* other = acquireNetdriver(&instance, kind);
        ASSERT_NE(other, nullptr) << kind;
        // Any kind other than "netdriver_wfp", including the empty string, must give a
        // NetdriverDivert.
        EXPECT_NE(dynamic_cast<NetdriverDivert*>(other), nullptr) << kind;
        other->release(instance);
    }
    // Only the failed wfp acquire opened the device; the divert kinds added no opens.
    EXPECT_EQ(devices.opens(kPath), 1);
}

// The device is absent until the cvndwfp service is started, so a successful open proves the start
// came before the retried open. The expected trace installs from the program folder's
// driver\x64\wfp\cvndwfp.sys, closes the manager handle, and only then deletes the service and
// closes the service handle.
TEST_F(WfpTest, MissingDeviceInstallsStartsOpensAndMarksTheServiceForDeletion) {
    devices.setPresent(kPath, false);
    services.setOnStart([&](const std::string& name) {
        if (name == "cvndwfp") devices.setPresent(kPath, true);
    });
    // This is static state, so it is cleared right after openInstance and before any ASSERT can
    // end the test and leave it set for later tests.
    NetdriverWfp::setProgramFolderForTests("C:\\Corvane");
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    NetdriverWfp::setProgramFolderForTests("");
    ASSERT_NE(instance, 0u);
    const std::vector<std::string> expected = {
        "OpenSCManager",
        "OpenService cvndwfp",
        "CreateService cvndwfp C:\\Corvane\\driver\\x64\\wfp\\cvndwfp.sys",
        "StartService cvndwfp",
        "CloseServiceHandle",
        "DeleteService cvndwfp",
        "CloseServiceHandle cvndwfp",
    };
    EXPECT_EQ(services.calls(), expected);
    EXPECT_FALSE(services.has("cvndwfp"));   // marked, and gone with its last handle
    EXPECT_EQ(services.openHandles(), 0);
    // Attempts that find the device absent are not counted; see the install-failure cases, where
    // opens stays 0. The single open is therefore the one after the start.
    EXPECT_EQ(devices.opens(kPath), 1);
    driver.closeInstance(instance);
}

// A first open failing with file-not-found leads to the same install as an absent device. The
// refused deletion keeps the service registered so its settings can be read.
TEST_F(WfpTest, TheServiceIsAKernelDriverStartedOnDemandWithNormalErrorControl) {
    devices.failOpens(kPath, 1, ERROR_FILE_NOT_FOUND);
    services.failNext(FakeServiceManager::kDeleteService, ERROR_ACCESS_DENIED);   // kept for a look
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    ASSERT_NE(instance, 0u);   // a failed deletion does not undo the open
    ASSERT_TRUE(services.has("cvndwfp"));
    const FakeServiceManager::Service made = services.service("cvndwfp");
    EXPECT_EQ(made.type, DWORD(SERVICE_KERNEL_DRIVER));
    EXPECT_EQ(made.startType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(made.errorControl, DWORD(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(made.displayName, "cvndwfp");
    EXPECT_TRUE(made.running);
    driver.closeInstance(instance);
}

// A path-not-found open also installs. The service already exists, so OpenService succeeds and no
// CreateService appears; starting it while it runs is still accepted, and it is still marked for
// deletion.
TEST_F(WfpTest, AServiceAlreadyRunningCountsAsStarted) {
    devices.failOpens(kPath, 1, ERROR_PATH_NOT_FOUND);
    FakeServiceManager::Service running;
    running.running = true;
    services.addService("cvndwfp", running);
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    ASSERT_NE(instance, 0u);
    const std::vector<std::string> expected = {"OpenSCManager", "OpenService cvndwfp", "StartService cvndwfp",
                                               "CloseServiceHandle", "DeleteService cvndwfp",
                                               "CloseServiceHandle cvndwfp"};
    EXPECT_EQ(services.calls(), expected);
    driver.closeInstance(instance);
}

// CreateService fails with service-exists up to ten times, but the driver tries it exactly three
// times, then gives up with that error as the last error, no service handle left open and no
// device open.
TEST_F(WfpTest, ServiceExistsOnCreationLeadsToAtMostTwoMoreAttempts) {
    devices.setPresent(kPath, false);
    services.failNext(FakeServiceManager::kCreateService, ERROR_SERVICE_EXISTS, 10);
    NetdriverWfp driver(devices, services);
    EXPECT_EQ(driver.openInstance(), 0u);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
    int creates = 0;
    // rfind with position 0 is a prefix test, so each call whose text begins with CreateService
    // counts once.
    for (const std::string& c : services.calls()) creates += c.rfind("CreateService", 0) == 0;
    EXPECT_EQ(creates, 3);
    EXPECT_EQ(services.openHandles(), 0);
    EXPECT_EQ(devices.opens(kPath), 0);
}

// Each case has its own service manager so scripted failures cannot leak between cases. The shared
// device is made absent each round so every case goes down the install path.
TEST_F(WfpTest, ServiceInstallFailuresKeepTheirErrorAndTouchNoDevice) {
    struct Case {
        const char* name;
        FakeServiceManager::Op op;
        DWORD error;
        DWORD expected;
    } cases[] = {
        {"manager refused", FakeServiceManager::kOpenManager, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
        {"creation refused", FakeServiceManager::kCreateService, ERROR_INVALID_NAME, ERROR_INVALID_NAME},
        {"start refused", FakeServiceManager::kStartService, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"no system error at all", FakeServiceManager::kOpenManager, 0, ERROR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        FakeServiceManager sm;
        sm.failNext(c.op, c.error);
        devices.setPresent(kPath, false);
        NetdriverWfp driver(devices, sm);
        EXPECT_EQ(driver.openInstance(), 0u) << c.name;
        EXPECT_EQ(::GetLastError(), c.expected) << c.name;
        EXPECT_EQ(sm.openHandles(), 0) << c.name;
        if (c.op == FakeServiceManager::kStartService) {
            // A service that would not start is stopped and removed again.
            const std::vector<std::string> calls = sm.calls();
            // The stop must be followed at once by the deletion, so the service is stopped before
            // it is removed.
            auto stop = std::find(calls.begin(), calls.end(), "ControlService cvndwfp stop");
            ASSERT_NE(stop, calls.end()) << c.name;
            ASSERT_NE(stop + 1, calls.end()) << c.name;
            EXPECT_EQ(*(stop + 1), "DeleteService cvndwfp") << c.name;
            EXPECT_FALSE(sm.has("cvndwfp"));
        }
    }
    // Across all four cases no open succeeded, since every install failed before the device could
    // appear.
    EXPECT_EQ(devices.opens(kPath), 0);
}

// The folder is 3 + 240 = 243 characters; adding \driver\x64\wfp\cvndwfp.sys (27 characters) gives
// 270, which the driver must reject with ERROR_BAD_PATHNAME before any service manager call.
TEST_F(WfpTest, ATooLongDriverPathFailsWith161BeforeTheServiceManager) {
    devices.setPresent(kPath, false);
    NetdriverWfp::setProgramFolderForTests("C:\\" + std::string(240, 'p'));
    NetdriverWfp driver(devices, services);
    EXPECT_EQ(driver.openInstance(), 0u);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_BAD_PATHNAME));
    NetdriverWfp::setProgramFolderForTests("");
    EXPECT_TRUE(services.calls().empty());
}

// Access-denied is not one of the missing-device errors, so it is returned at once with no install
// attempt.
TEST_F(WfpTest, OtherOpenErrorsFailAtOnceWithoutInstalling) {
    devices.failOpens(kPath, 1, ERROR_ACCESS_DENIED);
    NetdriverWfp driver(devices, services);
    EXPECT_EQ(driver.openInstance(), 0u);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(services.calls().empty());
}

// GetInstance fails after the device opened, so the handle must be closed again, not leaked.
TEST_F(WfpTest, RefusedInstanceClosesTheDevice) {
    wfp->failNext(kIoctlGetInstance, ERROR_GEN_FAILURE);
    NetdriverWfp driver(devices, services);
    EXPECT_EQ(driver.openInstance(), 0u);
    EXPECT_EQ(devices.openHandles(kPath), 0);
}

// Drives one of each call and then checks the raw request stream. The second removeCapture of the
// same id returns false yet still sends a request, which is why RemoveCapture appears twice in the
// expected order.
TEST_F(WfpTest, RequestsCarryTheirSizesLayersIdsAndWholePointers) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    ASSERT_NE(instance, 0u);
    InterfaceCapture c;
    c.captForward = 1;
    c.capOut = 1;
    c.interfaceId = 17;
    const uint32_t captureId = driver.addCapture(instance, c);
    ASSERT_NE(captureId, 0u);
    CaptureRule rule;
    rule.destination = 0x0000010A;
    rule.destinationMask = 0x0000FFFF;
    rule.protocol = 6;
    rule.action = kActionRedirect;
    rule.targetPort = 0x3930;
    const uint32_t ruleId = driver.applyCapture(instance, 6, rule);
    ASSERT_NE(ruleId, 0u);
    const int32_t queue = driver.openEvent(instance, 1, -1);
    ASSERT_GE(queue, 0);
    EXPECT_TRUE(driver.unapplyCapture(instance, ruleId));
    EXPECT_TRUE(driver.removeCapture(instance, captureId));
    EXPECT_FALSE(driver.removeCapture(instance, captureId));
    driver.closeEvent(instance, queue);
    driver.closeInstance(instance);

    const std::vector<uint32_t> order = {kIoctlGetInstance,    kIoctlAddCapture,   kIoctlApplyCapture,
                                         kIoctlOpenEvent,      kIoctlUnapplyCapture, kIoctlRemoveCapture,
                                         kIoctlRemoveCapture,  kIoctlCloseEvent,   kIoctlCloseInstance};
    const std::vector<SimulatedWfpDevice::Request> seen = wfp->requests();
    ASSERT_EQ(seen.size(), order.size());
    // Sizes follow the order above: 32-byte instance requests, 80 for AddCapture, 112 for
    // ApplyCapture and 24 for the rest.
    const size_t sizes[] = {32, 80, 112, 24, 24, 24, 24, 24, 32};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].code, order[i]) << i;
        EXPECT_EQ(seen[i].input.size(), sizes[i]) << i;
        // Each request starts with a 16-bit magic at offset 0 and a 16-bit version at offset 2.
        // Everything from byte 24 to the end of the input is zero, so record payloads are checked
        // through .record, not .input.
        EXPECT_EQ(at<uint16_t>(seen[i].input, 0), kRequestMagic) << i;
        EXPECT_EQ(at<uint16_t>(seen[i].input, 2), kRequestVersion) << i;
        for (size_t b = 24; b < seen[i].input.size(); ++b) EXPECT_EQ(seen[i].input[b], 0) << i << " " << b;
    }
    uint8_t expectedCapture[kInterfaceCaptureBytes];
    encodeInterfaceCapture(c, expectedCapture);
    EXPECT_EQ(seen[1].record, std::vector<uint8_t>(expectedCapture, expectedCapture + sizeof expectedCapture));
    // The AddCapture output is exactly 4 bytes, room for the returned capture id.
    EXPECT_EQ(seen[1].outputSize, 4u);
    EXPECT_EQ(at<uint32_t>(seen[2].input, 4), 6u);   // the layer
    CaptureRule carried;
    ASSERT_TRUE(decodeCaptureRule(seen[2].record.data(), seen[2].record.size(), carried));
    EXPECT_EQ(carried.targetPort, 0x3930);
    EXPECT_EQ(carried.layer, 0u);   // the layer travels in the request
    // The requested queue id goes as a 32-bit value at offset 8, and 64-bit arguments go at offset
    // 16.
    EXPECT_EQ(at<int32_t>(seen[3].input, 8), -1);
    EXPECT_NE(at<uint64_t>(seen[3].input, 16), 0u);   // the event handle, whole
    EXPECT_EQ(at<uint64_t>(seen[4].input, 16), uint64_t(ruleId));
    EXPECT_EQ(at<uint64_t>(seen[5].input, 16), uint64_t(captureId));
    EXPECT_EQ(at<int32_t>(seen[7].input, 8), queue);
}

// Opening an id that already exists must return that id and its existing handle without sending
// another request. A refused open returns -1 and keeps nothing, so the next open gets a fresh id.
TEST_F(WfpTest, OpenEventForAKnownIdMakesNoEventAndARefusalKeepsNoNode) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    ASSERT_NE(instance, 0u);
    const int32_t queue = driver.openEvent(instance, 1, -1);
    ASSERT_GE(queue, 0);
    HANDLE event = driver.eventHandle(instance, queue);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(driver.openEvent(instance, 1, queue), queue);
    EXPECT_EQ(driver.eventHandle(instance, queue), event);
    EXPECT_EQ(requestsOf(kIoctlOpenEvent).size(), 1u);
    // The handle travels whole in the 8-byte argument.
    EXPECT_EQ(at<uint64_t>(requestsOf(kIoctlOpenEvent)[0].input, 16), pointerArgument(event));

    wfp->failNext(kIoctlOpenEvent, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(driver.openEvent(instance, 1, -1), -1);
    EXPECT_EQ(driver.eventHandle(instance, -1), nullptr);
    const int32_t again = driver.openEvent(instance, 1, -1);
    EXPECT_GE(again, 0);
    // The new id differs from the first because the first queue is still open.
    EXPECT_NE(again, queue);
    driver.closeInstance(instance);
    // Closing the instance must drop every one of its queues, so both handles are gone.
    EXPECT_EQ(driver.eventHandle(instance, queue), nullptr);
    EXPECT_EQ(driver.eventHandle(instance, again), nullptr);
}

// Queues belong to their instance, so closing a must leave b's queue and event intact.
TEST_F(WfpTest, ClosingOneInstanceLeavesTheOthersQueues) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance a = driver.openInstance(), b = driver.openInstance();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    const int32_t qa = driver.openEvent(a, 1, -1), qb = driver.openEvent(b, 1, -1);
    driver.closeInstance(a);
    EXPECT_EQ(driver.eventHandle(a, qa), nullptr);
    EXPECT_NE(driver.eventHandle(b, qb), nullptr);
    driver.closeInstance(b);
}

// Packets are queued as data, interface index and direction. The queue's event is signaled while
// packets wait and unsignaled once the queue is drained. Packets come out first in, first out, and
// each one must be handed back through freeQueued.
TEST_F(WfpTest, QueuedPacketsComeOutWithTheirInterfaceAndDirection) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    const int32_t queue = driver.openEvent(instance, 1, -1);
    HANDLE event = driver.eventHandle(instance, queue);
    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    ASSERT_TRUE(wfp->queuePacket(queue, "first packet", 9, kInbound));
    ASSERT_TRUE(wfp->queuePacket(queue, "second", 4, kOutbound));
    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_OBJECT_0));
    QueuedPacket* p = driver.popQueued(instance, queue);
    ASSERT_NE(p, nullptr);
    // length limits the text to the 12 bytes of "first packet", whatever the buffer holds beyond
    // it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->buffer.data()), size_t(p->length)), "first packet");
    EXPECT_EQ(p->interfaceIndex, 9);
    EXPECT_EQ(p->direction, kInbound);
    driver.freeQueued(instance, p);
    p = driver.popQueued(instance, queue);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->direction, kOutbound);
    driver.freeQueued(instance, p);
    EXPECT_EQ(::WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(driver.popQueued(instance, queue), nullptr);
    driver.closeInstance(instance);
}

// A device-side entry links side A to side B with a destination translation to 0x0100007F:0x2222.
// Looking it up with side A's address and port plus the translated address and port returns the
// original B side. Changing the translated port to 0x3333 finds nothing.
TEST_F(WfpTest, NatEntriesAreLookedUpMadeAndTranslated) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    NatEntry seen;
    seen.protocol = 6;
    seen.addressA = 0x0100007F;
    seen.portA = 0x1111;
    seen.addressB = 0x0200000A;
    seen.portB = 0x5000;
    seen.kind = seen.kindCopy = kTranslateDestination;
    seen.translatedAddress = 0x0100007F;
    seen.translatedPort = 0x2222;
    wfp->addNatEntry(seen);
    // The redirected connection is found from the listener's side.
    NatEntry* found = driver.lookupOriginal(instance, 0x0100007F, 0x0100007F, 0x1111, 0x2222, 6);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->addressB, 0x0200000Au);
    EXPECT_EQ(found->portB, 0x5000);
    driver.releaseEntry(instance, found);
    EXPECT_EQ(driver.lookupOriginal(instance, 0x0100007F, 0x0100007F, 0x1111, 0x3333, 6), nullptr);

    NatEntry* made = driver.createReverseNat(instance, 0x0500000A, 0x0600000A, 0x0101, 0x0202, 6);
    ASSERT_NE(made, nullptr);
    // A second create for the same addresses, ports and protocol, made while the first entry is
    // still held, must give null.
    EXPECT_EQ(driver.createReverseNat(instance, 0x0500000A, 0x0600000A, 0x0101, 0x0202, 6), nullptr);
    // setTranslation updates the local entry and sends one request whose record decodes to the
    // same kind, address and port, with output sized for a whole NatEntry.
    driver.setTranslation(instance, made, kTranslateSource, 0x0700000A, 0x0303);
    EXPECT_EQ(made->kind, kTranslateSource);
    EXPECT_EQ(made->translatedAddress, 0x0700000Au);
    driver.releaseEntry(instance, made);
    const std::vector<SimulatedWfpDevice::Request> set = requestsOf(kIoctlSetTranslation);
    ASSERT_EQ(set.size(), 1u);
    Translation t;
    ASSERT_TRUE(decodeTranslation(set[0].record.data(), set[0].record.size(), t));
    EXPECT_EQ(t.kind, kTranslateSource);
    EXPECT_EQ(t.address, 0x0700000Au);
    EXPECT_EQ(t.port, 0x0303);
    EXPECT_EQ(set[0].outputSize, kNatEntryBytes);
    driver.closeInstance(instance);
}

// With short replies, every call that returns an id or an entry must give 0, -1 or null, not the
// 0x5A filler.
TEST_F(WfpTest, ShortDriverRepliesGiveNoIdsAndNoEntries) {
    SimulatedDevices shortDevices;
    shortDevices.attach(kPath, std::make_shared<ShortReplyDevice>());
    NetdriverWfp driver(shortDevices, services);
    const NetdriverInstance instance = driver.openInstance();
    ASSERT_NE(instance, 0u);
    EXPECT_EQ(driver.addCapture(instance, InterfaceCapture()), 0u);
    EXPECT_EQ(driver.applyCapture(instance, 6, CaptureRule()), 0u);
    EXPECT_EQ(driver.openEvent(instance, 1, -1), -1);
    EXPECT_EQ(driver.lookupOriginal(instance, 1, 2, 3, 4, 6), nullptr);
    EXPECT_EQ(driver.createReverseNat(instance, 1, 2, 3, 4, 6), nullptr);
    driver.closeInstance(instance);
}

// A send returns its length when it completes at once and -1 when refused at once. A held send
// that ends in success returns its length, and a held send that ends in failure returns -2.
TEST_F(WfpTest, SendsCompleteAtOnceOrAfterTheirPendingRequest) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    const std::string packet(60, 'x');
    const auto* bytes = reinterpret_cast<const uint8_t*>(packet.data());
    EXPECT_EQ(driver.sendPacket(instance, bytes, 60, 0), 60);
    wfp->failNext(kIoctlSendPacket, ERROR_GEN_FAILURE);
    EXPECT_EQ(driver.sendPacket(instance, bytes, 60, 0), -1);

    wfp->holdSends(true);
    int pendingResult = 0, failedResult = 0;
    std::thread sender([&] { pendingResult = driver.sendPacket(instance, bytes, 40, 0); });
    while (wfp->pendingSends() == 0) ::Sleep(1);
    wfp->releaseSends();
    sender.join();
    EXPECT_EQ(pendingResult, 40);
    std::thread failing([&] { failedResult = driver.sendPacket(instance, bytes, 30, 0); });
    while (wfp->pendingSends() == 0) ::Sleep(1);
    wfp->releaseSends(ERROR_GEN_FAILURE);
    failing.join();
    EXPECT_EQ(failedResult, -2);
    // The three sends that reached the device are the immediate one and the two held ones.
    EXPECT_EQ(wfp->injected().size(), 3u);   // the refused one never reached the device
    EXPECT_EQ(requestsOf(kIoctlSendPacket)[0].input.size(), kRequestBytes);
    driver.closeInstance(instance);
}

// Six std::thread senders and one CreateThread sender each send once. sendEventCount must be back
// at its starting value, so each thread's send event is closed when that thread ends, whichever
// way the thread was made.
TEST_F(WfpTest, EachSendingThreadsEventIsClosedWhenTheThreadEnds) {
    NetdriverWfp driver(devices, services);
    const NetdriverInstance instance = driver.openInstance();
    const int before = NetdriverWfp::sendEventCount();
    const uint8_t packet[20] = {0x45};
    std::vector<std::thread> senders;
    for (int i = 0; i < 6; ++i) senders.emplace_back([&] { EXPECT_EQ(driver.sendPacket(instance, packet, 20, 0), 20); });
    for (auto& t : senders) t.join();
    // A thread of the system's own making too.
    struct Args {
        NetdriverWfp* driver;
        NetdriverInstance instance;
        const uint8_t* packet;
    } args{&driver, instance, packet};
    HANDLE raw = ::CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            // The thread's exit code carries sendPacket's result, so 20 means the send completed
            // in full.
            return DWORD(a->driver->sendPacket(a->instance, a->packet, 20, 0));
        },
        &args, 0, nullptr);
    ASSERT_NE(raw, nullptr);
    ::WaitForSingleObject(raw, INFINITE);
    DWORD code = 0;
    ::GetExitCodeThread(raw, &code);
    ::CloseHandle(raw);
    EXPECT_EQ(code, 20u);
    EXPECT_EQ(NetdriverWfp::sendEventCount(), before);
    driver.closeInstance(instance);
}

// Acquiring the shared driver through the host must open exactly one instance, start the service
// exactly once, and leave the service marked for deletion; the release then closes that instance.
TEST(SimulatedCaptureHost, TheSharedDriverInstallsItsServiceWhenTheDeviceIsMissing) {
    SimulatedCaptureHost host(false);
    NetdriverInstance instance = 0;
    Netdriver* driver = acquireNetdriver(&instance, "netdriver_wfp");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(host.wfp->instanceCount(), 1);
    EXPECT_FALSE(host.services.has("cvndwfp"));   // started, then marked for deletion
    int starts = 0;
    for (const std::string& c : host.services.calls()) starts += c == "StartService cvndwfp";
    EXPECT_EQ(starts, 1);
    driver->release(instance);
    EXPECT_EQ(host.wfp->instanceCount(), 0);
}
