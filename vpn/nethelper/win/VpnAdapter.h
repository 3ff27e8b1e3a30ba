// The virtual adapter of the process, shared by every VPN connection and the VPN server:
// activated by the first user (the driver tool verifies it, disables and enables it, until
// a UDP socket binds to 10.234.234.1), counted, and disabled when the last user stops.
// Under the capture kinds "divert" and "netdriver_wfp" an active adapter also has the
// firewall's "CorvaneVPN" group emptied, the NAT peer's ARP entry fixed (arp.exe -s), and
// a WindowsFirewall that the helpers add their rules through.
//
// Later callers: one arriving while the first is still verifying and listing the adapter
// waits for its outcome; one arriving during the first's activation attempts fails at once
// with "VPN adapter could not be activated"; one arriving while the adapter is active
// succeeds at once. A failed activation gives back its count and leaves the adapter
// inactive, so that a later activation starts afresh.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "core/text/RcString.h"

class WindowsFirewall;

namespace vpnadapter {

// The driver tool's commands (core/sys/DriverTool.h).
constexpr int kToolVerify = 0;
constexpr int kToolEnable = 3;
constexpr int kToolDisable = 4;

constexpr const char* kNotInstalled = "The VPN adapter is not installed";
constexpr const char* kNotActivated = "VPN adapter could not be activated";
constexpr const char* kNoLoopback = "Loopback IP (10.234.234.1) does not exist in the system";

// True when the adapter is active; otherwise false with the reason in `errorText`.
bool activate(RcString& errorText);
// One user less; the last one disables the adapter and closes the firewall.
void stop();
// The firewall of the active adapter (null when none); it stays usable for as long as the
// caller holds it.
std::shared_ptr<WindowsFirewall> firewall();

// Waits of the adapter and the network helper (one second between tries).
void pause(DWORD milliseconds);

// For tests.
struct Status {
    int users;
    int state;   // 0 inactive, 1 active, 2 activation under way
};
Status status();
// The driver tool (null: drvrig.exe below "driver", as the service runs it).
using ToolRunner = std::function<bool(int command, bool flag, RcString& message)>;
void setToolRunnerForTests(ToolRunner runner);
// The waits (null: Sleep).
using Pause = std::function<void(DWORD milliseconds)>;
void setPauseForTests(Pause pause);
// Back to no users, inactive, no firewall.
void resetForTests();

}  // namespace vpnadapter
