#include "vpn/tunnel/win/VpnControl.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/records/SmallRecords.h"
#include "core/service/win/Service.h"
#include "vpn/nethelper/win/VpnNethelper.h"
#include "vpn/tunnel/RemoteNetwork.h"
#include "vpn/tunnel/win/ConnectivityTest.h"
#include "vpn/tunnel/win/LocalTestServer.h"
#include "vpn/tunnel/win/VpnPacketManager.h"
#include "vpn/tunnel/win/VpnStreamManager.h"
#include "vpn/tunnel/win/VpnTunel.h"
#include "capture/win/Flowshim.h"

using namespace tunnel;

namespace {

LogChannel* channelOf(Service* s) { return s ? &s->log() : nullptr; }

}  // namespace

VpnControl::VpnControl(VpnTunel& tunnel, Service* owner, std::shared_ptr<VpnNethelperProvider> nethelpers)
    : server_(tunnel.isServer()), tunnel_(tunnel), owner_(owner), nethelpers_(std::move(nethelpers)) {
    if (!tunnel.registerHandler(kChannelControl, this, false))
        writeLog(channelOf(owner_), kLogError, "%s: canal de controle não registrado no tunel", typeName());
}

VpnControl::~VpnControl() = default;

const char* VpnControl::typeName() const { return tunnel_.ownerTypeName(); }

void VpnControl::sendControl(VpnTunel& tunnel, uint32_t code) { tunnel.send(makeControlFrame(code), nullptr); }

void VpnControl::sendControl(VpnTunel& tunnel, uint32_t code, uint32_t kind, ParamLoader& record) {
    FramePtr f = makeControlFrame(code, kind, record);
    if (!f) {
        writeLog(channelOf(owner_), kLogError, "%s: registro de controle %u grande demais para um quadro",
                 typeName(), unsigned(code));
        return;
    }
    tunnel.send(std::move(f), nullptr);
}

void VpnControl::sendErrorReport(VpnTunel& tunnel, uint32_t code, const FrameBlock& offending) {
    tunnel.send(makeErrorReport(code, offending), nullptr);
}

void VpnControl::onTunnelUp(VpnTunel& tunnel) {
    if (server_) return;
    LoginParams login;
    login.login = user_;
    login.password = password_;
    sendControl(tunnel, PKT_CTL_LOGIN, kKindLogin, login);
}

void VpnControl::onTunnelDown(VpnTunel& tunnel) {
    nethelper_.reset();
    stopLocalTestServer();
    delete this;
}

void VpnControl::onFrame(VpnTunel& tunnel, FramePtr frame) {
    LogChannel* log = channelOf(owner_);
    ControlView view;
    if (!readControl(*frame, view)) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, *frame);
        return;
    }
    // Before a login was accepted the server takes nothing but a login, a keep-alive and
    // the close notice.
    if (server_ && !loggedIn_ && view.code != PKT_CTL_LOGIN && view.code != PKT_CTL_KEEPALIVE &&
        view.code != PKT_CTL_CLOSE && view.code != PKT_CTL_UNKNOWN && view.code != PKT_CTL_BAD_PAYLOAD) {
        sendErrorReport(tunnel, PKT_CTL_UNKNOWN, *frame);
        return;
    }
    switch (view.code) {
    case PKT_CTL_KEEPALIVE:
        break;
    case PKT_CTL_UNKNOWN:
    case PKT_CTL_BAD_PAYLOAD:
        break;  // the peer's report of one of ours: never answered, so reports cannot loop
    case PKT_CTL_LOGIN:
        onLogin(tunnel, *frame, view);
        break;
    case PKT_CTL_LOGIN_OK:
        if (server_) {
            sendErrorReport(tunnel, PKT_CTL_UNKNOWN, *frame);
            break;
        }
        writeLog(log, kLogInfo, "%s: Tunel estabelecido", typeName());
        tunnel.setConnState(kConnUp);
        {
            VpnIpConfig request;
            request.gateway = own_.gateway;
            request.localIp = own_.localIp;
            request.localMask = own_.localMask;
            sendControl(tunnel, PKT_CTL_IPCFG_REQ, kKindIpConfig, request);
        }
        break;
    case PKT_CTL_LOGIN_DENIED:
        if (server_) {
            sendErrorReport(tunnel, PKT_CTL_UNKNOWN, *frame);
            break;
        }
        onLoginDenied(tunnel, view);
        break;
    case PKT_CTL_IPCFG_REQ:
    case PKT_CTL_IPCFG_RESP:
        onIpConfigFrame(tunnel, *frame, view);
        break;
    case PKT_CTL_ADD_NET:
    case PKT_CTL_DEL_NET:
        onNetwork(tunnel, *frame, view);
        break;
    case PKT_CTL_CLOSE:
        tunnel.stop();
        break;
    default:
        sendErrorReport(tunnel, PKT_CTL_UNKNOWN, *frame);
        writeLog(log, kLogWarning, "%s: Controle %d desconhecido", typeName(), int(view.code));
        break;
    }
}

void VpnControl::onLogin(VpnTunel& tunnel, FrameBlock& frame, const ControlView& view) {
    if (view.kind != kKindLogin) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, frame);
        return;
    }
    LoginParams login;
    if (server_ && !loggedIn_ && frame.length() > kHeaderSize && parseControlRecord(view, login) &&
        checkLogin(tunnel, login.login, login.password)) {
        loggedIn_ = true;
        writeLog(channelOf(owner_), kLogInfo, "%s: Login Ok. usuario %s", typeName(), login.login.c_str());
        tunnel.setUserName(login.login);
        sendControl(tunnel, PKT_CTL_LOGIN_OK);
        return;
    }
    sendControl(tunnel, PKT_CTL_LOGIN_DENIED);
    sendControl(tunnel, PKT_CTL_CLOSE);
}

void VpnControl::onLoginDenied(VpnTunel& tunnel, const ControlView& view) {
    StringParam reason;
    if (view.kind == kKindStringParam && parseControlRecord(view, reason) && reason.value.length() > 0)
        writeLog(channelOf(owner_), kLogWarning, "%s: Acesso negado: %s", typeName(), reason.value.c_str());
    else
        writeLog(channelOf(owner_), kLogWarning, "%s: Acesso negado", typeName());
    tunnel.setConnState(kConnAccessDenied);
    tunnel.stop();
}

void VpnControl::onIpConfigFrame(VpnTunel& tunnel, FrameBlock& frame, const ControlView& view) {
    // A request arriving at the client or an answer at the server is not processed.
    const bool wrongDirection = (view.code == PKT_CTL_IPCFG_REQ) != server_;
    if (wrongDirection) {
        sendErrorReport(tunnel, PKT_CTL_UNKNOWN, frame);
        return;
    }
    if (view.kind == kKindStringParam) {
        StringParam text;
        if (parseControlRecord(view, text))
            writeLog(channelOf(owner_), kLogWarning, "%s: %s", typeName(), text.value.c_str());
        else
            writeLog(channelOf(owner_), kLogWarning, "%s: Erro desconhecido em PKT_CTL_IPCFG_RESP", typeName());
        tunnel.stop();
        return;
    }
    if (view.kind != kKindIpConfig) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, frame);
        return;
    }
    if (configured_) {  // one IP configuration per tunnel
        sendErrorReport(tunnel, PKT_CTL_UNKNOWN, frame);
        return;
    }
    VpnIpConfig received;
    if (!parseControlRecord(view, received)) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, frame);
        return;
    }
    configured_ = true;
    configure(tunnel, received);
}

bool VpnControl::remoteNetworkOk(uint32_t address, uint32_t mask) {
    NetworkInterfaceList interfaces;
    if (!nethelper_ || !nethelper_->fillInterfaceList(interfaces)) return false;
    return remoteNetworkAcceptable(address, mask, interfaces);
}

void VpnControl::configure(VpnTunel& tunnel, VpnIpConfig& received) {
    LogChannel* log = channelOf(owner_);
    RcString errorText;
    if (!allocateIp(tunnel, received, errorText)) {
        StringParam refusal;
        if (refusal.value.format("Configuração inválida: %s", errorText.c_str()) < 0)
            refusal.value = "Configuração inválida";
        sendControl(tunnel, PKT_CTL_IPCFG_RESP, kKindStringParam, refusal);
        if (!server_) tunnel.stop();
        return;
    }
    // A failed connectivity test is run once more, with a new network helper.
    for (int run = 1;; ++run) {
        if (!setUp(tunnel, received)) {
            tunnel.setConnState(kConnConfigurationError);
            // A refused network or lent address has said why already; the helper's text
            // is empty then.
            const RcString why = nethelper_ ? nethelper_->errorText() : RcString("sem ajudante de rede");
            if (why.length() != 0) writeLog(log, kLogError, "%s: %s", typeName(), why.c_str());
            // The helper goes with the failure: nothing the peer says from here on reaches
            // the adapter, the routes or the firewall.
            nethelper_.reset();
            tunnel.stop();
            return;
        }
        if (own_.gateway || server_) break;
        tunnel.setConnState(kConnTesting);
        if (connectivityTest(tunnel)) {
            tunnel.setConnState(kConnUp);
            break;
        }
        if (run == 2) {
            tunnel.setConnState(kConnLimited);   // the tunnel stays up
            break;
        }
        nethelper_.reset();
    }
    if (testServerPort_ != 0 && !server_) startLocalTestServer(tunnel);
    Flowshim* shim = nethelper_->flowshim();
    new VpnStreamManager(shim, tunnel);
    new VpnPacketManager(shim, tunnel);
    writeLog(log, kLogInfo, "%s: login %s ok. rede remota é %s/%s, acesso remoto ATIVADO, acesso local ATIVADO",
             typeName(), tunnel.userName().c_str(), ipToString(own_.remoteIp).c_str(),
             ipToString(own_.remoteMask).c_str());
    if (server_) {
        own_.gateway = true;
        sendControl(tunnel, PKT_CTL_IPCFG_RESP, kKindIpConfig, own_);
        for (int i = 0; i < routes_.count(); ++i) sendControl(tunnel, PKT_CTL_ADD_NET, kKindNetwork, *routes_[i]);
    }
}

bool VpnControl::setUp(VpnTunel& tunnel, const VpnIpConfig& received) {
    LogChannel* log = channelOf(owner_);
    nethelper_ = nethelpers_ ? nethelpers_->create() : nullptr;
    if (!nethelper_ || nethelper_->errorText().length() != 0 || !nethelper_->flowshim()) return false;
    Flowshim* shim = nethelper_->flowshim();
    writeLog(log, kLogInfo, "%s: Utilizando driver '%s'", typeName(), nethelper_->captureDriverName().c_str());
    shim->setDirectConnect(directConnect_);
    own_.remoteIp = received.localIp;
    own_.remoteMask = received.localMask;
    shim->setCaptureAllInterfaces(own_.gateway || server_);
    if (!server_) {
        own_.localIp = received.remoteIp;
        own_.localMask = received.remoteMask;
        if (!own_.gateway) {
            // The server's network, then the address it lends: both checked against this
            // machine's interfaces before anything is put on the adapter.
            NetworkInterfaceList interfaces;
            const bool listed = nethelper_->fillInterfaceList(interfaces);
            const bool remoteOk = listed && remoteNetworkAcceptable(own_.remoteIp, own_.remoteMask, interfaces);
            const bool lentOk = remoteOk && lentAddressAcceptable(own_.localIp, own_.localMask, interfaces);
            if (!lentOk) {
                const uint32_t refusedIp = remoteOk ? own_.localIp : own_.remoteIp;
                const uint32_t refusedMask = remoteOk ? own_.localMask : own_.remoteMask;
                writeLog(log, kLogWarning, "%s: Remote network %s/%s conflicts or is invalid and will not be routed",
                         typeName(), ipToString(refusedIp).c_str(), ipToString(refusedMask).c_str());
                return false;
            }
            if (!nethelper_->setAdapterAddress(own_.localIp, own_.localMask)) return false;
            writeLog(log, kLogInfo, "%s: IP local de VPN é %s", typeName(), ipToString(own_.localIp).c_str());
        }
    }
    if (!nethelper_->setLocalInterface(own_.localIp, own_.localMask)) return false;
    tunnel.setLocalAddress(own_.localIp);
    return received.gateway ? nethelper_->addRoute(own_.remoteIp, own_.remoteMask, own_.localIp)
                            : nethelper_->addRoute(own_.remoteIp, 0xFFFFFFFFu, 0);
}

void VpnControl::onNetwork(VpnTunel& tunnel, FrameBlock& frame, const ControlView& view) {
    LogChannel* log = channelOf(owner_);
    if (view.kind != kKindNetwork) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, frame);
        return;
    }
    // Networks are announced to the client, and only once its configuration stands.
    if (server_ || !configured_ || !nethelper_) {
        sendErrorReport(tunnel, PKT_CTL_UNKNOWN, frame);
        return;
    }
    NetworkAndMask net;
    if (!parseControlRecord(view, net)) {
        sendErrorReport(tunnel, PKT_CTL_BAD_PAYLOAD, frame);
        return;
    }
    const RcString address = ipToString(net.address), mask = ipToString(net.mask);
    auto added = std::find_if(addedNetworks_.begin(), addedNetworks_.end(), [&](const NetworkAndMask& n) {
        return n.address == net.address && n.mask == net.mask;
    });
    if (view.code == PKT_CTL_ADD_NET) {
        if (remoteNetworkOk(net.address, net.mask) && nethelper_->addRoute(net.address, net.mask, 0)) {
            if (added == addedNetworks_.end()) addedNetworks_.push_back(net);
            writeLog(log, kLogInfo, "%s: Remote network %s/%s will be routed through the VPN", typeName(),
                     address.c_str(), mask.c_str());
        } else {
            writeLog(log, kLogWarning, "%s: Remote network %s/%s conflicts or is invalid and will not be routed",
                     typeName(), address.c_str(), mask.c_str());
        }
        return;
    }
    if (added == addedNetworks_.end()) return;  // not a route of this tunnel
    addedNetworks_.erase(added);
    if (!nethelper_->deleteRoute(net.address, net.mask))
        writeLog(log, kLogWarning, "%s: rota %s/%s não pôde ser removida", typeName(), address.c_str(), mask.c_str());
    writeLog(log, kLogInfo, "%s: Remote network %s/%s is not longer available through the VPN", typeName(),
             address.c_str(), mask.c_str());
}

bool VpnControl::connectivityTest(VpnTunel&) {
    Flowshim* shim = nethelper_ ? nethelper_->flowshim() : nullptr;
    if (!shim) return false;
    RcString step;
    if (tunnel::runConnectivityTest(*shim, nethelper_->probeTraffic(), own_.remoteIp, step)) return true;
    RcString text;
    if (text.format("Connectivity problems detected (%s). Please try restarting the computer, reconfiguring the VPN "
                    "or look for support",
                    step.c_str()) < 0)
        text = "Connectivity problems detected";
    nethelper_->setErrorText(text);
    writeLog(channelOf(owner_), kLogWarning, "%s: %s", typeName(), text.c_str());
    return false;
}

void VpnControl::startLocalTestServer(VpnTunel&) {
    auto server = std::make_unique<LocalTestServer>(channelOf(owner_), typeName());
    if (server->start(own_.localIp, testServerPort_)) testServer_ = std::move(server);
}

void VpnControl::stopLocalTestServer() { testServer_.reset(); }
