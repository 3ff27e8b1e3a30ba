// TheCache: byte-string keys to byte values in recency order, with an optional capacity
// (the least recently used entry is evicted) and an optional expiry test that a subclass
// supplies, applied by a sweep every `sweepInterval` + 1 operations. Not locked: the owner
// holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/containers/IntrusiveList.h"
#include "management/cache/HashTable.h"

class TheCache {
public:
    // capacity 0: unbounded. sweepInterval 0: the sweep runs on every operation.
    TheCache(uint32_t capacity, uint32_t sweepInterval, bool expiryOn);
    TheCache(const TheCache&) = delete;
    TheCache& operator=(const TheCache&) = delete;
    // Drops every entry (each through disposeEntry of the base: a subclass that owns
    // resources in its values calls clear() in its own destructor).
    virtual ~TheCache();

    // Copies the value (at most `valueCapacity` bytes; `valueOut` may be null) and makes
    // the entry the most recent. `valueLength` (optional) receives the stored length.
    bool get(const void* key, size_t keyLength, void* valueOut, size_t valueCapacity,
             size_t* valueLength = nullptr);
    // Stores or replaces; a replaced value is handed to disposeEntry first.
    bool put(const void* key, size_t keyLength, const void* value, size_t valueLength);
    // True when the key was there (the entry goes through disposeEntry).
    bool remove(const void* key, size_t keyLength);
    void clear();

    size_t size() const { return table_.count(); }
    uint32_t operationCount() const { return operations_; }

protected:
    // Called for every value that leaves the cache (removal, sweep, eviction, clearing,
    // replacement). The base does nothing.
    virtual void disposeEntry(const void* key, size_t keyLength, const void* value, size_t valueLength) {}
    // The expiry test of the sweep. The base says false.
    virtual bool isExpired(const void* key, size_t keyLength, const void* value, size_t valueLength) {
        return false;
    }

private:
    struct Node {
        uint32_t stamp = 0;
        std::unique_ptr<uint8_t[]> key;
        size_t keyLength = 0;
        std::unique_ptr<uint8_t[]> value;
        size_t valueLength = 0;
        ListLinks<Node> links;
    };

    void sweep();
    Node* findNode(const void* key, size_t keyLength) const;
    void makeMostRecent(Node* n);
    void drop(Node* n);

    uint32_t capacity_;
    uint32_t count_ = 0;  // kept only with a capacity
    uint32_t operations_ = 0;
    uint32_t sweepInterval_;
    uint32_t lastSweep_ = 0;
    bool expiryOn_;
    IntrusiveList<Node, &Node::links> recency_;   // most recent first
    HashTable table_{1, true};  // key -> Node*
};
