/*
 * Each entry is a heap Node holding copies of key and value. The hash table maps the key to the
 * Node pointer stored as raw bytes, and the intrusive list orders nodes most recent first. get,
 * put and remove first count an operation and may sweep, and drop() is the one path that disposes,
 * unlinks and frees a node.
 */
#include "management/cache/TheCache.h"

#include <cstring>

TheCache::TheCache(uint32_t capacity, uint32_t sweepInterval, bool expiryOn)
    : capacity_(capacity), sweepInterval_(sweepInterval), expiryOn_(expiryOn) {}

TheCache::~TheCache() { clear(); }

void TheCache::sweep() {
    ++operations_;
    // With sweepInterval 2 and the last sweep at operation 0, operations 1 and 2 return here and
    // operation 3 sweeps.
    if (!expiryOn_ || operations_ - lastSweep_ <= sweepInterval_) return;
    for (Node* n = recency_.head(); n;) {
        // The successor is read before drop() deletes the node.
        Node* next = recency_.next(n);
        if (isExpired(n->key.get(), n->keyLength, n->value.get(), n->valueLength)) {
            drop(n);
            if (capacity_ && count_) --count_;
        }
        n = next;
    }
    lastSweep_ = operations_;
}

TheCache::Node* TheCache::findNode(const void* key, size_t keyLength) const {
    size_t len = 0;
    const uint8_t* v = table_.find(key, keyLength, &len);
    // Every insert stores a Node pointer's bytes, so a value of another length counts as absent.
    if (!v || len != sizeof(Node*)) return nullptr;
    Node* n = nullptr;
    std::memcpy(&n, v, sizeof n);
    return n;
}

void TheCache::makeMostRecent(Node* n) {
    recency_.remove(n);
    recency_.pushFront(n);
}

void TheCache::drop(Node* n) {
    // disposeEntry sees the bytes while they still exist. The node is deleted last because
    // table_.remove reads its key.
    disposeEntry(n->key.get(), n->keyLength, n->value.get(), n->valueLength);
    recency_.remove(n);
    table_.remove(n->key.get(), n->keyLength);
    delete n;
}

bool TheCache::get(const void* key, size_t keyLength, void* valueOut, size_t valueCapacity,
                   size_t* valueLength) {
    sweep();
    Node* n = findNode(key, keyLength);
    if (!n) return false;
    if (valueOut && n->valueLength)
        std::memcpy(valueOut, n->value.get(), n->valueLength < valueCapacity ? n->valueLength : valueCapacity);
    if (valueLength) *valueLength = n->valueLength;
    n->stamp = operations_;
    makeMostRecent(n);
    return true;
}

bool TheCache::put(const void* key, size_t keyLength, const void* value, size_t valueLength) {
    sweep();
    if (Node* n = findNode(key, keyLength)) {
        disposeEntry(n->key.get(), n->keyLength, n->value.get(), n->valueLength);
        if (n->valueLength != valueLength) {
            n->value.reset(new uint8_t[valueLength ? valueLength : 1]);
            n->valueLength = valueLength;
        }
        if (valueLength) std::memcpy(n->value.get(), value, valueLength);
        makeMostRecent(n);
        return true;
    }
    // When full, evicting the tail leaves count_ unchanged, since one node leaves and one arrives.
    // Without a capacity count_ stays 0.
    if (capacity_ != 0 && count_ >= capacity_) {
        if (Node* oldest = recency_.tail()) drop(oldest);
    } else if (capacity_ != 0) {
        ++count_;
    }
    auto* n = new Node;
    n->stamp = operations_;
    n->key.reset(new uint8_t[keyLength ? keyLength : 1]);
    if (keyLength) std::memcpy(n->key.get(), key, keyLength);
    n->keyLength = keyLength;
    n->value.reset(new uint8_t[valueLength ? valueLength : 1]);
    if (valueLength) std::memcpy(n->value.get(), value, valueLength);
    n->valueLength = valueLength;
    // The table copies both the key and the pointer's bytes, so it holds its own key apart from
    // the node's.
    table_.insert(n->key.get(), keyLength, &n, sizeof n);
    recency_.pushFront(n);
    return true;
}

bool TheCache::remove(const void* key, size_t keyLength) {
    sweep();
    Node* n = findNode(key, keyLength);
    if (!n) return false;
    drop(n);
    if (capacity_ && count_) --count_;
    return true;
}

void TheCache::clear() {
    while (Node* n = recency_.head()) drop(n);
    count_ = 0;
}
