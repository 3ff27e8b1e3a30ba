/*
 * Tests StringSerializer in both directions. Writing turns records into element text with CRLF
 * line ends. Reading uses either the default service rules or the stricter tray rules. The reading
 * cases come from kParseCases: each body is wrapped in an ALL_TYPES record unless marked whole,
 * then loaded into a preset record so a check can tell a field that was read from one left
 * untouched. Further tests cover round trips in both modes, several records in one text, shadowing
 * fields, nested lists, buffers without a NUL, a nesting limit and repeated attributes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "TestRecords.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"

namespace {

using Rules = StringSerializer::ReadRules;

// Builds the address whose bytes in memory are a, b, c, d in that order. That is the order the
// dotted form is written in, as the first write test confirms with 10.0.0.1.
uint32_t ipOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

// The inverse of ipOf: takes the bytes in memory order and joins them with dots.
std::string bytesOf(const uint32_t& v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// Writes six bytes as twelve lowercase hex digits with no separators, so checks can compare
// against a fixed string.
std::string macOf(const uint8_t* m) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

// The written text is copied only up to its first NUL.
std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

}  // namespace

// Integer and boolean rows are written with no leading space, other value types with one. The MAC
// is written as upper-case hex pairs separated by colons.
TEST(StringSerializerWrite, WritesEveryFieldTypeByteForByte) {
    AllTypes r;
    fillAllTypes(r);
    ASSERT_EQ(r.address, ipOf(10, 0, 0, 1));
    EXPECT_EQ(textOf(r),
              "<ALL_TYPES>\r\n"
              "<integer name=\"NUMBER\">-7</integer>\r\n"
              "<boolean name=\"FLAG\">true</boolean>\r\n"
              " <ip name=\"ADDRESS\">10.0.0.1</ip>\r\n"
              " <string name=\"TEXT\">t</string>\r\n"
              " <string name=\"KEY\">k</string>\r\n"
              " <string name=\"SECRET\">pw</string>\r\n"
              "<list name=\"ITEMS\">\r\n"
              "<TEST_ITEM>\r\n"
              " <string name=\"NAME\">a</string>\r\n"
              "<integer name=\"VALUE\">1</integer>\r\n"
              "</TEST_ITEM>\r\n"
              "</list>\r\n"
              " <mac name=\"MAC\">01:02:03:AB:05:FF</mac>\r\n"
              "</ALL_TYPES>\r\n");
}

// An empty list is still written as an open/close pair, and an address of 0 is written as 0.0.0.0.
TEST(StringSerializerWrite, DefaultRecordWritesFalseZerosAndEmptyList) {
    AllTypes r;
    EXPECT_EQ(textOf(r),
              "<ALL_TYPES>\r\n"
              "<integer name=\"NUMBER\">0</integer>\r\n"
              "<boolean name=\"FLAG\">false</boolean>\r\n"
              " <ip name=\"ADDRESS\">0.0.0.0</ip>\r\n"
              " <string name=\"TEXT\"></string>\r\n"
              " <string name=\"KEY\"></string>\r\n"
              " <string name=\"SECRET\"></string>\r\n"
              "<list name=\"ITEMS\">\r\n"
              "</list>\r\n"
              " <mac name=\"MAC\">00:00:00:00:00:00</mac>\r\n"
              "</ALL_TYPES>\r\n");
}

// Only &, ", < and > become entities. Tab, CR, LF and UTF-8 bytes pass through unchanged.
TEST(StringSerializerWrite, EscapesTheFourEntitiesOnly) {
    StringParam p("a<b");
    EXPECT_EQ(textOf(p), "<STRING_PARAM>\r\n <string name=\"VALUE\">a&lt;b</string>\r\n</STRING_PARAM>\r\n");
    p.value = "q\"a&l<g>\tn\r\n\xc3\xa9";
    EXPECT_EQ(textOf(p), "<STRING_PARAM>\r\n <string name=\"VALUE\">q&quot;a&amp;l&lt;g&gt;\tn\r\n\xc3\xa9</string>\r\n</STRING_PARAM>\r\n");
}

// The lowest int keeps its sign, and the all-ones address is written as 255 in each part.
TEST(StringSerializerWrite, ExtremeIntegersAndAllOnesAddress) {
    AllTypes r;
    r.number = INT32_MIN;
    r.address = 0xffffffffu;
    std::string t = textOf(r);
    EXPECT_NE(t.find("<integer name=\"NUMBER\">-2147483648</integer>\r\n"), std::string::npos);
    EXPECT_NE(t.find(" <ip name=\"ADDRESS\">255.255.255.255</ip>\r\n"), std::string::npos);
}

// Base rows come first, and the shared name LABEL is written twice, once for each member.
TEST(StringSerializerWrite, DerivedRecordWritesBaseFieldsFirst) {
    DerivedRecord d;
    d.first = 1;
    d.label = "b";
    d.own = 2;
    d.label2 = "o";
    EXPECT_EQ(textOf(d),
              "<DERIVED_RECORD>\r\n<integer name=\"FIRST\">1</integer>\r\n"
              " <string name=\"LABEL\">b</string>\r\n<integer name=\"OWN\">2</integer>\r\n"
              " <string name=\"LABEL\">o</string>\r\n</DERIVED_RECORD>\r\n");
}

// ---------------------------------------------------------------- reading

namespace {

// One reading case: what names it, ok is the expected load result, and check optionally inspects
// the record afterwards.
struct ParseCase {
    const char* what;
    const char* body;  // placed between <ALL_TYPES> and </ALL_TYPES> unless `whole`
    bool ok;
    std::function<void(const AllTypes&)> check;
    Rules rules = Rules::kService;
    bool whole = false;
};

// Gives every field a non-default value, so a case can tell whether the reader wrote a field or
// skipped it. The list gets one old item that any list read must replace.
void preset(AllTypes& r) {
    r.number = 99;
    r.flag = true;
    r.address = ipOf(1, 1, 1, 1);
    r.text = "x";
    std::memset(r.mac, 0x11, 6);
    r.items.add()->name = "old";
}

// Turns an expression on r into a check callback that reports the expression's text when it fails.
#define CHECK(expr) [](const AllTypes& r) { (void)r; EXPECT_TRUE(expr) << #expr; }

// Under service rules, booleans read true, false or a run of digits (nonzero is true, empty is
// false). Integers read a leading number, clamp it to the int range and ignore the rest, and
// integer and boolean elements may stand for each other. A MAC that does not parse becomes all
// zeros. Under tray rules, the trimmed text must be exactly a valid value for the row's own
// element type.
const ParseCase kParseCases[] = {
    {"empty-form string element fails", " <string name=\"TEXT\"/>", false, nullptr},
    {"open and close with nothing between is empty", " <string name=\"TEXT\"></string>", true,
     CHECK(r.text.isEmpty())},
    {"text is not trimmed", " <string name=\"TEXT\">  a b </string>", true, CHECK(r.text == "  a b ")},
    {"entities decode, others stay", " <string name=\"TEXT\">&amp;&quot;&lt;&gt;&foo;&amp &</string>",
     true, CHECK(r.text == "&\"<>&foo;&amp &")},
    {"unknown field skipped", "<integer name=\"NOPE\">5</integer><integer name=\"NUMBER\">6</integer>",
     true, CHECK(r.number == 6)},
    {"field of a row with an unknown type code skipped", "<integer name=\"FUTURE\">5</integer>", true,
     CHECK(r.number == 99)},
    {"unknown list fails", "<list name=\"NOPE\"></list>", false, nullptr},
    {"list start on a non-list field fails", "<list name=\"NUMBER\"></list>", false, nullptr},
    {"empty-form list fails", "<list name=\"ITEMS\"/>", false, nullptr},
    {"list end outside a list fails", "</list>", false, nullptr},
    {"boolean 1 is true", "<boolean name=\"FLAG\">1</boolean>", true, CHECK(r.flag)},
    {"boolean 0 is false", "<boolean name=\"FLAG\">0</boolean>", true, CHECK(!r.flag)},
    {"boolean 00 is false", "<boolean name=\"FLAG\">00</boolean>", true, CHECK(!r.flag)},
    {"boolean 10 is true", "<boolean name=\"FLAG\">10</boolean>", true, CHECK(r.flag)},
    {"boolean yes fails", "<boolean name=\"FLAG\">yes</boolean>", false, nullptr},
    {"boolean -1 fails", "<boolean name=\"FLAG\">-1</boolean>", false, nullptr},
    {"boolean empty is false", "<boolean name=\"FLAG\"></boolean>", true, CHECK(!r.flag)},
    {"boolean trimmed true", "<boolean name=\"FLAG\">\t true \r\n</boolean>", true, CHECK(r.flag)},
    {"integer element on a boolean row", "<integer name=\"FLAG\">0</integer>", true, CHECK(!r.flag)},
    {"boolean element on an integer row", "<boolean name=\"NUMBER\">true</boolean>", true,
     CHECK(r.number == 1)},
    {"integer trimmed", "<integer name=\"NUMBER\"> -42 </integer>", true, CHECK(r.number == -42)},
    {"integer false is 0", "<integer name=\"NUMBER\">false</integer>", true, CHECK(r.number == 0)},
    {"integer stops at first non-digit", "<integer name=\"NUMBER\">12abc</integer>", true,
     CHECK(r.number == 12)},
    {"integer non-numeric is 0", "<integer name=\"NUMBER\">abc</integer>", true, CHECK(r.number == 0)},
    {"integer empty is 0", "<integer name=\"NUMBER\"></integer>", true, CHECK(r.number == 0)},
    {"integer overflow clamps high", "<integer name=\"NUMBER\">99999999999999999999</integer>", true,
     CHECK(r.number == INT32_MAX)},
    {"integer overflow clamps low", "<integer name=\"NUMBER\">-2147483649</integer>", true,
     CHECK(r.number == INT32_MIN)},
    {"integer lowest value", "<integer name=\"NUMBER\">-2147483648</integer>", true,
     CHECK(r.number == INT32_MIN)},
    {"string element on an integer row fails", " <string name=\"NUMBER\">1</string>", false, nullptr},
    {"string element on key and secret rows",
     " <string name=\"KEY\">k</string> <string name=\"SECRET\">s</string>", true,
     CHECK(r.key == "k" && r.secret == "s")},
    {"integer element on a string row fails", "<integer name=\"TEXT\">1</integer>", false, nullptr},
    {"value element named like a list fails", " <string name=\"ITEMS\">x</string>", false, nullptr},
    {"ip 256.1.1.1 fails", " <ip name=\"ADDRESS\">256.1.1.1</ip>", false, nullptr},
    {"ip with blanks around reads", " <ip name=\"ADDRESS\"> 10.0.0.1 </ip>", true,
     CHECK(bytesOf(r.address) == "10.0.0.1")},
    {"ip with three parts fails", " <ip name=\"ADDRESS\">10.0.1</ip>", false, nullptr},
    {"ip with trailing text fails", " <ip name=\"ADDRESS\">10.0.0.1x</ip>", false, nullptr},
    {"ip with a huge part fails", " <ip name=\"ADDRESS\">4294967306.0.0.1</ip>", false, nullptr},
    {"ip with a sign fails", " <ip name=\"ADDRESS\">-1.0.0.1</ip>", false, nullptr},
    {"mac with three parts reads as zeros", " <mac name=\"MAC\">1:2:3</mac>", true,
     CHECK(macOf(r.mac) == "000000000000")},
    {"mac mixed case and short parts", " <mac name=\"MAC\">0a:0B:c:D:e0:ff</mac>", true,
     CHECK(macOf(r.mac) == "0a0b0c0de0ff")},
    {"mac part above one byte reads as zeros", " <mac name=\"MAC\">100:1:1:1:1:1</mac>", true,
     CHECK(macOf(r.mac) == "000000000000")},
    {"mac garbage never fails", " <mac name=\"MAC\">zz</mac>", true, CHECK(macOf(r.mac) == "000000000000")},
    {"list cleared before filling and order kept",
     "<list name=\"ITEMS\"><TEST_ITEM> <string name=\"NAME\">b</string></TEST_ITEM>"
     "<TEST_ITEM> <string name=\"NAME\">a</string></TEST_ITEM></list>",
     true,
     CHECK(r.items.count() == 2 && r.items[0]->name == "b" && r.items[1]->name == "a")},
    {"value element inside a list fails",
     "<list name=\"ITEMS\"><integer name=\"NUMBER\">1</integer></list>", false, nullptr},
    {"list inside a list fails", "<list name=\"ITEMS\"><list name=\"ITEMS\"></list></list>", false,
     nullptr},
    {"list element of another tag fails", "<list name=\"ITEMS\"><UNKEYED></UNKEYED></list>", false,
     nullptr},
    {"closing tag of another element fails", " <string name=\"TEXT\">a</integer>", false, nullptr},
    {"open tag in place of closing fails", " <string name=\"TEXT\">a<string>", false, nullptr},
    {"attribute other than name fails", " <string id=\"TEXT\">a</string>", false, nullptr},
    {"second attribute fails", " <string name=\"TEXT\" x=\"1\">a</string>", false, nullptr},
    {"unquoted attribute with blanks around =", " <string  name = TEXT >v</string>", true,
     CHECK(r.text == "v")},
    {"quoted attribute keeps blanks", "<integer name=\"NO PE\">5</integer>", true, CHECK(r.number == 99)},
    {"text that begins with another record's tag fails", "<UNKEYED></UNKEYED>", false, nullptr,
     Rules::kService, true},
    {"blanks before the first tag", "\r\n \t<ALL_TYPES></ALL_TYPES>", true, nullptr, Rules::kService,
     true},
    {"missing closing tag fails", "<ALL_TYPES><integer name=\"NUMBER\">1</integer>", false,
     CHECK(r.number == 1), Rules::kService, true},
    {"value without closing tag fails", "<ALL_TYPES><integer name=\"NUMBER\">1", false, nullptr,
     Rules::kService, true},
    {"unterminated tag fails", "<ALL_TYPES><integer name=\"NUMBER\"", false, nullptr, Rules::kService,
     true},
    {"text before a tag fails", "junk<ALL_TYPES></ALL_TYPES>", false, nullptr, Rules::kService, true},
    {"empty text fails", "", false, nullptr, Rules::kService, true},
    // The tray's reader.
    {"tray: boolean 1 fails", "<boolean name=\"FLAG\">1</boolean>", false, nullptr, Rules::kTray},
    {"tray: boolean empty fails", "<boolean name=\"FLAG\"></boolean>", false, nullptr, Rules::kTray},
    {"tray: boolean trimmed false", "<boolean name=\"FLAG\"> false </boolean>", true, CHECK(!r.flag),
     Rules::kTray},
    {"tray: integer element on boolean row fails", "<integer name=\"FLAG\">1</integer>", false,
     nullptr, Rules::kTray},
    {"tray: boolean element on integer row fails", "<boolean name=\"NUMBER\">true</boolean>", false,
     nullptr, Rules::kTray},
    {"tray: integer with trailing text fails", "<integer name=\"NUMBER\">12abc</integer>", false,
     nullptr, Rules::kTray},
    {"tray: integer true fails", "<integer name=\"NUMBER\">true</integer>", false, nullptr, Rules::kTray},
    {"tray: empty integer fails", "<integer name=\"NUMBER\"> </integer>", false, nullptr, Rules::kTray},
    {"tray: integer overflow fails", "<integer name=\"NUMBER\">2147483648</integer>", false, nullptr,
     Rules::kTray},
    {"tray: whole integer trimmed", "<integer name=\"NUMBER\"> +17 </integer>", true,
     CHECK(r.number == 17), Rules::kTray},
    {"tray: string element on key row", " <string name=\"KEY\">k</string>", true, CHECK(r.key == "k"),
     Rules::kTray},
};

#undef CHECK

}  // namespace

// Each case starts from the preset record, so a check that finds 99 in NUMBER knows the field was
// skipped. The check also runs after a failed load, which lets the missing-closing-tag case show
// that fields read before the failure stay set.
TEST(StringSerializerRead, ParseCases) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.what);
        // The wrapped form puts CRLF after the opening tag and around the body, as written text
        // does.
        std::string text = c.whole ? std::string(c.body)
                                   : std::string("<ALL_TYPES>\r\n") + c.body + "\r\n</ALL_TYPES>\r\n";
        AllTypes r;
        preset(r);
        StringSerializer s(RcString(text.c_str()), c.rules);
        EXPECT_EQ(s.load(r), c.ok);
        if (c.check) c.check(r);
    }
}

// The text holds entities, a CRLF and the lowest int. Reading must undo every escape exactly for
// the rewritten text to match.
TEST(StringSerializerRead, WrittenRecordReadsBackInBothModes) {
    for (Rules rules : {Rules::kService, Rules::kTray}) {
        AllTypes r;
        r.number = INT32_MIN;
        r.flag = true;
        r.address = ipOf(192, 168, 0, 254);
        r.text = "a&b<c>\"d\" &amp; \r\n";
        r.key = "key";
        r.secret = "s3cr&t";
        for (int i = 0; i < 3; ++i) {
            TestItem* it = r.items.add();
            it->name = RcString(i);
            it->value = i * 10;
        }
        const uint8_t mac[6] = {0xde, 0xad, 0xbe, 0xef, 0, 1};
        std::memcpy(r.mac, mac, 6);
        std::string text = textOf(r);

        AllTypes back;
        StringSerializer s(RcString(text.c_str()), rules);
        ASSERT_TRUE(s.load(back));
        EXPECT_EQ(textOf(back), text);
        // Just after the closing tag, before its line end.
        EXPECT_EQ(s.readPosition(), static_cast<int>(text.size()) - 1);
    }
}

// Each load resumes where the previous one stopped. After the second record only its line end
// remains, so the third load fails.
TEST(StringSerializerRead, ReadsRecordsInSequenceFromOneText) {
    StringParam a("first"), b("second");
    std::string text = textOf(a) + textOf(b);
    StringSerializer s(RcString(text.c_str()));
    StringParam x, y, z;
    ASSERT_TRUE(s.load(x));
    ASSERT_TRUE(s.load(y));
    EXPECT_EQ(x.value, "first");
    EXPECT_EQ(y.value, "second");
    EXPECT_FALSE(s.load(z));  // nothing left
}

TEST(StringSerializerRead, DerivedRecordReadsBaseFieldsAndOwnShadowingField) {
    DerivedRecord d;
    const char* text =
        "<DERIVED_RECORD><integer name=\"FIRST\">4</integer>"
        " <string name=\"LABEL\">own</string><integer name=\"OWN\">5</integer></DERIVED_RECORD>";
    StringSerializer s{RcString(text)};
    ASSERT_TRUE(s.load(d));
    EXPECT_EQ(d.first, 4);
    EXPECT_EQ(d.own, 5);
    EXPECT_EQ(d.label2, "own");  // the derived table is searched first
    // The base member with the same field name is left untouched.
    EXPECT_TRUE(d.label.isEmpty());
}

// The text has three levels: groups of DerivedMiddle, their children, and those children's items.
// The second group has no children.
TEST(StringSerializerRead, NestedListsReadBack) {
    Outer o;
    DerivedMiddle* g = o.groups.add();
    g->repVersion = 3;
    g->name = "g1";
    Middle* m = g->children.add();
    m->name = "m1";
    m->items.add()->name = "leaf";
    o.groups.add()->name = "g2";
    std::string text = textOf(o);
    Outer back;
    StringSerializer s(RcString(text.c_str()));
    ASSERT_TRUE(s.load(back));
    EXPECT_EQ(textOf(back), text);
    EXPECT_EQ(back.groups[0]->repVersion, 3);
    EXPECT_EQ(back.groups[0]->children[0]->items[0]->name, "leaf");
}

TEST(StringSerializerRead, ReadsFromAnUnterminatedBuffer) {
    const char text[] = "<STRING_PARAM> <string name=\"VALUE\">v</string></STRING_PARAM>XYZ";
    // Only the record, without the trailing bytes and without a NUL.
    StringSerializer s(text, sizeof text - 4);
    StringParam p;
    // sizeof text - 4 leaves out the NUL and the three bytes XYZ, so the record ends exactly at
    // the end of the buffer.
    ASSERT_TRUE(s.load(p));
    EXPECT_EQ(p.value, "v");
    // 20 bytes end inside the first string tag, 14 for the record's opening tag plus 6, so the
    // record is incomplete and does not load.
    StringSerializer cut(text, 20);
    EXPECT_FALSE(cut.load(p));
}

// Each level is a node plus its CHILDREN list. 200 levels are refused and 10 are read, so the
// nesting limit lies between the two.
TEST(StringSerializerRead, DeeplyNestedTextIsRefusedWithoutExhaustingTheStack) {
    std::string open, close;
    for (int i = 0; i < 200; ++i) {
        open += "<TREE_NODE><list name=\"CHILDREN\">";
        close = "</list></TREE_NODE>" + close;
    }
    std::string text = open + close;
    TreeNode t;
    StringSerializer s(text.data(), text.size());
    EXPECT_FALSE(s.load(t));

    std::string shallow;
    for (int i = 0; i < 10; ++i) shallow += "<TREE_NODE><list name=\"CHILDREN\">";
    for (int i = 0; i < 10; ++i) shallow += "</list></TREE_NODE>";
    TreeNode u;
    StringSerializer ok(shallow.data(), shallow.size());
    EXPECT_TRUE(ok.load(u));
    // The root of the 10-level text has exactly one child, the next level down.
    EXPECT_EQ(u.children.count(), 1);
}

// A repeated name attribute is not refused as a second attribute, and the later value, VALUE, is
// the one used.
TEST(StringSerializerRead, RepeatedAttributeCountsOnce) {
    const char* text = "<STRING_PARAM><string name=\"X\" name=\"VALUE\">v</string></STRING_PARAM>";
    StringParam p;
    StringSerializer s{RcString(text)};
    ASSERT_TRUE(s.load(p));
    EXPECT_EQ(p.value, "v");
}
