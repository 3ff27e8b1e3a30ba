/*
 * Table-driven tests of four token readers. Each reader copies one token from a moving cursor into
 * a buffer of a given size and reports success. Every row names the reader, the input, its
 * delimiters and the expected result, token and cursor offset. The loop also checks that the
 * reader never writes at index size, and that it leaves an empty string in the buffer when it
 * fails. Further tests split a request line, walk a list with getToken and cut text at its line
 * end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/text/RcString.h"
#include "core/text/Tokens.h"

namespace {

// Which reader a row calls; kGet2 is the only one that uses delim2.
enum Reader { kRead, kGet, kGetRaw, kGet2 };

struct TokenCase {
    const char* name;
    Reader reader;
    const char* text;
    // The buffer size passed to the reader; the NUL must fit in it, so a size of 5 holds at most 4
    // characters.
    size_t size;
    char delim1;
    char delim2;
    bool ok;
    const char* token;
    int cursorAfter;   // offset of the cursor afterwards
};

bool runReader(const TokenCase& c, const char*& cursor, char* buf) {
    switch (c.reader) {
        case kRead: return readToken(cursor, buf, c.size, c.delim1);
        case kGet: return getToken(cursor, buf, c.size, c.delim1);
        case kGetRaw: return getTokenRaw(cursor, buf, c.size, c.delim1);
        case kGet2: return getToken2(cursor, buf, c.size, c.delim1, c.delim2);
    }
    return false;
}

// readToken stops at a blank or at the delimiter and steps past that one byte. It fails on a
// control byte, or on a NUL before the delimiter, or when the token does not fit, and then leaves
// the cursor where it was. getToken first skips CR, LF and delimiters (blanks only when the blank
// is the delimiter) and stops on the delimiter, LF or the end. getTokenRaw allows control bytes
// except CR and LF, and getToken2 treats both delimiters alike: "=&=value&x" skips three bytes and
// stops at offset 8.
const TokenCase kCases[] = {
    {"read request word", kRead, "LOGIN 12 XML_V1", 40, ' ', 0, true, "LOGIN", 6},
    {"read tab inside fails", kRead, "LOG\tIN 12", 40, ' ', 0, false, "", 0},
    {"read exactly too long fails", kRead, "ABCDE 1", 5, ' ', 0, false, "", 0},
    {"read longest that fits", kRead, "ABCD 1", 5, ' ', 0, true, "ABCD", 5},
    {"read empty token", kRead, " 12", 10, ' ', 0, true, "", 1},
    {"read blank ends even with other delimiter", kRead, "XML_V1 x\r\n", 10, '\r', 0, true, "XML_V1", 7},
    {"read up to CR delimiter", kRead, "XML_V1\r\n", 10, '\r', 0, true, "XML_V1", 7},
    {"read NUL before delimiter fails", kRead, "XML_V1", 10, '\r', 0, false, "", 0},
    {"read LF before CR delimiter fails", kRead, "XML\n", 10, '\r', 0, false, "", 0},
    {"read semicolon delimiter", kRead, "a;b", 10, ';', 0, true, "a", 2},

    {"get skips CR LF", kGet, "\r\nabc;def", 10, ';', 0, true, "abc", 5},
    {"get skips leading delimiters", kGet, ";;abc;def", 10, ';', 0, true, "abc", 5},
    {"get keeps leading blank when blank is not delimiter", kGet, "  abc;", 10, ';', 0, true, "  abc", 5},
    {"get skips leading blank when blank is delimiter", kGet, "  abc def", 10, ' ', 0, true, "abc", 5},
    {"get stops at LF", kGet, "abc\ndef", 10, ';', 0, true, "abc", 3},
    {"get stops at end", kGet, "abc", 10, ';', 0, true, "abc", 3},
    {"get at end of text", kGet, ";;\r\n", 10, ';', 0, false, "", 4},
    {"get empty text", kGet, "", 10, ';', 0, false, "", 0},
    {"get control char fails", kGet, "ab\tc;", 10, ';', 0, false, "", 0},
    {"get too long fails", kGet, "abcdef;", 6, ';', 0, false, "", 0},
    {"get longest that fits", kGet, "abcde;", 6, ';', 0, true, "abcde", 5},

    {"raw accepts control chars", kGetRaw, "a\tb\x01;c", 10, ';', 0, true, "a\tb\x01", 4},
    {"raw still stops at CR", kGetRaw, "\na\tb\rc", 10, ';', 0, true, "a\tb", 4},
    {"raw too long fails", kGetRaw, "a\tbcd", 3, ';', 0, false, "", 0},

    {"two delimiters first", kGet2, "key=value&x", 20, '=', '&', true, "key", 3},
    {"two delimiters skips both", kGet2, "=&=value&x", 20, '=', '&', true, "value", 8},
    {"two delimiters control fails", kGet2, "a\x02=", 20, '=', '&', false, "", 0},
};

}  // namespace

TEST(Tokens, ReadersFollowTheirRules) {
    for (const TokenCase& c : kCases) {
        char buf[64];
        // The '#' filling makes a write at buf[size] visible, and shows that a failing reader
        // still stored an empty string.
        std::memset(buf, '#', sizeof buf);
        const char* cursor = c.text;
        bool ok = runReader(c, cursor, buf);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_STREQ(buf, c.token) << c.name;
        EXPECT_EQ(cursor - c.text, c.cursorAfter) << c.name;
        // Every size in the table is at most 40, so index c.size stays inside the 64-byte buffer.
        EXPECT_EQ(buf[c.size], '#') << c.name << ": wrote past the buffer";
    }
}

TEST(Tokens, RequestLineSplitsIntoThreeTokens) {
    const char* line = "LOGIN 12 XML_V1\r\n";
    const char* cursor = line;
    char word[40], len[10], proto[10];
    ASSERT_TRUE(readToken(cursor, word, sizeof word, ' '));
    ASSERT_TRUE(readToken(cursor, len, sizeof len, ' '));
    // With '\r' as the delimiter, the cursor steps past the CR and stops on the LF that remains.
    ASSERT_TRUE(readToken(cursor, proto, sizeof proto, '\r'));
    EXPECT_STREQ(word, "LOGIN");
    EXPECT_STREQ(len, "12");
    EXPECT_STREQ(proto, "XML_V1");
    EXPECT_STREQ(cursor, "\n");
}

// The empty field between ";;" is skipped, not returned. The fourth call skips the CR and LF, then
// fails at the end with the cursor on the NUL.
TEST(Tokens, GetTokenWalksAList) {
    const char* cursor = "a;bb;;ccc\r\n";
    char buf[8];
    const char* want[] = {"a", "bb", "ccc"};
    for (const char* w : want) {
        ASSERT_TRUE(getToken(cursor, buf, sizeof buf, ';'));
        EXPECT_STREQ(buf, w);
    }
    EXPECT_FALSE(getToken(cursor, buf, sizeof buf, ';'));
    EXPECT_STREQ(cursor, "");
}

// The text is cut at its first CR; only when there is no CR is it cut at its first LF, which is
// why "abc\ndef\r" keeps its LF. The RcString version also updates the stored length.
TEST(Tokens, CutAtLineEnd) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"abc\r\ndef", "abc"}, {"abc\ndef\r", "abc\ndef"}, {"abc\ndef", "abc"}, {"abc", "abc"}, {"\r", ""},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::strcpy(buf, c.in);
        cutAtLineEnd(buf);
        EXPECT_STREQ(buf, c.out);
        RcString s(c.in);
        cutAtLineEnd(s);
        EXPECT_STREQ(s.c_str(), c.out);
        EXPECT_EQ(s.length(), static_cast<int>(std::strlen(c.out)));
    }
}
