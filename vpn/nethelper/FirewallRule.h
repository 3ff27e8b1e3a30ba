// A Windows Firewall rule as the network helper opens it for the VPN: its texts, and the
// counting of rule names by which a group is emptied (a name may stand for several rules).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What varies between the helper's rules. Every rule also has: protocol any, interface
// types "LAN", all profiles, action allow, enabled, the firewall's default direction.
struct FirewallRule {
    std::string name;
    std::string description;
    std::string group;
    std::string localAddresses;    // "a.b.c.d/m.m.m.m"
    std::string remoteAddresses;
    bool onInterface = false;      // the rule holds for one interface only
    std::string interfaceName;     // its connection name (may be empty)
};

// "a.b.c.d/m.m.m.m" of network & mask and mask (network order).
std::string firewallAddressRange(uint32_t network, uint32_t mask);

// The rule for the networks (network order); interface 0: every interface.
FirewallRule makeFirewallRule(const char* name, const char* group, const char* description, uint32_t localNetwork,
                              uint32_t localMask, uint32_t remoteNetwork, uint32_t remoteMask);

// How often each name occurs.
std::map<std::string, int> countRuleNames(const std::vector<std::string>& names);
