// FragmentMemory: what the divert driver did with the first fragment of a fragmented
// IPv4 datagram, so that its later fragments (which carry no transport header to classify
// by) go the same way. A datagram is named by its source, destination, IP identification
// and protocol; at most 1,024 datagrams are kept (a new one takes the place of the oldest)
// and a datagram is forgotten 30 seconds after its first fragment. The ring of 1,024 is
// made whole at construction and the index's buckets with it: remembering takes one index
// node at most, and when that cannot be had the memory stays as it was.
// Not locked: its owner (DivertEngine) holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "capture/netdriver/TableAllocation.h"

namespace netdriver {
constexpr size_t kFragmentDatagrams = 1024;
constexpr int64_t kFragmentSeconds = 30;
}  // namespace netdriver

struct FragmentKey {
    uint32_t source = 0;        // as the first fragment came (network order)
    uint32_t destination = 0;
    uint16_t identification = 0;
    uint8_t protocol = 0;
    bool operator==(const FragmentKey& o) const {
        return source == o.source && destination == o.destination && identification == o.identification &&
               protocol == o.protocol;
    }
};

// The first fragment's verdict, as its later fragments take it.
struct FragmentVerdict {
    int kind = 0;                  // DivertEngine::Verdict::Kind
    int32_t queueId = 0;
    uint32_t interfaceIndex = 0;
    bool inbound = false;
    uint32_t source = 0;           // the addresses the first fragment left with
    uint32_t destination = 0;
    uint64_t instance = 0;         // whose rule decided it (0: none)
};

class FragmentMemory {
public:
    // Throws std::bad_alloc when the ring cannot be made.
    FragmentMemory();

    // Remembers (or replaces) the datagram's verdict; false, with nothing changed, when
    // memory for it could not be had.
    [[nodiscard]] bool remember(const FragmentKey& key, const FragmentVerdict& verdict, int64_t now);
    // The datagram's verdict when it is remembered and not older than 30 seconds.
    bool recall(const FragmentKey& key, int64_t now, FragmentVerdict* verdict) const;
    // Forgets the datagrams an instance's rules decided.
    void forgetInstance(uint64_t instance);
    // Datagrams remembered (expired ones included until their place is taken).
    size_t size() const { return index_.size(); }

private:
    struct Slot {
        FragmentKey key;
        FragmentVerdict verdict;
        int64_t time = 0;
        bool used = false;
    };
    struct KeyHash {
        size_t operator()(const FragmentKey& k) const {
            uint64_t h = (uint64_t(k.source) << 32 | k.destination) * 0x9E3779B97F4A7C15ull;
            return size_t(h ^ (uint64_t(k.identification) << 8 | k.protocol) * 0xC2B2AE3D27D4EB4Full);
        }
    };
    void release(size_t slot);

    std::vector<Slot> ring_;   // the newest after next_, oldest at next_ once full
    size_t next_ = 0;
    std::unordered_map<FragmentKey, size_t, KeyHash, std::equal_to<FragmentKey>,
                       netdriver::TableAllocator<std::pair<const FragmentKey, size_t>>>
        index_;
};
