// Read-only queries of the IPv4 routing state through the process's NetworkReads: the
// route and local address that reach a destination, the route snapshot, the cut points
// of an address range and a neighbour's hardware address. Addresses in network byte
// order unless said otherwise. The look-ups themselves are core/net/RouteTables.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/net/RouteTables.h"

// The IP Helper binding (made once, by a static initialiser): true when GetIpAddrTable,
// GetBestRoute and GetBestInterface were all found.
bool loadIpHelperFunctions();

// The local address (and mask) that the system would use to reach `destination`, with
// the route's next hop and mask when asked. On the two oldest systems (version codes 2
// and 6) the answer comes from "route print" and the next hop and route mask are not set.
// False when no route or no local address is known.
bool getBestRoute(uint32_t destination, uint32_t* local, uint32_t* localMask = nullptr, uint32_t* nextHop = nullptr,
                  uint32_t* routeMask = nullptr);

// A snapshot of the forward table with the local address of each route; null (after
// "getIpForwardTable failed.\n" on standard output) when the table cannot be read.
std::unique_ptr<RouteSnapshot> getRouteTable();

// The cut points that the forward table makes in [first, last] (host order); false when
// the table cannot be read.
bool collectRouteBoundaries(std::vector<uint32_t>& list, uint32_t first, uint32_t last);

// The hardware address of a neighbour: from the ARP cache, else by an ARP request
// (answer zero-padded to 6 bytes). False when neither gives one.
bool getMacAddress(uint32_t address, uint8_t mac[6]);
