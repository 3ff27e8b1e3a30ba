// The NAT table of the user-mode divert driver: connections (NatEntry) found by either
// end, each entry reference-counted and indexed by one or more keys. A key names the two
// ends of a connection whatever the direction: {higher address, lower address, port of
// the higher end, port of the lower end, protocol}, the ends ordered by address, then by
// port. 1024 buckets; the bucket is (byte-swapped 32-bit sum of the addresses +
// byte-swapped 16-bit sum of the ports) & 1023. An entry unused for more than 900 seconds
// is found no more; every 1000 insertions the table drops such entries. An insertion that
// cannot have its memory fails and leaves the table as it was.
// Not locked: its owner (DivertEngine) holds its lock around every call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/netdriver/NetdriverRecords.h"
#include "capture/netdriver/TableAllocation.h"

namespace netdriver {
constexpr int64_t kNatIdleSeconds = 900;
constexpr int kNatPurgeInsertions = 1000;
constexpr size_t kNatBuckets = 1024;
}  // namespace netdriver

// An entry as the divert driver keeps it: its references are counted here (the record's
// own count is not used).
struct SharedNatEntry : NatEntry {
    std::atomic<int32_t> references{1};
    uint64_t instance = 0;   // whose rule (or call) made it; 0: none
};

// Adds a reference; drops one, freeing the entry with the last.
void retainNatEntry(SharedNatEntry* entry);
void releaseNatEntry(SharedNatEntry* entry);

// The ends of a connection as a packet (or a caller) gives them: A the source.
struct ConnectionEnds {
    uint32_t addressA = 0;
    uint32_t addressB = 0;
    uint16_t portA = 0;
    uint16_t portB = 0;
    uint8_t protocol = 0;
};

class NatTable {
public:
    NatTable();
    ~NatTable();
    NatTable(const NatTable&) = delete;
    NatTable& operator=(const NatTable&) = delete;

    // The fresh entry indexed under the ends (either direction), without a new reference;
    // null when none.
    SharedNatEntry* find(const ConnectionEnds& ends, int64_t now) const;
    // Indexes the entry under the ends (the index holds a reference of its own). Counts
    // the insertion; the 1000th purges the table first. False, with the entry not
    // indexed, when memory for it could not be had.
    [[nodiscard]] bool insert(const ConnectionEnds& ends, SharedNatEntry* entry, int64_t now);
    // Takes the entry's index under the ends away again, with the index's reference.
    void remove(const ConnectionEnds& ends, SharedNatEntry* entry);
    // Drops the entries unused for more than 900 seconds.
    void purge(int64_t now);
    // Marks every ICMP entry unused since 1970.
    void expireIcmp();
    // Marks every entry of the instance unused since 1970.
    void expireInstance(uint64_t instance);
    size_t keys() const;
    int insertionsSincePurge() const { return insertions_; }

    static size_t bucketOf(const ConnectionEnds& ends);

private:
    struct Key {
        uint32_t high, low;
        uint16_t highPort, lowPort;
        uint8_t protocol;
        bool operator==(const Key& o) const {
            return high == o.high && low == o.low && highPort == o.highPort && lowPort == o.lowPort && protocol == o.protocol;
        }
    };
    struct Node {
        Key key;
        SharedNatEntry* entry;
    };
    static Key keyOf(const ConnectionEnds& ends);
    static bool fresh(const SharedNatEntry* entry, int64_t now);

    std::vector<std::vector<Node, netdriver::TableAllocator<Node>>> buckets_;
    int insertions_ = 0;
};
