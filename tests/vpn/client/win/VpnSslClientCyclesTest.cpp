// Many starts and stops of one client in one process, as a client that reconnects on its
// schedule or at every network change makes them: what a run takes, its stop gives back.
// The client runs with the system's network helper over the simulated host of a console
// run (capture device, network tables, firewall, the connectivity test's traffic, records
// off as such a run keeps them) against the test peer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "standins/simdevices/win/SimulatedProbeTraffic.h"
#include "support/TestText.h"
#include "support/win/ProcessFootprint.h"
#include "support/win/VpnFakes.h"
#include "vpn/client/win/VpnSslClient.h"
#include "vpn/nethelper/win/NethelperWorld.h"
#include "vpn/nethelper/win/VpnNethelperWindows.h"
#include "vpn/tunnel/win/TunnelTls.h"

using namespace testsupport;

namespace {

class SimulatedHostClient : public VpnSslClient {
public:
    std::shared_ptr<VpnNethelperProvider> provider = std::make_shared<VpnNethelperWindowsProvider>();
    ~SimulatedHostClient() override { stop(); }

protected:
    std::shared_ptr<tunnel::TunnelTlsContext> newTlsContext() override {
        return std::make_shared<tunnel::PlainTunnelTlsContext>();
    }
    std::shared_ptr<VpnNethelperProvider> nethelpers() override { return provider; }
};

// The footprint once the system's idle pool threads (which the child processes' waits
// bring up and which end about 5 s after their last work) have gone: the thread count
// has not changed for 6 s, or is at `floor` or below. Bounded at 40 s.
ProcessFootprint settledFootprint(long floor) {
    const DWORD start = ::GetTickCount();
    DWORD since = start;
    ProcessFootprint f = processFootprint();
    while (f.threads > floor && ::GetTickCount() - since < 6000 && ::GetTickCount() - start < 40000) {
        ::Sleep(250);
        const ProcessFootprint next = processFootprint();
        if (next.threads != f.threads) since = ::GetTickCount();
        f = next;
    }
    return processFootprint();
}

}  // namespace

// Tolerances: a run that keeps one record per cycle of the smallest kind found kept here
// (a NAT entry, 56 bytes; a line of text in a vector, 32 bytes and its characters) adds
// well over 1 KB in 30 cycles, one handle per cycle adds 30; flat runs moved by at most
// about 200 bytes (the system's own small tables) and no handle.
TEST(VpnSslClientCycles, StartAndStopAgainstThePeerLeaveHandlesAndHeapWhereTheyWere) {
    constexpr int kWarmUp = 5;
    constexpr int kCycles = 30;
    constexpr int64_t kHeapTolerance = 1024;
    constexpr long kHandleTolerance = 4;

    NethelperWorld world;
    SimulatedProbeTraffic probe(world.host.wfp);
    keepNoStandinRecords(world.host, world.reads, world.firewall);
    // The driver tool and the adapter's waits answer at once and write nothing down.
    vpnadapter::setToolRunnerForTests([](int, bool, RcString& message) {
        message = "feito";
        return true;
    });
    vpnadapter::setPauseForTests([](DWORD) {});
    TempDir dir{"vpncycles"};
    const std::string logPath = dir.path() + "\\client.log";
    SimulatedHostClient c;
    auto* p = new VpnSslClientParams();
    p->server = "127.0.0.1";
    p->port = VpnPeer::port("plain");
    p->userName = "joana";
    p->password = "senha";
    p->testServerPort = 0;
    p->logFile = logPath.c_str();
    RcString error;
    ASSERT_TRUE(c.setParams(p, error)) << error.c_str();
    p->release();

    size_t ups = 0;
    auto cycle = [&] {
        c.start();
        ++ups;
        const bool up = waitUntil([&] { return countOf(readFile(logPath), "acesso remoto ATIVADO") == ups; }, 15000);
        c.stop();
        return up;
    };
    for (int i = 0; i < kWarmUp; ++i) ASSERT_TRUE(cycle()) << "warm-up cycle " << i << "\n" << readFile(logPath);
    const ProcessFootprint before = settledFootprint(0);
    ASSERT_GT(before.handles, 0);
    ASSERT_GT(before.threads, 0);
    ASSERT_GT(before.heapBytes, 0);
    for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i << "\n" << readFile(logPath);
    const ProcessFootprint after = settledFootprint(before.threads);
    std::printf("before: %ld handles, %ld threads, %lld heap bytes; after %d cycles: %ld, %ld, %lld\n", before.handles,
                before.threads, static_cast<long long>(before.heapBytes), kCycles, after.handles, after.threads,
                static_cast<long long>(after.heapBytes));
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.handles, before.handles + kHandleTolerance);
    EXPECT_LE(after.heapBytes, before.heapBytes + kHeapTolerance);
}
