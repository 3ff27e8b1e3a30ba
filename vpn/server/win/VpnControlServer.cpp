#include "vpn/server/win/VpnControlServer.h"

#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "management/server/LoginTurns.h"
#include "management/userbase/UserBase.h"
#include "management/userbase/win/UserGroupParams.h"
#include "vpn/server/win/VpnSslServer.h"
#include "vpn/tunnel/win/VpnTunel.h"

namespace {

constexpr const char* kServiceWord = "VPNSSL";

}  // namespace

VpnControlServer::VpnControlServer(VpnTunel& tunnel, VpnSslServer& server, const VpnSslServerParams& params,
                                   std::shared_ptr<VpnNethelperProvider> nethelpers)
    : VpnControl(tunnel, &server, std::move(nethelpers)),
      service_(server),
      claimId_(server.newClaimId()),
      clientMask_(params.localMask) {
    ownConfig().localIp = params.localIf;
    ownConfig().localMask = params.localMask;
    setDirectConnect(params.maskSource);
    for (int i = 0; i < params.localRoutes.count(); ++i) {
        NetworkAndMask* route = routes().add();
        route->address = params.localRoutes[i]->address;
        route->mask = params.localRoutes[i]->mask;
    }
}

bool VpnControlServer::checkLogin(VpnTunel& tunnel, const RcString& login, const RcString& password) {
    const uint32_t client = tunnel.remoteAddress().address;
    // The address's turn, shared with the control protocol's logins: a refused login holds
    // it through its pause, so tunnels from one address guess one password per pause.
    LoginTurns::Turn turn = loginTurns().take(client);
    UserBase* base = service_.userBase();
    UserRef user;
    if (base) user = base->authenticateUser(login.c_str(), password.c_str(), client, kServiceWord, nullptr);
    if (!user) {
        writeLog(&service_.log(), kLogWarning, "%s: login inválido para usuário %s, ip %s", service_.typeName(),
                 login.c_str(), ipToString(client).c_str());
        ::Sleep(failedLoginPauseMs());
        return false;
    }
    turn.release();
    GroupParams entry;
    if (getUserGroupParams(*user, &tunnel, &service_, entry)) return true;   // only ALLOWED entries count
    writeLog(&service_.log(), kLogWarning, "%s: Acesso negado", service_.typeName());
    return false;
}

bool VpnControlServer::allocateIp(VpnTunel& tunnel, VpnIpConfig& received, RcString& errorText) {
    // Its own network, routed as it sent it when the service lets it hold it.
    if (received.gateway)
        return service_.claimGatewayNetwork(claimId_, tunnel, received.localIp, received.localMask, errorText);
    const uint32_t address = service_.lendAddress(claimId_, tunnel, received.localIp);
    if (address == 0) {
        errorText = received.localIp == 0 ? "Não foi possível alocar uma IP para esta conexão"
                                          : "O endereço IP requisitado não está disponível.";
        received.localIp = 0;
        return false;
    }
    lent_ = address;
    received.localIp = address;
    received.localMask = clientMask_;
    return true;
}

void VpnControlServer::onTunnelDown(VpnTunel& tunnel) {
    // What this handler holds (the address it lent, never REMOTE_IP: a refused or failed
    // configuration leaves that unset, and a gateway client's is its own network) goes
    // once the routes of this tunnel are gone, so a tunnel that replaces this one never
    // has its route taken away.
    VpnSslServer& service = service_;
    const uint64_t id = claimId_;
    VpnControl::onTunnelDown(tunnel);   // ends the handler
    service.releaseClaims(id);
}

void VpnControlServer::abandon() {
    service_.releaseClaims(claimId_);
    delete this;
}
