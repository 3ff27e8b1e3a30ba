// The records of the network configuration: NETWORK_PARAMS (global switches, the named
// networks with the temporary address blocks, the firewall rules), NET_ADDRESS,
// NET_ADDRESS_LIST and FIREWALL_RULE, with the address range of a network entry and the
// order NET_LIST is kept in.
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

// NET_ADDRESS: a named network, range or single address, or (CONTROL 0) a block.
struct NetworkAddress : ParamLoader {
    CV_RECORD(NetworkAddress)
    enum Type : int32_t { kNetwork = 0, kRange = 1, kSingle = 2 };
    enum Control : int32_t { kDenied = 0, kNamed = 1, kAllowedUnnamed = 2 };

    RcString name;                // NAME (key)
    int32_t type = kNetwork;      // TYPE
    uint32_t address = 0;         // ADDRESS, network order
    uint32_t mask = 0;            // MASK, network order (the last address for a range)
    int32_t control = kNamed;     // CONTROL
    int32_t expirationTime = 0;   // EXPIRATION_TIME: seconds since 1970; 0 none
    RcString creator{"SYS"};      // CREATOR
    RcString comment;             // COMMENT
    RcString ifLabel;             // IF_LABEL
};

// NET_ADDRESS_LIST.
struct NetworkAddressList : ParamLoader {
    CV_RECORD(NetworkAddressList)
    ParamList<NetworkAddress> netList;   // NET_LIST
};

// FIREWALL_RULE: addressed by its position in FW_RULES; a stored rule's ID is its position.
struct FirewallRule : ParamLoader {
    CV_RECORD(FirewallRule)
    int32_t id = -1;
    RcString name;
    RcString ifName;
    int32_t expirationTime = 0;
    bool enabled = true;
    int32_t protocol = 0;
    int32_t direction = 0;
    uint32_t remoteIp = 0;
    uint32_t remoteMask = 0;
    int32_t remotePort = 0;
    int32_t remotePortHi = 0;
    int32_t localPort = 0;
    int32_t localPortHi = 0;
};

// NETWORK_PARAMS: created with use count 0; the release that brings the count back to 0
// frees it. An installed record is never changed: changes go to a copy.
struct NetworkParams : ParamLoaderRefCounted {
    CV_RECORD(NetworkParams)
    NetworkParams() : ParamLoaderRefCounted(0) {}
    // Every field and both lists item by item; the copy starts with use count 0.
    NetworkParams(const NetworkParams& other);
    NetworkParams& operator=(const NetworkParams&) = delete;

    bool enableFw = true;
    bool enablePs = true;
    int32_t enableCid = 2;
    bool outputFw = true;
    bool enableBalance = false;
    bool icmpReply = false;
    bool dhcpReply = false;
    RcString defaultExtIf;
    ParamList<NetworkAddress> netList;   // NET_LIST, kept sorted by range size
    ParamList<FirewallRule> fwRules;     // FW_RULES
    bool enableLog = true;
    int32_t txBandwidth = 0;
    int32_t rxBandwidth = 0;
    bool enableFwLogFile = false;
    bool enableFwLogAdm = false;
    RcString fwLogFilename;
    bool enableWrrAdjust = false;
    RcString testLinkTarget{"www.microsoft.com"};
    int32_t psThreshold = 10;
    int32_t psBlockPeriod = 720;
    int32_t cidBlockPeriod = 1440;
};

// Positions above this denote internal firewall rules the protocol may not change.
constexpr uint32_t kLastProtocolRulePosition = 0x7FFFFF;

// The host-order range an entry covers: TYPE 0 (ADDRESS AND MASK) to that OR NOT MASK,
// TYPE 1 ADDRESS to MASK, TYPE 2 ADDRESS alone. False for any other TYPE (no address).
bool networkRange(const NetworkAddress& entry, uint32_t& first, uint32_t& last);
// Size used for ordering: TYPE 0 NOT MASK, TYPE 1 the distance of the two addresses,
// otherwise 0 (host order).
uint32_t networkRangeSize(const NetworkAddress& entry);
// Sorts ascending by range size (narrowest entries first).
void sortNetworkList(ParamList<NetworkAddress>& list);
// A block (CONTROL 0) whose EXPIRATION_TIME is set and not after `now`: no longer in force.
bool isExpiredBlock(const NetworkAddress& entry, uint32_t now);

// The name of a block made at `when` (seconds since 1970, local time):
// "IP NEGADO YYYYMMDD-hhmmss-<sequence>".
RcString blockEntryName(uint32_t when, int sequence);

// The sequence numbers of the blocks: 1 for the first block of a second, then 2, 3, ...
// for further blocks in the same second. The caller serialises the calls.
class BlockNameSequence {
public:
    int next(uint32_t when) {
        sequence_ = when == last_ ? sequence_ + 1 : 1;
        last_ = when;
        return sequence_;
    }

private:
    uint32_t last_ = 0;
    int sequence_ = 0;
};
