/*
 * Tests ParamList, the list that owns its record pointers. The tests cover array growth, lookup by
 * key field, removal, deep copying, bounds-checked copying of one element, sorting and clearing.
 * Each test builds its list through add(), which allocates a new element and returns it for
 * filling. It then checks the result through count(), capacity() and operator[].
 */
#include <gtest/gtest.h>

#include "TestRecords.h"
#include "core/records/ParamList.h"

TEST(ParamList, GrowsThroughCapacitiesFiveSevenTenFifteen) {
    ParamList<Unkeyed> list;
    EXPECT_EQ(list.capacity(), 0);
    // From 5 upward, each expected capacity grows by half of itself rounded down: 5+2=7, 7+3=10,
    // 10+5=15, 15+7=22. Each capacity is checked once when the count first needs it and once when
    // the count fills it exactly.
    struct Step {
        int count;
        int capacity;
    } steps[] = {{1, 5}, {5, 5}, {6, 7}, {7, 7}, {8, 10}, {10, 10}, {11, 15}, {15, 15}, {16, 22}};
    int n = 0;
    for (const Step& s : steps) {
        // Adds elements up to the step's count and stores each one's index as its value, so the
        // last loop can show that growth kept both order and content.
        while (n < s.count) {
            list.add()->value = n;
            ++n;
        }
        EXPECT_EQ(list.count(), s.count);
        EXPECT_EQ(list.capacity(), s.capacity) << "after " << s.count << " elements";
    }
    // After every reallocation, each element still holds its own index.
    for (int i = 0; i < list.count(); ++i) EXPECT_EQ(list[i]->value, i);
}

TEST(ParamList, FindByKeyMatchesExactlyAndEmptyFindsEmptyKey) {
    ParamList<TestItem> list;
    list.add()->name = "alpha";
    list.add()->name = "beta";
    EXPECT_EQ(list.findByKey(""), nullptr);  // every key non-empty
    EXPECT_EQ(list.findByKey("beta"), list[1]);
    // Keys compare case-sensitively.
    EXPECT_EQ(list.findByKey("BETA"), nullptr);
    EXPECT_EQ(list.findByKey("missing"), nullptr);

    ParamList<TestItem> withEmpty;
    withEmpty.add()->name = "x";
    // An element whose name was never set has the empty key. An empty search therefore stops at
    // the first such element, index 1 rather than 2.
    withEmpty.add();  // empty key
    withEmpty.add();
    EXPECT_EQ(withEmpty.findByKey(""), withEmpty[1]);
    // A null key in findElement matches the empty key just as findByKey("") does, and find matches
    // by name as well.
    EXPECT_EQ(withEmpty.findElement(nullptr), withEmpty[1]);
    EXPECT_EQ(withEmpty.find("x"), withEmpty[0]);
}

TEST(ParamList, FindByKeyOnEmptyOrUnkeyedListIsNull) {
    ParamList<TestItem> empty;
    EXPECT_EQ(empty.findByKey("a"), nullptr);
    // A record type without a key row never matches, not even on the empty key.
    ParamList<Unkeyed> unkeyed;
    unkeyed.add();
    EXPECT_EQ(unkeyed.findByKey(""), nullptr);
}

TEST(ParamList, RemoveUnlinksWithoutDeleting) {
    ParamList<TestItem> list;
    TestItem* a = list.add();
    TestItem* b = list.add();
    TestItem* c = list.add();
    // remove reports whether the pointer was in the list. A second removal of the same pointer
    // returns false and changes nothing.
    EXPECT_TRUE(list.remove(b));
    EXPECT_FALSE(list.remove(b));
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], c);
    b->name = "still alive";  // not deleted by remove
    // A removed element belongs to the caller, so the test deletes it itself.
    delete b;
}

TEST(ParamList, CopyFromMakesIndependentDeepCopies) {
    ParamList<Middle> src;
    Middle* m = src.add();
    m->name = "m";
    m->items.add()->name = "i1";
    m->items.add()->name = "i2";

    ParamList<Middle> dst;
    // copyFrom replaces what the destination held, so the old element is gone and only the
    // source's element remains.
    dst.add()->name = "old";
    dst.copyFrom(src);
    ASSERT_EQ(dst.count(), 1);
    EXPECT_EQ(dst[0]->name, "m");
    ASSERT_EQ(dst[0]->items.count(), 2);
    // The nested list is copied element by element, not shared with the source.
    EXPECT_NE(dst[0]->items[0], m->items[0]);
    src.clear();  // both lists own their own items: no double free
    EXPECT_EQ(dst[0]->items[1]->name, "i2");
}

TEST(ParamList, AppendCopyRefusesBadIndexAndForeignElements) {
    ParamList<TestItem> items;
    items.add()->name = "a";
    ParamList<Unkeyed> other;
    other.add();
    // Indexes above the count and negative indexes are refused, as is an index into a list of
    // another element type. None of these calls adds anything.
    EXPECT_FALSE(items.appendCopy(items, 5));
    EXPECT_FALSE(items.appendCopy(items, -1));
    EXPECT_FALSE(items.appendCopy(other, 0));
    EXPECT_EQ(items.count(), 1);
    EXPECT_TRUE(items.appendCopy(items, 0));  // from itself
    ASSERT_EQ(items.count(), 2);
    EXPECT_EQ(items[1]->name, "a");
}

TEST(ParamList, SortOrdersWithThreeWayCompare) {
    ParamList<Unkeyed> list;
    const int values[] = {5, 3, 9, 1, 3, 7};
    for (int v : values) list.add()->value = v;
    // sort takes a three-way comparison over base-class pointers. The lambda casts back to Unkeyed
    // and returns -1, 0 or 1.
    list.sort([](const ParamLoader* a, const ParamLoader* b) {
        int x = static_cast<const Unkeyed*>(a)->value, y = static_cast<const Unkeyed*>(b)->value;
        return x < y ? -1 : (x > y ? 1 : 0);
    });
    // Equal values, the two 3s, only need non-decreasing order, so stability is not checked.
    for (int i = 1; i < list.count(); ++i) EXPECT_LE(list[i - 1]->value, list[i]->value);
    // An inconsistent comparison reorders without leaving the array.
    list.sort([](const ParamLoader*, const ParamLoader*) { return -1; });
    // Only the count is checked: all 6 elements are still in the list.
    EXPECT_EQ(list.count(), 6);
}

TEST(ParamList, ClearDeletesItemsAndFreesArray) {
    ParamList<TestItem> list;
    for (int i = 0; i < 8; ++i) list.add();
    list.clear();
    EXPECT_EQ(list.count(), 0);
    // clear frees the array as well as the items, so the next add starts again at capacity 5.
    EXPECT_EQ(list.capacity(), 0);
    list.add();
    EXPECT_EQ(list.capacity(), 5);
}

TEST(ParamList, CopyFromAListInsideOneOfItsOwnItems) {
    TreeNode root;
    TreeNode* a = root.children.add();
    a->name = "a";
    a->children.add()->name = "a1";
    a->children.add()->name = "a2";
    root.children.copyFrom(a->children);  // `a` is deleted only after the copies exist
    // The list now holds only copies of a's two children, because a itself was replaced.
    ASSERT_EQ(root.children.count(), 2);
    EXPECT_EQ(root.children[0]->name, "a1");
    EXPECT_EQ(root.children[1]->name, "a2");
}
