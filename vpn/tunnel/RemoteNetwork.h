// The check a remote network passes before it is routed through the tunnel: a mask whose
// first octet is 255, not loopback or multicast, and no overlap with any address of the
// machine's interfaces (on the shorter of the two masks).
#pragma once

#include <cstdint>

struct NetworkInterfaceList;

namespace tunnel {

// Addresses and masks in network order (first octet in the lowest byte). An interface
// entry with address 0.0.0.0 (a disconnected adapter) overlaps nothing.
bool remoteNetworkAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces);

}  // namespace tunnel
