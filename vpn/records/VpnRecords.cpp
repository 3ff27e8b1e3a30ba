#include "vpn/records/VpnRecords.h"

const char* const NetworkAndMask::kTag = "NET_AND_MASK";
static const FieldDesc kNetworkAndMaskRows[] = {
    cvField<kFieldIp, &NetworkAndMask::address>("ADDRESS"),
    cvField<kFieldIp, &NetworkAndMask::mask>("MASK"),
};
const FieldTable NetworkAndMask::kFieldTable = makeFieldTable(kNetworkAndMaskRows);

const char* const VpnIpConfig::kTag = "VPN_IPCONF";
static const FieldDesc kVpnIpConfigRows[] = {
    cvField<kFieldBool, &VpnIpConfig::gateway>("GATEWAY"),
    cvField<kFieldIp, &VpnIpConfig::localIp>("LOCAL_IP"),
    cvField<kFieldIp, &VpnIpConfig::localMask>("LOCAL_MASK"),
    cvField<kFieldIp, &VpnIpConfig::remoteIp>("REMOTE_IP"),
    cvField<kFieldIp, &VpnIpConfig::remoteMask>("REMOTE_MASK"),
};
const FieldTable VpnIpConfig::kFieldTable = makeFieldTable(kVpnIpConfigRows);

const char* const VpnSslClientParams::kTag = "VPNSSL_CLIENT";
static const FieldDesc kVpnSslClientRows[] = {
    cvField<kFieldString, &VpnSslClientParams::server>("SERVER"),
    cvField<kFieldInt, &VpnSslClientParams::port>("PORT"),
    cvField<kFieldString, &VpnSslClientParams::userName>("USERNAME"),
    cvField<kFieldSecret, &VpnSslClientParams::password>("PASSWORD"),
    cvField<kFieldBool, &VpnSslClientParams::savePass>("SAVE_PASS"),
    cvField<kFieldBool, &VpnSslClientParams::isGateway>("IS_GATEWAY"),
    cvField<kFieldInt, &VpnSslClientParams::connState>("CONN_STATE"),
    cvField<kFieldIp, &VpnSslClientParams::connIpv4>("CONN_IPV4"),
    cvField<kFieldBool, &VpnSslClientParams::useProxy>("USE_PROXY"),
    cvField<kFieldIp, &VpnSslClientParams::proxyIp>("PROXY_IP"),
    cvField<kFieldInt, &VpnSslClientParams::proxyPort>("PROXY_PORT"),
    cvField<kFieldIp, &VpnSslClientParams::localIf>("LOCAL_IF"),
    cvField<kFieldIp, &VpnSslClientParams::localMask>("LOCAL_MASK"),
    cvField<kFieldList, &VpnSslClientParams::localRoutes>("LOCAL_ROUTES"),
};
const FieldTable VpnSslClientParams::kFieldTable =
    makeFieldTable(kVpnSslClientRows, &ServiceParams::kFieldTable);

VpnSslClientParams::VpnSslClientParams() {
    service = kTag;
    autoStart = 1;
    logVerbosity = 1;
}

const char* const kTextEmptyServer = "Servidor inválido (deve ser informado)";

const char* unusableClientField(const VpnSslClientParams& params, const char** text) {
    // The socket takes the port as 16 bits: 70000 would connect to port 4464.
    if (params.port < 1 || params.port > 65535) {
        *text = kTextBadPort;
        return "PORT";
    }
    if (params.server.isEmpty()) {
        *text = kTextEmptyServer;
        return "SERVER";
    }
    return nullptr;
}

const char* const VpnSslServerParams::kTag = "VPNSSL_SERVER";
static const FieldDesc kVpnSslServerRows[] = {
    cvField<kFieldString, &VpnSslServerParams::certCn>("CERT_CN"),
    cvField<kFieldIp, &VpnSslServerParams::localIf>("LOCAL_IF"),
    cvField<kFieldIp, &VpnSslServerParams::localMask>("LOCAL_MASK"),
    cvField<kFieldBool, &VpnSslServerParams::maskSource>("MASK_SOURCE"),
    cvField<kFieldIp, &VpnSslServerParams::remStartIp>("REM_START_IP"),
    cvField<kFieldInt, &VpnSslServerParams::numRemIp>("NUM_REM_IP"),
    cvField<kFieldList, &VpnSslServerParams::localRoutes>("LOCAL_ROUTES"),
    cvField<kFieldList, &VpnSslServerParams::algorithms>("ALGORITHMS"),
};
const FieldTable VpnSslServerParams::kFieldTable =
    makeFieldTable(kVpnSslServerRows, &ServiceTcpParams::kFieldTable);

VpnSslServerParams::VpnSslServerParams() {
    service = kTag;
    port = 444;
}

const char* const Ipv4Config::kTag = "IPV4_IFACE_CONFIG";
static const FieldDesc kIpv4ConfigRows[] = {
    cvField<kFieldIp, &Ipv4Config::address>("ADDRESS"),
    cvField<kFieldIp, &Ipv4Config::mask>("MASK"),
    cvField<kFieldIp, &Ipv4Config::gw>("GW"),
    cvField<kFieldIp, &Ipv4Config::dns1>("DNS1"),
    cvField<kFieldIp, &Ipv4Config::dns2>("DNS2"),
    cvField<kFieldIp, &Ipv4Config::dns3>("DNS3"),
};
const FieldTable Ipv4Config::kFieldTable = makeFieldTable(kIpv4ConfigRows);

const char* const NetworkInterface::kTag = "NETWORK_INTERFACE";
static const FieldDesc kNetworkInterfaceRows[] = {
    cvField<kFieldKey, &NetworkInterface::label>("LABEL"),
    cvField<kFieldString, &NetworkInterface::uglyName>("UGLY_NAME"),
    cvField<kFieldString, &NetworkInterface::prettyName>("PRETTY_NAME"),
    cvField<kFieldMac, &NetworkInterface::mac>("MAC"),
    cvField<kFieldString, &NetworkInterface::mediaType>("MEDIA_TYPE"),
    cvField<kFieldList, &NetworkInterface::ips>("IPS"),
    cvField<kFieldInt, &NetworkInterface::mtu>("MTU"),
    cvField<kFieldInt, &NetworkInterface::type>("TYPE"),
    cvField<kFieldIp, &NetworkInterface::defaultIp>("DEFAULT_IP"),
    cvField<kFieldBool, &NetworkInterface::isEnabled>("ISENABLED"),
    cvField<kFieldBool, &NetworkInterface::isPhysEnabled>("IS_PHYS_ENABLED"),
    cvField<kFieldBool, &NetworkInterface::isFaulty>("ISFAULTY"),
    cvField<kFieldInt, &NetworkInterface::uWeight>("UWEIGHT"),
    cvField<kFieldInt, &NetworkInterface::eWeight>("EWEIGHT"),
    cvField<kFieldInt, &NetworkInterface::inRate>("INRATE"),
    cvField<kFieldInt, &NetworkInterface::outRate>("OUTRATE"),
    cvField<kFieldString, &NetworkInterface::dunUserName>("DUN_USERNAME"),
    cvField<kFieldSecret, &NetworkInterface::dunPassword>("DUN_PASSWORD"),
    cvField<kFieldBool, &NetworkInterface::useDun>("USE_DUN"),
    cvField<kFieldString, &NetworkInterface::dunAfterDialCmd>("DUN_AFTERDIALCMD"),
    cvField<kFieldBool, &NetworkInterface::disableInterfaceTest>("DISABLE_INTERFACE_TEST"),
    cvField<kFieldString, &NetworkInterface::slaveIf>("SLAVE_IF"),
    cvField<kFieldList, &NetworkInterface::ifConfig>("IF_CONFIG"),
    cvField<kFieldInt, &NetworkInterface::ipProtocol>("IP_PROTOCOL"),
    cvField<kFieldInt, &NetworkInterface::dnsProtocol>("DNS_PROTOCOL"),
    cvField<kFieldBool, &NetworkInterface::enableNat>("ENABLE_NAT"),
};
const FieldTable NetworkInterface::kFieldTable = makeFieldTable(kNetworkInterfaceRows);

NetworkInterface& NetworkInterface::operator=(const NetworkInterface& other) {
    if (this == &other) return *this;
    copyFieldsFrom(other);
    interfaceIndex = other.interfaceIndex;
    description = other.description;
    return *this;
}

const char* const NetworkInterfaceList::kTag = "NETWORK_INTERFACE_LIST";
static const FieldDesc kNetworkInterfaceListRows[] = {
    cvField<kFieldList, &NetworkInterfaceList::list>("LIST"),
};
const FieldTable NetworkInterfaceList::kFieldTable = makeFieldTable(kNetworkInterfaceListRows);
