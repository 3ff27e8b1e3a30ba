/*
 * Each VpnNethelperWindows owns one capture layer chosen from the machine's capture kind and
 * records what it changes on the host, the adapter address context and the proxy-ARP entries, so
 * the destructor can remove them. Route changes run route.exe and then the capture layer; only the
 * capture layer's result counts, and its text becomes the helper's error text. Until setLocalIf
 * has run, addRoute skips the proxy-ARP check and the subnet rule uses address 0. The provider
 * forwards adapter work to vpnadapter.
 */
#include "vpn/nethelper/win/VpnNethelperWindows.h"

#include <algorithm>
#include <cstdio>

#include "capture/flowshim/win/CaptureDriver.h"
#include "capture/flowshim/win/FlowshimNetdriver.h"
#include "capture/flowshim/win/FlowshimSys.h"
#include "capture/flowshim/win/ProbeTraffic.h"
#include "core/net/win/AbSocket.h"
#include "core/net/win/NetworkReads.h"
#include "core/net/win/RouteQueries.h"
#include "core/sys/win/ChildProcess.h"
#include "vpn/nethelper/VirtualAdapter.h"
#include "vpn/nethelper/win/InterfaceList.h"
#include "vpn/nethelper/win/VpnAdapter.h"
#include "vpn/nethelper/win/WindowsFirewall.h"

using namespace vpnadapter;

namespace {

constexpr int kAddressTries = 5;

// The route tool's outcome is not looked at: the capture layer is what carries the traffic.
void runRouteTool(const RcString& command) {
    RcString output;
    // Only a child that cannot be run is reported; its output is discarded.
    if (!runAndCapture(command.c_str(), output)) std::printf("VPN: %s could not be run\n", command.c_str());
}

std::unique_ptr<Flowshim> captureLayerFor(const RcString& kind) {
    if (kindUsesFirewall(kind.c_str())) return std::make_unique<FlowshimNetdriver>(kind.c_str());
    return std::make_unique<FlowshimSys>();
}

}  // namespace

VpnNethelperWindows::VpnNethelperWindows() : kind_(chooseCaptureDriver()) {
    flowshim_ = captureLayerFor(kind_);
    flowshim_->setLoopbackAddress(kLoopbackAddress);
    errorText_ = flowshim_->errorText();
}

VpnNethelperWindows::~VpnNethelperWindows() {
    if (hasAddress_) {
        // Only an address that setAdapterIp actually added is deleted; failures here are printed.
        const unsigned long rc = networkReads().deleteIpAddress(addressContext_);
        if (rc != 0) std::printf("VPN: DeleteIPAddress failed (%lu)\n", rc);
    }
    for (const ProxyArp& e : proxyArps_) deleteProxyArp(e);
}

bool VpnNethelperWindows::fail(const char* text) {
    errorText_ = text;
    return false;
}

bool VpnNethelperWindows::copyCaptureError() {
    errorText_ = flowshim_->errorText();
    return false;
}

void VpnNethelperWindows::deleteProxyArp(const ProxyArp& e) {
    const unsigned long rc = networkReads().deleteProxyArpEntry(e.network, e.mask, e.index);
    if (rc != 0) std::printf("VPN: DeleteProxyArpEntry failed (%lu)\n", rc);
}

bool VpnNethelperWindows::fillInterfaceList(NetworkInterfaceList& list) { return ::fillInterfaceList(list); }

ProbeTraffic& VpnNethelperWindows::probeTraffic() { return ::probeTraffic(); }

bool VpnNethelperWindows::setLocalInterface(uint32_t address, uint32_t mask) {
    // A capture layer that cannot take the interface stops the set-up with its own text.
    return setLocalIf(address, mask) || copyCaptureError();
}

bool VpnNethelperWindows::setLocalIf(uint32_t address, uint32_t mask) {
    const bool ok = flowshim_->setLocalIf(address, mask);
    // The values are kept even when the capture layer refuses them, and addRoute uses them either
    // way.
    localAddress_ = address;
    localMask_ = mask;
    return ok;
}

bool VpnNethelperWindows::addRoute(uint32_t network, uint32_t mask, uint32_t server) {
    if (network == 0 || mask == 0) return fail(kInvalidConfiguration);
    const RcString net = ipToString(network & mask), netmask = ipToString(mask);
    RcString command;
    if (command.format("route.exe delete %s", net.c_str()) >= 0) runRouteTool(command);
    if (command.format("route.exe add %s mask %s %s", net.c_str(), netmask.c_str(), kNatPeerText) >= 0)
        runRouteTool(command);

    // The NAT peer may be reached from another local address than the adapter's own: that
    // one then stands for the adapter's end in what the capture layer reports.
    uint32_t local = 0;
    if (server != 0 && getBestRoute(kNatPeerAddress, &local) && local != kLoopbackAddress && local != server)
        flowshim_->setLoopbackAddress(local);

    if (!flowshim_->addNetworkCapture(network, mask, 0, server)) return copyCaptureError();

    const bool known = std::any_of(proxyArps_.begin(), proxyArps_.end(),
                                   [&](const ProxyArp& e) { return e.network == network && e.mask == mask; });
    if (!known && localAddress_ != 0 && (localMask_ & network) == (localMask_ & localAddress_) && mask != localMask_) {
        const int32_t index = interfaceIndexOf(localAddress_);
        // No interface for the address, or a failed create, records nothing and leaves the route
        // successful.
        if (index >= 0 && networkReads().createProxyArpEntry(network, mask, uint32_t(index)) == 0)
            proxyArps_.push_back({uint32_t(index), network, mask});
    }

    if (kindUsesFirewall(kind_.c_str())) {
        if (std::shared_ptr<WindowsFirewall> fw = vpnadapter::firewall()) {
            const int32_t adapterIndex = interfaceIndexOf(kLoopbackAddress);
            // A refused rule is only printed; the route still succeeds.
            if (!fw->addRule(uint32_t(adapterIndex), kLocalNetRule, kFirewallGroup, kLocalNetDescription,
                             localAddress_ & localMask_, localMask_, network & mask, mask))
                std::printf("VPN: firewall rule %s was not added\n", kLocalNetRule);
        }
    }
    return true;
}

bool VpnNethelperWindows::deleteRoute(uint32_t network, uint32_t mask) {
    RcString command;
    if (command.format("route.exe delete %s", ipToString(network).c_str()) >= 0) runRouteTool(command);
    // Walking backwards lets erase run without skipping the entry that moves into the freed slot;
    // every entry with this exact network and mask goes.
    for (size_t i = proxyArps_.size(); i-- > 0;) {
        if (proxyArps_[i].network != network || proxyArps_[i].mask != mask) continue;
        deleteProxyArp(proxyArps_[i]);
        proxyArps_.erase(proxyArps_.begin() + long(i));
    }
    // The proxy-ARP entries are already gone even if the capture layer then refuses.
    if (!flowshim_->deleteRoute(network, mask)) return copyCaptureError();
    return true;
}

bool VpnNethelperWindows::setAdapterIp(uint32_t address, uint32_t mask) {
    std::vector<AdapterRow> adapters;
    if (!networkReads().interfaceTable(adapters)) return fail(kInterfaceTableError);
    if (adapters.empty()) return fail(kNoAdapter);
    // The virtual adapter is the first row whose entry reads and whose hardware address
    // isVirtualAdapterAddress accepts.
    const AdapterRow* adapter = nullptr;
    for (const AdapterRow& a : adapters) {
        InterfaceEntryRow entry;
        if (networkReads().interfaceEntry(a.index, entry) && isVirtualAdapterAddress(entry.physical, entry.physicalLength)) {
            adapter = &a;
            break;
        }
    }
    if (!adapter) return fail(kNoAdapter);
    const uint32_t index = adapter->index;

    if (hasAddress_) {   // a second address replaces the first rather than leaving it behind
        if (networkReads().deleteIpAddress(addressContext_) != 0) std::printf("VPN: DeleteIPAddress failed\n");
        hasAddress_ = false;
    }
    bool ok = false;
    unsigned long context = 0;
    // A failed add leaves hasAddress_ false, so nothing later deletes an address that was never
    // added.
    if (networkReads().addIpAddress(address, mask, index, &context) != 0) {
        fail(kAddressNotAdded);
    } else {
        addressContext_ = context;
        hasAddress_ = true;
        for (int i = 0; i < kAddressTries && !ok; ++i) {
            if (i > 0) pause(1000);
            int socketError = 0;
            ok = networkReads().bindUdp(address, &socketError) == NetworkReads::BindResult::Bound;
        }
        if (!ok) errorText_.format("The IP address %s could not be used on the Virtual VPN Adapter", ipToString(address).c_str());
    }

    // The rule is tried on the virtual adapter's index with the address and mask on both sides,
    // even after a failed add.
    if (std::shared_ptr<WindowsFirewall> fw = vpnadapter::firewall()) {
        if (!fw->addRule(index, kLocalIpRule, kFirewallGroup, kLocalIpDescription, address, mask, address, mask))
            std::printf("VPN: firewall rule %s was not added\n", kLocalIpRule);
    }
    return ok;
}

std::unique_ptr<VpnNethelper> VpnNethelperWindowsProvider::create() { return std::make_unique<VpnNethelperWindows>(); }

bool VpnNethelperWindowsProvider::activateAdapter(RcString& errorText) { return vpnadapter::activate(errorText); }

void VpnNethelperWindowsProvider::stopAdapter() { vpnadapter::stop(); }

bool VpnNethelperWindowsProvider::fillHostAddresses(std::vector<uint32_t>& addresses) {
    NetworkReads& reads = networkReads();
    std::vector<AddressRow> rows;
    std::vector<ForwardRow> routes;
    // Nothing is appended unless both tables read; existing contents are kept, zero values
    // skipped, and an address that is also a next hop appears once for each table.
    if (!reads.addressTable(rows, false) || !reads.forwardTable(routes)) return false;
    for (const AddressRow& row : rows)
        if (row.address != 0) addresses.push_back(row.address);
    for (const ForwardRow& route : routes)
        if (route.nextHop != 0) addresses.push_back(route.nextHop);
    return true;
}
