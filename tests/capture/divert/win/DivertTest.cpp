// The divert library over the simulated divert device and a scripted service manager.
#include "capture/divert/win/Divert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "capture/device/win/DriverService.h"
#include "capture/divert/DivertFilter.h"
#include "core/sys/win/Handles.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "support/TestPackets.h"

using namespace divert;
using testsupport::Bytes;

namespace {

// The fixture builds a simulated host whose divert device is present unless a subclass says
// otherwise.
struct DivertTest : ::testing::Test {
    explicit DivertTest(bool present = true) : host(present) {}
    SimulatedCaptureHost host;
    // This is a reference to the host's own shared pointer, so it sees the same device the library
    // opens.
    std::shared_ptr<SimulatedDivertDevice>& device = host.divert;

    // It returns the control codes the device received, in the order they arrived.
    std::vector<uint32_t> codes() const {
        std::vector<uint32_t> out;
        for (auto& r : device->requests()) out.push_back(r.code);
        return out;
    }
};

// The host starts without the divert device, so opening must install the driver first. The
// destructor clears the program folder it sets so later tests do not inherit it.
struct DivertInstallTest : DivertTest {
    DivertInstallTest() : DivertTest(false) { setDriverProgramFolderForTests("C:\\Corvane"); }
    ~DivertInstallTest() override { setDriverProgramFolderForTests(""); }
};

// Each case is bad in one way: the layer, the priority range, the flags, an incomplete filter, a
// filter the test expects refused at layer 1, or no filter at all.
TEST_F(DivertTest, ParameterErrorsAreRefusedWithInvalidParameterBeforeTheDeviceOpens) {
    struct Case {
        const char* filter;
        int layer, priority;
        uint64_t flags;
    } cases[] = {
        {"true", 2, 0, 0},    {"true", -1, 0, 0},    {"true", 0, 1001, 0}, {"true", 0, -1001, 0},
        {"true", 0, 0, 3},    {"true", 0, 0, 4},     {"tcp and", 0, 0, 0}, {"outbound", 1, 0, 0},
        {nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ::SetLastError(0);
        // The last error is reset before each case, so ERROR_INVALID_PARAMETER must come from this
        // call.
        EXPECT_EQ(divertOpen(c.filter, c.layer, c.priority, c.flags), INVALID_HANDLE_VALUE) << (c.filter ? c.filter : "null");
        EXPECT_EQ(::GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // Zero opens proves the checks all run before the device path is touched.
    EXPECT_EQ(host.devices.opens(SimulatedCaptureHost::kDivertDevicePath), 0);
}

// Layer 1, priority 21 and kFlagSniff are all nonzero here, so all three setting requests are
// expected before the start.
TEST_F(DivertTest, OpenSendsLayerFlagsAndPriorityOnlyWhenNeededThenStartsTheCompiledFilter) {
    const char* filter = "(ifIdx==3 or ifIdx==7) and (!ipv6)and (tcp or udp)";
    std::vector<uint8_t> object;
    // The start request must carry exactly these compiled bytes, so the test compiles the same
    // filter at the same layer.
    ASSERT_TRUE(compileDivertFilter(filter, 1, object));

    HANDLE all = divertOpen(filter, 1, 21, kFlagSniff);
    ASSERT_NE(all, INVALID_HANDLE_VALUE);
    auto r = device->requests();
    // Four requests arrive in this order: layer, flags, priority, then start with the filter
    // object.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].code, kIoctlSetLayer);
    EXPECT_EQ(r[0].argument, 1u);
    EXPECT_EQ(r[1].code, kIoctlSetFlags);
    EXPECT_EQ(r[1].argument, 1u);
    EXPECT_EQ(r[2].code, kIoctlSetPriority);
    EXPECT_EQ(r[2].argument, uint64_t(21 + 32768));
    EXPECT_EQ(r[3].code, kIoctlStartFilter);
    EXPECT_EQ(r[3].buffer, object);

    // Layer 0, priority 0 and flags 0 are the defaults, so this open adds only a start request,
    // making five codes in all.
    HANDLE plain = divertOpen("ifIdx!=1 and (!ipv6)", 0, 0, 0);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(codes(), (std::vector<uint32_t>{kIoctlSetLayer, kIoctlSetFlags, kIoctlSetPriority, kIoctlStartFilter,
                                              kIoctlStartFilter}));
    HANDLE negative = divertOpen("true", 0, -1000, 0);
    ASSERT_NE(negative, INVALID_HANDLE_VALUE);
    EXPECT_EQ(device->requests().back().code, kIoctlStartFilter);
    // Index 5 is the priority request of the third open, which comes right after the first open's
    // four requests and the second open's one. Its argument is -1000 plus the 32768 bias, that is
    // 31768.
    EXPECT_EQ(device->requests()[5].argument, uint64_t(-1000 + 32768));
    // Each of the three handles reached the filter start.
    EXPECT_EQ(device->startedHandles(), 3);
    EXPECT_TRUE(divertClose(all));
    EXPECT_TRUE(divertClose(plain));
    EXPECT_TRUE(divertClose(negative));
    // Closing every handle leaves no device handle open.
    EXPECT_EQ(host.devices.openHandles(SimulatedCaptureHost::kDivertDevicePath), 0);
}

// Layer 1, priority 5 and kFlagDrop make every step run, so each of the four codes can be failed
// in turn.
TEST_F(DivertTest, AFailingStepClosesTheDeviceAndKeepsItsError) {
    for (uint32_t code : {kIoctlSetLayer, kIoctlSetFlags, kIoctlSetPriority, kIoctlStartFilter}) {
        device->failNext(code, ERROR_GEN_FAILURE);
        ::SetLastError(0);
        // The failing code is printed in hex so a failed expectation names the step.
        EXPECT_EQ(divertOpen("true", 1, 5, kFlagDrop), INVALID_HANDLE_VALUE) << std::hex << code;
        EXPECT_EQ(::GetLastError(), DWORD(ERROR_GEN_FAILURE));
        EXPECT_EQ(host.devices.openHandles(SimulatedCaptureHost::kDivertDevicePath), 0);
    }
}

// The fixture leaves the device missing and sets the program folder, which the expected driver
// path is built from.
TEST_F(DivertInstallTest, AMissingDeviceInstallsTheDriverServiceOpensAndMarksItForDeletion) {
    HANDLE h = divertOpen("true", 0, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const std::vector<std::string> calls = host.services.calls();
    // The manager handle is closed before the delete, and the service handle is closed last, after
    // the service is marked for deletion.
    const std::vector<std::string> expected = {"OpenSCManager",
                                               "OpenService WinDivert1.2",
                                               "CreateService WinDivert1.2 C:\\Corvane\\WinDivert64.sys",
                                               "StartService WinDivert1.2",
                                               "CloseServiceHandle",
                                               "DeleteService WinDivert1.2",
                                               "CloseServiceHandle WinDivert1.2"};
    EXPECT_EQ(calls, expected);
    // It is gone at once because the last service handle has been closed.
    EXPECT_FALSE(host.services.has("WinDivert1.2")) << "marked for deletion, gone with its last handle";
    // The device handle stays open while the service record is already removed.
    EXPECT_EQ(host.devices.openHandles(SimulatedCaptureHost::kDivertDevicePath), 1);
    EXPECT_TRUE(divertClose(h));
}

// Each case injects one service failure and checks whether the open still succeeds and, if it does
// not, which error it leaves.
TEST_F(DivertInstallTest, ServiceErrorsOfTheInstall) {
    struct Case {
        const char* what;
        FakeServiceManager::Op op;
        DWORD error;
        int times;
        bool opens;
        DWORD openError;   // when it does not open
    } cases[] = {
        {"exists twice: opened on the third try", FakeServiceManager::kCreateService, ERROR_SERVICE_EXISTS, 2, true, 0},
        {"exists three times", FakeServiceManager::kCreateService, ERROR_SERVICE_EXISTS, 3, false, ERROR_SERVICE_EXISTS},
        {"already running", FakeServiceManager::kStartService, ERROR_SERVICE_ALREADY_RUNNING, 1, true, 0},
        {"start refused", FakeServiceManager::kStartService, ERROR_ACCESS_DENIED, 1, false, ERROR_ACCESS_DENIED},
        {"no manager and no error", FakeServiceManager::kOpenManager, 0, 1, false, ERROR_OPEN_FAILED},
    };
    for (const Case& c : cases) {
        // The device is there for the open after the install, whatever the service did.
        SimulatedCaptureHost fresh(true);
        // Only the first open fails as not found. That failure forces the install path, and the
        // open after it finds the device.
        fresh.devices.failOpens(SimulatedCaptureHost::kDivertDevicePath, 1, ERROR_FILE_NOT_FOUND);
        // A count of times fails that many calls in a row. Two "exists" failures still open on the
        // third create, while three end the open with ERROR_SERVICE_EXISTS.
        fresh.services.failNext(c.op, c.error, c.times);
        ::SetLastError(0);
        HANDLE h = divertOpen("true", 0, 0, 0);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.what;
        if (h != INVALID_HANDLE_VALUE) {
            divertClose(h);
        } else {
            // The manager failing with no error still reports ERROR_OPEN_FAILED rather than a last
            // error of 0.
            EXPECT_EQ(::GetLastError(), c.openError) << c.what;
        }
        // A start that is refused, and not merely already running, must leave no service behind.
        if (c.op == FakeServiceManager::kStartService && !c.opens) {
            EXPECT_FALSE(fresh.services.has("WinDivert1.2")) << c.what;
        }
    }
}

// The driver path is the folder plus a backslash and WinDivert64.sys, which is 16 more characters.
TEST_F(DivertInstallTest, ADriverPathOf260CharactersIsRefusedWith161) {
    // "C:\" is 3 characters and 241 more make 244. Adding 16 gives 260, which is refused with
    // ERROR_BAD_PATHNAME (161) before any service call. With 240 the path is 259 and is accepted.
    setDriverProgramFolderForTests("C:\\" + std::string(241, 'p'));   // + "\WinDivert64.sys" = 260
    ::SetLastError(0);
    EXPECT_EQ(divertOpen("true", 0, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_BAD_PATHNAME));
    EXPECT_TRUE(host.services.calls().empty());
    setDriverProgramFolderForTests("C:\\" + std::string(240, 'p'));
    HANDLE h = divertOpen("true", 0, 0, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    divertClose(h);
}

// Memory above 4 GB, where an address cut to 32 bits would point elsewhere.
void* highMemory() {
    // Tries addresses from 0x300000000 upward, doubling each time, and keeps the first page that
    // can be reserved and committed there. It returns null if none below 0x7F0000000000 works.
    for (uintptr_t at = uintptr_t(0x300000000ull); at < uintptr_t(0x7F0000000000ull); at <<= 1)
        if (void* p = ::VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) return p;
    return nullptr;
}

// The address record is placed in memory above 4 GB, so a cut to 32 bits would show as a different
// request argument.
TEST_F(DivertTest, ReceiveAndSendPassTheCallersAddressWhole) {
    HANDLE h = divertOpen("tcp", 0, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    void* high = highMemory();
    ASSERT_NE(high, nullptr);
    // The test is meaningless unless the page really lies above the 32-bit range.
    ASSERT_GT(reinterpret_cast<uintptr_t>(high), uintptr_t(0xFFFFFFFFu));
    // Placement new builds the record inside the high page. The page is released with VirtualFree
    // at the end, not deleted.
    auto* address = new (high) DivertAddress();

    const Bytes packet = testsupport::ipv4Packet(6, "10.0.0.1", "10.0.0.2", testsupport::tcpSegment(1, 2, 0));
    DivertAddress where;
    where.interfaceIndex = 9;
    where.subInterfaceIndex = 4;
    where.direction = kInbound;
    std::atomic<bool> received{false};
    Bytes got(2000);
    unsigned length = 0;
    // The receive blocks until a packet arrives, so it runs on its own thread.
    std::thread reader([&] { received = divertReceive(h, got.data(), unsigned(got.size()), address, &length); });
    // The test waits until the receive request is pending at the device before checking its
    // argument or delivering.
    ASSERT_TRUE(device->waitForReceives(1, 5000));
    // The request argument is the full 64-bit address of the caller's record.
    EXPECT_EQ(device->requests().back().argument, reinterpret_cast<uintptr_t>(address));
    EXPECT_TRUE(device->deliver(packet, where));
    reader.join();
    ASSERT_TRUE(received);
    // Only the first length bytes are the packet, and the rest of the 2000-byte buffer is unused.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + length), packet);
    EXPECT_EQ(address->interfaceIndex, 9u);
    EXPECT_EQ(address->subInterfaceIndex, 4u);
    EXPECT_EQ(address->direction, kInbound);

    // The address is changed before sending, so the injected interface shows that the device read
    // the caller's record.
    address->interfaceIndex = 12;
    address->direction = kOutbound;
    unsigned sent = 0;
    ASSERT_TRUE(divertSend(h, packet.data(), unsigned(packet.size()), address, &sent));
    EXPECT_EQ(sent, packet.size());
    ASSERT_EQ(device->injected().size(), 1u);
    EXPECT_EQ(device->injected()[0].bytes, packet);
    EXPECT_EQ(device->injected()[0].address.interfaceIndex, 12u);
    // The send request also carries the full address of the caller's record.
    EXPECT_EQ(device->requests().back().argument, reinterpret_cast<uintptr_t>(address));
    divertClose(h);
    ::VirtualFree(high, 0, MEM_RELEASE);
}

// With the filter "udp", a TCP packet is not diverted: deliver returns false and the packet is
// counted as passed on.
TEST_F(DivertTest, PacketsTheFilterRefusesAreNotDivertedAndAClosedHandleEndsItsReceives) {
    HANDLE h = divertOpen("udp", 0, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(device->deliver(testsupport::ipv4Packet(6, "10.0.0.1", "10.0.0.2", testsupport::tcpSegment(1, 2, 0)),
                                 DivertAddress()));
    EXPECT_EQ(device->passed().size(), 1u);
    std::atomic<DWORD> error{0};
    std::thread reader([&] {
        Bytes buffer(1500);
        DivertAddress a;
        if (!divertReceive(h, buffer.data(), unsigned(buffer.size()), &a, nullptr)) error = ::GetLastError();
    });
    // The handle is closed only once a receive is pending, so it is the close that ends that
    // receive.
    ASSERT_TRUE(device->waitForReceives(1, 5000));
    divertClose(h);
    reader.join();
    // The pending receive fails with ERROR_OPERATION_ABORTED rather than returning data.
    EXPECT_EQ(error.load(), DWORD(ERROR_OPERATION_ABORTED));
}

// The request's memory stays the caller's until the device has answered: asking for its
// result after the handle closed gives that answer, never an early return.
TEST_F(DivertTest, ARequestPendingWhenItsHandleClosesEndsWithTheDevicesAnswer) {
    HANDLE h = divertOpen("true", 0, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A manual-reset event that starts unsignalled backs the overlapped request issued directly to
    // the simulated device.
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DivertAddress address;
    uint8_t request[kRequestBytes];
    encodeDivertRequest(reinterpret_cast<uintptr_t>(&address), request);
    uint8_t buffer[100];
    DWORD bytes = 0;
    // Encoding the address pointer as the argument gives the same form of request a receive would
    // send.
    EXPECT_FALSE(host.devices.control(h, kIoctlReceive, request, sizeof request, buffer, sizeof buffer, &bytes, &overlapped));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_IO_PENDING));
    divertClose(h);
    // Passing false means no wait, and the result reported is the device's abort.
    EXPECT_FALSE(host.devices.overlappedResult(h, &overlapped, &bytes, false));
    EXPECT_EQ(::GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
}

// Four threads each send once. The library's count of per-thread events must be back at its
// starting value once they have joined.
TEST_F(DivertTest, EachThreadsRequestEventIsClosedWhenTheThreadEnds) {
    HANDLE h = divertOpen("true", 0, 0, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const int before = divertThreadEvents();
    const Bytes packet = testsupport::ipv4Packet(17, "10.0.0.1", "10.0.0.2", testsupport::udpDatagram(1, 2, "x"));
    std::vector<std::thread> senders;
    std::atomic<int> ok{0};
    // All four threads share the handle and packet, and each uses its own address record.
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            DivertAddress a;
            if (divertSend(h, packet.data(), unsigned(packet.size()), &a, nullptr)) ++ok;
        });
    for (auto& t : senders) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(device->injected().size(), 4u);
    // An event left open by an ended thread would raise the count above before.
    EXPECT_EQ(divertThreadEvents(), before);
    divertClose(h);
}

}  // namespace
