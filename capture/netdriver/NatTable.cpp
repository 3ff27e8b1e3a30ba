#include "capture/netdriver/NatTable.h"

#include <new>

using namespace netdriver;

namespace {

uint32_t hostOrder(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24); }
uint16_t swap16(uint16_t v) { return uint16_t(v >> 8 | v << 8); }

}  // namespace

void retainNatEntry(SharedNatEntry* entry) {
    if (entry) entry->references.fetch_add(1, std::memory_order_relaxed);
}

void releaseNatEntry(SharedNatEntry* entry) {
    if (entry && entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete entry;
}

NatTable::NatTable() : buckets_(kNatBuckets) {}

NatTable::~NatTable() {
    for (auto& bucket : buckets_)
        for (Node& n : bucket) releaseNatEntry(n.entry);
}

NatTable::Key NatTable::keyOf(const ConnectionEnds& e) {
    const uint32_t a = hostOrder(e.addressA), b = hostOrder(e.addressB);
    const bool aHigher = a > b || (a == b && swap16(e.portA) >= swap16(e.portB));
    Key k;
    k.high = aHigher ? e.addressA : e.addressB;
    k.low = aHigher ? e.addressB : e.addressA;
    k.highPort = aHigher ? e.portA : e.portB;
    k.lowPort = aHigher ? e.portB : e.portA;
    k.protocol = e.protocol;
    return k;
}

size_t NatTable::bucketOf(const ConnectionEnds& e) {
    const uint32_t addresses = e.addressA + e.addressB;
    const uint16_t ports = uint16_t(e.portA + e.portB);
    return (swap32(addresses) + swap16(ports)) & (kNatBuckets - 1);
}

bool NatTable::fresh(const SharedNatEntry* entry, int64_t now) {
    return entry && now - entry->lastUse <= kNatIdleSeconds;
}

SharedNatEntry* NatTable::find(const ConnectionEnds& ends, int64_t now) const {
    const Key key = keyOf(ends);
    for (const Node& n : buckets_[bucketOf(ends)])
        if (n.key == key && fresh(n.entry, now)) return n.entry;
    return nullptr;
}

bool NatTable::insert(const ConnectionEnds& ends, SharedNatEntry* entry, int64_t now) {
    if (++insertions_ >= kNatPurgeInsertions) purge(now);
    try {
        buckets_[bucketOf(ends)].push_back(Node{keyOf(ends), entry});
    } catch (const std::bad_alloc&) {
        return false;
    }
    retainNatEntry(entry);
    return true;
}

void NatTable::remove(const ConnectionEnds& ends, SharedNatEntry* entry) {
    const Key key = keyOf(ends);
    auto& bucket = buckets_[bucketOf(ends)];
    for (size_t i = bucket.size(); i-- > 0;)
        if (bucket[i].entry == entry && bucket[i].key == key) {
            bucket.erase(bucket.begin() + long(i));
            releaseNatEntry(entry);
            return;
        }
}

void NatTable::purge(int64_t now) {
    insertions_ = 0;
    for (auto& bucket : buckets_)
        for (size_t i = bucket.size(); i-- > 0;)
            if (!fresh(bucket[i].entry, now)) {
                releaseNatEntry(bucket[i].entry);
                bucket.erase(bucket.begin() + long(i));
            }
}

void NatTable::expireIcmp() {
    for (auto& bucket : buckets_)
        for (Node& n : bucket)
            if (n.entry && n.entry->protocol == 1) n.entry->lastUse = 0;
}

void NatTable::expireInstance(uint64_t instance) {
    for (auto& bucket : buckets_)
        for (Node& n : bucket)
            if (n.entry && n.entry->instance == instance) n.entry->lastUse = 0;
}

size_t NatTable::keys() const {
    size_t n = 0;
    for (const auto& bucket : buckets_) n += bucket.size();
    return n;
}
