// The packet-divert driver's user-mode library: a handle on the driver's device
// "\\.\WinDivert1.2" with a compiled filter at a layer and priority, through which packets
// that pass the filter are received (taken off the network) and packets are sent
// (injected). When the device is missing, the driver's service "WinDivert1.2" is installed
// from the driver file beside the program, started, and marked for deletion once the
// device is open. Devices and the service manager are reached through the process's
// DeviceIo and ServiceManagerIo. Any number of threads may receive and send on one handle
// at once: each request waits on the calling thread's own event, closed when the thread
// ends. Failures return an invalid handle or false and leave the system error set (87 for
// a parameter or filter that is refused, 110 when the driver cannot be installed, 161 for
// a driver path that is too long, else the failing call's).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "capture/divert/DivertRequest.h"

namespace divert {
constexpr const char* kDevicePath = "\\\\.\\WinDivert1.2";
constexpr const char* kServiceName = "WinDivert1.2";
}  // namespace divert

// A handle for the filter at the layer (0 network, 1 network forward), priority
// (-1000..1000) and flags (bit 0 or bit 1); INVALID_HANDLE_VALUE on failure.
HANDLE divertOpen(const char* filter, int layer, int priority, uint64_t flags);
// One packet that passed the filter into `buffer`, and where it was captured into
// `*address` (which the driver fills). Blocks until a packet comes or the handle closes.
bool divertReceive(HANDLE handle, void* buffer, unsigned size, DivertAddress* address, unsigned* length);
// Injects the packet at the address (which the driver reads).
bool divertSend(HANDLE handle, const void* packet, unsigned length, const DivertAddress* address, unsigned* sent);
// Closes the handle: requests under way on it end with a failure.
bool divertClose(HANDLE handle);

// The driver file: "<program folder>\WinDivert64.sys" ("WinDivert32.sys" on a 32-bit
// Windows); false with error 161 when the path would be 260 characters or more.
bool divertDriverFile(std::string& path);
// Request events alive in the process (one per thread that has made a request).
int divertThreadEvents();
