/*
 * Checks every small record type through the shared case table kSmallRecordCases. Each case gives
 * a tag, its field names in order, and a factory that builds the record either empty or filled.
 * Records are written with StringSerializer::toText and read back. The filled-versus-empty checks
 * make sure a round trip would notice any field it dropped.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "support/SmallRecordCases.h"

using testsupport::kSmallRecordCases;
using testsupport::SmallRecordCase;

namespace {

// The RcString is copied only up to its first NUL.
std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

}  // namespace

TEST(SmallRecords, TagsAndFieldOrder) {
    for (const SmallRecordCase& c : kSmallRecordCases) {
        std::unique_ptr<ParamLoader> r = c.make(false);
        EXPECT_STREQ(r->tag(), c.tag);
        // No small record has a base table, so these rows are all of its fields. They are joined
        // with single spaces for comparison.
        const FieldTable& t = r->fieldTable();
        EXPECT_EQ(t.base, nullptr);
        std::string names;
        for (int i = 0; i < t.count; ++i) names += (i ? " " : "") + std::string(t.rows[i].name);
        EXPECT_EQ(names, c.fields) << c.tag;
        // Only STRING_PARAM has a key.
        EXPECT_EQ(r->keyField() != nullptr, std::string(c.tag) == "STRING_PARAM") << c.tag;
    }
}

// The round trips of both stored forms prove every field only while each filled case sets
// every field (in at least one element of a list) away from its default.
TEST(SmallRecords, EveryFilledCaseSetsEveryField) {
    for (const SmallRecordCase& c : kSmallRecordCases) {
        std::unique_ptr<ParamLoader> filled = c.make(true), empty = c.make(false);
        // No field of the filled record may keep the empty record's value, and at least one
        // difference must be reported.
        EXPECT_EQ(testsupport::fieldsAtDefault(*filled, *empty), std::set<std::string>()) << c.tag;
        EXPECT_FALSE(testsupport::differingFields(*filled, *empty).empty()) << c.tag;
    }
}

TEST(SmallRecords, StringListWritesOneListOfStringParams) {
    StringListParam p;
    p.strings.add()->value = "a";
    p.strings.add()->value = "b";
    // Each list element is written with its own tag inside the list. String rows start with a
    // space, while the list and the record framing do not.
    EXPECT_EQ(textOf(p),
              "<STRINGLIST_PARAM>\r\n<list name=\"STRINGS\">\r\n"
              "<STRING_PARAM>\r\n <string name=\"VALUE\">a</string>\r\n</STRING_PARAM>\r\n"
              "<STRING_PARAM>\r\n <string name=\"VALUE\">b</string>\r\n</STRING_PARAM>\r\n"
              "</list>\r\n</STRINGLIST_PARAM>\r\n");
    // find matches an element's key, which here is its VALUE.
    EXPECT_EQ(p.strings.find("b"), p.strings[1]);
}

// An empty record still writes every row: the list as an open/close pair, integers as 0, and
// strings as empty elements.
TEST(SmallRecords, EmptyDashboardWritesEmptyListZerosAndEmptyTexts) {
    DashBoardInfo d;
    EXPECT_EQ(textOf(d),
              "<DASHBOARD_INFO>\r\n<list name=\"LINK_USE\">\r\n</list>\r\n"
              "<integer name=\"USER_COUNT\">0</integer>\r\n"
              "<integer name=\"EMAIL_QUEUE_SIZE\">0</integer>\r\n"
              "<integer name=\"UPTIME\">0</integer>\r\n"
              " <string name=\"RSC_STAT\"></string>\r\n"
              " <string name=\"DRIVER_INFO\"></string>\r\n"
              " <string name=\"SERVER_VERSION\"></string>\r\n"
              "</DASHBOARD_INFO>\r\n");
}

TEST(SmallRecords, EveryRecordRoundTripsFilledAndEmpty) {
    for (const SmallRecordCase& c : kSmallRecordCases) {
        for (bool filled : {true, false}) {
            SCOPED_TRACE(std::string(c.tag) + (filled ? " filled" : " empty"));
            std::unique_ptr<ParamLoader> original = c.make(filled), back = c.make(false);
            const std::string text = textOf(*original);
            StringSerializer s(RcString(text.c_str()));
            ASSERT_TRUE(s.load(*back)) << text;
            EXPECT_EQ(testsupport::differingFields(*original, *back), std::vector<std::string>());
            // Besides having equal fields, the record read back must write the same text byte for
            // byte.
            EXPECT_EQ(textOf(*back), text);
        }
    }
}

TEST(SmallRecords, ListCopiesEveryField) {
    CertInfoList a;
    CertInfo* c = a.add();
    c->issuer = "i";
    c->subject = "s";
    c->validFrom = "f";
    c->validUntil = "u";
    c->hash = "h";
    CertInfoList b;
    b.copyFrom(a);
    ASSERT_EQ(b.count(), 1);
    EXPECT_EQ(textOf(*b[0]), textOf(*a[0]));
    // The copy writes the same text but is a new element, not the source's pointer.
    EXPECT_NE(b[0], a[0]);
}
