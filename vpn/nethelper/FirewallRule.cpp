#include "vpn/nethelper/FirewallRule.h"

#include "core/codec/DottedAddress.h"

namespace {

std::string dotted(uint32_t address) {
    char text[16];
    formatDottedAddress(address, text);
    return text;
}

}  // namespace

std::string firewallAddressRange(uint32_t network, uint32_t mask) { return dotted(network & mask) + "/" + dotted(mask); }

FirewallRule makeFirewallRule(const char* name, const char* group, const char* description, uint32_t localNetwork,
                              uint32_t localMask, uint32_t remoteNetwork, uint32_t remoteMask) {
    FirewallRule rule;
    rule.name = name;
    rule.group = group;
    rule.description = description;
    rule.localAddresses = firewallAddressRange(localNetwork, localMask);
    rule.remoteAddresses = firewallAddressRange(remoteNetwork, remoteMask);
    return rule;
}

std::map<std::string, int> countRuleNames(const std::vector<std::string>& names) {
    std::map<std::string, int> counts;
    for (const std::string& n : names) ++counts[n];
    return counts;
}
