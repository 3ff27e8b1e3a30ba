#include "management/snmp/SnmpObjectList.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "management/snmp/SnmpOid.h"

namespace {

// Objects in identifier order, as the service's list holds them.
const char* const kOids[] = {
    "1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.3",    "1.3.6.1.2.1.1.5",
    "1.3.6.1.4.1.99.1", "1.3.6.1.4.1.99.1.2", "1.3.6.1.4.1.99.10",
};

void fill(SnmpObjectList& list) {
    int32_t n = 0;
    for (const char* oid : kOids) ASSERT_TRUE(list.append(oid, SnmpValue::signed32(n++)));
}

std::string oidOf(const SnmpObject* o) { return o ? o->oid.c_str() : "<none>"; }

std::string manyPieces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? ".1" : "1");
    return s;
}

}  // namespace

TEST(SnmpObjectList, GetMatchesTheIdentifierTextExactly) {
    SnmpObjectList list;
    fill(list);
    const struct {
        const char* request;
        const char* found;
    } cases[] = {
        {"1.3.6.1.2.1.1.3", "1.3.6.1.2.1.1.3"},
        {"1.3.6.1.4.1.99.10", "1.3.6.1.4.1.99.10"},
        {"1.3.6.1.2.1.1.03", "<none>"},   // the same number, another text
        {"1.3.6.1.2.1.1", "<none>"},      // a leading part
        {"1.3.6.1.2.1.1.3.0", "<none>"},
        {"", "<none>"},
        {"1.3.6.1.2.1.1.3 ", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, oidOf(list.find(c.request))) << c.request;
}

TEST(SnmpObjectList, GetOfTheEmptyTextFindsAnObjectWithAnEmptyIdentifier) {
    SnmpObjectList list;
    ASSERT_TRUE(list.append("", SnmpValue::signed32(1)));
    ASSERT_TRUE(list.append("1.3", SnmpValue::signed32(2)));
    ASSERT_NE(nullptr, list.find(""));
    EXPECT_EQ(1, list.find("")->value.int32);
    EXPECT_EQ(nullptr, list.find("0"));
}

TEST(SnmpObjectList, GetNextFollowsTheIdentifierOrder) {
    SnmpObjectList list;
    fill(list);
    const struct {
        const char* request;
        const char* next;
    } cases[] = {
        // An exact match answers the object after it.
        {"1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.3"},
        {"1.3.6.1.4.1.99.1", "1.3.6.1.4.1.99.1.2"},
        // The end of the list: nothing after the last object, nothing after it.
        {"1.3.6.1.4.1.99.10", "<none>"},
        {"2", "<none>"},
        {"1.3.6.1.4.1.100", "<none>"},
        // Between two objects: the greater one.
        {"1.3.6.1.2.1.1.2", "1.3.6.1.2.1.1.3"},
        {"1.3.6.1.2.1.1.4.7.7", "1.3.6.1.2.1.1.5"},
        {"1.3.6.1.3", "1.3.6.1.4.1.99.1"},
        // Numbers compare as numbers, not as text ("10" after "2").
        {"1.3.6.1.4.1.99.2", "1.3.6.1.4.1.99.10"},
        // Before every object.
        {"0", "1.3.6.1.2.1.1.1"},
        {"", "1.3.6.1.2.1.1.1"},
        {"1.2", "1.3.6.1.2.1.1.1"},
        // A request that is a leading part of an object's identifier counts as that
        // identifier: the object after it.
        {"1.3.6.1.2.1.1", "1.3.6.1.2.1.1.3"},
        {"1", "1.3.6.1.2.1.1.3"},
        {"1.3.6.1.4.1.99", "1.3.6.1.4.1.99.1.2"},
        // An object whose identifier leads the request comes before it.
        {"1.3.6.1.4.1.99.1.1", "1.3.6.1.4.1.99.1.2"},
        {"1.3.6.1.4.1.99.1.5", "1.3.6.1.4.1.99.10"},
        {"1.3.6.1.4.1.99.1.2.0", "1.3.6.1.4.1.99.10"},
        // A 0 before the last piece, non-numeric pieces, too many pieces: no object.
        {"1.3.0.1", "<none>"},
        {"1.0", "1.3.6.1.2.1.1.1"},      // a 0 as the last piece is a number like others
        {"1..3", "<none>"},
        {"1.3.x", "<none>"},
        {"abc", "<none>"},
        {"1.3.6.1.2.1.1.1.", "1.3.6.1.2.1.1.3"},   // an empty last piece reads 0
        {"99999999999", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.next, oidOf(list.findNext(c.request))) << c.request;

    std::string longest = "1.3.6.1.4.1.99.1." + manyPieces(kMaxOidPieces - 8);
    EXPECT_EQ("1.3.6.1.4.1.99.1.2", oidOf(list.findNext(longest.c_str())));
    std::string tooLong = "1.3.6.1.4.1.99.1." + manyPieces(kMaxOidPieces - 7);
    EXPECT_EQ("<none>", oidOf(list.findNext(tooLong.c_str())));
}

TEST(SnmpObjectList, EmptyListAnswersNothing) {
    SnmpObjectList list;
    EXPECT_EQ(nullptr, list.find(""));
    EXPECT_EQ(nullptr, list.findNext(""));
    EXPECT_EQ(nullptr, list.findNext("1.3.6"));
    EXPECT_EQ(0, list.count());
}

TEST(SnmpObjectList, RefusesObjectsWhoseIdentifierDoesNotParse) {
    SnmpObjectList list;
    EXPECT_FALSE(list.append("1.0.1", SnmpValue::signed32(1)));
    EXPECT_FALSE(list.append("1.a", SnmpValue::signed32(1)));
    EXPECT_FALSE(list.append(manyPieces(kMaxOidPieces + 1).c_str(), SnmpValue::signed32(1)));
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(nullptr, list.head());
}

TEST(SnmpObjectList, KeepsObjectsDoublyLinkedInTheOrderAdded) {
    SnmpObjectList list;
    fill(list);
    EXPECT_EQ(6, list.count());
    const SnmpObject* last = nullptr;
    int n = 0;
    for (const SnmpObject* o = list.head(); o; o = SnmpObjectList::next(o), ++n) {
        EXPECT_EQ(last, SnmpObjectList::previous(o));
        EXPECT_EQ(kOids[n], oidOf(o));
        last = o;
    }
    EXPECT_EQ(6, n);
    list.clear();
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(nullptr, list.head());
}

TEST(SnmpValueText, EveryTypeHasItsText) {
    const uint32_t address = 192u | (168u << 8) | (0u << 16) | (1u << 24);   // 192.168.0.1
    const struct {
        SnmpValue value;
        const char* text;
    } cases[] = {
        {SnmpValue::signed32(-5), "-5"},
        {SnmpValue::signed32(INT32_MIN, snmptype::kInt32Second), "-2147483648"},
        {SnmpValue::signed32(INT32_MAX, snmptype::kInt32Third), "2147483647"},
        {SnmpValue::unsigned32Value(UINT32_MAX), "4294967295"},
        {SnmpValue::signed64(INT64_MIN), "-9223372036854775808"},
        {SnmpValue::signed64(INT64_MAX), "9223372036854775807"},
        {SnmpValue::ipAddress(address), "192.168.0.1"},
        {SnmpValue::ipAddress(0), "0.0.0.0"},
        {SnmpValue::textValue("texto com espaços"), "texto com espaços"},
        {SnmpValue::textValue(""), ""},
        // Type 7: right-aligned in 11 columns.
        {SnmpValue::charArray("abc", 3), "        abc"},
        {SnmpValue::charArray("ABCDEFGHIJK", 11), "ABCDEFGHIJK"},
        {SnmpValue::charArray("ABCDEFGHIJKLMNOP", 16), "ABCDEFGHIJK"},   // 11 kept
        {SnmpValue::charArray("", 0), "           "},
        {SnmpValue::charArray("ab\0cd", 5), "         ab"},
    };
    for (const auto& c : cases) {
        RcString out("old");
        EXPECT_TRUE(encodeSnmpValue(c.value, out)) << c.text;
        EXPECT_STREQ(c.text, out.c_str()) << c.value.type;
        EXPECT_EQ(std::strlen(c.text), static_cast<size_t>(out.length()));
    }
}

TEST(SnmpValueText, TypesWithoutATextCannotBeEncoded) {
    for (int32_t type : {8, 9, -1, 1000, INT32_MIN}) {
        RcString out;
        EXPECT_FALSE(encodeSnmpValue(SnmpValue::ofType(type), out)) << type;
    }
}

// The eleven characters of a type-7 value need not end in a NUL: the text takes eleven
// bytes at most and reads nothing beyond them.
TEST(SnmpValueText, CharArrayReadsNoByteBeyondTheEleventh) {
    char raw[32];
    std::memset(raw, 'Z', sizeof raw);
    std::memcpy(raw, "ABCDEFGHIJK", 11);
    RcString out;
    formatSnmpChars(raw, out);
    EXPECT_STREQ("ABCDEFGHIJK", out.c_str());

    // Exactly eleven bytes of their own (a read beyond them is a fault the host build's
    // address checker reports).
    std::unique_ptr<char[]> exact(new char[kSnmpCharsLength]);
    std::memcpy(exact.get(), "12345678901", kSnmpCharsLength);
    formatSnmpChars(exact.get(), out);
    EXPECT_STREQ("12345678901", out.c_str());
}
