// VpnControl: the handler of channel 0x0000. It carries the client's login, the exchange
// of IP configuration, the announcement of remote networks, keep-alives and the close
// notice. On the client it drives the set-up once TLS is up: login, address
// configuration, adapter address, routes, the connectivity test (run again once with a
// new network helper when it fails), the local test server, and the creation of the
// packet and stream handlers. The server's subclass supplies the login check and the
// address lending.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/text/RcString.h"
#include "vpn/records/VpnRecords.h"
#include "vpn/tunnel/ControlFrame.h"
#include "vpn/tunnel/win/VpnProtocolHandler.h"

class LocalTestServer;
class Service;
class VpnNethelper;
class VpnNethelperProvider;
class VpnTunel;

class VpnControl : public VpnProtocolHandler {
public:
    // Registers itself on the tunnel for channel 0x0000 (no wait handle). It frees itself
    // when the tunnel goes down.
    VpnControl(VpnTunel& tunnel, Service* owner, std::shared_ptr<VpnNethelperProvider> nethelpers);

    void setCredentials(const RcString& user, const RcString& password) {
        user_ = user;
        password_ = password;
    }
    VpnIpConfig& ownConfig() { return own_; }
    void setTestServerPort(int32_t port) { testServerPort_ = port; }
    void setDirectConnect(bool on) { directConnect_ = on; }
    NetworkAndMaskList& routes() { return routes_; }
    bool isServer() const { return server_; }

    void onFrame(VpnTunel& tunnel, tunnel::FramePtr frame) override;
    void onTunnelUp(VpnTunel& tunnel) override;
    void onTunnelDown(VpnTunel& tunnel) override;

    // The server's login check (client: always false).
    virtual bool checkLogin(VpnTunel& tunnel, const RcString& login, const RcString& password) { return false; }
    // The server's address lending (client: always true).
    virtual bool allocateIp(VpnTunel& tunnel, VpnIpConfig& received, RcString& errorText) { return true; }
    // Whether the capture layer of the network helper catches the traffic towards the
    // server's VPN address; when it does not, the helper's error text and the log say so.
    virtual bool connectivityTest(VpnTunel& tunnel);

protected:
    ~VpnControl() override;

    // Sends a control frame with or without a record, never blocking.
    void sendControl(VpnTunel& tunnel, uint32_t code);
    void sendControl(VpnTunel& tunnel, uint32_t code, uint32_t kind, ParamLoader& record);
    void sendErrorReport(VpnTunel& tunnel, uint32_t code, const tunnel::FrameBlock& offending);
    const char* typeName() const;
    VpnNethelper* nethelper() const { return nethelper_.get(); }

    bool server_;

private:
    void onLogin(VpnTunel& tunnel, tunnel::FrameBlock& frame, const tunnel::ControlView& view);
    void onLoginDenied(VpnTunel& tunnel, const tunnel::ControlView& view);
    void onIpConfigFrame(VpnTunel& tunnel, tunnel::FrameBlock& frame, const tunnel::ControlView& view);
    void configure(VpnTunel& tunnel, VpnIpConfig& received);
    // A new network helper with the address, the local interface and the route in place.
    bool setUp(VpnTunel& tunnel, const VpnIpConfig& received);
    bool remoteNetworkOk(uint32_t address, uint32_t mask);
    void onNetwork(VpnTunel& tunnel, tunnel::FrameBlock& frame, const tunnel::ControlView& view);
    // The local test server on the VPN address at the test server port.
    void startLocalTestServer(VpnTunel& tunnel);
    void stopLocalTestServer();

    VpnTunel& tunnel_;
    Service* const owner_;
    std::shared_ptr<VpnNethelperProvider> nethelpers_;
    std::unique_ptr<VpnNethelper> nethelper_;
    std::unique_ptr<LocalTestServer> testServer_;
    RcString user_;
    RcString password_;
    VpnIpConfig own_;
    int32_t testServerPort_ = VpnSslClientParams::kDefaultTestServerPort;
    bool directConnect_ = false;
    NetworkAndMaskList routes_;           // announced by the server
    bool loggedIn_ = false;               // server: a login was accepted
    bool configured_ = false;             // one IP configuration per tunnel
    std::vector<NetworkAndMask> addedNetworks_;   // client: routes added through 202
};
