// A host for the capture layer's tests: the WFP driver's simulated device (present, so no
// service is installed) with a scripted service manager, a table-backed network with the
// VPN address 10.99.0.10/24 on interface 7, a LAN 192.168.1.10/24 on interface 4 with the
// default route, and loopback on interface 1; the connectivity test's traffic as the
// simulated device catches it; and the socket layer.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/netdriver/NetdriverRecords.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "standins/simdevices/win/SimulatedProbeTraffic.h"
#include "support/TestAddress.h"

namespace testsupport {

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockUser() {
        if (started) ::WSACleanup();
    }
    bool started = false;
};

// What two threads of one capture object read as their error texts: a failing thread
// (`fail`) and this thread, which clears its own text in between (`clear`, a call with
// nothing to do). In turn: the failing thread fails, this thread clears and reads, the
// failing thread reads. Then both at once for `rounds` rounds, counting texts that were
// not the reader's own.
struct TwoThreadTexts {
    std::string failingThreadRead;
    std::string clearingThreadRead;
    int foreignReads = 0;
};

template <typename Shim, typename Fail, typename Clear>
TwoThreadTexts errorTextsOfTwoThreads(Shim& shim, Fail fail, Clear clear, int rounds) {
    TwoThreadTexts out;
    std::promise<void> failed, cleared;
    std::thread failing([&] {
        fail();
        failed.set_value();
        cleared.get_future().wait();
        out.failingThreadRead = shim.errorText().c_str();
    });
    failed.get_future().wait();
    clear();
    out.clearingThreadRead = shim.errorText().c_str();
    cleared.set_value();
    failing.join();

    const std::string own = out.failingThreadRead;
    std::atomic<int> foreign{0};
    std::thread racing([&] {
        for (int n = 0; n < rounds; ++n) {
            fail();
            if (own != shim.errorText().c_str()) ++foreign;
        }
    });
    for (int n = 0; n < rounds; ++n) {
        clear();
        if (!shim.errorText().isEmpty()) ++foreign;
    }
    racing.join();
    out.foreignReads = foreign.load();
    return out;
}

struct CaptureWorld {
    WinsockUser winsock;
    SimulatedCaptureHost host;
    SimulatedDevices& devices = host.devices;
    std::shared_ptr<SimulatedWfpDevice> wfp = host.wfp;
    FakeServiceManager& services = host.services;
    FakeNetworkReads reads;
    ScopedNetworkReads readsScope{reads};
    SimulatedProbeTraffic probe{wfp};

    CaptureWorld() {
        reads.addAddress(dotted("127.0.0.1"), dotted("255.0.0.0"), 1);
        reads.addAddress(dotted("192.168.1.10"), dotted("255.255.255.0"), 4);
        reads.addAddress(dotted("10.99.0.10"), dotted("255.255.255.0"), 7);
        reads.addRoute(dotted("0.0.0.0"), dotted("0.0.0.0"), dotted("192.168.1.1"), 4);
        reads.addRoute(dotted("192.168.1.0"), dotted("255.255.255.0"), dotted("192.168.1.10"), 4);
        reads.addRoute(dotted("10.99.0.0"), dotted("255.255.255.0"), dotted("10.99.0.10"), 7);
        reads.addRoute(dotted("10.77.0.0"), dotted("255.255.0.0"), dotted("10.99.0.10"), 7);
        reads.addRoute(dotted("127.0.0.0"), dotted("255.0.0.0"), dotted("127.0.0.1"), 1);
    }

    std::vector<SimulatedWfpDevice::Request> requestsOf(uint32_t code) const {
        std::vector<SimulatedWfpDevice::Request> out;
        for (auto& r : wfp->requests())
            if (r.code == code) out.push_back(r);
        return out;
    }
    std::vector<CaptureRule> rulesOfLayer(uint32_t layer) const {
        std::vector<CaptureRule> out;
        for (auto& r : wfp->rules())
            if (r.second.layer == layer) out.push_back(r.second.rule);
        return out;
    }
    std::vector<InterfaceCapture> captureList() const {
        std::vector<InterfaceCapture> out;
        for (auto& c : wfp->captures()) out.push_back(c.second.capture);
        return out;
    }
};

}  // namespace testsupport
