#include "vpn/tunnel/RemoteNetwork.h"

#include "vpn/records/VpnRecords.h"

namespace tunnel {

bool remoteNetworkAcceptable(uint32_t address, uint32_t mask, const NetworkInterfaceList& interfaces) {
    const uint8_t firstOctet = static_cast<uint8_t>(address);
    if (static_cast<uint8_t>(mask) != 255) return false;
    if (firstOctet == 127) return false;
    if ((firstOctet & 0xF0) == 224) return false;  // multicast; 240.0.0.0/4 passes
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

}  // namespace tunnel
