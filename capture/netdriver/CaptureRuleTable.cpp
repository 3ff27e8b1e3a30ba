/*
 * Normalises, stores and evaluates capture rules kept in separate per-layer lists. add normalises
 * each rule, gives it an id, and appends it to its layer in insertion order. decide walks a fixed
 * list of layers for the packet's path and returns the first matching rule that is not a pass.
 * Ports in rules and packets are in network order and are compared after conversion to host order.
 */
#include "capture/netdriver/CaptureRuleTable.h"

#include <cstring>

using namespace netdriver;

namespace {

// Reads the bytes in memory order whatever the host's endianness: the bytes 0x01 0xBB give 443.
uint16_t hostPort(uint16_t networkOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return uint16_t(b[0] << 8 | b[1]);
}

uint16_t networkPort(uint16_t hostOrder) {
    const uint8_t b[2] = {uint8_t(hostOrder >> 8), uint8_t(hostOrder)};
    uint16_t v;
    std::memcpy(&v, b, 2);
    return v;
}

// A range whose high bound is 0 is open-ended; one whose high bound lies below its low
// bound is the low bound alone.
void normaliseRange(uint16_t low, uint16_t& high) {
    // For example, low 80 with high 0 becomes 80 to 65535, and low 100 with high 50 becomes 100 to
    // 100.
    if (hostPort(high) == 0) high = networkPort(0xFFFF);
    else if (hostPort(high) < hostPort(low)) high = low;
}

bool inRange(uint16_t port, uint16_t low, uint16_t high) {
    return hostPort(port) >= hostPort(low) && hostPort(port) <= hostPort(high);
}

// The first byte of a 16-bit field as it lies in the record (the ICMP type and code).
uint8_t firstByte(uint16_t field) {
    uint8_t b[2];
    std::memcpy(b, &field, 2);
    return b[0];
}

bool endMatches(uint32_t address, uint32_t network, uint32_t mask, uint8_t negated) {
    return ((address & mask) == network) != (negated != 0);
}

}  // namespace

CaptureRule normaliseCaptureRule(const CaptureRule& given) {
    CaptureRule r = given;
    if (r.action == 4 || r.action == kActionTranslate || r.action == 6) {
        if (r.source == 0 && r.destination != 0) {
            r.source = r.destination;
            r.sourceMask = r.destinationMask;
            r.sourceNegated = r.destinationNegated == 0;
        } else if (r.source != 0 && r.destination == 0) {
            r.destination = r.source;
            r.destinationMask = r.sourceMask;
            r.destinationNegated = r.sourceNegated == 0;
        }
    }
    r.source &= r.sourceMask;
    r.destination &= r.destinationMask;
    // For ICMP the destination port fields hold the code, so their range is left untouched.
    if (r.protocol != kProtocolIcmp) normaliseRange(r.destinationPortLow, r.destinationPortHigh);
    normaliseRange(r.sourcePortLow, r.sourcePortHigh);
    return r;
}

bool captureRuleMatches(const CaptureRule& r, const PacketFacts& p) {
    if (!endMatches(p.source, r.source, r.sourceMask, r.sourceNegated)) return false;
    if (!endMatches(p.destination, r.destination, r.destinationMask, r.destinationNegated)) return false;
    // A zero protocol, interface index or opening flag in the rule means any.
    if (r.protocol != 0 && r.protocol != p.protocol) return false;
    if (r.interfaceIndex != 0 && r.interfaceIndex != p.interfaceIndex) return false;
    // A value of 1 requires the packet to open a connection.
    if (r.connectionOpening != 0 && r.connectionOpening != (p.opening ? 1 : 0)) return false;
    if (r.protocol == kProtocolIcmp) {
        const uint8_t type = firstByte(r.sourcePortLow), code = firstByte(r.destinationPortLow);
        // An ICMP type or code of 255 matches any value.
        return (type == 255 || type == p.icmpType) && (code == 255 || code == p.icmpCode);
    }
    return inRange(p.destinationPort, r.destinationPortLow, r.destinationPortHigh) &&
           inRange(p.sourcePort, r.sourcePortLow, r.sourcePortHigh);
}

// An out-of-range layer returns 0. When the counter wraps around it skips 0, so later ids are
// nonzero.
uint32_t CaptureRuleTable::add(uint64_t instance, uint32_t layer, const CaptureRule& rule) {
    if (layer >= kRuleLayers) return 0;
    CaptureRule kept = normaliseCaptureRule(rule);
    kept.layer = layer;
    const uint32_t id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    layers_[layer].push_back({id, instance, kept});
    return id;
}

// Removes the first rule with that id, searching the layers in order.
bool CaptureRuleTable::remove(uint32_t id) {
    for (auto& layer : layers_)
        for (size_t i = 0; i < layer.size(); ++i)
            if (layer[i].id == id) {
                layer.erase(layer.begin() + long(i));
                return true;
            }
    return false;
}

// Walks each layer backwards, so erasing an entry does not skip the one after it.
size_t CaptureRuleTable::removeInstance(uint64_t instance) {
    size_t removed = 0;
    for (auto& layer : layers_)
        for (size_t i = layer.size(); i-- > 0;)
            if (layer[i].instance == instance) {
                layer.erase(layer.begin() + long(i));
                ++removed;
            }
    return removed;
}

// A pass rule in one of the path's first two layers skips the rest of that pair and resumes at
// layer 6. For inbound, a pass in layer 0 sets i to 1, the loop's ++i makes it 2, and layer 1 is
// skipped. A pass in a later layer ends the search.
CaptureRuleTable::Decision CaptureRuleTable::decide(const PacketFacts& packet, CapturePath path) const {
    static const uint32_t kInbound[] = {0, 1, 6, 7, 8};
    static const uint32_t kOutbound[] = {2, 3, 6, 7};
    static const uint32_t kForward[] = {4, 5, 6, 7, 8};
    const uint32_t* order = path == CapturePath::Inbound ? kInbound : path == CapturePath::Outbound ? kOutbound : kForward;
    // Outbound has no layer 8, so its list holds four layers.
    const size_t count = path == CapturePath::Outbound ? 4 : 5;
    for (size_t i = 0; i < count; ++i) {
        for (const Kept& k : layers_[order[i]]) {
            if (!captureRuleMatches(k.rule, packet)) continue;
            if (k.rule.action != kActionPass) return Decision{k.rule.action, k.rule.target, k.rule.targetPort, k.instance};
            if (i >= 2) return Decision{kActionPass, 0, 0, k.instance};   // a pass rule of the shared layers ends the search
            i = 1;                           // ... of the path's own layers: on with layer 6
            break;
        }
    }
    return Decision();
}

size_t CaptureRuleTable::size() const {
    size_t n = 0;
    for (const auto& layer : layers_) n += layer.size();
    return n;
}

// Returns copies of the stored rules, normalised and with their layer set; an out-of-range layer
// gives an empty vector.
std::vector<CaptureRule> CaptureRuleTable::layer(uint32_t layer) const {
    std::vector<CaptureRule> out;
    if (layer >= kRuleLayers) return out;
    for (const Kept& k : layers_[layer]) out.push_back(k.rule);
    return out;
}
