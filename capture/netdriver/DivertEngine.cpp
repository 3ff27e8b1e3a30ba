#include "capture/netdriver/DivertEngine.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "capture/divert/DivertChecksums.h"
#include "capture/netdriver/PacketRewrite.h"

using namespace netdriver;

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr size_t kIpSource = 12;
constexpr size_t kIpDestination = 16;

int64_t systemClock() { return int64_t(std::time(nullptr)); }

uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool isEcho(const PacketFacts& f) {
    return f.protocol == kProtocolIcmp && (f.icmpType == kEchoRequest || f.icmpType == kEchoReply);
}

// The facts of a whole IPv4 packet; false when it has none to go by (a later fragment,
// or a transport header that is cut).
bool readFacts(const uint8_t* p, const Ipv4View& v, uint32_t interfaceIndex, PacketFacts& f) {
    if (!v.firstFragment) return false;
    const uint8_t* t = p + v.headerLength;
    const size_t room = v.totalLength - v.headerLength;
    f.source = load32(p + kIpSource);
    f.destination = load32(p + kIpDestination);
    f.protocol = v.protocol;
    f.interfaceIndex = interfaceIndex;
    switch (v.protocol) {
        case kProtocolTcp:
            if (room < 20) return false;
            f.sourcePort = load16(t);
            f.destinationPort = load16(t + 2);
            f.opening = (t[13] & 0x02) && !(t[13] & 0x10);
            return true;
        case kProtocolUdp:
            if (room < 8) return false;
            f.sourcePort = load16(t);
            f.destinationPort = load16(t + 2);
            return true;
        case kProtocolIcmp:
            if (room < 8) return false;
            f.icmpType = t[0];
            f.icmpCode = t[1];
            if (isEcho(f)) f.sourcePort = f.destinationPort = load16(t + 4);
            return true;
        default:
            return true;
    }
}

bool allZeroApartFromChecksum(const uint8_t* message, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (message[i] != 0 && i != 2 && i != 3) return false;
    return true;
}

// What the rewrite of one packet needs from its entry, copied under the lock.
struct EntryView {
    uint8_t action = 0;
    uint32_t a = 0, b = 0, t = 0;
    uint16_t portA = 0, portB = 0, portT = 0;
};

void storeAddress(uint8_t* p, size_t offset, uint32_t address, size_t headerLength) {
    std::memcpy(p + offset, &address, 4);
    recomputeIpChecksum(p, headerLength);
}

// Rewrites the packet for its entry's redirect (4) or source translation (5).
void rewrite(uint8_t* p, const Ipv4View& v, const PacketFacts& f, const EntryView& x, bool forward) {
    uint8_t* t = p + v.headerLength;
    const bool redirect = x.action == kActionRedirect;
    if (f.protocol == kProtocolTcp || f.protocol == kProtocolUdp) {
        const bool tcp = f.protocol == kProtocolTcp;
        auto source = tcp ? rewriteTcpSource : rewriteUdpSource;
        auto destination = tcp ? rewriteTcpDestination : rewriteUdpDestination;
        if (redirect && forward) destination(p, t, x.t, x.portT);
        else if (redirect) source(p, t, x.b, x.portB);
        else if (forward) source(p, t, x.t, x.portT);
        else destination(p, t, x.a, x.portA);
        return;
    }
    if (!redirect && isEcho(f)) {
        // The checksum follows the identifier incrementally: it covers the whole message,
        // of which a first fragment holds only a part.
        const uint16_t identifier = f.icmpType == kEchoRequest ? x.portT : x.portA;
        uint8_t before[2], after[2];
        std::memcpy(before, t + 4, 2);
        std::memcpy(after, &identifier, 2);
        if (std::memcmp(before, after, 2) != 0) {
            adjustChecksum(t + 2, before, after, 2, false);
            std::memcpy(t + 4, after, 2);
            // A message of zeros sums to +0, whose checksum is 0xFFFF, where the update
            // gives 0 (the two zeros of the ones' complement).
            if (load16(t + 2) == 0 && !v.moreFragments && allZeroApartFromChecksum(t, v.totalLength - v.headerLength))
                std::memset(t + 2, 0xFF, 2);
        }
    }
    if (redirect && forward) storeAddress(p, kIpDestination, x.t, v.headerLength);
    else if (redirect) storeAddress(p, kIpSource, x.b, v.headerLength);
    else if (forward) storeAddress(p, kIpSource, x.t, v.headerLength);
    else storeAddress(p, kIpDestination, x.a, v.headerLength);
}

// The addresses the packet leaves with once rewrite() has run for the entry (as it
// stores them), from those it came with.
void rewrittenAddresses(const EntryView& x, bool forward, uint32_t* source, uint32_t* destination) {
    const bool redirect = x.action == kActionRedirect;
    if (redirect && forward) *destination = x.t;
    else if (redirect) *source = x.b;
    else if (forward) *source = x.t;
    else *destination = x.a;
}

ConnectionEnds endsOf(uint32_t a, uint32_t b, uint16_t portA, uint16_t portB, uint32_t protocol) {
    ConnectionEnds e;
    e.addressA = a;
    e.addressB = b;
    e.portA = portA;
    e.portB = portB;
    e.protocol = uint8_t(protocol);
    return e;
}

uint16_t networkOrder(uint16_t host) {
    const uint8_t b[2] = {uint8_t(host >> 8), uint8_t(host)};
    return load16(b);
}

}  // namespace

DivertEngine::DivertEngine(Clock clock) : clock_(clock ? clock : &systemClock) {}

uint32_t DivertEngine::applyCapture(uint64_t instance, uint32_t layer, const CaptureRule& rule) {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t id = rules_.add(instance, layer, rule);
    if (id != 0 && (rule.protocol == 0 || rule.protocol == kProtocolIcmp)) nat_.expireIcmp();
    return id;
}

bool DivertEngine::unapplyCapture(uint32_t id) {
    std::lock_guard<std::mutex> hold(lock_);
    return rules_.remove(id);
}

void DivertEngine::removeInstance(uint64_t instance) {
    std::lock_guard<std::mutex> hold(lock_);
    rules_.removeInstance(instance);
    nat_.expireInstance(instance);
    fragments_.forgetInstance(instance);
}

void DivertEngine::expireIcmpEntries() {
    std::lock_guard<std::mutex> hold(lock_);
    nat_.expireIcmp();
}

NatEntry* DivertEngine::lookupOriginal(uint32_t addressA, uint32_t addressB, uint16_t portA, uint16_t portB,
                                       uint32_t protocol) {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t now = clock_();
    SharedNatEntry* e = nat_.find(endsOf(addressA, addressB, portA, portB, protocol), now);
    if (!e) return nullptr;
    e->lastUse = now;
    retainNatEntry(e);
    return e;
}

NatEntry* DivertEngine::createReverseNat(uint32_t addressA, uint32_t addressB, uint16_t portA, uint16_t portB,
                                         uint32_t protocol, uint64_t instance) {
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t now = clock_();
    const ConnectionEnds ends = endsOf(addressA, addressB, portA, portB, protocol);
    if (nat_.find(ends, now)) return nullptr;
    auto* e = new (std::nothrow) SharedNatEntry();   // the caller's reference
    if (!e) return nullptr;
    e->lastUse = now;
    e->instance = instance;
    e->protocol = protocol;
    e->addressA = addressA;
    e->addressB = addressB;
    e->portA = portA;
    e->portB = portB;
    if (!nat_.insert(ends, e, now)) {   // and the index's
        releaseNatEntry(e);
        return nullptr;
    }
    return e;
}

bool DivertEngine::setTranslation(NatEntry* given, uint8_t kind, uint32_t address, uint16_t port) {
    if (!given) return false;
    auto* e = static_cast<SharedNatEntry*>(given);
    std::lock_guard<std::mutex> hold(lock_);
    const uint8_t kindBefore = e->kind, kindCopyBefore = e->kindCopy;
    const uint32_t addressBefore = e->translatedAddress;
    const uint16_t portBefore = e->translatedPort;
    e->kind = e->kindCopy = kind;
    e->translatedAddress = address;
    e->translatedPort = port;
    const int64_t now = clock_();
    bool indexed = true;
    if (kind == kTranslateDestination)
        indexed = nat_.insert(endsOf(address, e->addressA, port, e->portA, e->protocol), e, now);
    else if (kind == kTranslateSource)
        indexed = nat_.insert(endsOf(address, e->addressB, port, e->portB, e->protocol), e, now);
    if (indexed) return true;
    // Not found by its translated end, the translation would leave replies untranslated:
    // the entry stays as it was.
    e->kind = kindBefore;
    e->kindCopy = kindCopyBefore;
    e->translatedAddress = addressBefore;
    e->translatedPort = portBefore;
    return false;
}

void DivertEngine::releaseEntry(NatEntry* entry) { releaseNatEntry(static_cast<SharedNatEntry*>(entry)); }

void DivertEngine::setRoutes(RouteSnapshot routes) {
    std::lock_guard<std::mutex> hold(lock_);
    routes_ = std::move(routes);
}

void DivertEngine::injectionInterface(uint32_t destination, uint32_t* interfaceIndex, bool* inbound) const {
    std::lock_guard<std::mutex> hold(lock_);
    routeInterface(destination, interfaceIndex, inbound);
}

void DivertEngine::routeInterface(uint32_t destination, uint32_t* interfaceIndex, bool* inbound) const {
    *interfaceIndex = 0;
    *inbound = false;
    for (const RouteEntry& r : routes_)
        if ((destination & r.mask) == r.destination) {
            *interfaceIndex = uint32_t(std::strtoul(r.interfaceName, nullptr, 10));
            *inbound = r.localAddress == destination;
        }
}

void DivertEngine::purge() {
    std::lock_guard<std::mutex> hold(lock_);
    nat_.purge(clock_());
}

size_t DivertEngine::natKeys() const {
    std::lock_guard<std::mutex> hold(lock_);
    return nat_.keys();
}

int DivertEngine::natInsertionsSincePurge() const {
    std::lock_guard<std::mutex> hold(lock_);
    return nat_.insertionsSincePurge();
}

size_t DivertEngine::rememberedDatagrams() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fragments_.size();
}

uint64_t DivertEngine::unmatchedFragments() const {
    std::lock_guard<std::mutex> hold(lock_);
    return unmatchedFragments_;
}

std::vector<CaptureRule> DivertEngine::rulesOfLayer(uint32_t layer) const {
    std::lock_guard<std::mutex> hold(lock_);
    return rules_.layer(layer);
}

uint16_t DivertEngine::nextEchoIdentifier() {
    if (++echoCounter_ == 0) echoCounter_ = 1;
    return networkOrder(echoCounter_);
}

DivertEngine::Classified DivertEngine::classify(const PacketFacts& f, CapturePath path) {
    const int64_t now = clock_();
    const ConnectionEnds ends = endsOf(f.source, f.destination, f.sourcePort, f.destinationPort, f.protocol);
    if (SharedNatEntry* found = nat_.find(ends, now)) {
        // A packet is a use: a connection that carries packets stays.
        found->lastUse = now;
        retainNatEntry(found);
        return Classified{found, found->addressB == f.destination};
    }
    auto* e = new (std::nothrow) SharedNatEntry();   // the caller's reference
    if (!e) return Classified();
    e->lastUse = now;
    e->protocol = f.protocol;
    e->addressA = f.source;
    e->addressB = f.destination;
    e->portA = f.sourcePort;
    e->portB = f.destinationPort;
    const CaptureRuleTable::Decision d = rules_.decide(f, path);
    e->kind = e->kindCopy = uint8_t(d.action);
    e->instance = d.instance;
    // An index that cannot be had leaves the table as it was and the packet goes on as
    // one whose entry could not be made.
    if (!nat_.insert(ends, e, now)) {
        releaseNatEntry(e);
        return Classified();
    }
    const bool ports = f.protocol == kProtocolTcp || f.protocol == kProtocolUdp;
    bool indexed = true;
    if (d.action == kActionTranslate) {
        e->translatedAddress = d.target;
        e->translatedPort = ports ? f.sourcePort : (isEcho(f) && f.icmpType == kEchoRequest) ? nextEchoIdentifier() : 0;
        // An echo reply carries the translated identifier in both of its "ports".
        const uint16_t peerPort = isEcho(f) ? e->translatedPort : f.destinationPort;
        indexed =
            nat_.insert(endsOf(e->translatedAddress, f.destination, e->translatedPort, peerPort, f.protocol), e, now);
    } else if (d.action == kActionQueue) {
        e->translatedAddress = d.target;
    } else if (d.action == kActionRedirect) {
        e->translatedAddress = d.target;
        e->translatedPort = ports && d.targetPort != 0 ? d.targetPort : f.destinationPort;
        indexed = nat_.insert(endsOf(e->translatedAddress, f.source, e->translatedPort, f.sourcePort, f.protocol), e, now);
    }
    if (!indexed) {
        nat_.remove(ends, e);
        releaseNatEntry(e);
        return Classified();
    }
    return Classified{e, true};
}

void DivertEngine::cachedInterface(SharedNatEntry* e, bool forward, uint32_t destination, uint32_t* index, bool* inbound) {
    const uint32_t cached = forward ? e->forwardInterface : e->reverseInterface;
    if (cached != 0) {
        *index = cached;
        *inbound = (forward ? e->forwardInbound : e->reverseInbound) != 0;
        return;
    }
    routeInterface(destination, index, inbound);
    (forward ? e->forwardInterface : e->reverseInterface) = *index;
    (forward ? e->forwardInbound : e->reverseInbound) = *inbound ? 1 : 0;
}

static FragmentKey fragmentKey(const uint8_t* packet, const Ipv4View& view) {
    FragmentKey k;
    k.source = load32(packet + kIpSource);
    k.destination = load32(packet + kIpDestination);
    k.identification = view.identification;
    k.protocol = view.protocol;
    return k;
}

DivertEngine::Verdict DivertEngine::laterFragment(uint8_t* packet, const Ipv4View& view) {
    Verdict verdict;
    FragmentVerdict first;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!fragments_.recall(fragmentKey(packet, view), clock_(), &first)) {
            ++unmatchedFragments_;
            return verdict;   // goes on as it came
        }
    }
    verdict.kind = Verdict::Kind(first.kind);
    verdict.queueId = first.queueId;
    verdict.interfaceIndex = first.interfaceIndex;
    verdict.inbound = first.inbound;
    if (verdict.kind == Verdict::kRewritten) {
        // The transport header and its checksum are in the first fragment: only the
        // addresses change here.
        std::memcpy(packet + kIpSource, &first.source, 4);
        std::memcpy(packet + kIpDestination, &first.destination, 4);
        recomputeIpChecksum(packet, view.headerLength);
    }
    return verdict;
}

DivertEngine::Verdict DivertEngine::process(uint8_t* packet, size_t length, const Origin& origin) {
    Verdict verdict;
    calculateChecksums(packet, length, divert::kNoReplace);
    Ipv4View view;
    PacketFacts facts;
    if (!readIpv4(packet, length, view)) return verdict;
    if (!view.firstFragment) return laterFragment(packet, view);
    const bool fragmented = view.moreFragments;
    const FragmentKey key = fragmented ? fragmentKey(packet, view) : FragmentKey();
    if (!readFacts(packet, view, origin.interfaceIndex, facts)) return verdict;
    Classified c;
    EntryView x;
    {
        // The verdict is settled, and a first fragment's remembered, under the lock that
        // decides the connection: a later fragment that another capture thread takes
        // after this finds it.
        std::lock_guard<std::mutex> hold(lock_);
        c = classify(facts, origin.path);
        if (!c.entry) return verdict;
        x.action = c.forward ? c.entry->kind : c.entry->kindCopy;
        x.a = c.entry->addressA;
        x.b = c.entry->addressB;
        x.t = c.entry->translatedAddress;
        x.portA = c.entry->portA;
        x.portB = c.entry->portB;
        x.portT = c.entry->translatedPort;
        uint32_t source = facts.source, destination = facts.destination;
        switch (x.action) {
            case kActionPass:
                break;
            case kActionRedirect:
            case kActionTranslate:
                verdict.kind = Verdict::kRewritten;
                rewrittenAddresses(x, c.forward, &source, &destination);
                cachedInterface(c.entry, c.forward, destination, &verdict.interfaceIndex, &verdict.inbound);
                break;
            case kActionQueue:
                verdict.kind = Verdict::kQueue;
                verdict.queueId = int32_t(x.t);
                break;
            default:
                verdict.kind = Verdict::kDrop;
                break;
        }
        if (fragmented) {
            FragmentVerdict first;
            first.kind = verdict.kind;
            first.queueId = verdict.queueId;
            first.interfaceIndex = verdict.interfaceIndex;
            first.inbound = verdict.inbound;
            first.source = source;
            first.destination = destination;
            first.instance = c.entry->instance;
            // Not remembered (no memory for it): the later fragments go on as those of a
            // first that was not seen.
            static_cast<void>(fragments_.remember(key, first, clock_()));
        }
    }
    if (verdict.kind == Verdict::kRewritten) rewrite(packet, view, facts, x, c.forward);
    releaseNatEntry(c.entry);
    return verdict;
}
