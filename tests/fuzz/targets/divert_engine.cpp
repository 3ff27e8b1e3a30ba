// The user-mode divert driver's per-packet path (DivertEngine::process) on any run of
// packets under the rules of its tests: redirects, source translations, a queue and a
// drop. Each input is a run of packets, each one a control byte (path, interface, clock
// step), a two-byte length and its bytes, so that later packets meet the connections the
// earlier ones made. What is no whole IPv4 packet with its transport header, and what is
// not rewritten, goes on as it came (with only the checksums that were 0 filled in); a
// rewritten packet changes only in its addresses, ports, ICMP identifier and checksums,
// keeps every checksum that was right before right after, and changes its transport
// checksum by exactly what it changed in the covered bytes (so a first fragment's checksum
// stays right for its whole datagram). Fragments: the target keeps its own record of the
// first fragments it sent (source, destination, IP id, protocol; their verdict and the
// addresses they left with). A later fragment whose first was sent within 30 seconds gets
// that verdict and those addresses, its other bytes unchanged; any other later fragment
// goes on unchanged and is counted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "capture/divert/DivertChecksums.h"
#include "capture/divert/DivertPacket.h"
#include "capture/netdriver/DivertEngine.h"
#include "capture/netdriver/PacketRewrite.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/InternetSum.h"
#include "support/TestCapture.h"

using namespace netdriver;
using testsupport::dotted;
using testsupport::networkPort;
using testsupport::anyIcmpRule;
using testsupport::networkRule;
using testsupport::routeEntry;

namespace {

using fuzz::addWords;
using fuzz::folded;

int64_t g_now = 1700000000;
int64_t fuzzClock() { return g_now; }

bool ipChecksumRight(const uint8_t* p, const Ipv4View& v) { return folded(addWords(p, v.headerLength, 0)) == 0xFFFF; }

// TCP, UDP or ICMP over the whole datagram (the packet is no fragment).
bool transportChecksumRight(const uint8_t* p, const Ipv4View& v) {
    const size_t length = v.totalLength - v.headerLength;
    uint32_t start = 0;
    if (v.protocol != kProtocolIcmp) start = addWords(p + 12, 8, 0) + v.protocol + uint32_t(length);
    return folded(addWords(p + v.headerLength, length, start)) == 0xFFFF;
}

// The ones'-complement sum of the bytes that a transport checksum covers in this packet
// (for a first fragment only the part of the datagram it carries; TCP and UDP with the
// pseudo-header's addresses and protocol): a right rewrite leaves it as it was.
uint16_t coveredSum(const uint8_t* p, const Ipv4View& v) {
    uint32_t start = 0;
    if (v.protocol != kProtocolIcmp) start = addWords(p + 12, 8, 0) + v.protocol;
    const uint16_t sum = folded(addWords(p + v.headerLength, v.totalLength - v.headerLength, start));
    return sum == 0 ? 0xFFFF : sum;   // +0 and -0 are one value
}

// The first fragments sent, by source, destination, IP id and protocol.
using FragmentKey = std::tuple<uint32_t, uint32_t, uint16_t, uint8_t>;
struct FirstFragment {
    DivertEngine::Verdict verdict;
    uint8_t addresses[8];   // source and destination as it left
    int64_t time;
};
std::map<FragmentKey, FirstFragment> g_firsts;

FragmentKey keyOf(const uint8_t* p) {
    uint32_t source, destination;
    std::memcpy(&source, p + 12, 4);
    std::memcpy(&destination, p + 16, 4);
    return FragmentKey(source, destination, uint16_t(p[4] << 8 | p[5]), p[9]);
}

// The transport header that the path reads is whole (see the engine's facts).
bool hasFacts(const Ipv4View& v) {
    if (!v.firstFragment) return false;
    const size_t room = v.totalLength - v.headerLength;
    if (v.protocol == kProtocolTcp) return room >= 20;
    if (v.protocol == kProtocolUdp || v.protocol == kProtocolIcmp) return room >= 8;
    return true;
}

void setRules(DivertEngine& engine) {
    engine.setRoutes({routeEntry("0.0.0.0", "0.0.0.0", "192.168.1.10", 4),
                      routeEntry("192.168.1.0", "255.255.255.0", "192.168.1.10", 4),
                      routeEntry("10.99.0.0", "255.255.255.0", "10.99.0.10", 7),
                      routeEntry("10.99.0.10", "255.255.255.255", "10.99.0.10", 7)});
    CaptureRule redirect = networkRule("10.77.0.0", "255.255.0.0", kActionRedirect, dotted("10.99.0.10"),
                                       kProtocolTcp, networkPort(4000));
    engine.applyCapture(1, 6, redirect);

    CaptureRule udp = redirect;
    udp.protocol = kProtocolUdp;
    udp.targetPort = 0;
    engine.applyCapture(1, 0, udp);

    engine.applyCapture(1, 8, anyIcmpRule("10.77.0.0", "255.255.0.0", kActionTranslate, dotted("10.99.0.10")));

    engine.applyCapture(2, 7, networkRule("10.88.0.0", "255.255.0.0", kActionTranslate, dotted("10.99.0.10")));

    CaptureRule queue = networkRule("10.55.0.0", "255.255.0.0", kActionQueue, 3);
    engine.applyCapture(2, 2, queue);

    CaptureRule drop = queue;
    drop.destination = dotted("10.66.0.0");
    drop.action = 3;
    engine.applyCapture(2, 6, drop);
}

// The bytes a rewrite may change.
bool rewritable(size_t i, const Ipv4View& v) {
    if (i >= 10 && i < 20) return true;   // IP checksum, source, destination
    if (i < v.headerLength) return false;
    const size_t t = i - v.headerLength;
    if (v.protocol == kProtocolTcp) return t < 4 || t == 16 || t == 17;
    if (v.protocol == kProtocolUdp) return t < 4 || t == 6 || t == 7;
    if (v.protocol == kProtocolIcmp) return t == 2 || t == 3 || t == 4 || t == 5;
    return false;
}

void checkPacket(DivertEngine& engine, const uint8_t* bytes, size_t size, uint8_t control) {
    // The packet in a block of exactly its size.
    std::unique_ptr<uint8_t[]> packet(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(packet.get(), bytes, size);
    std::vector<uint8_t> before(bytes, bytes + size);
    calculateChecksums(before.data(), before.size(), divert::kNoReplace);

    const uint64_t unmatchedBefore = engine.unmatchedFragments();
    DivertEngine::Origin origin;
    origin.path = CapturePath(control % 3);
    origin.interfaceIndex = (control >> 2) & 7;
    const DivertEngine::Verdict verdict = engine.process(size ? packet.get() : nullptr, size, origin);
    const std::vector<uint8_t> after(packet.get(), packet.get() + size);

    Ipv4View v;
    const bool ipv4 = readIpv4(before.data(), before.size(), v);
    if (ipv4 && !v.firstFragment) {
        // A later fragment: its first's verdict and addresses, or unchanged and counted.
        auto first = g_firsts.find(keyOf(before.data()));
        const bool remembered = first != g_firsts.end() && g_now - first->second.time <= kFragmentSeconds;
        FUZZ_CHECK(engine.unmatchedFragments() == unmatchedBefore + (remembered ? 0 : 1));
        if (!remembered) {
            FUZZ_CHECK(verdict.kind == DivertEngine::Verdict::kReinject);
            FUZZ_CHECK(after == before);
            return;
        }
        const DivertEngine::Verdict& taken = first->second.verdict;
        FUZZ_CHECK(verdict.kind == taken.kind);
        FUZZ_CHECK(verdict.queueId == taken.queueId);
        FUZZ_CHECK(verdict.interfaceIndex == taken.interfaceIndex);
        FUZZ_CHECK(verdict.inbound == taken.inbound);
        if (verdict.kind != DivertEngine::Verdict::kRewritten) {
            FUZZ_CHECK(after == before);
            return;
        }
        FUZZ_CHECK(std::memcmp(after.data() + 12, first->second.addresses, 8) == 0);
        for (size_t i = 0; i < size; ++i)
            if (i < 10 || i >= 20) FUZZ_CHECK(after[i] == before[i]);
        FUZZ_CHECK(ipChecksumRight(after.data(), v));
        return;
    }
    FUZZ_CHECK(engine.unmatchedFragments() == unmatchedBefore);
    const bool facts = ipv4 && hasFacts(v);
    if (facts && (before[6] & 0x20)) {
        // A first fragment: its later fragments are to go its way.
        FirstFragment& f = g_firsts[keyOf(before.data())];
        f.verdict = verdict;
        std::memcpy(f.addresses, after.data() + 12, 8);
        f.time = g_now;
    }
    if (!facts) FUZZ_CHECK(verdict.kind == DivertEngine::Verdict::kReinject);
    if (verdict.kind != DivertEngine::Verdict::kRewritten) {
        FUZZ_CHECK(after == before);
        if (verdict.kind == DivertEngine::Verdict::kQueue) FUZZ_CHECK(verdict.queueId == 3);
        return;
    }
    FUZZ_CHECK(facts);
    for (size_t i = 0; i < size; ++i)
        if (!rewritable(i, v)) FUZZ_CHECK(after[i] == before[i]);
    if (ipChecksumRight(before.data(), v)) FUZZ_CHECK(ipChecksumRight(after.data(), v));
    if (v.protocol != kProtocolIcmp && v.protocol != kProtocolTcp && v.protocol != kProtocolUdp) return;
    // The transport checksum follows every change incrementally, whole datagram or first
    // fragment (a UDP checksum of 0, none, stays 0 and follows nothing).
    const size_t checksum = v.headerLength + (v.protocol == kProtocolTcp ? 16 : v.protocol == kProtocolUdp ? 6 : 2);
    if (v.protocol == kProtocolUdp && before[checksum] == 0 && before[checksum + 1] == 0) {
        FUZZ_CHECK(after[checksum] == 0 && after[checksum + 1] == 0);
        return;
    }
    FUZZ_CHECK(coveredSum(after.data(), v) == coveredSum(before.data(), v));
    if ((before[6] & 0x20) == 0 && transportChecksumRight(before.data(), v)) FUZZ_CHECK(transportChecksumRight(after.data(), v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    g_now = 1700000000;
    g_firsts.clear();
    DivertEngine engine(&fuzzClock);
    setRules(engine);
    size_t at = 0;
    for (int packets = 0; packets < 32 && at < size; ++packets) {
        const uint8_t control = data[at++];
        size_t length = 0;
        if (at + 2 <= size) length = size_t(data[at]) << 8 | data[at + 1];
        at += at + 2 <= size ? 2 : size - at;
        if (length > size - at) length = size - at;
        if (control & 0x80) g_now += (control & 0x40) ? 1000 : 10;
        checkPacket(engine, data + at, length, control);
        at += length;
    }
    engine.purge();
    return 0;
}
