/*
 * Tests ParamLoader, the base of records described by a static field table. Saving walks the table
 * rows in order and calls one serializer method per row. RecordingSerializer records each call as
 * a string so the order can be compared exactly. A tag wraps the fields in beginObject/endObject,
 * and lists add beginList plus framing for each item. The serializer's own save wraps the walk in
 * beginStaged and endStaged, with 1 for success and 2 for failure. Other tests cover lookup
 * through a base table, the key row, type-checked member accessors, reference counting and deep
 * field copies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestRecords.h"
#include "core/records/ParamLoader.h"

namespace {

using Calls = std::vector<std::string>;

}  // namespace

// The expected calls follow the field table row by row. ADDRESS is written as the raw stored
// integer. The secret goes through protectSecret before it is written. The MAC bytes appear in
// decimal.
TEST(ParamLoader, WritesEveryFieldTypeInTableOrder) {
    AllTypes r;
    fillAllTypes(r);
    RecordingSerializer s;
    EXPECT_TRUE(s.save(r, true));
    Calls expected = {
        "beginStaged",
        "beginObject ALL_TYPES",
        "writeInt NUMBER=-7",
        "writeBool FLAG=1",
        "writeIp ADDRESS=" + std::to_string(0x0100000a),
        "writeString TEXT=t",
        "writeString KEY=k",
        "protectSecret pw",
        "writeString SECRET=P(pw)",
        "beginList ITEMS",
        "beginListItem TEST_ITEM a",
        "writeString NAME=a",
        "writeInt VALUE=1",
        "endListItem TEST_ITEM",
        "endList ITEMS",
        "writeMac MAC=1,2,3,171,5,255",
        "endObject ALL_TYPES",
        "endStaged 1",
    };
    EXPECT_EQ(s.calls, expected);
    EXPECT_EQ(r.secret, "pw");  // the member itself is not protected
}

// Passing false to save leaves out the beginObject/endObject framing. Calling the record's own
// save also skips the staging calls.
TEST(ParamLoader, WithoutTagWritesNoObjectFraming) {
    Unkeyed r;
    r.value = 3;
    RecordingSerializer s;
    EXPECT_TRUE(r.save(s, false));
    EXPECT_EQ(s.calls, Calls({"writeInt VALUE=3"}));
}

// Each case makes the serializer return false at one call. The walk must stop right there, so no
// endObject is ever written and endStaged reports 2.
TEST(ParamLoader, FirstFalseStopsTheWalkWithoutEndObject) {
    struct Case {
        const char* failOn;
        size_t callsBeforeStop;  // calls recorded inside beginStaged/endStaged
    } cases[] = {
        {"beginObject ALL_TYPES", 1},
        {"writeString TEXT=t", 5},  // the third written row
        {"beginList ITEMS", 9},
        {"beginListItem TEST_ITEM a", 10},
        {"writeInt VALUE=1", 12},
        {"endListItem TEST_ITEM", 13},
        {"endList ITEMS", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failOn);
        AllTypes r;
        fillAllTypes(r);
        RecordingSerializer s;
        s.failOn = c.failOn;
        EXPECT_FALSE(s.save(r, true));
        // callsBeforeStop is the failing call's index in the full record, with beginStaged
        // counted. The size adds the failing call and endStaged; for beginList ITEMS that is index
        // 9 and 11 calls.
        ASSERT_EQ(s.calls.size(), c.callsBeforeStop + 2);
        EXPECT_EQ(s.calls[c.callsBeforeStop], c.failOn);
        EXPECT_EQ(s.calls.back(), "endStaged 2");
        // rfind(prefix, 0) == 0 tests whether the call starts with endObject.
        for (const std::string& call : s.calls) EXPECT_NE(call.rfind("endObject", 0), 0u);
    }
}

// A false from endObject does not turn the save into a failure.
TEST(ParamLoader, ResultOfEndObjectIsNotUsed) {
    Unkeyed r;
    RecordingSerializer s;
    s.failOn = "endObject UNKEYED";
    EXPECT_TRUE(r.save(s, true));
}

// Items without a key are named by their index, zero-padded to four digits: 0 becomes 0000 and 11
// becomes 0011.
TEST(ParamLoader, UnkeyedListItemsAreNamedByFourDigitIndex) {
    UnkeyedHolder h;
    for (int i = 0; i < 12; ++i) h.entries.add()->value = i;
    RecordingSerializer s;
    ASSERT_TRUE(h.save(s, false));
    std::vector<std::string> names;
    for (const std::string& c : s.calls)
        if (c.rfind("beginListItem ", 0) == 0) names.push_back(c);
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(names[0], "beginListItem UNKEYED 0000");
    EXPECT_EQ(names[3], "beginListItem UNKEYED 0003");
    EXPECT_EQ(names[11], "beginListItem UNKEYED 0011");
}

// Rows of the base table come before the derived rows. A derived row may reuse a base row's name,
// as LABEL does.
TEST(ParamLoader, DerivedRecordWritesBaseTableFirst) {
    DerivedRecord d;
    d.first = 1;
    d.label = "base";
    d.own = 2;
    d.label2 = "own";
    RecordingSerializer s;
    ASSERT_TRUE(d.save(s, true));
    EXPECT_EQ(s.calls, Calls({"beginObject DERIVED_RECORD", "writeInt FIRST=1",
                              "writeString LABEL=base", "writeInt OWN=2",
                              "writeString LABEL=own", "endObject DERIVED_RECORD"}));
}

TEST(ParamLoader, FindFieldLooksInOwnTableBeforeTheBase) {
    DerivedRecord d;
    const FieldDesc* label = d.findField("LABEL");
    ASSERT_NE(label, nullptr);
    // LABEL exists in both tables and the derived row wins, so the accessor points at label2.
    // FIRST exists only in the base table and is still found there.
    EXPECT_EQ(d.stringMember(*label), &d.label2);
    const FieldDesc* first = d.findField("FIRST");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(d.intMember(*first), &d.first);
    EXPECT_EQ(d.findField("label"), nullptr);  // case-sensitive
    EXPECT_EQ(d.findField("NONE"), nullptr);
}

// The key row is the first row of key type. A record with no such row gives null for both the row
// and its address.
TEST(ParamLoader, KeyRowIsTheFirstKeyTypeRow) {
    AllTypes r;
    ASSERT_NE(r.keyField(), nullptr);
    EXPECT_STREQ(r.keyField()->name, "KEY");
    EXPECT_EQ(r.keyAddress(), &r.key);
    Unkeyed u;
    EXPECT_EQ(u.keyField(), nullptr);
    EXPECT_EQ(u.keyAddress(), nullptr);
    EXPECT_EQ(findKeyRow(nullptr, 0), nullptr);
    // A row count of 0 means no row is examined, even though the row array is real.
    EXPECT_EQ(findFieldRow("VALUE", Unkeyed::kFieldTable.rows, 0), nullptr);
}

// fieldAddress gives null for a row taken from another class's table. A typed accessor also gives
// null when the row's type code does not match it.
TEST(ParamLoader, RowOfAnotherRecordClassReachesNoMember) {
    AllTypes r;
    Unkeyed u;
    const FieldDesc* row = u.findField("VALUE");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(r.fieldAddress(*row), nullptr);
    EXPECT_EQ(u.intMember(*row), &u.value);
    EXPECT_EQ(u.boolMember(*row), nullptr);  // wrong type code for the accessor
}

// The serializer's save brackets the walk with beginStaged and ends with endStaged 1 on success or
// endStaged 2 on failure.
TEST(ParamLoader, StagingCommitsOnSuccessAndDropsOnFailure) {
    Unkeyed r;
    RecordingSerializer ok;
    EXPECT_TRUE(ok.save(r, false));
    EXPECT_EQ(ok.calls, Calls({"beginStaged", "writeInt VALUE=0", "endStaged 1"}));
    RecordingSerializer bad;
    bad.failOn = "writeInt VALUE=0";
    EXPECT_FALSE(bad.save(r, false));
    EXPECT_EQ(bad.calls, Calls({"beginStaged", "writeInt VALUE=0", "endStaged 2"}));
}

// With safeNames set, list item names must be non-empty and contain no backslash or NUL. They must
// also be unique ignoring case, and that includes Windows-1252 accented capitals and their small
// forms. The times and divide signs do not count as a case pair.
TEST(ParamLoader, StorageFormRefusesUnsafeItemNames) {
    struct Case {
        std::vector<std::string> keys;
        bool ok;
    } cases[] = {
        {{"a", "b", "Ab"}, true},
        {{"a", ""}, false},
        {{"x\\y"}, false},
        {{std::string("n\0ul", 4)}, false},
        {{"Name", "nAME"}, false},
        {{"Name", "Name"}, false},
        {{"\xc9lan", "\xe9LAN"}, false},                 // Windows-1252 capital and small E acute
        {{"\xc9lan", "elan", "\xd7", "\xf7"}, true},  // different letters; times and divide signs
    };
    for (const Case& c : cases) {
        AllTypes r;
        for (const std::string& k : c.keys)
            r.items.add()->name = RcString(k.data(), static_cast<int>(k.size()));
        RecordingSerializer registryLike;
        registryLike.safeNames = true;
        EXPECT_EQ(registryLike.save(r, false), c.ok) << c.keys.back();
        if (!c.ok) {
            // The refused item never reaches the serializer.
            size_t items = 0;
            for (const std::string& call : registryLike.calls)
                items += call.rfind("beginListItem", 0) == 0;
            // In every refused case the bad name is the last key. So the items before it were
            // written, and beginListItem appears once per key minus one.
            EXPECT_EQ(items, c.keys.size() - 1);
            EXPECT_EQ(registryLike.calls.back(), "endStaged 2");
        }
        RecordingSerializer textLike;  // item names are not stored: accepted
        EXPECT_TRUE(textLike.save(r, false));
    }
}

// The constructor argument starts the count at 1 and addRef raises it to 2. Only the release that
// brings the count to zero destroys the object, which the destructor records in deaths.
TEST(ParamLoader, RefCountedRecordDiesAtLastRelease) {
    struct Counted : ParamLoaderRefCounted {
        const char* tag() const override { return "COUNTED"; }
        const FieldTable& fieldTable() const override {
            static const FieldTable empty = makeEmptyFieldTable();
            return empty;
        }
        explicit Counted(int* deaths) : ParamLoaderRefCounted(1), deaths_(deaths) {}
        ~Counted() override { ++*deaths_; }
        int* deaths_;
    };
    int deaths = 0;
    Counted* c = new Counted(&deaths);
    c->addRef();
    EXPECT_EQ(c->refCount(), 2);
    c->release();
    EXPECT_EQ(deaths, 0);
    c->release();
    EXPECT_EQ(deaths, 1);
}

// copyFieldsFrom copies all three levels of lists as new elements. It also copies every plain
// field along the way, base-table fields included.
TEST(ParamLoader, CopyFieldsIsDeepAndIncludesBaseFields) {
    Outer src;
    DerivedMiddle* g = src.groups.add();
    g->repVersion = 4;
    g->repHost = 9;
    g->name = "g";
    Middle* m = g->children.add();
    m->name = "m";
    m->items.add()->name = "leaf";

    Outer dst;
    ASSERT_TRUE(dst.copyFieldsFrom(src));
    ASSERT_EQ(dst.groups.count(), 1);
    DerivedMiddle* cg = dst.groups[0];
    EXPECT_NE(cg, g);
    EXPECT_EQ(cg->repVersion, 4);
    EXPECT_EQ(cg->repHost, 9);
    EXPECT_EQ(cg->name, "g");
    ASSERT_EQ(cg->children.count(), 1);
    EXPECT_NE(cg->children[0], m);
    ASSERT_EQ(cg->children[0]->items.count(), 1);
    EXPECT_NE(cg->children[0]->items[0], m->items[0]);
    EXPECT_EQ(cg->children[0]->items[0]->name, "leaf");

    // Changing or destroying the source leaves the copy whole.
    m->items[0]->name = "changed";
    // Clearing the source deletes its elements. The copy still reads the value it had when copied,
    // not the later change.
    src.groups.clear();
    EXPECT_EQ(dst.groups[0]->children[0]->items[0]->name, "leaf");
}

// Copying needs the destination's table to be the source's own table or one of its bases. A
// derived record can be copied into its base, but not the reverse, and a refused copy leaves the
// destination unchanged.
TEST(ParamLoader, CopyFieldsRefusesAnUnrelatedRecord) {
    AllTypes a;
    a.number = 5;
    Unkeyed u;
    u.value = 1;
    EXPECT_FALSE(a.copyFieldsFrom(u));
    EXPECT_EQ(a.number, 5);
    DerivedRecord d;
    d.first = 3;
    BaseRecord b;
    EXPECT_TRUE(b.copyFieldsFrom(d));  // a derived source carries the base's members
    EXPECT_EQ(b.first, 3);
    EXPECT_FALSE(d.copyFieldsFrom(b));
}
