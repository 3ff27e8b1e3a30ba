// FakeFirewall: an in-memory Windows Firewall for tests and simulated runs (the firewall's
// COM objects under Wine store nothing and cannot list). Its opener gives sessions over one
// rule store that outlives them, as the system's store does: rules added in one session are
// listed and removed in the next. Every call is written down as an event, unless that is
// switched off (a long simulated run). Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vpn/nethelper/win/FirewallRules.h"

class FakeFirewall {
public:
    FakeFirewall();

    // Opens a session over the store (for setFirewallRulesOpener).
    FirewallRulesOpener opener();

    // Test side.
    void addExisting(const FirewallRule& rule);   // a rule that was there before
    std::vector<FirewallRule> rules() const;
    // "open", "close", "add NAME", "remove NAME", "list GROUP" in order; refused calls end
    // in " refused".
    std::vector<std::string> events() const;
    int openSessions() const;
    // Runs inside add(), before the rule is stored, on the adding thread.
    void setBeforeAdd(std::function<void(const FirewallRule&)> hook);
    // Off: events() stays as it is from now on.
    void setKeepEvents(bool keep);
    // Sessions opened from now on cannot reach the store.
    void setUnreachable(bool unreachable);

private:
    struct State;
    class Session;
    std::shared_ptr<State> state_;
};

// Puts the fake's opener in place for a scope and the previous opener back after it.
class ScopedFirewall {
public:
    explicit ScopedFirewall(FakeFirewall& firewall) : previous_(setFirewallRulesOpener(firewall.opener())) {}
    ~ScopedFirewall() { setFirewallRulesOpener(previous_); }
    ScopedFirewall(const ScopedFirewall&) = delete;
    ScopedFirewall& operator=(const ScopedFirewall&) = delete;

private:
    FirewallRulesOpener previous_;
};
