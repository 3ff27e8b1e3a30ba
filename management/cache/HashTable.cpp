/*
 * Implements the chained byte-key table: insert, find and remove each hash the key, mask the hash
 * to a bucket and scan that bucket through findEntry. Each entry keeps its hash, so grow()
 * redistributes entries after doubling without rehashing keys.
 */
#include "management/cache/HashTable.h"

#include <cstring>

namespace {
uint32_t roundUpToPowerOfTwo(uint32_t n) {
    uint32_t p = 1;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

// Arithmetic (sign-propagating) right shift of a 32-bit value, whatever the compiler does
// with signed shifts.
int32_t shiftRightArithmetic(int32_t v, int bits) {
    uint32_t u = static_cast<uint32_t>(v) >> bits;
    // Fills the vacated high bits with ones for negatives: -64 shifted by 6 gives 0x03FFFFFF, ORed
    // with 0xFC000000 to 0xFFFFFFFF, which is -1.
    if (v < 0) u |= ~(0xFFFFFFFFu >> bits);
    return static_cast<int32_t>(u);
}

int32_t wrapMul(int32_t a, uint32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * b);
}
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
}  // namespace

HashTable::HashTable(uint32_t initialBuckets, bool autoGrow) : autoGrow_(autoGrow) {
    uint32_t n = roundUpToPowerOfTwo(initialBuckets < 1 ? 1 : initialBuckets);
    buckets_.resize(n);
    mask_ = n - 1;
}

HashTable::~HashTable() = default;

int32_t HashTable::hash(const void* key, size_t keyLength) {
    // Bytes are read as signed, so a byte of 0x80 or above adds a negative value; reading them
    // unsigned would change the hash of such keys.
    const auto* bytes = static_cast<const int8_t*>(key);
    int32_t h = 0;
    for (size_t i = 0; i < keyLength; ++i) {
        h = wrapMul(wrapAdd(h, bytes[i]), 1025);
        h ^= shiftRightArithmetic(h, 6);
    }
    int32_t g = wrapMul(h, 9);
    h = shiftRightArithmetic(g, 11) ^ g;
    return wrapMul(h, 32769);
}

HashTable::Entry* HashTable::findEntry(const void* key, size_t keyLength, int32_t h,
                                       size_t* bucket) const {
    size_t b = bucketIndex(h);
    if (bucket) *bucket = b;
    for (const Entry& e : buckets_[b]) {
        // Zero-length keys match on length alone, with no memcmp.
        if (e.keyLength == keyLength && (keyLength == 0 || std::memcmp(e.block.get(), key, keyLength) == 0))
            return const_cast<Entry*>(&e);
    }
    return nullptr;
}

void HashTable::insert(const void* key, size_t keyLength, const void* value, size_t valueLength) {
    int32_t h = hash(key, keyLength);
    size_t b = 0;
    if (Entry* e = findEntry(key, keyLength, h, &b)) {
        if (e->valueLength != valueLength) {
            // The extra byte keeps the allocation non-empty when key and value are both empty.
            // Only the key is copied over here; the value is written below.
            std::unique_ptr<uint8_t[]> block(new uint8_t[keyLength + valueLength + 1]);
            std::memcpy(block.get(), e->block.get(), keyLength);
            e->block = std::move(block);
            e->valueLength = valueLength;
        }
        if (valueLength) std::memcpy(e->block.get() + keyLength, value, valueLength);
        return;
    }
    Entry e;
    e.keyLength = keyLength;
    e.valueLength = valueLength;
    e.hash = h;
    e.block.reset(new uint8_t[keyLength + valueLength + 1]);
    if (keyLength) std::memcpy(e.block.get(), key, keyLength);
    if (valueLength) std::memcpy(e.block.get() + keyLength, value, valueLength);
    buckets_[b].push_back(std::move(e));
    ++count_;
    // With 4 buckets, the third new entry gives 3/4 = 0.75 and doubles the table to 8. Replacing a
    // present key returns above and never grows.
    if (autoGrow_ && static_cast<float>(count_) / static_cast<float>(buckets_.size()) >= kLoadFactor)
        grow();
}

void HashTable::grow() {
    size_t old = buckets_.size();
    if (old >= 0x80000000u) return;
    buckets_.resize(old * 2);
    mask_ = static_cast<uint32_t>(old * 2 - 1);
    for (size_t b = 0; b < old; ++b) {
        Bucket& bucket = buckets_[b];
        for (size_t i = 0; i < bucket.size();) {
            // After doubling, an entry either stays or moves to bucket b + old. For example, with
            // old 4 a hash ending in binary 110 leaves bucket 2 for 6. The loop stops at old, so
            // moved entries are not visited twice.
            size_t target = bucketIndex(bucket[i].hash);
            if (target != b) {
                buckets_[target].push_back(std::move(bucket[i]));
                bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

const uint8_t* HashTable::find(const void* key, size_t keyLength, size_t* valueLength) const {
    const Entry* e = findEntry(key, keyLength, hash(key, keyLength), nullptr);
    if (!e) return nullptr;
    if (valueLength) *valueLength = e->valueLength;
    return e->block.get() + e->keyLength;
}

bool HashTable::remove(const void* key, size_t keyLength) {
    size_t b = 0;
    Entry* e = findEntry(key, keyLength, hash(key, keyLength), &b);
    if (!e) return false;
    Bucket& bucket = buckets_[b];
    // The pointer from findEntry points into this bucket's vector, so its distance from data() is
    // its index.
    bucket.erase(bucket.begin() + (e - bucket.data()));
    --count_;
    return true;
}
