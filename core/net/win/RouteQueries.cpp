/*
 * Answers routing questions through NetworkReads: the best route and local address for a
 * destination, a snapshot of the route table, the route boundaries within an address range, and
 * the hardware address of a neighbour. Each function reads the tables it needs and passes the rows
 * to shared helpers that do the matching. Old Windows versions have no route query, so the best
 * route is taken from the parsed output of "route print" instead.
 */
#include "core/net/win/RouteQueries.h"

#include <cstdio>
#include <cstring>

#include "core/net/win/NetworkReads.h"
#include "core/sys/win/ChildProcess.h"
#include "core/sys/win/SystemHelpers.h"

namespace {

// Old systems have no route query: their "route print" output is read instead.
bool bestRouteFromRoutePrint(uint32_t destination, uint32_t* local, uint32_t* localMask) {
    // Only the first 4096 characters of the command output are passed to the parser.
    constexpr int kOneRead = 4096;
    RcString output;
    if (!runAndCapture("route print", output)) return false;
    const int length = output.length() < kOneRead ? output.length() : kOneRead;
    return routePrintLookup(output.c_str(), size_t(length), destination, local, localMask);
}

}  // namespace

bool getBestRoute(uint32_t destination, uint32_t* local, uint32_t* localMask, uint32_t* nextHop, uint32_t* routeMask) {
    const int version = getWindowsVersion();
    if (version == winver::kWin95 || version == winver::kWinNT4)
        return bestRouteFromRoutePrint(destination, local, localMask);
    NetworkReads& reads = networkReads();
    if (!reads.ipHelperPresent()) return false;
    ForwardRow route;
    if (reads.bestRoute(destination, route) != 0) return false;
    if (nextHop) *nextHop = route.nextHop;
    if (routeMask) *routeMask = route.mask;
    std::vector<AddressRow> addresses;
    if (!reads.addressTable(addresses, true)) return false;
    // The address table is sorted before the local address of the route's interface is looked up
    // in it.
    return localAddressOfInterface(addresses, route.index, route.nextHop, local, localMask);
}

std::unique_ptr<RouteSnapshot> getRouteTable() {
    NetworkReads& reads = networkReads();
    std::vector<ForwardRow> routes;
    if (!reads.forwardTable(routes)) {
        std::printf("getIpForwardTable failed.\n");
        std::fflush(stdout);
        return nullptr;
    }
    std::vector<AddressRow> addresses;
    // If the address table cannot be read, the snapshot is built without addresses instead of
    // failing.
    if (!reads.addressTable(addresses, true)) addresses.clear();
    return std::make_unique<RouteSnapshot>(buildRouteSnapshot(routes, addresses));
}

bool collectRouteBoundaries(std::vector<uint32_t>& list, uint32_t first, uint32_t last) {
    std::vector<ForwardRow> routes;
    if (!networkReads().forwardTable(routes)) return false;
    collectRouteBoundaries(list, first, last, routes);
    return true;
}

bool getMacAddress(uint32_t address, uint8_t mac[6]) {
    NetworkReads& reads = networkReads();
    std::vector<NeighbourRow> neighbours;
    // The neighbour cache is checked first, and an ARP request is sent only when it has no entry
    // for the address.
    if (reads.neighbourTable(neighbours) && findNeighbourMac(neighbours, address, mac)) return true;
    uint8_t answer[8] = {};
    uint32_t length = 6;
    if (reads.sendArp(address, answer, &length) != 0) return false;
    // The result is zeroed first, so an answer shorter than 6 bytes leaves the remaining bytes at
    // zero.
    std::memset(mac, 0, 6);
    std::memcpy(mac, answer, length < 6 ? length : 6);
    return true;
}
