/*
 * Drives readTextLineFrom with table cases fed from a fake source in pieces, and checks
 * textLineByteAllowed for every byte value in three modes. A positive result is the line's byte
 * count with its terminator, and the line is written to the output. 0 means end of stream. A
 * negative result means a negative limit (-1), a line too long (-2), a refused byte (-3) or the
 * source's own error code, and in every such case the output is left empty. A limit of 0 sets no
 * length bound.
 */
#include "core/net/TextLineReader.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeSources.h"

namespace {

// When check is true, mode picks the set of bytes the reader accepts; expected is the reader's
// return value.
struct LineCase {
    const char* name;
    std::string input;   // what the peer sends (then end of stream)
    int limit;
    int mode;
    bool check;
    int expected;
    std::string line;    // expected text when expected > 0
};

// A run of 'x' so that a line's length is exactly n characters before its terminator.
std::string chars(int n) { return std::string(size_t(n), 'x'); }

TEST(TextLineReader, ReadsLinesUnderTheLimitAndTheCharacterCheck) {
    // The limit-1022 rows put the longest accepted CR LF line at 1023 bytes, and the limit-1600
    // rows put it well past the first 1024, so both sides of the first buffer size are crossed.
    const LineCase cases[] = {
        {"short request line", "GET\r\n", 10, 0, true, 5, "GET\r\n"},
        {"twenty characters without line feed", chars(20), 10, 0, true, -2, ""},
        {"twenty characters with line feed", chars(20) + "\r\n", 10, 0, true, -2, ""},
        // limit L: L-1 characters and CR LF fill limit+1 bytes and fit ...
        {"limit minus one plus CRLF", chars(9) + "\r\n", 10, 0, true, 11, chars(9) + "\r\n"},
        // ... L characters and a bare LF fit as well ...
        {"limit plus LF", chars(10) + "\n", 10, 0, true, 11, chars(10) + "\n"},
        // ... but L characters and CR LF need limit+2 bytes plus the terminator: too long.
        {"limit plus CRLF", chars(10) + "\r\n", 10, 0, true, -2, ""},
        {"end of stream", "", 10, 0, true, 0, ""},
        {"end of stream without limit", "", 0, 0, true, 0, ""},
        {"partial line then end of stream", "abc", 10, 0, true, 3, "abc"},
        {"negative limit", "GET\r\n", -1, 0, true, -1, ""},
        {"byte E9 in mode 0", "caf\xE9\r\n", 100, 0, true, -3, ""},
        {"byte E9 in mode 1", "caf\xE9\r\n", 100, 1, true, 6, "caf\xE9\r\n"},
        {"byte E9 unchecked", "caf\xE9\r\n", 100, 0, false, 6, "caf\xE9\r\n"},
        {"control byte in mode 1", "a\x01" "b\n", 100, 1, true, -3, ""},
        {"tab passes in mode 0", "a\tb\r\n", 100, 0, true, 5, "a\tb\r\n"},
        {"DEL refused in mode 0", "a\x7f\n", 100, 0, true, -3, ""},
        {"other mode admits only tab CR LF", "\t\r\n", 100, 2, true, 3, "\t\r\n"},
        {"other mode refuses letters", "a\n", 100, 2, true, -3, ""},
        {"NUL byte kept when unchecked", std::string("a\0b\n", 4), 100, 0, false, 4,
         std::string("a\0b\n", 4)},
        // large limits grow the buffer past its first 1024 bytes
        {"3000 characters under limit 5000", chars(3000) + "\r\n", 5000, 0, true, 3002,
         chars(3000) + "\r\n"},
        {"6000 characters over limit 5000", chars(6000) + "\r\n", 5000, 0, true, -2, ""},
        {"limit 1022 boundary fits", chars(1021) + "\r\n", 1022, 0, true, 1023,
         chars(1021) + "\r\n"},
        {"limit 1022 boundary too long", chars(1022) + "\r\n", 1022, 0, true, -2, ""},
        {"limit 1600 boundary fits", chars(1599) + "\r\n", 1600, 0, true, 1601,
         chars(1599) + "\r\n"},
        {"limit 1600 boundary too long", chars(1600) + "\r\n", 1600, 0, true, -2, ""},
        {"no limit, long line", chars(20000) + "\n", 0, 0, true, 20001, chars(20000) + "\n"},
    };
    // A 3002-byte line arrives as four 700-byte pieces and one of 302, so every long case is read
    // across refills; an empty input gives no piece at all, which is how the end-of-stream cases
    // are built.
    for (const LineCase& c : cases) {
        // Deliver in small pieces so that refills happen mid-line.
        std::deque<std::string> chunks;
        for (size_t i = 0; i < c.input.size(); i += 700) chunks.push_back(c.input.substr(i, 700));
        BufferedLines source(chunks);
        // Filled with "stale" so that the zero and negative cases prove the reader empties the
        // output rather than leaving it as it was.
        RcString out("stale");
        int r = readTextLineFrom(source, out, c.limit, c.mode, c.check);
        EXPECT_EQ(c.expected, r) << c.name;
        if (c.expected > 0) {
            EXPECT_EQ(c.line, std::string(out.c_str(), size_t(out.length()))) << c.name;
        } else {
            EXPECT_TRUE(out.isEmpty()) << c.name;
        }
    }
}

// An error code from the source beats both the partial line and plain end of stream.
TEST(TextLineReader, ReadErrorIsReturnedAsTheResult) {
    // An error after part of a line is the result of the whole read.
    BufferedLines partial({"par"}, -1);
    RcString out("stale");
    // The 3 bytes of "par" already read are discarded: the result is the source's -1, not 3.
    EXPECT_EQ(-1, readTextLineFrom(partial, out, 10, 0, true));
    EXPECT_TRUE(out.isEmpty());
    // No chunks at all and error -5: the error is returned even with limit 0, where an empty
    // source would otherwise give 0.
    BufferedLines none({}, -5);
    EXPECT_EQ(-5, readTextLineFrom(none, out, 0, 0, true));
}

// Both lines come in one chunk, so the second read must take the bytes the first left buffered,
// and the third finds end of stream.
TEST(TextLineReader, ConsecutiveLinesComeOneByOne) {
    BufferedLines source({"A\r\nBB\r\n"});
    RcString out;
    EXPECT_EQ(3, readTextLineFrom(source, out, 10, 0, true));
    EXPECT_STREQ("A\r\n", out.c_str());
    EXPECT_EQ(4, readTextLineFrom(source, out, 10, 0, true));
    EXPECT_STREQ("BB\r\n", out.c_str());
    EXPECT_EQ(0, readTextLineFrom(source, out, 10, 0, true));
}

TEST(TextLineReader, ByteCheckByMode) {
    for (int c = 0; c < 256; ++c) {
        // Tab, LF and CR pass in every mode; mode 0 adds printable ASCII 32 to 126, mode 1 every
        // byte from 32 up including 127 to 255, and any other mode (7 here) nothing more.
        bool always = c == '\t' || c == '\n' || c == '\r';
        EXPECT_EQ(always || (c >= 32 && c < 127), textLineByteAllowed((unsigned char)c, 0)) << c;
        EXPECT_EQ(always || c >= 32, textLineByteAllowed((unsigned char)c, 1)) << c;
        EXPECT_EQ(always, textLineByteAllowed((unsigned char)c, 7)) << c;
    }
}

}  // namespace
