// The records of the VPN engine: networks (NET_AND_MASK), the IP configuration that the
// two ends of a tunnel exchange (VPN_IPCONF), the client service's parameters
// (VPNSSL_CLIENT), the IPv4 configuration of an interface (IPV4_IFACE_CONFIG) and the
// description of the machine's network interfaces (NETWORK_INTERFACE and its list), and the
// VPN server service's parameters (VPNSSL_SERVER).
#pragma once

#include <cstdint>

#include "core/net/ServiceTcpParams.h"
#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "core/text/RcString.h"

// NET_AND_MASK: a network.
struct NetworkAndMask : ParamLoader {
    CV_RECORD(NetworkAndMask)
    NetworkAndMask() = default;
    NetworkAndMask(uint32_t a, uint32_t m) : address(a), mask(m) {}
    uint32_t address = 0;
    uint32_t mask = 0;
};

// VPN_IPCONF: what one end tells the other about its addresses.
struct VpnIpConfig : ParamLoader {
    CV_RECORD(VpnIpConfig)
    bool gateway = false;     // the sender routes a whole local network
    uint32_t localIp = 0;     // sender's local address or network
    uint32_t localMask = 0;
    uint32_t remoteIp = 0;    // address assigned to the peer (server's answer)
    uint32_t remoteMask = 0;
};

using NetworkAndMaskList = ParamList<NetworkAndMask>;

// VPNSSL_CLIENT: one VPN connection. The SERVICE rows come first.
class VpnSslClientParams : public ServiceParams {
public:
    static const char* const kTag;
    static const FieldTable kFieldTable;
    const char* tag() const override { return kTag; }
    const FieldTable& fieldTable() const override { return kFieldTable; }

    static constexpr int32_t kDefaultPort = 444;
    static constexpr int32_t kDefaultTestServerPort = 8000;

    VpnSslClientParams();

    RcString server;
    int32_t port = kDefaultPort;
    RcString userName;
    RcString password;        // scrambled in the registry, clear in the record text
    bool savePass = true;
    bool isGateway = false;
    int32_t connState = 0;    // live, filled when the record is read through the service
    uint32_t connIpv4 = 0;    // live, likewise
    bool useProxy = false;
    uint32_t proxyIp = 0;
    int32_t proxyPort = 0;
    uint32_t localIf = 0;
    uint32_t localMask = 0;
    NetworkAndMaskList localRoutes;

    // Not in the table: never stored, loaded or sent.
    int32_t testServerPort = kDefaultTestServerPort;
};

// Refusal of a client record that names no server.
extern const char* const kTextEmptyServer;   // "Servidor inválido (deve ser informado)"

// The first field of a client record that no connection could be made with (PORT outside
// 1..65535, an empty SERVER), with the refusal text in `text`; null when there is none.
const char* unusableClientField(const VpnSslClientParams& params, const char** text);

// VPNSSL_SERVER: parameters of the VPN server service. The SERVICE_TCP rows come first.
class VpnSslServerParams : public ServiceTcpParams {
public:
    static const char* const kTag;
    static const FieldTable kFieldTable;
    const char* tag() const override { return kTag; }
    const FieldTable& fieldTable() const override { return kFieldTable; }

    VpnSslServerParams();

    RcString certCn;               // subject of the server's certificate
    uint32_t localIf = 0;          // the server's own VPN network address
    uint32_t localMask = 0;        // its mask; also the mask given to clients
    bool maskSource = false;       // streams the server opens come from its own address
    uint32_t remStartIp = 0;       // first address of the client pool
    int32_t numRemIp = 0;          // addresses in the pool
    NetworkAndMaskList localRoutes;     // networks announced to every client
    ParamList<StringParam> algorithms;  // "RC4", "3DES", "MD5", "SHA1"
};

// IPV4_IFACE_CONFIG.
struct Ipv4Config : ParamLoader {
    CV_RECORD(Ipv4Config)
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t gw = 0;
    uint32_t dns1 = 0;
    uint32_t dns2 = 0;
    uint32_t dns3 = 0;
};

// NETWORK_INTERFACE: one network interface of the machine. Key: LABEL.
struct NetworkInterface : ParamLoader {
    CV_RECORD(NetworkInterface)
    NetworkInterface() = default;
    NetworkInterface(const NetworkInterface& other) : ParamLoader(other) { *this = other; }
    // Every field and both lists; the interface index too.
    NetworkInterface& operator=(const NetworkInterface& other);

    RcString label;
    RcString uglyName;
    RcString prettyName;
    uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    RcString mediaType;
    NetworkAndMaskList ips;
    int32_t mtu = 0;
    int32_t type = 1;
    uint32_t defaultIp = 0;
    bool isEnabled = true;
    bool isPhysEnabled = true;
    bool isFaulty = false;
    int32_t uWeight = 1000;
    int32_t eWeight = 0;
    int32_t inRate = 1000;
    int32_t outRate = 300;
    RcString dunUserName;
    RcString dunPassword;
    bool useDun = false;
    RcString dunAfterDialCmd;
    bool disableInterfaceTest = false;
    RcString slaveIf;
    ParamList<Ipv4Config> ifConfig;
    int32_t ipProtocol = 1;
    int32_t dnsProtocol = 1;
    bool enableNat = false;

    // Not in the table.
    int32_t interfaceIndex = -1;
    RcString description;   // the adapter's description
};

using Ipv4ConfigList = ParamList<Ipv4Config>;
using NetworkInterfaceParamList = ParamList<NetworkInterface>;

// NETWORK_INTERFACE_LIST.
struct NetworkInterfaceList : ParamLoader {
    CV_RECORD(NetworkInterfaceList)
    NetworkInterfaceParamList list;
};
