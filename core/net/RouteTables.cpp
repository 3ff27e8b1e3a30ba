/*
 * Implements the look-ups declared in RouteTables.h as plain functions over row vectors passed in
 * by the caller, with no state kept between calls. The snapshot builder and the single-interface
 * look-up both pick a local address by testing interface rows against a subnet. The longest-prefix
 * match and the range cut points turn masks and addresses into host order so that they can be
 * compared and added. The "route print" reader cuts the text into lines at CR and parses each line
 * into four dotted words.
 */
#include "core/net/RouteTables.h"

#include <cstdio>
#include <cstring>

#include "core/codec/DottedAddress.h"

namespace {

uint32_t toHost(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Needs only that all three values are in the same byte order, so it works unchanged on
// network-order rows.
bool onSubnet(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) == (mask & b); }

// The local address of a snapshot entry: on the subnet of `value`, else the interface's
// first address, else 0.
uint32_t snapshotLocalAddress(const std::vector<AddressRow>& addresses, uint32_t index, uint32_t value) {
    // Keeps the interface's first row as the fallback when no row's subnet holds the value.
    const AddressRow* first = nullptr;
    for (const AddressRow& row : addresses) {
        if (row.index != index) continue;
        if (!first) first = &row;
        if (onSubnet(row.mask, row.address, value)) return row.address;
    }
    return first ? first->address : 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

// The four words of one "route print" line as addresses; false when the line is not such
// a line (fewer words, a word too long, a network that does not begin with a digit, a
// word that is no dotted address).
bool readRouteLine(const char* line, size_t length, uint32_t words[4]) {
    constexpr size_t kWordLimit = 20;
    size_t at = 0;
    // `at` carries over between words, so each word starts after the previous one; anything after
    // the fourth word is ignored.
    for (int w = 0; w < 4; ++w) {
        while (at < length && isBlank(line[at])) ++at;
        const size_t start = at;
        while (at < length && !isBlank(line[at])) ++at;
        const size_t size = at - start;
        if (size == 0 || size > kWordLimit) return false;
        if (w == 0 && (line[start] < '0' || line[start] > '9')) return false;
        if (!parseDottedAddress(line + start, size, &words[w], DottedSyntax::Strict)) return false;
    }
    return true;
}

}  // namespace

bool localAddressOfInterface(const std::vector<AddressRow>& addresses, uint32_t index, uint32_t nextHop,
                             uint32_t* local, uint32_t* localMask) {
    bool found = false;
    for (const AddressRow& row : addresses) {
        if (row.index != index) continue;
        found = true;
        if (local) *local = row.address;
        if (localMask) *localMask = row.mask;
        // The loop keeps overwriting the outputs, so when no row's subnet holds the next hop the
        // outputs hold the interface's last row.
        if (onSubnet(row.mask, nextHop, row.address)) break;
    }
    return found;
}

RouteSnapshot buildRouteSnapshot(const std::vector<ForwardRow>& routes, const std::vector<AddressRow>& addresses) {
    RouteSnapshot snapshot;
    snapshot.reserve(routes.size());
    for (const ForwardRow& row : routes) {
        RouteEntry e;
        std::snprintf(e.interfaceName, sizeof e.interfaceName, "%lu", static_cast<unsigned long>(row.index));
        e.destination = row.destination;
        e.mask = row.mask;
        e.metric = row.metric;
        // A default route has destination 0 and so no subnet to test, which is why its next hop
        // chooses the local address.
        e.localAddress = snapshotLocalAddress(addresses, row.index, row.destination != 0 ? row.destination : row.nextHop);
        e.nextHop = onSubnet(row.mask, row.nextHop, e.localAddress) ? row.nextHop : e.localAddress;
        snapshot.push_back(e);
    }
    return snapshot;
}

const RouteEntry* findBestRoute(uint32_t address, const RouteSnapshot& snapshot) {
    const RouteEntry* best = nullptr;
    for (const RouteEntry& e : snapshot) {
        if (e.destination != (e.mask & address)) continue;
        if (!best || toHost(e.mask) > toHost(best->mask)) best = &e;
    }
    return best;
}

void collectRouteBoundaries(std::vector<uint32_t>& list, uint32_t first, uint32_t last,
                            const std::vector<ForwardRow>& routes) {
    list.clear();
    list.push_back(first);
    list.push_back(last);
    for (const ForwardRow& row : routes) {
        const uint32_t start = toHost(row.destination);
        const uint32_t end = toHost(row.destination & row.mask) | ~toHost(row.mask);
        if (first < start && start < last) list.push_back(start);
        // The end < 0xFFFFFFFF test stops end + 1 from wrapping to 0 for a range that reaches the
        // top, such as a default route with mask 0.
        if (end < 0xFFFFFFFFu && first < end + 1 && end + 1 < last) list.push_back(end + 1);
    }
}

bool findNeighbourMac(const std::vector<NeighbourRow>& neighbours, uint32_t address, uint8_t mac[6]) {
    for (const NeighbourRow& row : neighbours) {
        // A row declaring fewer than 6 hardware bytes is skipped, so all 6 copied bytes come from
        // the row's declared address.
        if (row.address != address || row.physicalLength < 6) continue;
        std::memcpy(mac, row.physical, 6);
        return true;
    }
    return false;
}

bool routePrintLookup(const char* text, size_t length, uint32_t destination, uint32_t* local, uint32_t* localMask) {
    bool haveDefault = false;
    uint32_t defaultInterface = 0, defaultMask = 0;
    size_t at = 0;
    while (at < length) {
        const char* line = text + at;
        const void* cr = std::memchr(line, '\r', length - at);
        const size_t lineLength = cr ? size_t(static_cast<const char*>(cr) - line) : length - at;
        at += lineLength + (cr ? 1 : 0);
        // An LF right after the CR is consumed so that the next line does not start with it.
        if (cr && at < length && text[at] == '\n') ++at;

        uint32_t w[4];   // network, mask, gateway, interface
        if (!readRouteLine(line, lineLength, w) || w[3] == 0) continue;
        // A default route that appears later replaces an earlier one. Any matching network line
        // returns at once, so the first match wins whatever its mask length.
        if (w[0] == 0) {
            haveDefault = true;
            defaultInterface = w[3];
            defaultMask = w[1];
        } else if ((destination & w[1]) == w[0]) {
            if (local) *local = w[3];
            if (localMask) *localMask = w[1];
            return true;
        }
    }
    // The default route is used only after the whole text has been read without a match.
    if (!haveDefault) return false;
    if (local) *local = defaultInterface;
    if (localMask) *localMask = defaultMask;
    return true;
}

size_t rowsThatFit(uint64_t declared, size_t headerBytes, size_t rowBytes, size_t bufferBytes) {
    // The guard avoids dividing by zero and an unsigned underflow. Example: a 100-byte buffer with
    // a 4-byte header and 24-byte rows has room for 4 rows, so a declared count of 10 becomes 4.
    if (rowBytes == 0 || bufferBytes < headerBytes) return 0;
    const uint64_t room = (bufferBytes - headerBytes) / rowBytes;
    return static_cast<size_t>(declared < room ? declared : room);
}
