// VpnControlServer: the control handler of a tunnel accepted by a VPN server. It checks
// the client's login (user base, service word "VPNSSL", and the service's group settings:
// ALLOWED) and lends the client an address of the service's pool, or lets a gateway
// client hold its own network; what it holds is given back, once, when the tunnel goes
// down.
#pragma once

#include <cstdint>
#include <memory>

#include "vpn/tunnel/win/VpnControl.h"

class VpnSslServer;
class VpnSslServerParams;

class VpnControlServer : public VpnControl {
public:
    // Registers itself on the tunnel (channel 0x0000). Its own configuration is the
    // server's network (LOCAL_IF, LOCAL_MASK), its streams connect from the server's own
    // address when MASK_SOURCE is set, and it announces LOCAL_ROUTES.
    VpnControlServer(VpnTunel& tunnel, VpnSslServer& server, const VpnSslServerParams& params,
                     std::shared_ptr<VpnNethelperProvider> nethelpers);

    bool checkLogin(VpnTunel& tunnel, const RcString& login, const RcString& password) override;
    // A gateway client keeps its own network, when the service lets it claim it, and gets
    // no address; otherwise the address it asked for (when free in the pool) or the
    // lowest free one, with the server's mask.
    bool allocateIp(VpnTunel& tunnel, VpnIpConfig& received, RcString& errorText) override;
    // The base's tear-down (the handler ends, its routes go), then the lent address and
    // the claimed network are given back.
    void onTunnelDown(VpnTunel& tunnel) override;
    // Ends a handler whose tunnel never ran (it was refused a thread), with anything it
    // holds.
    void abandon();

    // The address lent to this client (0: none).
    uint32_t lentAddress() const { return lent_; }

protected:
    ~VpnControlServer() override = default;

private:
    VpnSslServer& service_;
    const uint64_t claimId_;   // what this handler holds in the service's claims
    const uint32_t clientMask_;
    uint32_t lent_ = 0;   // held in the service's claims, which give it back
};
