// A host for the network helper's tests: the simulated capture devices (the WFP driver's
// present), the simulated host's network tables (a LAN 192.168.1.10/24 on interface 4 with
// the default route; the virtual adapter 02-50-F2-80-50-01 on interface 9 with
// 10.234.234.1/24), an in-memory firewall, the driver tool and the helper's waits in the
// test's hands, the capture kind fixed, and the route and arp stand-ins beside the test
// program logging into a folder of the test's own. The process's virtual adapter starts
// and ends without users.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/flowshim/win/CaptureDriver.h"
#include "standins/firewall/win/FakeFirewall.h"
#include "standins/nettables/win/FakeNetworkReads.h"
#include "standins/simdevices/win/SimulatedCaptureHost.h"
#include "standins/simhost/win/SimulatedHost.h"
#include "support/TestAddress.h"
#include "support/TestFiles.h"
#include "vpn/nethelper/win/VpnAdapter.h"

namespace testsupport {

// A gate that threads wait at until the test opens it.
class Gate {
public:
    Gate() : arrived_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), open_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() {
        open();
        ::CloseHandle(arrived_);
        ::CloseHandle(open_);
    }
    void pass() {
        ::SetEvent(arrived_);
        ::WaitForSingleObject(open_, 30000);
    }
    bool waitArrival(DWORD ms = 10000) { return ::WaitForSingleObject(arrived_, ms) == WAIT_OBJECT_0; }
    void open() { ::SetEvent(open_); }

private:
    HANDLE arrived_;
    HANDLE open_;
};

struct NethelperWorld {
    struct Winsock {
        Winsock() {
            WSADATA d;
            ::WSAStartup(MAKEWORD(2, 2), &d);
        }
        ~Winsock() { ::WSACleanup(); }
    } winsock;
    SimulatedCaptureHost host;
    FakeNetworkReads reads;
    ScopedNetworkReads readsScope{reads};
    FakeFirewall firewall;
    ScopedFirewall firewallScope{firewall};
    TempDir standins{"nethelper"};

    // The driver tool: each command is written down ("verify", "enable", "disable"); its
    // answer is the next one queued for it, else `answer` (true, "OK").
    std::mutex lock;
    std::vector<std::string> toolCalls;
    std::deque<bool> enableAnswers;
    bool verifyAnswer = true;
    bool disableAnswer = true;
    std::function<void(int)> duringTool;   // runs inside each tool call
    std::vector<DWORD> pauses;

    explicit NethelperWorld(const char* kind = "netdriver_wfp") {
        describeSimulatedNetwork(reads);
        setCaptureDriverForTests(kind);
        vpnadapter::resetForTests();
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", standins.path().c_str());
        vpnadapter::setToolRunnerForTests([this](int command, bool, RcString& message) {
            if (duringTool) duringTool(command);
            std::lock_guard<std::mutex> g(lock);
            bool ok = true;
            switch (command) {
            case vpnadapter::kToolVerify:
                toolCalls.push_back("verify");
                ok = verifyAnswer;
                break;
            case vpnadapter::kToolEnable:
                toolCalls.push_back("enable");
                if (!enableAnswers.empty()) {
                    ok = enableAnswers.front();
                    enableAnswers.pop_front();
                }
                break;
            case vpnadapter::kToolDisable:
                toolCalls.push_back("disable");
                ok = disableAnswer;
                break;
            default:
                toolCalls.push_back("other " + std::to_string(command));
            }
            message = ok ? "feito" : "falhou";
            return ok;
        });
        vpnadapter::setPauseForTests([this](DWORD ms) {
            std::lock_guard<std::mutex> g(lock);
            pauses.push_back(ms);
        });
    }
    ~NethelperWorld() {
        vpnadapter::resetForTests();
        vpnadapter::setToolRunnerForTests(nullptr);
        vpnadapter::setPauseForTests(nullptr);
        resetCaptureDriverForTests();
        ::SetEnvironmentVariableA("CV_STANDIN_DIR", nullptr);
    }

    std::vector<std::string> tools() {
        std::lock_guard<std::mutex> g(lock);
        return toolCalls;
    }
    size_t pauseCount() {
        std::lock_guard<std::mutex> g(lock);
        return pauses.size();
    }
    std::string routeLog() const { return readFile(standins.file("route.log")); }
    std::string arpLog() const { return readFile(standins.file("arp.log")); }
    std::vector<FirewallRule> rulesNamed(const std::string& name) const {
        std::vector<FirewallRule> out;
        for (const FirewallRule& r : firewall.rules())
            if (r.name == name) out.push_back(r);
        return out;
    }
    bool changed(const std::string& line) const {
        for (const std::string& c : reads.changes())
            if (c == line) return true;
        return false;
    }
};

}  // namespace testsupport
