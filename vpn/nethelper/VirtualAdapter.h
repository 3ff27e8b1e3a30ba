// The fixed facts of the product's virtual adapter: a loopback-type adapter installed with
// the product, recognised by its physical address, holding 10.234.234.1; behind it the
// NAT peer 10.234.234.2, gateway of every VPN route, whose ARP entry is fixed. Also the
// names of the firewall rules opened for the VPN.
#pragma once

#include <cstdint>

namespace vpnadapter {

// a.b.c.d in network order (first octet in the lowest byte).
constexpr uint32_t address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a | b << 8 | c << 16 | d << 24; }

constexpr uint32_t kLoopbackAddress = address(10, 234, 234, 1);
constexpr uint32_t kNatPeerAddress = address(10, 234, 234, 2);
constexpr const char* kLoopbackText = "10.234.234.1";
constexpr const char* kNatPeerText = "10.234.234.2";
constexpr const char* kNatPeerMacText = "02-50-f2-80-50-01";

constexpr const char* kFirewallGroup = "CorvaneVPN";
constexpr const char* kLocalNetRule = "CORVANE_VPN_LOCALNET_RULE";
constexpr const char* kLocalNetDescription = "VPN LOCAL NETWORK";
constexpr const char* kLocalIpRule = "CORVANE_VPN_LOCALIP_RULE";
constexpr const char* kLocalIpDescription = "VPN IP range";

// The physical address is one of 02-00-4C-4F-4F-50, 02-50-F2-80-50-01, 02-6B-F3-01-02-03
// (the first 6 of `length` bytes; fewer than 6 never match).
bool isVirtualAdapterAddress(const uint8_t* physical, uint32_t length);

// The capture driver kinds under which the adapter carries firewall rules and the NAT
// peer's ARP entry: "divert" and "netdriver_wfp".
bool kindUsesFirewall(const char* kind);

}  // namespace vpnadapter
