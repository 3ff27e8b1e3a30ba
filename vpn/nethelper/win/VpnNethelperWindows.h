// VpnNethelperWindows: the network helper of one VPN connection on Windows. It owns the
// connection's capture layer (FlowshimNetdriver for the kinds "divert" and
// "netdriver_wfp", FlowshimSys otherwise), puts the VPN address on the virtual adapter,
// adds and deletes the routes to remote networks through the NAT peer 10.234.234.2 (with
// route.exe and the capture layer), keeps a proxy-ARP entry for each remote network that
// lies inside the local subnet, and opens the VPN's firewall rules through the adapter's
// WindowsFirewall. Its destructor takes the address and the proxy-ARP entries away again.
// Network changes go through the process's NetworkReads; the route tool runs as a child.
//
// VpnNethelperWindowsProvider makes the helpers and activates and stops the process's
// virtual adapter (vpn/nethelper/win/VpnAdapter.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/win/Flowshim.h"
#include "vpn/nethelper/win/VpnNethelper.h"

class VpnNethelperWindows : public VpnNethelper {
public:
    static constexpr const char* kInvalidConfiguration = "Invalid configuration for IP address or network mask";
    static constexpr const char* kNoAdapter =
        "Your computer does not have the Virtual VPN Adapter, reinstall the software";
    static constexpr const char* kInterfaceTableError = "Unexpected error in GetInterfaceInfo";
    static constexpr const char* kAddressNotAdded = "Error while adding the IP address to the network interface";

    // The capture layer of the kind chosen for this machine, its loopback address set; a
    // capture layer that could not start leaves its text as the helper's error text.
    VpnNethelperWindows();
    ~VpnNethelperWindows() override;
    VpnNethelperWindows(const VpnNethelperWindows&) = delete;
    VpnNethelperWindows& operator=(const VpnNethelperWindows&) = delete;

    RcString errorText() const override { return errorText_; }
    void setErrorText(const RcString& text) override { errorText_ = text; }
    Flowshim* flowshim() override { return flowshim_.get(); }
    RcString captureDriverName() const override { return kind_; }
    bool setAdapterAddress(uint32_t address, uint32_t mask) override { return setAdapterIp(address, mask); }
    [[nodiscard]] bool setLocalInterface(uint32_t address, uint32_t mask) override;
    bool addRoute(uint32_t network, uint32_t mask, uint32_t server) override;
    bool deleteRoute(uint32_t network, uint32_t mask) override;
    bool fillInterfaceList(NetworkInterfaceList& list) override;
    ProbeTraffic& probeTraffic() override;

    // Puts the address on the virtual adapter and waits until it can be bound (five
    // tries, a second apart); the adapter's firewall rule for it is added either way.
    bool setAdapterIp(uint32_t address, uint32_t mask);
    // The local interface of the tunnel, for the capture layer and the proxy-ARP check.
    bool setLocalIf(uint32_t address, uint32_t mask);
    void setCaptureAllInterfaces(bool on) { flowshim_->setCaptureAllInterfaces(on); }
    void setDirectConnect(bool on) { flowshim_->setDirectConnect(on); }

private:
    struct ProxyArp {
        uint32_t index;
        uint32_t network;
        uint32_t mask;
    };
    bool fail(const char* text);
    bool copyCaptureError();
    void deleteProxyArp(const ProxyArp& entry);

    std::unique_ptr<Flowshim> flowshim_;
    RcString errorText_;
    RcString kind_;
    unsigned long addressContext_ = 0;
    bool hasAddress_ = false;
    std::vector<ProxyArp> proxyArps_;   // one per remote network that needed one
    uint32_t localAddress_ = 0;
    uint32_t localMask_ = 0;
};

class VpnNethelperWindowsProvider : public VpnNethelperProvider {
public:
    std::unique_ptr<VpnNethelper> create() override;
    bool activateAdapter(RcString& errorText) override;
    void stopAdapter() override;
    // The address table's addresses and the forward table's next hops.
    bool fillHostAddresses(std::vector<uint32_t>& addresses) override;
};
