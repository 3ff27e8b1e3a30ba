// WindowsFirewall: the firewall rules that the network helper opens for the VPN traffic,
// over the process's FirewallRules. One object serves the helpers of every connection; it
// is shared by reference count, so that the adapter's stop can drop it while a helper is
// still adding a rule through it. The stop empties its group and asks for it to be
// emptied again at the close when a rule came in after that: whoever lets go of the
// object last leaves the group empty, unless a newer firewall (a later activation) has
// been opened since, whose rules stay. A newer firewall opens only once the adds under way
// have ended (it empties the group at its open), and a stopped firewall adds nothing once
// a newer one has opened. Failures print their text on standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "vpn/nethelper/win/FirewallRules.h"

class WindowsFirewall {
public:
    // Opens the firewall's rule collection.
    WindowsFirewall();
    // Empties the group asked for at the close (when a rule came in after the ask and no
    // newer firewall was opened since), then closes the collection.
    ~WindowsFirewall();
    WindowsFirewall(const WindowsFirewall&) = delete;
    WindowsFirewall& operator=(const WindowsFirewall&) = delete;

    bool isOpen() const { return rules_->isOpen(); }
    // Removes every rule whose grouping is `group`: each name found is removed as many
    // times as rules of the group carried it. False when a step failed.
    bool removeGroup(const char* group);
    // Adds an allowing rule from local network/mask to remote network/mask (network
    // order); a non-zero interface index limits it to that interface's connection name.
    // False when it failed, or when this firewall was stopped and a newer one has opened.
    bool addRule(uint32_t interfaceIndex, const char* name, const char* group, const char* description,
                 uint32_t localNetwork, uint32_t localMask, uint32_t remoteNetwork, uint32_t remoteMask);

    // Empties the group now, and again at the close if a rule is added from now on.
    // False when a step failed.
    bool emptyGroupUntilClosed(const char* group);

private:
    std::unique_ptr<FirewallRules> rules_;
    std::mutex lock_;            // guards the two below
    std::string closingGroup_;   // the group to leave empty ("" until asked)
    bool addedAfterEmptied_ = false;
    uint64_t generation_ = 0;    // its number among the firewalls the process opened
};
