#include "vpn/nethelper/win/WindowsFirewall.h"

#include "vpn/nethelper/win/InterfaceList.h"

WindowsFirewall::WindowsFirewall() : rules_(openFirewallRules()) {}

WindowsFirewall::~WindowsFirewall() = default;

bool WindowsFirewall::removeGroup(const char* group) {
    std::vector<std::string> names;
    if (!rules_->listGroup(group ? group : "", names)) return false;
    bool ok = true;
    for (const auto& counted : countRuleNames(names))
        for (int i = 0; i < counted.second; ++i) ok = rules_->remove(counted.first) && ok;
    return ok;
}

bool WindowsFirewall::addRule(uint32_t interfaceIndex, const char* name, const char* group, const char* description,
                              uint32_t localNetwork, uint32_t localMask, uint32_t remoteNetwork, uint32_t remoteMask) {
    FirewallRule rule =
        makeFirewallRule(name, group, description, localNetwork, localMask, remoteNetwork, remoteMask);
    if (interfaceIndex != 0) {
        rule.onInterface = true;
        rule.interfaceName = connectionNameOfIndex(interfaceIndex).c_str();
    }
    return rules_->add(rule);
}
