#include "vpn/tunnel/RemoteNetwork.h"

#include "vpn/records/VpnRecords.h"

namespace tunnel {

namespace {

uint32_t hostOrder(uint32_t network) {
    return (network & 0xFFu) << 24 | (network & 0xFF00u) << 8 | (network >> 8 & 0xFF00u) | network >> 24;
}

bool isLoopback(uint32_t address) { return static_cast<uint8_t>(address) == 127; }
bool isMulticast(uint32_t address) { return (static_cast<uint8_t>(address) & 0xF0) == 224; }

}  // namespace

int maskPrefixLength(uint32_t mask) {
    const uint32_t host = hostOrder(mask);
    int ones = 0;
    while (ones < 32 && (host & (0x80000000u >> ones)) != 0) ++ones;
    const uint32_t expected = ones == 0 ? 0 : 0xFFFFFFFFu << (32 - ones);
    return host == expected ? ones : -1;
}

bool remoteNetworkAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces) {
    if (static_cast<uint8_t>(mask) != 255) return false;
    if (isLoopback(address)) return false;
    if (isMulticast(address)) return false;  // 240.0.0.0/4 passes
    for (int i = 0; i < interfaces.list.count(); ++i) {
        const NetworkInterface* iface = interfaces.list[i];
        for (int k = 0; k < iface->ips.count(); ++k) {
            const NetworkAndMask* ip = iface->ips[k];
            if (ip->address == 0) continue;  // no address: nothing to overlap
            const uint32_t m = ip->mask & mask;
            if ((ip->address & m) == (address & m)) return false;
        }
    }
    return true;
}

bool lentAddressAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces) {
    if (maskPrefixLength(mask) < 8) return false;
    if (address == 0 || isMulticast(address)) return false;
    for (int i = 0; i < interfaces.list.count(); ++i) {
        const NetworkInterface* iface = interfaces.list[i];
        for (int k = 0; k < iface->ips.count(); ++k) {
            const NetworkAndMask* ip = iface->ips[k];
            if (ip->address == 0 || isLoopback(ip->address)) continue;
            // On the shorter of the two masks, as a remote network: a lent network that
            // holds a local one would pull it into the adapter.
            const uint32_t m = ip->mask & mask;
            if ((ip->address & m) == (address & m)) return false;
        }
    }
    return true;
}

}  // namespace tunnel
