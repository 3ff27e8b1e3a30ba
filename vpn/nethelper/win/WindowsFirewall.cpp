#include "vpn/nethelper/win/WindowsFirewall.h"

#include <cstdio>
#include <shared_mutex>

#include "vpn/nethelper/win/InterfaceList.h"

namespace {

// Orders the opening of a firewall against the late adds and the late emptying of one
// stopped before it: the group belongs to the newest firewall. An opening and a close
// hold it alone; adds share it, so that one slow add holds up no other connection's.
// Taken before a firewall's own lock.
std::shared_mutex g_openLock;
uint64_t g_opened = 0;   // firewalls opened in the process

}  // namespace

WindowsFirewall::WindowsFirewall() : rules_(openFirewallRules()) {
    std::unique_lock<std::shared_mutex> hold(g_openLock);
    generation_ = ++g_opened;
}

WindowsFirewall::~WindowsFirewall() {
    if (!addedAfterEmptied_) return;
    // A firewall opened since (the next activation) emptied the group at its open and
    // holds the rules of the connections now running: those stay.
    std::unique_lock<std::shared_mutex> hold(g_openLock);
    if (g_opened != generation_) return;
    if (!removeGroup(closingGroup_.c_str()))
        std::printf("VPN: firewall group %s was not emptied at its close\n", closingGroup_.c_str());
}

bool WindowsFirewall::emptyGroupUntilClosed(const char* group) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closingGroup_ = group ? group : "";
        addedAfterEmptied_ = false;
    }
    return removeGroup(group);
}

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
    // Ordered against the opening of a newer firewall: an add under way ends before the
    // newer one empties the group at its open, and once that one has opened, a stopped
    // firewall adds nothing more (its close would leave the rule to the newer one's group).
    std::shared_lock<std::shared_mutex> opening(g_openLock);
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!closingGroup_.empty() && g_opened != generation_) return false;
    }
    const bool added = rules_->add(rule);
    // An add that ends after the group was emptied for the stop leaves its rule for the
    // close to take away.
    std::lock_guard<std::mutex> hold(lock_);
    if (added && !closingGroup_.empty() && closingGroup_ == (group ? group : "")) addedAfterEmptied_ = true;
    return added;
}
