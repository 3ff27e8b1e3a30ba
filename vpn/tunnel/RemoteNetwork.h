// The checks that addresses and networks from the far end of a tunnel pass before they are
// put on this machine: a remote network before it is routed through the tunnel (a mask
// whose first octet is 255, not loopback or multicast, and no overlap with any address of
// the machine's interfaces, on the shorter of the two masks), and the address the server
// lends the client before it goes on the virtual adapter.
#pragma once

#include <cstdint>

struct NetworkInterfaceList;

namespace tunnel {

// Addresses and masks in network order (first octet in the lowest byte). An interface
// entry with address 0.0.0.0 (a disconnected adapter) overlaps nothing.
bool remoteNetworkAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces);

// The number of leading ones of a mask (network order); -1 when ones follow a zero.
int maskPrefixLength(uint32_t mask);

// The address and mask a server lends: a contiguous mask of /8 or longer, an address that
// is neither 0.0.0.0 nor multicast, and a network that overlaps no network of a local
// interface (on the shorter of the two masks). Loopback addresses may be lent (loopback
// entries of the list are not counted).
bool lentAddressAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces);

}  // namespace tunnel
