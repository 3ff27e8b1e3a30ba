/*
 * Tests an intrusive doubly linked list whose links live inside each item, chosen by a pointer to
 * a member. The long test drives two lists sharing the `first` links and a third using `second`
 * with one random sequence of every operation. After each step it compares all three lists with a
 * std::list of ids, forward and backward, along with count, ends and membership. Two short tests
 * cover insertBefore with a null position and removing items while walking the list.
 */
#include "core/containers/IntrusiveList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <vector>

namespace {

// Two link members let one item sit in a FirstList and a SecondList at once, while the two
// FirstLists compete for the same `first` links.
struct Item {
    int id = 0;
    ListLinks<Item> first;
    ListLinks<Item> second;
};

using FirstList = IntrusiveList<Item, &Item::first>;
using SecondList = IntrusiveList<Item, &Item::second>;

// Walks from the head through the list's own iterator.
template <class List>
std::vector<int> forward(const List& list) {
    std::vector<int> ids;
    for (Item* item : list) ids.push_back(item->id);
    return ids;
}

// Walks from the tail through previous(), so the back links are checked apart from the forward
// ones.
template <class List>
std::vector<int> backward(const List& list) {
    std::vector<int> ids;
    for (Item* item = list.tail(); item; item = List::previous(item)) ids.push_back(item->id);
    return ids;
}

// A list under test beside what it should hold.
template <class List>
struct Checked {
    List list;
    std::list<int> model;

    bool holds(int id) const { return std::find(model.begin(), model.end(), id) != model.end(); }

    // `items` lets contains() be checked for all twelve items, including those in no list or in
    // the rival list, where it must be false.
    void expectSame(const std::vector<Item>& items, const std::string& step) const {
        const std::vector<int> expected(model.begin(), model.end());
        ASSERT_EQ(forward(list), expected) << step;
        ASSERT_EQ(backward(list), std::vector<int>(expected.rbegin(), expected.rend())) << step;
        ASSERT_EQ(list.count(), static_cast<int>(expected.size())) << step;
        ASSERT_EQ(list.empty(), expected.empty()) << step;
        ASSERT_EQ(list.head() ? list.head()->id : -1, expected.empty() ? -1 : expected.front()) << step;
        ASSERT_EQ(list.tail() ? list.tail()->id : -1, expected.empty() ? -1 : expected.back()) << step;
        for (const Item& item : items) ASSERT_EQ(list.contains(&item), holds(item.id)) << step << " item " << item.id;
    }
};

// Two lists through the same links (an item is in at most one of them) and a third
// through the other links, driven by one random sequence of every operation, each
// checked after every step against a plain list of ids.
TEST(IntrusiveList, EveryOperationKeepsOrderEndsAndCountsOfEveryList) {
    // Twelve items against 20000 random picks make repeated inserts, foreign positions and
    // removals of absent items frequent.
    std::vector<Item> items(12);
    for (size_t i = 0; i < items.size(); ++i) items[i].id = static_cast<int>(i);
    Checked<FirstList> a;
    Checked<FirstList> b;
    Checked<SecondList> c;
    // A fixed seed makes a failing run repeatable, and each step's name gives the exact step to
    // replay.
    std::mt19937 random(18);

    auto step = [&](auto& mine, auto* rival, int operation, Item& item, Item& position, const std::string& name) {
        // An item may enter only if neither this list nor the rival that shares its links already
        // holds it; list c has no rival because it uses the other links.
        const bool free = !mine.holds(item.id) && !(rival && rival->holds(item.id));
        switch (operation) {
            case 0:
                EXPECT_EQ(mine.list.append(&item), free) << name;
                if (free) mine.model.push_back(item.id);
                break;
            case 1:
                EXPECT_EQ(mine.list.pushFront(&item), free) << name;
                if (free) mine.model.push_front(item.id);
                break;
            case 2: {
                // Succeeds only for a free item and a position held by this list, so a position in
                // the rival list or in no list must give false.
                const bool placed = free && mine.holds(position.id);
                EXPECT_EQ(mine.list.insertBefore(&position, &item), placed) << name;
                if (placed) mine.model.insert(std::find(mine.model.begin(), mine.model.end(), position.id), item.id);
                break;
            }
            case 3: {
                const bool held = mine.holds(item.id);
                EXPECT_EQ(mine.list.remove(&item), held) << name;
                if (held) mine.model.remove(item.id);
                break;
            }
            // Operation 4 is popFront, which must return null on an empty list (compared here as
            // -1).
            default: {
                Item* head = mine.list.popFront();
                EXPECT_EQ(head ? head->id : -1, mine.model.empty() ? -1 : mine.model.front()) << name;
                if (!mine.model.empty()) mine.model.pop_front();
                break;
            }
        }
    };

    for (int i = 0; i < 20000; ++i) {
        const int which = static_cast<int>(random() % 3);
        const int operation = static_cast<int>(random() % 5);
        Item& item = items[random() % items.size()];
        Item& position = items[random() % items.size()];
        const std::string name = "step " + std::to_string(i) + " list " + std::to_string(which) + " operation " +
                                 std::to_string(operation) + " item " + std::to_string(item.id) + " position " +
                                 std::to_string(position.id);
        // The null rival is cast because the generic lambda cannot deduce `auto*` from a bare
        // nullptr.
        if (which == 0) step(a, &b, operation, item, position, name);
        else if (which == 1) step(b, &a, operation, item, position, name);
        else step(c, static_cast<Checked<SecondList>*>(nullptr), operation, item, position, name);
        a.expectSame(items, name);
        b.expectSame(items, name);
        c.expectSame(items, name);
        // Stops at the first failure rather than piling up thousands of follow-on failures.
        if (testing::Test::HasFailure()) return;
    }
}

// A null position appends, so inserting 0, 1 and 2 this way keeps that order.
TEST(IntrusiveList, InsertBeforeANullPositionAppends) {
    Item items[3];
    FirstList list;
    for (int i = 0; i < 3; ++i) {
        items[i].id = i;
        ASSERT_TRUE(list.insertBefore(nullptr, &items[i]));
    }
    EXPECT_EQ(forward(list), (std::vector<int>{0, 1, 2}));
}

TEST(IntrusiveList, ItemsCanLeaveWhileTheListIsWalkedWithTheSuccessorHeld) {
    Item items[6];
    FirstList list;
    for (int i = 0; i < 6; ++i) {
        items[i].id = i;
        ASSERT_TRUE(list.append(&items[i]));
    }
    for (Item* item = list.head(); item;) {
        // The successor is read before remove(), so the walk never follows links of an item that
        // has already left the list.
        Item* next = FirstList::next(item);
        if (item->id % 2 == 0) {
            EXPECT_TRUE(list.remove(item));
        }
        item = next;
    }
    EXPECT_EQ(forward(list), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(backward(list), (std::vector<int>{5, 3, 1}));
    // A taken-out item can be listed again.
    EXPECT_TRUE(list.pushFront(&items[0]));
    EXPECT_EQ(forward(list), (std::vector<int>{0, 1, 3, 5}));
}

}  // namespace
