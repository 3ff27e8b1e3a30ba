// The system's IPv4 routing state as plain rows (address table, forward table, neighbour
// cache) and the look-ups made over them: the local address of a route, the route
// snapshot with the local address of each route, the longest-prefix match, the cut points
// of an address range, a neighbour's hardware address, and the reading of an old system's
// "route print" text. Addresses are in network byte order unless a name says host order.
// Nothing here calls the system: win/RouteQueries.h reads the rows and asks these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One row of the address table.
struct AddressRow {
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t index = 0;   // interface index
};

// One row of the forward table (or the row that the best-route query answers).
struct ForwardRow {
    uint32_t destination = 0;
    uint32_t mask = 0;
    uint32_t nextHop = 0;
    uint32_t index = 0;   // interface index
    uint32_t metric = 0;  // first metric
};

// One row of the neighbour (ARP) cache.
struct NeighbourRow {
    uint32_t address = 0;
    uint32_t index = 0;
    uint32_t physicalLength = 0;   // as the row declares it
    uint8_t physical[8] = {};
};

// One entry of a route snapshot.
struct RouteEntry {
    char interfaceName[64] = {};   // the interface index as decimal text
    uint32_t destination = 0;
    uint32_t mask = 0;
    uint32_t nextHop = 0;          // the local address when the next hop is off the route's subnet
    uint32_t localAddress = 0;
    uint32_t metric = 0;
};
using RouteSnapshot = std::vector<RouteEntry>;

// The local address (and mask) of interface `index` for a route whose next hop is
// `nextHop`: every address row of the interface sets the outputs, the first row whose
// subnet holds the next hop ends the search. False when the interface has no address.
bool localAddressOfInterface(const std::vector<AddressRow>& addresses, uint32_t index, uint32_t nextHop,
                             uint32_t* local, uint32_t* localMask);

// One entry per forward row, in table order, each with the local address of its
// interface that lies on the subnet of its destination (of its next hop for 0.0.0.0),
// else the interface's first address, else 0.0.0.0.
RouteSnapshot buildRouteSnapshot(const std::vector<ForwardRow>& routes, const std::vector<AddressRow>& addresses);

// The entry with the longest mask among those whose destination equals (mask AND
// address); the first of equal masks. Null when none matches.
const RouteEntry* findBestRoute(uint32_t address, const RouteSnapshot& snapshot);

// `list` becomes first and last (host order) followed by, for each forward row, its start
// and the address after its end when they lie strictly between first and last; in that
// order, neither sorted nor unique.
void collectRouteBoundaries(std::vector<uint32_t>& list, uint32_t first, uint32_t last,
                            const std::vector<ForwardRow>& routes);

// The first row with the address and at least 6 bytes of hardware address: its first 6
// bytes go to `mac`. False (mac untouched) when there is none.
bool findNeighbourMac(const std::vector<NeighbourRow>& neighbours, uint32_t address, uint8_t mac[6]);

// Reads "route print" output (at most `length` bytes of `text`, no terminator needed)
// for the route to `destination`: lines cut at CR, four words each (network, mask,
// gateway, interface) whose network begins with a digit; the first line whose network
// holds the destination gives its interface and mask, else the last default route
// (network 0.0.0.0). Lines with interface 0.0.0.0, or whose words are not four dotted
// addresses of at most 20 characters, are passed over. False when nothing matches.
bool routePrintLookup(const char* text, size_t length, uint32_t destination, uint32_t* local, uint32_t* localMask);

// How many rows of `rowBytes` a table read into `bufferBytes` really holds when it says
// it holds `declared` rows after a header of `headerBytes`: a count that the buffer
// cannot hold is cut to what fits.
size_t rowsThatFit(uint64_t declared, size_t headerBytes, size_t rowBytes, size_t bufferBytes);
