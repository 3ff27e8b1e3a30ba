/*
 * Tests StringList, a growing list of RcString entries where each entry carries a 32-bit data
 * word. The tests cover capacity growth, sharing of blocks with the added strings, lookup of
 * name=value entries, a sort that keeps each data word with its entry, and copying or appending
 * whole lists, including onto the list itself.
 */
#include <gtest/gtest.h>

#include "core/text/StringList.h"

// The first add allocates 10; after that each growth adds half, with the fraction dropped: 10 to
// 15, then 15 + 7 = 22.
TEST(StringList, GrowsToTenThenFifteenThenTwentyTwo) {
    StringList list;
    EXPECT_EQ(list.capacity(), 0);
    list.add("a");
    EXPECT_EQ(list.capacity(), 10);
    for (int i = 1; i < 10; ++i) list.add("x");
    EXPECT_EQ(list.capacity(), 10);
    list.add("eleventh");
    EXPECT_EQ(list.capacity(), 15);
    for (int i = 11; i < 16; ++i) list.add("y");
    EXPECT_EQ(list.capacity(), 22);
    EXPECT_EQ(list.count(), 16);
    EXPECT_STREQ(list[10].c_str(), "eleventh");
}

TEST(StringList, EntriesShareTheAddedString) {
    RcString s("entry");
    StringList list;
    list.add(s);
    EXPECT_EQ(list[0].blockId(), s.blockId());
    // clear keeps the capacity of 10 but releases the entries, so s goes back to a count of 1.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.capacity(), 10);
    EXPECT_EQ(s.refCount(), 1u);
}

TEST(StringList, GetValueMatchesNameFollowedByEquals) {
    StringList list;
    list.add("PORTX=1");
    list.add("PORT=25");
    list.add("PORT=99");
    // The first entry whose name is followed by '=' wins, so "PORT" gives 25, not 99. "POR"
    // matches nothing, because a prefix of a name is not a match.
    EXPECT_STREQ(list.getValue("PORT").c_str(), "25");
    EXPECT_STREQ(list.getValue("PORTX").c_str(), "1");
    EXPECT_TRUE(list.getValue("POR").isEmpty());
    EXPECT_TRUE(list.getValue("HOST").isEmpty());
}

TEST(StringList, SortKeepsEachDataWordWithItsEntry) {
    StringList list;
    list.addWithData("pear", 3);
    list.addWithData("apple", 1);
    list.addWithData(RcString(), 0);
    list.addWithData("\xE9t\xE9", 9);   // high bytes sort after ASCII
    list.addWithData("banana", 2);
    // The sort orders bytes as unsigned values, so the empty entry comes first and 0xE9 comes
    // after every ASCII byte; each data word moves with its string.
    list.sort();
    const char* want[] = {"", "apple", "banana", "pear", "\xE9t\xE9"};
    const uint32_t words[] = {0, 1, 2, 3, 9};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(list[i].c_str(), want[i]);
        EXPECT_EQ(list.data(i), words[i]);
    }
}

TEST(StringList, AddWithDataReturnsIndexAndDataSurvivesGrowth) {
    StringList list;
    list.add("no word");
    // addWithData returns the new index. Entries added with add get word 0, and words stay correct
    // across several growths; after clear, a new entry starts again at 0.
    for (int i = 1; i < 30; ++i) EXPECT_EQ(list.addWithData(RcString(i), static_cast<uint32_t>(i * 10)), i);
    EXPECT_EQ(list.data(0), 0u);
    for (int i = 1; i < 30; ++i) EXPECT_EQ(list.data(i), static_cast<uint32_t>(i * 10));
    list.clear();
    list.add("fresh");
    EXPECT_EQ(list.data(0), 0u);
}

TEST(StringList, AssignAndAppendAll) {
    StringList a, b;
    for (int i = 0; i < 10; ++i) a.add(RcString(i));
    a.appendAll(a);   // its own entries, growing while it reads them
    EXPECT_EQ(a.count(), 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a[i], RcString(i % 10));
    b.add("old");
    // assign replaces "old" entirely, and the copied entries share their blocks with a.
    b.assign(a);
    EXPECT_EQ(b.count(), 20);
    EXPECT_EQ(b[19].blockId(), a[19].blockId());
    StringList c(b);
    EXPECT_EQ(c.count(), 20);
    // Assigning a list to itself must keep its 20 entries.
    c = c;
    EXPECT_EQ(c.count(), 20);
}
