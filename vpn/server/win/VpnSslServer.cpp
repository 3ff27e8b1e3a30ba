#include "vpn/server/win/VpnSslServer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SessionTable.h"
#include "management/userbase/win/UserBaseService.h"
#include "vpn/client/win/VpnSslClient.h"
#include "vpn/nethelper/VirtualAdapter.h"
#include "vpn/nethelper/win/VpnNethelper.h"
#include "vpn/server/AddressPool.h"
#include "vpn/server/TlsAlgorithms.h"
#include "vpn/server/win/VpnControlServer.h"
#include "vpn/tunnel/win/SchannelTunnelTls.h"
#include "vpn/tunnel/win/VpnTunel.h"

namespace {

std::atomic<int> g_tunnelEndWaitMs{VpnSslServer::kTunnelEndWaitMs};

// The VPN servers of the process. They share the host's routes and the adapter, so a
// gateway's network is checked against all of them; a claim is checked against the others
// and added under this lock, so two servers never grant overlapping networks at once.
std::mutex g_serversLock;
std::vector<VpnSslServer*>& servers() {
    static auto* list = new std::vector<VpnSslServer*>;   // lives as long as the process
    return *list;
}

// One reference on a parameter record, for the time of one accept.
struct ParamsHold {
    explicit ParamsHold(VpnSslServerParams* p) : p(p) {}
    ~ParamsHold() {
        if (p) p->release();
    }
    ParamsHold(const ParamsHold&) = delete;
    ParamsHold& operator=(const ParamsHold&) = delete;
    VpnSslServerParams* p;
};

}  // namespace

VpnSslServer::VpnSslServer() : ServiceTcp(true, false) {
    std::lock_guard<std::mutex> hold(g_serversLock);
    servers().push_back(this);
}

VpnSslServer::~VpnSslServer() {
    {
        std::lock_guard<std::mutex> hold(g_serversLock);
        servers().erase(std::remove(servers().begin(), servers().end(), this), servers().end());
    }
    if (params_) params_->release();
}

bool VpnSslServer::setParams(ServiceParams* params, RcString& errorText) {
    auto* next = dynamic_cast<VpnSslServerParams*>(params);
    if (!next) {
        errorText = "Invalid configuration structure";
        return false;
    }
    // Ours first: a listener that the TCP service restarts for a new PORT accepts with
    // the new record.
    next->addRef();
    VpnSslServerParams* old;
    {
        std::lock_guard<std::mutex> hold(lock_);
        old = params_;
        params_ = next;
    }
    if (!ServiceTcp::setParams(params, errorText)) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            params_ = old;
        }
        next->release();
        return false;
    }
    if (old) old->release();
    return true;
}

VpnSslServerParams* VpnSslServer::currentParams() {
    std::lock_guard<std::mutex> hold(lock_);
    if (params_) params_->addRef();
    return params_;
}

TlsAlgorithmList VpnSslServer::tlsAlgorithms(const ServiceTcpParams& params) const {
    const auto* p = dynamic_cast<const VpnSslServerParams*>(&params);
    if (!p) return {};
    std::vector<std::string> names;
    for (int i = 0; i < p->algorithms.count(); ++i) names.emplace_back(p->algorithms[i]->value.c_str());
    return vpnserver::tlsAlgorithmsFor(names);
}

std::shared_ptr<VpnNethelperProvider> VpnSslServer::nethelpers() { return VpnSslClient::nethelperProvider(); }

std::vector<uint32_t> VpnSslServer::tunnelPeerAddresses() { return VpnTunel::livePeerAddresses(); }

UserBase* VpnSslServer::userBase() const { return userBase_ ? userBase_ : processUserBase(); }

void VpnSslServer::resetPool() {
    ParamsHold p(currentParams());
    auto pool = p.p ? std::make_shared<AddressPool>(p.p->remStartIp, p.p->numRemIp) : std::make_shared<AddressPool>();
    // Under the lock that lending takes: no address is lent from the old pool between the
    // carrying over and the new pool's arrival.
    std::lock_guard<std::mutex> hold(lock_);
    claims_.forEach([&](vpnserver::TunnelClaims::Claim& c) {
        if (!c.pools.empty() && pool->reserve(c.address)) c.pools.push_back(pool);
    });
    pool_ = std::move(pool);
}

uint32_t VpnSslServer::lendAddress(uint64_t id, VpnTunel& tunnel, uint32_t asked) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pool_) return 0;
    const uint32_t address = asked == 0 ? pool_->allocate() : pool_->reserve(asked) ? asked : 0;
    if (address == 0) return 0;
    vpnserver::TunnelClaims::Claim claim;
    claim.id = id;
    claim.user = tunnel.userName().c_str();
    claim.address = address;
    claim.mask = 0xFFFFFFFFu;
    claim.tunnel = &tunnel;
    claim.pools.push_back(pool_);
    claims_.add(std::move(claim));
    return address;
}

std::shared_ptr<AddressPool> VpnSslServer::addressPool() {
    std::lock_guard<std::mutex> hold(lock_);
    return pool_;
}

bool VpnSslServer::claimGatewayNetwork(uint64_t id, VpnTunel& tunnel, uint32_t address, uint32_t mask,
                                       RcString& errorText) {
    using vpnserver::ClaimVerdict;
    ParamsHold p(currentParams());
    std::shared_ptr<VpnNethelperProvider> provider = nethelpers();
    std::vector<uint32_t> own;
    ClaimVerdict verdict = ClaimVerdict::kUnknownAddresses;
    if (p.p && provider && provider->fillHostAddresses(own)) {
        own.push_back(p.p->localIf);
        own.push_back(vpnadapter::kLoopbackAddress);
        own.push_back(vpnadapter::kNatPeerAddress);
        // The replies to a tunnel's peer inside the claim would go into the gateway's
        // tunnel: that tunnel would die (the claimant's own too). A tunnel that connects
        // later from inside a granted claim is not looked at here.
        const std::vector<uint32_t> peers = tunnelPeerAddresses();
        verdict = vpnserver::checkGatewayNetwork(address, mask, own, p.p->remStartIp, p.p->numRemIp, peers);
        // A new pool range takes effect at the next start: until then the pool of the last
        // start lends, and its addresses are no gateway's either.
        std::shared_ptr<AddressPool> lending = addressPool();
        if (verdict == ClaimVerdict::kAccepted && lending)
            verdict =
                vpnserver::checkGatewayNetwork(address, mask, own, lending->first(), int32_t(lending->size()), peers);
    }
    // The older tunnels of the same user that hold an overlapping claim are stopped; the
    // claim is tried again once they have ended (a few rounds: one may reconnect again).
    for (int round = 0; verdict == ClaimVerdict::kAccepted; ++round) {
        vpnserver::TunnelClaims::Claim claim;
        claim.id = id;
        claim.user = tunnel.userName().c_str();
        claim.address = address & mask;
        claim.mask = mask;
        claim.tunnel = &tunnel;
        std::vector<uint64_t> replaced;
        // A claim is taken out before its tunnel is gone, so the tunnel stopped here lives.
        auto added = vpnserver::TunnelClaims::AddResult::kTaken;
        {
            std::lock_guard<std::mutex> across(g_serversLock);
            verdict = otherServersVerdict(address, mask);
            if (verdict != ClaimVerdict::kAccepted) break;
            added = claims_.addUnlessOverlapping(
                std::move(claim), [](const vpnserver::TunnelClaims::Claim& c) { static_cast<VpnTunel*>(c.tunnel)->stop(); },
                replaced);
        }
        if (added == vpnserver::TunnelClaims::AddResult::kAdded) return true;
        if (added == vpnserver::TunnelClaims::AddResult::kTaken || round == 3 ||
            !claims_.waitGone(replaced, kReplaceWaitMs))
            verdict = ClaimVerdict::kTaken;
    }
    errorText = vpnserver::claimRefusalReason(verdict);
    return false;
}

vpnserver::ClaimVerdict VpnSslServer::otherServersVerdict(uint32_t address, uint32_t mask) {
    using vpnserver::ClaimVerdict;
    for (VpnSslServer* other : servers()) {
        if (other == this) continue;
        ParamsHold p(other->currentParams());
        const std::vector<uint32_t> own = {p.p ? p.p->localIf : 0u};
        const std::vector<uint32_t> peers;   // the process's tunnels were looked at already
        ClaimVerdict verdict = vpnserver::checkGatewayNetwork(address, mask, own, p.p ? p.p->remStartIp : 0u,
                                                              p.p ? p.p->numRemIp : 0, peers);
        std::shared_ptr<AddressPool> lending = other->addressPool();
        if (verdict == ClaimVerdict::kAccepted && lending)
            verdict =
                vpnserver::checkGatewayNetwork(address, mask, own, lending->first(), int32_t(lending->size()), peers);
        if (verdict != ClaimVerdict::kAccepted) return verdict;
        bool taken = false;
        other->claims_.forEach([&](const vpnserver::TunnelClaims::Claim& c) {
            taken = taken || vpnserver::networksOverlap(c.address, c.mask, address, mask);
        });
        if (taken) return ClaimVerdict::kTaken;
    }
    return ClaimVerdict::kAccepted;
}

void VpnSslServer::start() {
    if (!dynamic_cast<VpnSslServerParams*>(params())) {
        writeLog(&log(), kLogError, "%s: Parâmetros incorretos para o serviço", kTypeName);
        return;
    }
    resetPool();
    setState(kServiceStopped);
    ServiceTcp::start();
}

void VpnSslServer::stopTunnels() {
    forEachSessionConnection(this, [](Connection& c) {
        if (auto* tunnel = dynamic_cast<VpnTunel*>(&c)) tunnel->stop();
    });
}

void VpnSslServer::setTunnelEndWaitForTests(int milliseconds) { g_tunnelEndWaitMs = milliseconds; }

void VpnSslServer::stop() {
    stopping_ = true;
    stopTunnels();
    ServiceTcp::stop();
    // A tunnel accepted after the first walk, before the listener ended, is stopped too.
    stopTunnels();
    // The tunnels give their addresses back and take their routes down while they end:
    // the adapter stays, and no new pool is made, until they have (or the bound passed;
    // what a tunnel still holds then counts as lent in the next pool).
    const DWORD start = ::GetTickCount();
    while (liveConnections().load() > 0 && ::GetTickCount() - start < DWORD(g_tunnelEndWaitMs.load())) ::Sleep(20);
    releaseAdapter();
    stopping_ = false;
}

void VpnSslServer::releaseAdapter() {
    std::shared_ptr<VpnNethelperProvider> provider;
    {
        std::lock_guard<std::mutex> hold(adapterLock_);
        provider = std::move(adapterUp_);
    }
    if (provider) provider->stopAdapter();
}

void VpnSslServer::listenLoop() {
    std::shared_ptr<VpnNethelperProvider> provider = nethelpers();
    if (!activateVpnAdapter(provider.get(), *this)) return;
    {
        std::lock_guard<std::mutex> hold(adapterLock_);
        adapterUp_ = provider;
    }
    ServiceTcp::listenLoop();
    if (!stopping_) releaseAdapter();   // ended on its own: no stop will come for it
}

void VpnSslServer::acceptConnection(CV_IPv4Socket* socket, Session* session) {
    std::unique_ptr<CV_IPv4Socket> accepted(socket);
    uint16_t peerPort = 0;
    uint32_t peer = 0;
    if (accepted->queryPeerAddress(&peerPort, &peer)) peer = 0;
    writeLog(&log(), kLogInfo, "VPNSSL_SERVER: Nova conexão de %s, iniciando tunel", ipToString(peer).c_str());
    ParamsHold params(currentParams());
    ServerTlsContext* tls = tlsContextRef();
    CorvaneSslContext* ssl = tls ? tls->sslContext() : nullptr;
    if (!params.p || !ssl) {
        writeLog(&log(), kLogError, "%s: Invalid configuration", kTypeName);
        if (tls) tls->release();
        accepted->close(false);
        return;
    }
    auto* tunnel = new VpnTunel(this, std::unique_ptr<AbSocket>(accepted.release()), session);
    tunnel->setServer(true);
    auto* control = new VpnControlServer(*tunnel, *this, *params.p, nethelpers());
    tunnel->setTlsContext(tunnel::schannelTunnelTls(ssl));
    tls->release();
    // The connection thread runs the tunnel; a tunnel refused a thread is gone by now,
    // and its handler never saw it run.
    if (!tunnel->start()) control->abandon();
}
