// FirewallRules: the door to the Windows Firewall's rule collection - add a rule, remove a
// rule by name, list the names of a group's rules. The system's implementation speaks to
// the firewall's COM objects (INetFwPolicy2 and its INetFwRules), entering the
// multithreaded apartment around each call on whatever thread makes it, so that one
// opened collection serves every connection's thread. Failures print their text on
// standard output. A test or a simulated run puts its own opener in place
// (standins/firewall keeps rules in memory).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vpn/nethelper/FirewallRule.h"

class FirewallRules {
public:
    // Closing: releases the collection.
    virtual ~FirewallRules() = default;
    // The collection was reached when it was opened.
    virtual bool isOpen() const = 0;
    virtual bool add(const FirewallRule& rule) = 0;
    // Removes one rule of that name.
    virtual bool remove(const std::string& name) = 0;
    // The names of the rules whose grouping is `group` (exact, case-sensitive), one per rule.
    virtual bool listGroup(const std::string& group, std::vector<std::string>& names) = 0;
};

using FirewallRulesOpener = std::function<std::unique_ptr<FirewallRules>()>;

// Opens the process's firewall (the system's, unless replaced). Never null: a collection
// that could not be reached reports isOpen() false and refuses every call.
std::unique_ptr<FirewallRules> openFirewallRules();
// Puts an opener in place (null: the system's again) and returns the one in place before
// (null for the system's).
FirewallRulesOpener setFirewallRulesOpener(FirewallRulesOpener opener);
// The system's collection through COM.
std::unique_ptr<FirewallRules> openComFirewallRules();
