/*
 * Tests the ownership and growth of PtrArray and StringMap with Tracked, whose instances keep a
 * shared live counter, so each test can check exactly when a container deletes its elements.
 */
#include <gtest/gtest.h>

#include "core/net/PtrArray.h"
#include "core/net/StringMap.h"

namespace {

struct Tracked {
    // The counter goes up on construction and down on destruction, so it must outlive every
    // Tracked that points to it.
    explicit Tracked(int* live, int v = 0) : live_(live), value(v) { ++*live_; }
    ~Tracked() { --*live_; }
    int* live_;
    int value;
};

TEST(PtrArray, GrowsByTenThenByHalfWithZeroedSlotsAndParallelArray) {
    int live = 0;
    // Passing true enables the parallel array; the default used further on has none.
    PtrArray<Tracked> arr(true);
    EXPECT_EQ(0, arr.capacity());
    // The first add allocates 10 slots, then each growth adds half, rounded down: 10, 15, 22, 33.
    const int expectedCapacity[] = {10, 15, 22, 33};
    int next = 0;
    for (int i = 0; i < 30; ++i) {
        // add returns the new index; the second argument is stored in the matching parallel slot.
        ASSERT_EQ(i, arr.add(new Tracked(&live, i), reinterpret_cast<void*>(intptr_t(i + 100))));
        // Capacity is checked right after each add that triggers growth.
        if (i == 0 || i == 10 || i == 15 || i == 22) {
            EXPECT_EQ(expectedCapacity[next++], arr.capacity());
        }
    }
    EXPECT_EQ(30, arr.count());
    EXPECT_EQ(33, arr.capacity());
    EXPECT_EQ(29, arr.at(29)->value);
    EXPECT_EQ(reinterpret_cast<void*>(intptr_t(129)), arr.parallelAt(29));
    EXPECT_EQ(nullptr, arr.at(30));
    // An index out of range on either side yields nullptr.
    EXPECT_EQ(nullptr, arr.at(-1));
    EXPECT_EQ(30, live);

    // take removes without deleting and shifts later elements and their parallel values down one
    // slot.
    Tracked* taken = arr.take(0);
    EXPECT_EQ(0, taken->value);
    EXPECT_EQ(1, arr.at(0)->value);
    EXPECT_EQ(reinterpret_cast<void*>(intptr_t(101)), arr.parallelAt(0));
    delete taken;
    EXPECT_TRUE(arr.removeAt(0));
    // The count falls 30 to 29 from the deleted taken element, then to 28 because removeAt
    // deletes.
    EXPECT_EQ(28, live);

    arr.clear();
    EXPECT_EQ(0, live);
    EXPECT_EQ(0, arr.count());
    // clear also frees storage, so the next add allocates 10 slots again.
    EXPECT_EQ(0, arr.capacity());
    EXPECT_EQ(0, arr.add(new Tracked(&live)));
    EXPECT_EQ(10, arr.capacity());
}

TEST(PtrArray, WithoutParallelArrayHasNoParallelValues) {
    int live = 0;
    {
        PtrArray<Tracked> arr;
        arr.add(new Tracked(&live));
        // Without a parallel array, setParallel fails and parallelAt yields nullptr.
        EXPECT_FALSE(arr.setParallel(0, &live));
        EXPECT_EQ(nullptr, arr.parallelAt(0));
    }
    EXPECT_EQ(0, live);   // the destructor deletes the elements
}

TEST(StringMap, KeepsKeysSortedAndFindsByBisection) {
    int live = 0;
    StringMap<Tracked> map;
    const char* keys[] = {"delta", "alpha", "echo", "charlie", "bravo"};
    // Inserted out of order; keyAt must return the keys in sorted order.
    for (int i = 0; i < 5; ++i) map.insert(keys[i], new Tracked(&live, i));
    ASSERT_EQ(5, map.count());
    EXPECT_STREQ("alpha", map.keyAt(0));
    EXPECT_STREQ("bravo", map.keyAt(1));
    EXPECT_STREQ("echo", map.keyAt(4));
    EXPECT_EQ(3, map.find("charlie")->value);
    // Lookup is case-sensitive, and a null key finds nothing.
    EXPECT_EQ(nullptr, map.find("Charlie"));
    EXPECT_EQ(nullptr, map.find("zulu"));
    EXPECT_EQ(nullptr, map.find(nullptr));

    map.insert("alpha", new Tracked(&live, 42));   // replaces, deleting the old value
    // The old "alpha" value is deleted, so the live count stays at 5.
    EXPECT_EQ(5, live);
    EXPECT_EQ(42, map.find("alpha")->value);

    EXPECT_TRUE(map.remove("bravo"));
    EXPECT_FALSE(map.remove("bravo"));
    EXPECT_EQ(4, live);
    // take hands the value to the caller without deleting it.
    Tracked* t = map.take("echo");
    ASSERT_NE(nullptr, t);
    delete t;

    map.clear();
    EXPECT_EQ(0, map.count());
    EXPECT_EQ(0, live);
}

// Storing again the value a key already holds keeps it alive (no delete of the value
// that stays in the map).
TEST(StringMap, StoringTheSameValueAgainKeepsItAlive) {
    int live = 0;
    {
        StringMap<Tracked> map;
        Tracked* v = new Tracked(&live, 7);
        map.insert("k", v);
        EXPECT_EQ(0, map.insert("k", v));
        EXPECT_EQ(1, live);
        ASSERT_EQ(v, map.find("k"));
        EXPECT_EQ(7, map.find("k")->value);
    }
    EXPECT_EQ(0, live);   // deleted once, by the map's destructor
}

}  // namespace
