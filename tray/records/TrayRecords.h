// The records only the tray builds: VPN_CLIENT (the reply of an instance's DELETE, read and
// discarded) and its gateway list elements VPN_GATEWAY.
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/service/ServiceRecords.h"
#include "core/text/RcString.h"

// VPN_GATEWAY: one gateway entry; no key (elements are named by index).
struct VpnGateway : ParamLoader {
    CV_RECORD(VpnGateway)
    bool isServer = false;
    bool isGateway = false;
    bool lmBroadcast = false;
    bool allowAccess = false;
    bool requestAccess = false;
    bool maskSource = false;
    uint32_t localNet = 0;
    uint32_t localMask = 0;
    RcString serverName;
    RcString username;
    RcString password;
};

// VPN_CLIENT: the SERVICE rows, then the client's own; no key.
class VpnClientParams : public ServiceParams {
    CV_RECORD(VpnClientParams)
    VpnClientParams();

    int32_t port = 444;
    int32_t connState = 0;
    bool savePass = false;
    bool useProxy = false;
    uint32_t proxyIp = 0;
    int32_t proxyPort = 8080;
    ParamList<VpnGateway> gateInfo;
};
