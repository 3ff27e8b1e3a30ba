// Small readings of the host's adapters that need no system call: the text of an
// interface type, the GUID part of an adapter name, and the MTU chosen from its sources.
#pragma once

#include <cstdint>
#include <string>

// "Other", "Ethernet", "Token Ring", "FDDI", "PPP", "Loopback", "Slip", "Wireless",
// "Firewire", or "Unknown (<type>)".
std::string interfaceTypeText(long type);

// The adapter name from its first "{" (the GUID in braces); empty when it has none.
std::string adapterGuid(const std::string& adapterName);

// The first positive of the sources in order (the newer interface entry, the registry
// value, the interface entry), else 1500. A source that gave nothing passes 0.
int32_t chooseInterfaceMtu(int64_t fromIpInterface, int64_t fromRegistry, int64_t fromEntry);
