/*
 * Tests TheCache through TextCache, a subclass that wraps the byte-and-length calls in strings,
 * records every disposeEntry call as "key=value" and answers isExpired from a list the test sets.
 * In these tests the constructor takes a capacity (0 means no eviction), a sweep interval counted
 * in operations (0 means every operation) and whether expiry is checked at all. Each test drives
 * puts, gets and removes, then compares the lookups, size() and the disposal record. Because the
 * expiry list is read only when a sweep runs, a test can mark keys expired between operations and
 * see exactly when the cache asks.
 */
#include "management/cache/TheCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A cache whose values are texts, recording what it disposes and expiring what a set says.
class TextCache : public TheCache {
public:
    using TheCache::TheCache;
    // clear() runs here so the remaining entries still reach this class's disposeEntry; once the
    // base destructor runs, virtual calls no longer dispatch to the override.
    ~TextCache() override { clear(); }

    bool put(const std::string& k, const std::string& v) { return TheCache::put(k.data(), k.size(), v.data(), v.size()); }
    bool remove(const std::string& k) { return TheCache::remove(k.data(), k.size()); }
    std::string get(const std::string& k) {
        char buf[512];
        size_t len = 0;
        if (!TheCache::get(k.data(), k.size(), buf, sizeof buf, &len)) return "<none>";
        return std::string(buf, len < sizeof buf ? len : sizeof buf);
    }

    // One "key=value" string per disposeEntry call, in call order, for evictions, removals,
    // replacements, sweeps and clear alike.
    std::vector<std::string> disposed;
    // Keys that isExpired reports as expired; tests fill it after the puts, so an entry only
    // counts as expired once a later sweep asks.
    std::vector<std::string> expiredKeys;
    // Number of isExpired calls, which shows whether and when a sweep ran.
    int expiryChecks = 0;

protected:
    void disposeEntry(const void* key, size_t keyLength, const void* value, size_t valueLength) override {
        disposed.push_back(std::string(static_cast<const char*>(key), keyLength) + "=" +
                           std::string(static_cast<const char*>(value), valueLength));
    }
    bool isExpired(const void* key, size_t keyLength, const void*, size_t) override {
        ++expiryChecks;
        std::string k(static_cast<const char*>(key), keyLength);
        for (const auto& e : expiredKeys)
            if (e == k) return true;
        return false;
    }
};

// Trace: A and B fill capacity 2; get("A") makes A the most recent, so the put of C evicts B, and
// only "B=2" is disposed.
TEST(TheCache, CapacityTwoEvictsTheLeastRecentlyUsed) {
    TextCache c(2, 0, false);
    c.put("A", "1");
    c.put("B", "2");
    EXPECT_EQ(c.get("A"), "1");
    c.put("C", "3");
    EXPECT_EQ(c.get("B"), "<none>");
    EXPECT_EQ(c.get("A"), "1");
    EXPECT_EQ(c.get("C"), "3");
    EXPECT_EQ(c.disposed, std::vector<std::string>{"B=2"});
    EXPECT_EQ(c.size(), 2u);
}

TEST(TheCache, RemovalsFreeRoomUnderTheCapacity) {
    TextCache c(2, 0, false);
    c.put("A", "1");
    c.put("B", "2");
    EXPECT_TRUE(c.remove("A"));
    EXPECT_FALSE(c.remove("A"));
    c.put("C", "3");  // room after the removal: nothing evicted
    EXPECT_EQ(c.get("B"), "2");
    EXPECT_EQ(c.get("C"), "3");
    EXPECT_EQ(c.disposed, std::vector<std::string>{"A=1"});
}

// 5000 puts with capacity 0 keep every entry; the checks sample keys 0, 499, …, 4990, eleven in
// all.
TEST(TheCache, CapacityZeroNeverEvicts) {
    TextCache c(0, 0, false);
    for (int i = 0; i < 5000; ++i) c.put("k" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(c.size(), 5000u);
    for (int i = 0; i < 5000; i += 499) EXPECT_EQ(c.get("k" + std::to_string(i)), std::to_string(i));
    EXPECT_TRUE(c.disposed.empty());
}

// Each put on an existing key disposes the old pair, first a 5-byte value and then a 400-byte one,
// and the new value is read back whole whatever its length.
TEST(TheCache, ReplacingWithOtherLengthsDisposesTheOldValueAndKeepsTheNewWhole) {
    TextCache c(0, 0, false);
    c.put("k", "short");
    c.put("k", std::string(400, 'L'));
    EXPECT_EQ(c.get("k"), std::string(400, 'L'));
    c.put("k", "s");
    EXPECT_EQ(c.get("k"), "s");
    EXPECT_EQ(c.size(), 1u);
    ASSERT_EQ(c.disposed.size(), 2u);
    EXPECT_EQ(c.disposed[0], "k=short");
    EXPECT_EQ(c.disposed[1], "k=" + std::string(400, 'L'));
}

TEST(TheCache, ReplacedEntryBecomesMostRecent) {
    TextCache c(2, 0, false);
    c.put("A", "1");
    c.put("B", "2");
    c.put("A", "11");
    c.put("C", "3");  // evicts B, not A
    EXPECT_EQ(c.get("A"), "11");
    EXPECT_EQ(c.get("B"), "<none>");
}

// With interval 50, the put is operation 1 and the gets are operations 2 to 50, none of which
// sweeps; operation 51 sweeps before its lookup, asking once for the single entry and disposing
// it.
TEST(TheCache, ExpiredEntryStaysVisibleUntilTheSweepAfterFiftyOperations) {
    TextCache c(0, 50, true);
    c.put("old", "x");        // operation 1
    c.expiredKeys = {"old"};
    for (int op = 2; op <= 50; ++op) EXPECT_EQ(c.get("old"), "x") << op;
    EXPECT_EQ(c.expiryChecks, 0);
    EXPECT_EQ(c.get("old"), "<none>");  // operation 51 sweeps first
    EXPECT_EQ(c.expiryChecks, 1);
    EXPECT_EQ(c.disposed, std::vector<std::string>{"old=x"});
}

// With interval 0 the get of "b" first sweeps away "a" and "c", so size() is already 1 when the
// get returns.
TEST(TheCache, SweepWithIntervalZeroRunsOnEveryOperationAndKeepsTheLiveEntries) {
    TextCache c(0, 0, true);
    c.put("a", "1");
    c.put("b", "2");
    c.put("c", "3");
    c.expiredKeys = {"a", "c"};
    EXPECT_EQ(c.get("b"), "2");
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(c.get("a"), "<none>");
    EXPECT_EQ(c.get("c"), "<none>");
}

TEST(TheCache, SweptEntriesFreeRoomUnderTheCapacity) {
    TextCache c(2, 0, true);
    c.put("A", "1");
    c.put("B", "2");
    c.expiredKeys = {"A", "B"};
    c.put("C", "3");  // the sweep drops A and B before the put
    c.expiredKeys.clear();
    c.put("D", "4");  // room for it: C stays
    EXPECT_EQ(c.get("C"), "3");
    EXPECT_EQ(c.get("D"), "4");
}

TEST(TheCache, ExpiryOffNeverAsks) {
    TextCache c(0, 0, false);
    c.put("a", "1");
    c.expiredKeys = {"a"};
    EXPECT_EQ(c.get("a"), "1");
    EXPECT_EQ(c.expiryChecks, 0);
}

TEST(TheCache, ClearAndDestructionDisposeEveryEntry) {
    {
        TextCache c(0, 0, false);
        c.put("a", "1");
        c.put("b", "2");
        c.clear();
        EXPECT_EQ(c.size(), 0u);
        EXPECT_EQ(c.disposed.size(), 2u);
        c.put("c", "3");
        EXPECT_EQ(c.get("c"), "3");
    }
    // Heap checks of the sanitizer build catch a node left behind by the destructor.
}

// With room for 2 bytes, get copies "ab", leaves the third byte untouched and still reports the
// full length 6. A null buffer with room 0 still counts as a hit.
TEST(TheCache, GetCopiesAtMostTheCallersRoom) {
    TextCache c(0, 0, false);
    c.put("k", "abcdef");
    char small[3] = {'-', '-', '-'};
    size_t len = 0;
    ASSERT_TRUE(c.TheCache::get("k", 1, small, 2, &len));
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(std::string(small, 3), "ab-");
    EXPECT_TRUE(c.TheCache::get("k", 1, nullptr, 0, &len));
}

}  // namespace
