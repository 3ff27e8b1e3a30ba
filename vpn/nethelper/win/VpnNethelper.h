// The network helper as the tunnel and the client service use it: the virtual adapter,
// routes, the adapter's address, the machine's interface list, the capture layer it
// carries, and the way the connectivity test's traffic leaves the host towards that
// capture layer. VpnNethelperProvider makes one helper per IP configuration and brings
// the virtual adapter up and down for the client and server services
// (vpn/nethelper/win/VpnNethelperWindows.h has the system's).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/text/RcString.h"

class Flowshim;
class ProbeTraffic;
struct NetworkInterfaceList;

class VpnNethelper {
public:
    virtual ~VpnNethelper() = default;

    // Non-empty when the helper could not be made ready (or a step failed since).
    virtual RcString errorText() const = 0;
    virtual void setErrorText(const RcString& text) = 0;
    virtual Flowshim* flowshim() = 0;
    // Name of the capture driver chosen for this machine.
    virtual RcString captureDriverName() const = 0;
    // Puts the address on the virtual adapter.
    virtual bool setAdapterAddress(uint32_t address, uint32_t mask) = 0;
    // The tunnel's local interface (address and mask, network order); false (with the
    // capture layer's text as the error text) when the capture layer cannot take it.
    [[nodiscard]] virtual bool setLocalInterface(uint32_t address, uint32_t mask) = 0;
    // Routes (network order). The third address is the VPN server's (0: none), whose own
    // traffic the capture layer leaves alone.
    virtual bool addRoute(uint32_t address, uint32_t mask, uint32_t server) = 0;
    virtual bool deleteRoute(uint32_t address, uint32_t mask) = 0;
    // The machine's network interfaces; false when they cannot be had.
    virtual bool fillInterfaceList(NetworkInterfaceList& list) = 0;
    // Where the connectivity test's connection and datagram go (capture/flowshim/win/ProbeTraffic.h).
    virtual ProbeTraffic& probeTraffic() = 0;
};

class VpnNethelperProvider {
public:
    virtual ~VpnNethelperProvider() = default;
    // A new helper (its error text says whether it is ready).
    virtual std::unique_ptr<VpnNethelper> create() = 0;
    // Brings the virtual adapter up; false with the error text.
    virtual bool activateAdapter(RcString& errorText) = 0;
    virtual void stopAdapter() = 0;
    // This machine's own IPv4 addresses and the gateways (next hops) of its routes, in
    // network order; false when they cannot be read.
    virtual bool fillHostAddresses(std::vector<uint32_t>& addresses) = 0;
};
