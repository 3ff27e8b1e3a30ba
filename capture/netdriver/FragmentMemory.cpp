#include "capture/netdriver/FragmentMemory.h"

using namespace netdriver;

void FragmentMemory::release(size_t slot) {
    Slot& s = ring_[slot];
    if (!s.used) return;
    auto it = index_.find(s.key);
    if (it != index_.end() && it->second == slot) index_.erase(it);
    s.used = false;
}

void FragmentMemory::remember(const FragmentKey& key, const FragmentVerdict& verdict, int64_t now) {
    if (ring_.empty()) ring_.resize(kFragmentDatagrams);
    auto known = index_.find(key);
    if (known != index_.end()) release(known->second);
    const size_t slot = next_;
    next_ = (next_ + 1) % ring_.size();
    release(slot);   // the oldest datagram makes room
    ring_[slot] = Slot{key, verdict, now, true};
    index_[key] = slot;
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
