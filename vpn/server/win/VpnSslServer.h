// VpnSslServer: the service type "VPNSSL_SERVER", a TCP service (several instances may
// run) that accepts VPN clients. Each accepted connection becomes a tunnel with a
// VpnControlServer, which checks the client's login against the user base and lends it an
// address of the service's pool. The virtual adapter is up while the listener runs. The
// per-group settings (SET_GROUP_CONFIG) say which groups may log in (ALLOWED).
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/net/win/ServiceTcp.h"
#include "vpn/records/VpnRecords.h"
#include "vpn/server/GatewayClaims.h"

class AddressPool;
class UserBase;
class VpnNethelperProvider;
class VpnTunel;

class VpnSslServer : public ServiceTcp {
public:
    static constexpr const char* kTypeName = "VPNSSL_SERVER";

    static Service* create() { return new VpnSslServer(); }

    VpnSslServer();
    ~VpnSslServer() override;

    // A VPNSSL_SERVER record only ("Invalid configuration structure"), then the TCP
    // service's checks; ALGORITHMS restrict every TLS context made from them.
    bool setParams(ServiceParams* params, RcString& errorText) override;
    ParamList<GroupParams>* groupParams() override { return &groups_; }
    ServiceParams* createParams() override { return new VpnSslServerParams(); }
    // A fresh pool from REM_START_IP and NUM_REM_IP, then the listener.
    void start() override;
    // Stops every tunnel of the service, then the listener; waits (at most
    // kTunnelEndWaitMs) for the tunnels to end, then releases the adapter. A restart
    // (PORT or MAX_REQUESTS changed) goes through here before its new pool.
    void stop() override;
    static constexpr int kTunnelEndWaitMs = 10000;
    static void setTunnelEndWaitForTests(int milliseconds);
    const char* typeName() const override { return kTypeName; }

    // The adapter up, then the accept loop. The adapter goes down in stop, once the
    // tunnels have ended, or here when the loop ended on its own.
    void listenLoop() override;
    // A tunnel with its control handler, on a connection thread of its own.
    void acceptConnection(CV_IPv4Socket* socket, Session* session) override;

    // A new pool from the installed parameters (start does this). An address a live
    // tunnel holds counts as lent in it too, until that tunnel gives it back (to every
    // pool that counts it).
    void resetPool();
    // Lends the handler (id) an address of the pool: `asked` when it is not 0 and free,
    // else the lowest free one; 0 when none. Held in the claims until the handler goes.
    uint32_t lendAddress(uint64_t id, VpnTunel& tunnel, uint32_t asked);
    // The pool of the last start (null before the first one).
    std::shared_ptr<AddressPool> addressPool();
    // An id for a control handler's claims.
    uint64_t newClaimId() { return ++lastClaimId_; }
    // A gateway client's network, held under the handler's id while its tunnel lives: it
    // must pass the rules of GatewayClaims.h against this machine's addresses, the pool,
    // the peer addresses of the process's live tunnels (tunnelPeerAddresses) and the other
    // tunnels' claims, and hold nothing of the process's other VPN servers
    // (their addresses, pools and tunnels' claims). A claim of the same user replaces the older one: that
    // tunnel is stopped and, once it has ended (a bounded wait), the claim is held. False
    // with the reason for the client.
    bool claimGatewayNetwork(uint64_t id, VpnTunel& tunnel, uint32_t address, uint32_t mask, RcString& errorText);
    // Everything the handler held (its tunnel went down).
    void releaseClaims(uint64_t id) { claims_.remove(id); }
    vpnserver::TunnelClaims& claims() { return claims_; }
    // The bound on the wait for a replaced tunnel to end.
    static constexpr int kReplaceWaitMs = 5000;

    // The user base the logins are checked against: the process's unless a test set one.
    UserBase* userBase() const;
    void setUserBaseForTests(UserBase* base) { userBase_ = base; }

protected:
    TlsAlgorithmList tlsAlgorithms(const ServiceTcpParams& params) const override;
    // The network helpers: the same provider the client connections use.
    virtual std::shared_ptr<VpnNethelperProvider> nethelpers();
    // The peer addresses of the VPN tunnels of the process that run now, of every server
    // and client (VpnTunel::livePeerAddresses).
    virtual std::vector<uint32_t> tunnelPeerAddresses();

private:
    // A counted reference to the installed record (the caller releases it); null before
    // the first setParams.
    VpnSslServerParams* currentParams();
    void stopTunnels();
    // The verdict of the process's other VPN servers on a gateway's network: their
    // addresses, pools and tunnels' claims (the caller holds the lock of the server list).
    vpnserver::ClaimVerdict otherServersVerdict(uint32_t address, uint32_t mask);
    // Stops the adapter when this service's listener brought it up (once).
    void releaseAdapter();

    ParamList<GroupParams> groups_;           // guarded by the base's group lock
    std::mutex lock_;                         // guards params_ and pool_
    VpnSslServerParams* params_ = nullptr;    // one reference of our own
    std::shared_ptr<AddressPool> pool_;
    UserBase* userBase_ = nullptr;
    vpnserver::TunnelClaims claims_;
    std::mutex adapterLock_;                            // guards adapterUp_
    std::shared_ptr<VpnNethelperProvider> adapterUp_;   // the provider whose adapter the listener holds
    std::atomic<bool> stopping_{false};                 // stop() is ending the listener
    std::atomic<uint64_t> lastClaimId_{0};
};
