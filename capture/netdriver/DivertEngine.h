// DivertEngine: what the user-mode divert driver does with each captured packet, apart
// from the driver's handles and threads - the capture rules, the NAT table of
// connections, the route snapshot that picks injection interfaces, and the per-packet
// path: checksums the stack left at 0 are filled in, the packet is classified (its
// connection found, or made and matched against the rules), rewritten for a redirect
// (action 4) or a source translation (action 5) with its checksums followed, and given a
// verdict: injected as it came, injected rewritten on an interface, queued for the VPN
// engine (action 7), or dropped. The first fragment of a fragmented datagram is
// classified as a whole packet and its verdict remembered (FragmentMemory); the later
// fragments take that verdict and the first fragment's addresses. A later fragment whose
// first was not seen goes on unchanged and is counted. Every packet is read only within
// the bytes received; what is no whole IPv4 packet, or whose transport header is cut,
// goes on unchanged.
//
// Each connection remembers the instance whose rule decided it (or that made it): when
// that instance closes, its connections and remembered fragments go with its rules.
//
// Memory the tables cannot have (TableAllocation.h) fails the step that asked for it: a
// packet whose connection cannot be indexed goes on unchanged, a first fragment that
// cannot be remembered leaves its later fragments unmatched, a reverse NAT entry or a
// translation that cannot be indexed is refused; nothing half-made stays.
//
// One lock guards the rules, the table, the fragments, the snapshot and the counters; a
// packet's verdict (and a first fragment's record) is settled under it, and rewriting
// runs outside it on the caller's own buffer while the caller holds a reference to the
// packet's entry. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "capture/netdriver/CaptureRuleTable.h"
#include "capture/netdriver/FragmentMemory.h"
#include "capture/netdriver/NatTable.h"
#include "core/net/RouteTables.h"

struct Ipv4View;

class DivertEngine {
public:
    // Seconds since 1970.
    using Clock = int64_t (*)();

    // How a packet came: its path, and the interface the driver captured it on.
    struct Origin {
        CapturePath path = CapturePath::Outbound;
        uint32_t interfaceIndex = 0;
    };

    struct Verdict {
        enum Kind {
            kReinject,   // injected as it came, at the address it came with
            kRewritten,  // injected on `interfaceIndex`, inbound or outbound
            kQueue,      // handed to the user queue `queueId`
            kDrop,
        } kind = kReinject;
        int32_t queueId = 0;
        uint32_t interfaceIndex = 0;
        bool inbound = false;
    };

    explicit DivertEngine(Clock clock = nullptr);
    DivertEngine(const DivertEngine&) = delete;
    DivertEngine& operator=(const DivertEngine&) = delete;

    // Rules: applyCapture, unapplyCapture, and what closeInstance ends. A rule for ICMP or
    // for any protocol expires every ICMP entry. Removing an instance removes its rules,
    // expires the connections it decided or made and forgets the fragments it decided.
    uint32_t applyCapture(uint64_t instance, uint32_t layer, const CaptureRule& rule);
    bool unapplyCapture(uint32_t id);
    void removeInstance(uint64_t instance);
    void expireIcmpEntries();

    // Connections: lookupOriginal, createReverseNat, setTranslation, releaseEntry. Entries
    // come with a reference for the caller.
    NatEntry* lookupOriginal(uint32_t addressA, uint32_t addressB, uint16_t portA, uint16_t portB, uint32_t protocol);
    NatEntry* createReverseNat(uint32_t addressA, uint32_t addressB, uint16_t portA, uint16_t portB, uint32_t protocol,
                               uint64_t instance = 0);
    // False, with the entry as it was, when the entry could not be indexed under its
    // translated end.
    [[nodiscard]] bool setTranslation(NatEntry* entry, uint8_t kind, uint32_t address, uint16_t port);
    static void releaseEntry(NatEntry* entry);

    // The route snapshot that picks injection interfaces.
    void setRoutes(RouteSnapshot routes);
    // The interface to inject a packet for `destination` on: the last snapshot entry whose
    // network holds it; inbound when that entry's local address is the destination.
    void injectionInterface(uint32_t destination, uint32_t* interfaceIndex, bool* inbound) const;
    void purge();

    // The per-packet path; the packet is rewritten in place.
    Verdict process(uint8_t* packet, size_t length, const Origin& origin);

    // For tests and upkeep.
    size_t natKeys() const;
    int natInsertionsSincePurge() const;
    size_t rememberedDatagrams() const;
    // Later fragments that came without a remembered first fragment.
    uint64_t unmatchedFragments() const;
    std::vector<CaptureRule> rulesOfLayer(uint32_t layer) const;
    int64_t now() const { return clock_(); }

private:
    struct Classified {
        SharedNatEntry* entry = nullptr;   // one reference, the caller's
        bool forward = true;
    };
    // The packet's entry (found or made) with a reference; under the lock.
    Classified classify(const PacketFacts& facts, CapturePath path);
    // The entry's interface for the direction (found in the routes and kept the first
    // time); the route snapshot's for a destination. Both with the lock held.
    void cachedInterface(SharedNatEntry* entry, bool forward, uint32_t destination, uint32_t* index, bool* inbound);
    void routeInterface(uint32_t destination, uint32_t* interfaceIndex, bool* inbound) const;
    uint16_t nextEchoIdentifier();
    Verdict laterFragment(uint8_t* packet, const Ipv4View& view);

    Clock clock_;
    mutable std::mutex lock_;   // guards everything below
    CaptureRuleTable rules_;
    NatTable nat_;
    FragmentMemory fragments_;
    RouteSnapshot routes_;
    uint16_t echoCounter_ = 0;
    uint64_t unmatchedFragments_ = 0;
};
