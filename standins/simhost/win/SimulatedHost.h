// The simulated host of a console run on a machine without the capture drivers, the
// virtual adapter and a working firewall (this one, under Wine): with the environment
// variable CV_SIMULATED_NETWORK set to "on", the process takes
//   - the simulated capture devices and service manager (SimulatedCaptureHost), the WFP
//     driver's device present;
//   - a table-backed network (FakeNetworkReads): loopback on interface 1, a LAN
//     192.168.1.10/24 on interface 4 with the default route through 192.168.1.1, and the
//     virtual adapter (02-50-F2-80-50-01) on interface 9 holding 10.234.234.1/24; the
//     addresses and proxy-ARP entries the helper adds show in later reads;
//   - an in-memory firewall (FakeFirewall);
//   - the connectivity test's traffic answered by the simulated device
//     (SimulatedProbeTraffic);
// so that a VPN connection carries real streams through a capture layer that is real code
// over a simulated driver. The outside tools are the stand-ins in the program's folder
// (route.exe, arp.exe, driver\x64\drvrig.exe): when CV_STANDIN_DIR is not set it becomes
// the folder "standins" beside the program, where the driver tool's answer is written
// ("OK: ...") unless one is there.
#pragma once

#include <cstdint>

class FakeFirewall;
class FakeNetworkReads;
class SimulatedCaptureHost;

namespace simhost {
constexpr uint32_t kLoopbackIndex = 1;
constexpr uint32_t kLanIndex = 4;
constexpr uint32_t kAdapterIndex = 9;
}  // namespace simhost

// Fills the tables with the simulated host's network (above); tests describe theirs alike.
void describeSimulatedNetwork(FakeNetworkReads& reads);

// Switches off the stand-ins' records of calls, changes, requests and injected packets,
// which only tests read: a simulated run keeps none, so that its memory stays where it is
// however long it runs and however often its connections come and go.
void keepNoStandinRecords(SimulatedCaptureHost& host, FakeNetworkReads& reads, FakeFirewall& firewall);

// True when the setting is on and the simulated host is now in place (for the rest of the
// process). Call before anything reads the network or opens a driver.
bool startSimulatedHostWhenAsked();
