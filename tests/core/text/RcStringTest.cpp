/*
 * Tests RcString, a reference-counted string whose copies share one block until one of them
 * writes. blockId shows which block a handle uses, refCount how many handles share it and
 * blockSize how much is allocated. reserve with a growth step of 10 makes the block double as it
 * grows, and clear keeps the block only when such a step is set. Most tests compare blockId before
 * and after an operation to see whether the operation copied, kept or dropped the block. Other
 * tests cover positions counted from 1, formatting into the string's own text, and concurrent
 * copying.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/text/RcString.h"
#include "support/TestFiles.h"
#include "support/TestThreads.h"

TEST(RcString, EmptyTextGivesNullHandle) {
    // Empty text and a null pointer both produce no block, yet c_str still gives "".
    RcString a(""), b(nullptr);
    EXPECT_EQ(a.blockId(), nullptr);
    EXPECT_EQ(b.length(), 0);
    EXPECT_STREQ(b.c_str(), "");
    EXPECT_TRUE(a.isEmpty());
}

TEST(RcString, NewBlockHoldsTextPlusThirtySixBytes) {
    RcString s("hello");
    EXPECT_EQ(s.length(), 5);
    // A new block is the text length plus 36, so 5 + 36 = 41.
    EXPECT_EQ(s.blockSize(), 5u + 36u);
    EXPECT_EQ(s.refCount(), 1u);
    RcString n(-42);
    EXPECT_STREQ(n.c_str(), "-42");
    RcString part("abcdef", 3);
    EXPECT_STREQ(part.c_str(), "abc");
}

TEST(RcString, CopiesShareTheBlockUntilOneIsWritten) {
    RcString a("shared text");
    RcString b(a);
    RcString c;
    c = b;
    EXPECT_EQ(a.blockId(), b.blockId());
    EXPECT_EQ(a.blockId(), c.blockId());
    EXPECT_EQ(a.refCount(), 3u);

    // Writing to a shared block detaches the writer: b gets a new block and a's count drops from 3
    // to 2.
    b.append("!");
    EXPECT_NE(b.blockId(), a.blockId());
    EXPECT_STREQ(b.c_str(), "shared text!");
    EXPECT_STREQ(a.c_str(), "shared text");
    EXPECT_EQ(a.refCount(), 2u);
    EXPECT_EQ(b.refCount(), 1u);

    // buffer() gives write access, so it detaches c as well, which leaves a alone at count 1.
    char* w = c.buffer();
    w[0] = 'S';
    EXPECT_STREQ(c.c_str(), "Shared text");
    EXPECT_STREQ(a.c_str(), "shared text");
    EXPECT_EQ(a.refCount(), 1u);
}

TEST(RcString, PlusAssignOntoEmptySharesRightSide) {
    RcString right("abc");
    RcString left;
    // += onto an empty string shares the right side's block instead of copying it; the next append
    // detaches left.
    left += right;
    EXPECT_EQ(left.blockId(), right.blockId());
    left += "d";
    EXPECT_STREQ(left.c_str(), "abcd");
    EXPECT_STREQ(right.c_str(), "abc");
    RcString self("xy");
    // Appending a string to itself must read the source before the block changes, which gives
    // "xyxy".
    self += self;
    EXPECT_STREQ(self.c_str(), "xyxy");
}

// Start counts from 1, and 0 or a negative start counts as 1, so (-5, 3) gives "abc". A count of 0
// means "to the end", so (3, 0) gives "cdef". A start past the end gives "", and counts past the
// end are clipped, so (5, 10) gives "ef".
TEST(RcString, SubstrTable) {
    struct Case { const char* text; int start; int count; const char* want; } cases[] = {
        {"abcdef", 5, 10, "ef"}, {"abcdef", 7, 1, ""}, {"abcdef", 3, 0, "cdef"},
        {"abcdef", 1, 2, "ab"},  {"abcdef", 0, 2, "ab"}, {"abcdef", -5, 3, "abc"},
        {"abcdef", 6, 1, "f"},   {"", 1, 1, ""},
    };
    for (const Case& c : cases) {
        RcString s(c.text);
        EXPECT_STREQ(s.substr(c.start, c.count).c_str(), c.want) << c.text << " " << c.start << "," << c.count;
    }
}

TEST(RcString, FindAndFindLastOf) {
    // find returns the position counted from 1, so "c" in "abc" is 3, and 0 means not found. An
    // empty needle or an empty string also gives 0.
    EXPECT_EQ(RcString("abc").find("c"), 3);
    EXPECT_EQ(RcString("abcabc").find("bc"), 2);
    EXPECT_EQ(RcString("abc").find("x"), 0);
    EXPECT_EQ(RcString("abc").find(""), 0);
    EXPECT_EQ(RcString().find("a"), 0);
    // The position, counted from 1, of the last byte that is any of the given characters: in
    // "a/b\c" the backslash is 4.
    EXPECT_EQ(RcString("a/b\\c").findLastOf("/\\"), 4);
    EXPECT_EQ(RcString("a/b/c").findLastOf("/"), 4);
    EXPECT_EQ(RcString("abc").findLastOf("/\\"), 0);
    EXPECT_EQ(RcString().findLastOf("/"), 0);
}

// Control bytes, blanks and bytes from 0x80 up are cut from both ends. Text that is all trimmed
// gives no block, and text with nothing to trim keeps its block.
TEST(RcString, TrimRemovesControlBlankAndHighBytes) {
    EXPECT_STREQ(RcString("  x\t").trim().c_str(), "x");
    EXPECT_STREQ(RcString("x\xE9").trim().c_str(), "x");
    EXPECT_STREQ(RcString("\xE9\x01 a b \r\n").trim().c_str(), "a b");
    EXPECT_TRUE(RcString(" \t\r\n ").trim().isEmpty());
    EXPECT_EQ(RcString(" \t ").trim().blockId(), nullptr);
    RcString clean("a b");
    EXPECT_EQ(clean.trim().blockId(), clean.blockId());
}

TEST(RcString, UpperCopies) {
    RcString s("abc-1");
    RcString u = s.upper();
    EXPECT_STREQ(u.c_str(), "ABC-1");
    EXPECT_STREQ(s.c_str(), "abc-1");
}

TEST(RcString, ClearWithGrowthStepKeepsBlock) {
    RcString s;
    // With a growth step, clear keeps the block for reuse; the plain string below drops its block
    // on clear.
    s.reserve(100, 10);
    s.append("first line");
    const void* block = s.blockId();
    s.clear();
    EXPECT_EQ(s.blockId(), block);
    EXPECT_EQ(s.length(), 0);
    EXPECT_STREQ(s.c_str(), "");
    s.append("second line, still fits");
    EXPECT_EQ(s.blockId(), block);
    EXPECT_STREQ(s.c_str(), "second line, still fits");

    RcString plain("no step");
    plain.clear();
    EXPECT_EQ(plain.blockId(), nullptr);
}

TEST(RcString, GrowthStepTenDoublesTheBlock) {
    RcString s;
    // The 77th byte goes past the room the block has for text, so the step of 10 doubles the block
    // from 100 to 200.
    s.reserve(64, 10);   // 100 bytes
    ASSERT_EQ(s.blockSize(), 100u);
    s.append(std::string(76, 'a').c_str());   // fits: 76 <= 100 - 24
    EXPECT_EQ(s.blockSize(), 100u);
    s.append("b");
    EXPECT_EQ(s.blockSize(), 200u);
    EXPECT_EQ(s.length(), 77);

    // Without a step the new block is exactly the new length plus 36: 103 + 36.
    RcString exact("abc");
    exact.append(std::string(100, 'x').c_str());
    EXPECT_EQ(exact.blockSize(), 103u + 36u);
}

TEST(RcString, SetLengthAndSyncLength) {
    RcString s;
    // On an empty string setLength makes a block of that length. syncLength then re-reads the
    // length up to the first NUL, and a negative length becomes 0.
    s.setLength(5);
    EXPECT_EQ(s.length(), 5);
    std::strcpy(s.buffer(), "ab");
    s.syncLength();
    EXPECT_EQ(s.length(), 2);
    EXPECT_STREQ(s.c_str(), "ab");
    s.setLength(-3);
    EXPECT_EQ(s.length(), 0);
    RcString t("abcdef");
    RcString u(t);
    // setLength on a shared copy detaches it, so t keeps its full text.
    u.setLength(3);
    EXPECT_STREQ(u.c_str(), "abc");
    EXPECT_STREQ(t.c_str(), "abcdef");
}

TEST(RcString, InsertTable) {
    // The position, counted from 1, is where the inserted text starts: position 3 puts "XY" before
    // the third byte, which gives "abXYcdef".
    struct Case { const char* text; const char* ins; int len; int pos; const char* want; } cases[] = {
        {"abcdef", "XY", 2, 1, "XYabcdef"},
        {"abcdef", "XY", 2, 3, "abXYcdef"},
        {"abcdef", "XY", 2, 6, "abcdeXYf"},
        {"abcdef", "XYZ", 2, 7, "abcdefXY"},      // past the end: only `length` bytes
        {"abcdef", "XYZ", 1, 100, "abcdefX"},
        {"abcdef", "XY", 2, 0, "XYabcdef"},       // below 1 counts as 1
        {"abcdef", "XY", 2, -4, "XYabcdef"},
        {"abcdef", "XYZ", 0, 2, "aXYZbcdef"},     // length 0: up to the NUL
        {"", "XYZ", 2, 5, "XY"},                   // empty: as construct(text, length)
    };
    for (const Case& c : cases) {
        RcString s(c.text);
        s.insert(c.ins, c.len, c.pos);
        EXPECT_STREQ(s.c_str(), c.want) << c.text << " + " << c.ins << " @" << c.pos;
        EXPECT_EQ(s.length(), static_cast<int>(std::strlen(c.want)));
    }
}

// Every source here points into the string's own block, which the operation may move or overwrite.
// The results show the source is read as it was before the write.
TEST(RcString, OperationsOnOwnTextGiveTheRightResult) {
    RcString a("abcdef");
    a.append(a.c_str() + 2);
    EXPECT_STREQ(a.c_str(), "abcdefcdef");

    RcString b("abcdef");
    b.insert(b.c_str(), 3, 4);
    EXPECT_STREQ(b.c_str(), "abcabcdef");

    RcString c("abcdef");
    c = c.c_str();
    EXPECT_STREQ(c.c_str(), "abcdef");
    c = c.c_str() + 3;
    EXPECT_STREQ(c.c_str(), "def");

    RcString d;
    d.reserve(10, 10);
    d.append("hello world");
    d = d.c_str() + 6;
    EXPECT_STREQ(d.c_str(), "world");

    RcString e("abc");
    e.format("[%s|%s]", e.c_str(), e.c_str());
    EXPECT_STREQ(e.c_str(), "[abc|abc]");

    RcString f("xyz");
    f.appendFormat("-%s-%d", f.c_str(), 7);
    EXPECT_STREQ(f.c_str(), "xyz-xyz-7");

    // Many appends of its own text make the block move several times.
    RcString g("ab");
    for (int i = 0; i < 8; ++i) g.append(g.c_str());
    // Each pass doubles the length, 2 * 2^8 = 512, so the block moves several times while its own
    // text is the source.
    EXPECT_EQ(g.length(), 2 << 8);
}

TEST(RcString, FormatAndAppendFormat) {
    RcString s;
    // Both calls return the whole resulting length: appendFormat gives 4 + 6 = 10, not just the 6
    // bytes it added.
    EXPECT_EQ(s.format("%d-%s", 42, "x"), 4);
    EXPECT_STREQ(s.c_str(), "42-x");
    EXPECT_EQ(s.appendFormat(" %05.1f", 2.5), 10);
    EXPECT_STREQ(s.c_str(), "42-x 002.5");
    EXPECT_EQ(s.format("%zu", static_cast<size_t>(123456789)), 9);
    EXPECT_STREQ(s.c_str(), "123456789");
}

TEST(RcString, FormatsInPlaceWhenThePrivateBlockHasRoom) {
    RcString s;
    // The block has room for every result below, so each format writes in place and the block
    // identity never changes.
    s.reserve(200, 10);
    const void* block = s.blockId();
    EXPECT_EQ(s.format("%s=%d", "PORT", 25), 7);
    EXPECT_EQ(s.blockId(), block);
    EXPECT_EQ(s.appendFormat("; %s", "HOST=x"), 15);
    EXPECT_EQ(s.blockId(), block);
    EXPECT_STREQ(s.c_str(), "PORT=25; HOST=x");
    EXPECT_EQ(s.format("%s", ""), 0);   // a growth step keeps the block at length 0
    EXPECT_EQ(s.blockId(), block);
    EXPECT_EQ(s.length(), 0);

    // A shared block is never written: the other handle keeps its text.
    RcString t("shared");
    RcString u(t);
    // u detaches before it appends. The assignment then shares t again, and format makes a new
    // block, so t ends alone at count 1.
    u.appendFormat("+%d", 1);
    u = t;
    u.format("%d", 2);
    EXPECT_STREQ(t.c_str(), "shared");
    EXPECT_STREQ(u.c_str(), "2");
    EXPECT_EQ(t.refCount(), 1u);
}

TEST(RcString, AppendFormatGrowsAProtocolBufferByItsStep) {
    // The record text is built line by line: with step 10 the block doubles, so the text
    // moves only a few times however many lines are appended.
    RcString out;
    // With doubling, the moves stay few: at most 16 for 20000 lines, and the final block is at
    // most twice the text plus 36.
    out.reserve(256, 10);
    int moves = 0;
    const void* block = out.blockId();
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        out.appendFormat("<integer name=\"%s\">%d</integer>\r\n", "N", i);
        expected += "<integer name=\"N\">" + std::to_string(i) + "</integer>\r\n";
        if (out.blockId() != block) {
            ++moves;
            block = out.blockId();
        }
    }
    EXPECT_EQ(std::string(out.c_str(), out.length()), expected);
    EXPECT_LE(moves, 16);
    EXPECT_LE(out.blockSize(), 2u * (expected.size() + 36u));
}

TEST(RcString, FormattedOutputLongerThan4096Bytes) {
    std::string big(10000, 'q');
    RcString s("head:");
    // 5 bytes of "head:", 10000 q's and "|5" give 10007, which shows that output longer than 4096
    // bytes is not cut short.
    EXPECT_EQ(s.appendFormat("%s|%d", big.c_str(), 5), 5 + 10000 + 2);
    EXPECT_EQ(s.length(), 10007);
    EXPECT_EQ(std::string(s.c_str()), "head:" + big + "|5");
    RcString t;
    EXPECT_EQ(t.format("%s%s", big.c_str(), big.c_str()), 20000);
    EXPECT_EQ(std::strlen(t.c_str()), 20000u);
}

TEST(RcString, OverLongFormatFailsAndKeepsText) {
    RcString s("keep");
    // Text of kMaxFormat bytes is past the limit: format returns a negative value and the old text
    // stays.
    std::string huge(RcString::kMaxFormat, 'z');
    EXPECT_LT(s.format("%s", huge.c_str()), 0);
    EXPECT_STREQ(s.c_str(), "keep");
}

TEST(RcString, BoundedFormatNeverOverruns) {
    char buf[9];
    std::memset(buf, '#', sizeof buf);
    // Given 8 bytes, the text needs 9, so the call returns -1 but still writes 7 bytes and a NUL,
    // and nothing at buf[8]. With a size of 0 nothing is written at all.
    EXPECT_EQ(boundedPrintf(buf, 8, "%s", "abcdefgh"), -1);   // needs 9 bytes
    EXPECT_EQ(buf[7], 0);
    EXPECT_EQ(buf[8], '#');
    EXPECT_EQ(boundedPrintf(buf, 8, "%s", "abcdefg"), 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(boundedPrintf(buf, 8, "%d", 12), 2);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(boundedPrintf(buf, 0, "%d", 12), -1);
    EXPECT_EQ(buf[8], '#');
}

TEST(RcString, EqualityIsByteWise) {
    RcString s("abc");
    EXPECT_TRUE(s == "abc");
    EXPECT_FALSE(s == "ab");
    EXPECT_FALSE(s == "abcd");
    EXPECT_TRUE(s != "");
    EXPECT_TRUE(RcString() == "");
    EXPECT_TRUE(RcString() == nullptr);
    EXPECT_TRUE(s == RcString("abc"));
    // Comparison uses the stored length, so "ab\0c" of length 4 is not equal to "ab" even though
    // their C strings match.
    RcString withNul("ab\0c", 4);
    EXPECT_FALSE(withNul == "ab");
    // + builds a new string and leaves s unchanged.
    EXPECT_STREQ((s + "def").c_str(), "abcdef");
    EXPECT_STREQ((s + RcString("!")).c_str(), "abc!");
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(RcString, ReadFileReplacesText) {
    testsupport::TempDir dir("rcstring", testsupport::buildTempFolder(CV_BINARY_DIR));
    const std::string path = dir.file("readfile.bin");
    std::string content;
    for (int i = 0; i < 9000; ++i) content += static_cast<char>('a' + i % 26);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    RcString s("old");
    // readFile replaces the old text with the whole file. After the file is removed it fails and
    // keeps the 9000 bytes it read before.
    EXPECT_TRUE(s.readFile(path.c_str()));
    EXPECT_EQ(std::string(s.c_str(), s.length()), content);
    std::remove(path.c_str());
    EXPECT_FALSE(s.readFile(path.c_str()));
    EXPECT_EQ(s.length(), 9000);
}

// Eight threads copy, assign, move, append to and release handles on the same four blocks. Any
// lost increment or decrement would leave a count other than 1 at the end, or change a length.
TEST(RcString, ManyThreadsCopyAndReleaseSharedBlocks) {
    RcString shared[4] = {RcString("one"), RcString("two"), RcString("three"), RcString("four")};
    const int kThreads = 8;
    std::vector<int> bad(kThreads, 0);
    testsupport::runTogether(kThreads, [&](int t) {
        for (int i = 0; i < 20000; ++i) {
            RcString a(shared[i % 4]);
            RcString b;
            b = a;
            RcString c(std::move(b));
            if (i % 7 == 0) {
                c.append("x");   // writer detaches
                if (c.length() != shared[i % 4].length() + 1) ++bad[t];
            }
            if (a.length() != shared[i % 4].length()) ++bad[t];
        }
    });
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0);
    for (const RcString& s : shared) EXPECT_EQ(s.refCount(), 1u);
    EXPECT_STREQ(shared[2].c_str(), "three");
}
