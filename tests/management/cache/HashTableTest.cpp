/*
 * Tests for HashTable: its hash is checked against a local reference that keeps every step in
 * signed 32-bit arithmetic. The other cases check bucket counts at construction and on growth, and
 * that replacing a value keeps the entry count at one. They also check that keys match by both
 * length and bytes, and that removing half of 1000 entries leaves the rest findable.
 */
#include "management/cache/HashTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Passing data() and size() keeps any NUL bytes inside the key instead of stopping at the first
// one.
void insertText(HashTable& t, const std::string& key, const std::string& value) {
    t.insert(key.data(), key.size(), value.data(), value.size());
}

std::string findText(const HashTable& t, const std::string& key) {
    size_t len = 0;
    const uint8_t* v = t.find(key.data(), key.size(), &len);
    return v ? std::string(reinterpret_cast<const char*>(v), len) : std::string("<none>");
}

TEST(HashTable, HashFollowsTheSignedOneAtATimeVariant) {
    // Reference values worked out by hand from the algorithm: h=(h+b)*1025, h^=h>>6;
    // g=h*9; h=(g>>11)^g; h*=32769, all signed 32-bit with arithmetic shifts.
    auto reference = [](const std::string& s) {
        int64_t h = 0;
        for (unsigned char c : s) {
            // The cast to int8_t turns bytes above 127 into negative numbers, for example 0xC1
            // into -63.
            int64_t b = static_cast<int8_t>(c);
            // Wrapping through uint32_t keeps the product to 32 bits before it is read back as
            // signed.
            h = static_cast<int32_t>(static_cast<uint32_t>((h + b) * 1025));
            h = static_cast<int32_t>(h ^ (h >> 6));
        }
        int64_t g = static_cast<int32_t>(static_cast<uint32_t>(h * 9));
        h = static_cast<int32_t>((g >> 11) ^ g);
        return static_cast<int32_t>(static_cast<uint32_t>(h * 32769));
    };
    for (const std::string& s : {std::string(), std::string("a"), std::string("token1234"),
                                std::string("\xE9\xFF\x80 x"), std::string(200, '\xC3')})
        EXPECT_EQ(HashTable::hash(s.data(), s.size()), reference(s)) << s;
    // For empty input the loop never runs, so h is 0, g is 0*9 = 0, and 0*32769 gives 0.
    EXPECT_EQ(HashTable::hash("", 0), 0);
}

TEST(HashTable, BytesAbove127HashAsSignedValues) {
    const char high[] = "\xC1";  // -63 as a signed byte
    const char low[] = "\x41";   // its 7-bit counterpart
    EXPECT_NE(HashTable::hash(high, 1), HashTable::hash(low, 1));
    // (0 + -63) * 1025 = -64575; the arithmetic shift keeps the sign.
    int32_t h = -64575;
    h ^= h >> 6;
    int32_t g = h * 9;
    h = (g >> 11) ^ g;
    // The final multiply is done unsigned so that a wrapping product is defined.
    EXPECT_EQ(HashTable::hash(high, 1), static_cast<int32_t>(static_cast<uint32_t>(h) * 32769u));
}

TEST(HashTable, GrowsFromOneToEightBucketsInThreeInserts) {
    HashTable t(1, true);
    EXPECT_EQ(t.bucketCount(), 1u);
    // The bucket count doubles with each of the three inserts: 1, then 2, 4 and 8.
    const size_t expected[] = {2, 4, 8};
    for (int i = 0; i < 3; ++i) {
        std::string key = "k" + std::to_string(i);
        insertText(t, key, "v");
        EXPECT_EQ(t.bucketCount(), expected[i]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(findText(t, "k" + std::to_string(i)), "v");
}

TEST(HashTable, InitialBucketsRoundUpToPowerOfTwoAndNoGrowthWithoutAutoGrow) {
    // A request for 5 buckets rounds up to 8, and a request for 0 gives 1.
    HashTable t(5, false);
    EXPECT_EQ(t.bucketCount(), 8u);
    for (int i = 0; i < 100; ++i) insertText(t, std::to_string(i), std::to_string(i * 7));
    EXPECT_EQ(t.bucketCount(), 8u);
    EXPECT_EQ(t.count(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(findText(t, std::to_string(i)), std::to_string(i * 7));
    HashTable zero(0, false);
    EXPECT_EQ(zero.bucketCount(), 1u);
}

TEST(HashTable, ReplacingWithOtherLengthsKeepsKeyAndNewValueWhole) {
    HashTable t(1, true);
    insertText(t, "key", "ab");
    // The key must stay findable even though its value storage has to grow.
    insertText(t, "key", std::string(300, 'x'));  // longer: must reallocate
    EXPECT_EQ(findText(t, "key"), std::string(300, 'x'));
    insertText(t, "key", "z");  // shorter
    EXPECT_EQ(findText(t, "key"), "z");
    insertText(t, "key", "");
    EXPECT_EQ(findText(t, "key"), "");
    EXPECT_EQ(t.count(), 1u);
}

TEST(HashTable, KeysCompareByLengthAndBytes) {
    HashTable t(4, true);
    // This key shares its first byte with "a" and its letters with "ab", so each lookup only
    // succeeds if both length and bytes match.
    const char withNul[] = {'a', '\0', 'b'};
    insertText(t, "a", "1");
    t.insert(withNul, 3, "2", 1);
    insertText(t, "ab", "3");
    EXPECT_EQ(findText(t, "a"), "1");
    EXPECT_EQ(findText(t, std::string(withNul, 3)), "2");
    EXPECT_EQ(findText(t, "ab"), "3");
    EXPECT_EQ(findText(t, "b"), "<none>");
}

TEST(HashTable, RemoveFreesOneEntryAndKeepsTheOthersReachableAfterGrowth) {
    HashTable t(1, true);
    for (int i = 0; i < 1000; ++i) insertText(t, "key" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(t.count(), 1000u);
    EXPECT_GE(t.bucketCount(), 1024u);
    for (int i = 0; i < 1000; i += 2) EXPECT_TRUE(t.remove(("key" + std::to_string(i)).data(), ("key" + std::to_string(i)).size()));
    // key0 was already removed above, so a second removal returns false.
    EXPECT_FALSE(t.remove("key0", 4));
    EXPECT_EQ(t.count(), 500u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(findText(t, "key" + std::to_string(i)), i % 2 ? std::to_string(i) : "<none>");
}

}  // namespace
