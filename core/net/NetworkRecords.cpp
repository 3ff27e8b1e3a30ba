/*
 * Describes the network records (address entries, address lists, firewall rules, the whole network
 * parameter set) as field tables that tie each member to its tag name. It also holds the helpers
 * over address entries. networkRange gives an entry's host-order span, which the lookups use.
 * networkRangeSize orders NET_LIST narrowest first. isExpiredBlock tells lapsed blocks apart, and
 * blockEntryName names new block entries.
 */
#include "core/net/NetworkRecords.h"

#include "core/net/IpPattern.h"
#include "core/text/LocalTime.h"

const char* const NetworkAddress::kTag = "NET_ADDRESS";
// Each row binds a member to its field name and kind. NAME is the key field of an address entry.
static const FieldDesc kNetworkAddressRows[] = {
    cvField<kFieldKey, &NetworkAddress::name>("NAME"),
    cvField<kFieldInt, &NetworkAddress::type>("TYPE"),
    cvField<kFieldIp, &NetworkAddress::address>("ADDRESS"),
    cvField<kFieldIp, &NetworkAddress::mask>("MASK"),
    cvField<kFieldInt, &NetworkAddress::control>("CONTROL"),
    cvField<kFieldInt, &NetworkAddress::expirationTime>("EXPIRATION_TIME"),
    cvField<kFieldString, &NetworkAddress::creator>("CREATOR"),
    cvField<kFieldString, &NetworkAddress::comment>("COMMENT"),
    cvField<kFieldString, &NetworkAddress::ifLabel>("IF_LABEL"),
};
// Built from the row array once, during static initialisation of this file.
const FieldTable NetworkAddress::kFieldTable = makeFieldTable(kNetworkAddressRows);

const char* const NetworkAddressList::kTag = "NET_ADDRESS_LIST";
static const FieldDesc kNetworkAddressListRows[] = {
    cvField<kFieldList, &NetworkAddressList::netList>("NET_LIST"),
};
const FieldTable NetworkAddressList::kFieldTable = makeFieldTable(kNetworkAddressListRows);

const char* const FirewallRule::kTag = "FIREWALL_RULE";
static const FieldDesc kFirewallRuleRows[] = {
    cvField<kFieldInt, &FirewallRule::id>("ID"),
    cvField<kFieldString, &FirewallRule::name>("NAME"),
    cvField<kFieldString, &FirewallRule::ifName>("IFNAME"),
    cvField<kFieldInt, &FirewallRule::expirationTime>("EXPIRATION_TIME"),
    cvField<kFieldBool, &FirewallRule::enabled>("ENABLED"),
    cvField<kFieldInt, &FirewallRule::protocol>("PROTOCOL"),
    cvField<kFieldInt, &FirewallRule::direction>("DIRECTION"),
    cvField<kFieldIp, &FirewallRule::remoteIp>("REMOTE_IP"),
    cvField<kFieldIp, &FirewallRule::remoteMask>("REMOTE_MASK"),
    cvField<kFieldInt, &FirewallRule::remotePort>("REMOTE_PORT"),
    cvField<kFieldInt, &FirewallRule::remotePortHi>("REMOTE_PORTHI"),
    cvField<kFieldInt, &FirewallRule::localPort>("LOCAL_PORT"),
    cvField<kFieldInt, &FirewallRule::localPortHi>("LOCAL_PORTHI"),
};
const FieldTable FirewallRule::kFieldTable = makeFieldTable(kFirewallRuleRows);

const char* const NetworkParams::kTag = "NETWORK_PARAMS";
static const FieldDesc kNetworkParamsRows[] = {
    cvField<kFieldBool, &NetworkParams::enableFw>("ENABLE_FW"),
    cvField<kFieldBool, &NetworkParams::enablePs>("ENABLE_PS"),
    cvField<kFieldInt, &NetworkParams::enableCid>("ENABLE_CID"),
    cvField<kFieldBool, &NetworkParams::outputFw>("OUTPUT_FW"),
    cvField<kFieldBool, &NetworkParams::enableBalance>("ENABLE_BALANCE"),
    cvField<kFieldBool, &NetworkParams::icmpReply>("ICMP_REPLY"),
    cvField<kFieldBool, &NetworkParams::dhcpReply>("DHCP_REPLY"),
    cvField<kFieldString, &NetworkParams::defaultExtIf>("DEFAULT_EXT_IF"),
    cvField<kFieldList, &NetworkParams::netList>("NET_LIST"),
    cvField<kFieldList, &NetworkParams::fwRules>("FW_RULES"),
    cvField<kFieldBool, &NetworkParams::enableLog>("ENABLE_LOG"),
    cvField<kFieldInt, &NetworkParams::txBandwidth>("TX_BANDWIDTH"),
    cvField<kFieldInt, &NetworkParams::rxBandwidth>("RX_BANDWIDTH"),
    cvField<kFieldBool, &NetworkParams::enableFwLogFile>("ENABLE_FW_LOGFILE"),
    cvField<kFieldBool, &NetworkParams::enableFwLogAdm>("ENABLE_FW_LOGADM"),
    cvField<kFieldString, &NetworkParams::fwLogFilename>("FW_LOG_FILENAME"),
    cvField<kFieldBool, &NetworkParams::enableWrrAdjust>("ENABLE_WRR_ADJUST"),
    cvField<kFieldString, &NetworkParams::testLinkTarget>("TEST_LINK_TARGET"),
    cvField<kFieldInt, &NetworkParams::psThreshold>("PS_THRESHOLD"),
    cvField<kFieldInt, &NetworkParams::psBlockPeriod>("PS_BLOCKPERIOD"),
    cvField<kFieldInt, &NetworkParams::cidBlockPeriod>("CID_BLOCKPERIOD"),
};
const FieldTable NetworkParams::kFieldTable = makeFieldTable(kNetworkParamsRows);

// A copy starts with a use count of 0 and then takes every field from the other record.
// snapshotNetworkParams relies on this.
NetworkParams::NetworkParams(const NetworkParams& other) : ParamLoaderRefCounted(0) {
    copyFieldsFrom(other);
}

bool networkRange(const NetworkAddress& entry, uint32_t& first, uint32_t& last) {
    const uint32_t address = addressToHostOrder(entry.address);
    const uint32_t mask = addressToHostOrder(entry.mask);
    switch (entry.type) {
    case NetworkAddress::kNetwork:
        // Example: address 0x0A000105 with mask 0xFFFFFF00 gives first 0x0A000100 and last
        // 0x0A0001FF.
        first = address & mask;
        last = first | ~mask;
        return true;
    case NetworkAddress::kRange:
        first = address;
        // In a range entry the mask field holds the last address, in network order like the first.
        last = mask;
        return true;
    case NetworkAddress::kSingle:
        first = last = address;
        return true;
    default:
        first = last = 0;
        // An unknown TYPE yields 0..0 and false. Callers skip it rather than treat it as a match.
        return false;
    }
}

uint32_t networkRangeSize(const NetworkAddress& entry) {
    const uint32_t address = addressToHostOrder(entry.address);
    const uint32_t mask = addressToHostOrder(entry.mask);
    // One less than the number of addresses: mask 0xFFFFFF00 gives 0xFF for a 256-address network.
    if (entry.type == NetworkAddress::kNetwork) return ~mask;
    // The absolute difference, so a range written backwards still sizes the same. Single and
    // unknown entries are 0, so they sort first.
    if (entry.type == NetworkAddress::kRange) return address > mask ? address - mask : mask - address;
    return 0;
}

void sortNetworkList(ParamList<NetworkAddress>& list) {
    // Ascending by size, so that findNetworkForIp's first hit is the narrowest entry.
    list.sort([](const ParamLoader* a, const ParamLoader* b) {
        const uint32_t sa = networkRangeSize(*static_cast<const NetworkAddress*>(a));
        const uint32_t sb = networkRangeSize(*static_cast<const NetworkAddress*>(b));
        return sa < sb ? -1 : sa > sb ? 1 : 0;
    });
}

bool isExpiredBlock(const NetworkAddress& entry, uint32_t now) {
    // Only denied entries lapse. An expiration time of 0 never expires, and a block counts as
    // expired from its expiration second on.
    return entry.control == NetworkAddress::kDenied && entry.expirationTime != 0 &&
           static_cast<uint32_t>(entry.expirationTime) <= now;
}

RcString blockEntryName(uint32_t when, int sequence) {
    std::tm t{};
    // When the local time cannot be had, the name is built from an all-zero tm.
    if (!toLocalTime(static_cast<int64_t>(when), t)) t = std::tm{};
    RcString name;
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The name carries the local
    // time as YYYYMMDD-HHMMSS, followed by the sequence number.
    name.format("IP NEGADO %4d%02d%02d-%02d%02d%02d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec, sequence);
    return name;
}
