// HashTable: a chained hash table of byte-string keys, each entry holding a copy of its key
// followed by its value bytes. The bucket count is a power of two; with auto-grow on, the
// table doubles its buckets once entries / buckets reaches 0.75. Not locked: the owner
// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class HashTable {
public:
    // `initialBuckets` is rounded up to a power of two (at least 1).
    HashTable(uint32_t initialBuckets, bool autoGrow);
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable();

    // The key's hash: a one-at-a-time variant over the key bytes taken as signed values,
    // 32-bit wrapping arithmetic, arithmetic right shifts.
    static int32_t hash(const void* key, size_t keyLength);

    // Stores a copy of key and value; a present key gets the new value (its block is
    // reallocated when the value length changes).
    void insert(const void* key, size_t keyLength, const void* value, size_t valueLength);
    // The stored value of the key, or null; `valueLength` (optional) receives its length.
    // The pointer stays valid until the entry is replaced or deleted.
    const uint8_t* find(const void* key, size_t keyLength, size_t* valueLength = nullptr) const;
    // True when the key was there (its entry is freed).
    bool remove(const void* key, size_t keyLength);

    size_t count() const { return count_; }
    size_t bucketCount() const { return buckets_.size(); }

private:
    struct Entry {
        size_t keyLength = 0;
        size_t valueLength = 0;
        int32_t hash = 0;
        std::unique_ptr<uint8_t[]> block;  // key bytes, then value bytes
    };
    using Bucket = std::vector<Entry>;

    size_t bucketIndex(int32_t h) const { return static_cast<uint32_t>(h) & mask_; }
    Entry* findEntry(const void* key, size_t keyLength, int32_t h, size_t* bucket) const;
    void grow();

    std::vector<Bucket> buckets_;
    uint32_t mask_ = 0;
    size_t count_ = 0;
    bool autoGrow_;
    static constexpr float kLoadFactor = 0.75f;
};
