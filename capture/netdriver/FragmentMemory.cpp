#include "capture/netdriver/FragmentMemory.h"

#include <new>

using namespace netdriver;

void FragmentMemory::release(size_t slot) {
    Slot& s = ring_[slot];
    if (!s.used) return;
    auto it = index_.find(s.key);
    if (it != index_.end() && it->second == slot) index_.erase(it);
    s.used = false;
}

// One more than the ring: the new datagram is indexed before the oldest makes room.
FragmentMemory::FragmentMemory() : ring_(kFragmentDatagrams) { index_.reserve(kFragmentDatagrams + 1); }

bool FragmentMemory::remember(const FragmentKey& key, const FragmentVerdict& verdict, int64_t now) {
    const size_t slot = next_;
    auto known = index_.find(key);
    if (known != index_.end()) {
        ring_[known->second].used = false;   // its older record gives way; the index node stays
    } else {
        // The only step that takes memory, taken first: when it fails nothing has changed.
        try {
            known = index_.emplace(key, slot).first;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    release(slot);   // the oldest datagram makes room (another one's: this one's is not in use)
    known->second = slot;
    ring_[slot] = Slot{key, verdict, now, true};
    next_ = (next_ + 1) % ring_.size();
    return true;
}

bool FragmentMemory::recall(const FragmentKey& key, int64_t now, FragmentVerdict* verdict) const {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    const Slot& s = ring_[it->second];
    if (now - s.time > kFragmentSeconds) return false;
    *verdict = s.verdict;
    return true;
}

void FragmentMemory::forgetInstance(uint64_t instance) {
    for (size_t i = 0; i < ring_.size(); ++i)
        if (ring_[i].used && ring_[i].verdict.instance == instance) release(i);
}
