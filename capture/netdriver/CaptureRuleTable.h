// The capture rules of the user-mode divert driver: nine layers of rules, each rule kept
// normalised with the instance that applied it and an id of its own, and the decision
// that they give for a packet. Which layers a packet meets depends on how it was
// captured: inbound on the NETWORK handle 0, 1, 6, 7, 8; outbound 2, 3, 6, 7; on the
// FORWARD handle 4, 5, 6, 7, 8. The first two layers are the packet's own path: a pass
// rule there ends their search and the search goes on with layer 6. In layers 6 to 8 a
// pass rule ends the search (the packet is not captured). The first matching rule of
// another action decides; without one the packet passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/netdriver/NetdriverRecords.h"

namespace netdriver {
constexpr uint32_t kRuleLayers = 9;
constexpr uint8_t kProtocolIcmp = 1;
constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kProtocolUdp = 17;
}  // namespace netdriver

// How a packet came to the capture threads.
enum class CapturePath { Inbound, Outbound, Forward };

// What a rule is matched against: addresses in network order, ports as they stand in the
// packet (network order); for ICMP echo the identifier is both ports.
struct PacketFacts {
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint8_t protocol = 0;
    uint32_t interfaceIndex = 0;
    bool opening = false;    // TCP with SYN set and ACK clear
    uint8_t icmpType = 0;
    uint8_t icmpCode = 0;
};

// The rule as it is kept. Redirects and translations (actions 4, 5, 6) that name only
// one end take it for the other with the opposite negation; both ends are cut to their
// masks; port ranges whose high bound is 0 become open-ended and a high bound below the
// low one becomes the low one (the destination range is the ICMP code for ICMP rules and
// stays as given).
CaptureRule normaliseCaptureRule(const CaptureRule& rule);
// Whether the (normalised) rule matches the packet.
bool captureRuleMatches(const CaptureRule& rule, const PacketFacts& packet);

class CaptureRuleTable {
public:
    struct Decision {
        uint16_t action = netdriver::kActionPass;
        uint32_t target = 0;
        uint16_t targetPort = 0;
        uint64_t instance = 0;   // whose rule decided (0: no rule)
    };

    // Appends the normalised rule to its layer: its id (1, 2, ...), 0 for a layer above 8.
    uint32_t add(uint64_t instance, uint32_t layer, const CaptureRule& rule);
    bool remove(uint32_t id);
    // Removes the rules of the instance; how many.
    size_t removeInstance(uint64_t instance);
    Decision decide(const PacketFacts& packet, CapturePath path) const;
    size_t size() const;
    // The kept rules of a layer, in order.
    std::vector<CaptureRule> layer(uint32_t layer) const;

private:
    struct Kept {
        uint32_t id;
        uint64_t instance;
        CaptureRule rule;
    };
    std::vector<Kept> layers_[netdriver::kRuleLayers];
    uint32_t nextId_ = 1;
};
