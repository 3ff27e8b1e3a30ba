/*
 * Tests a small stdio-like layer over Windows files. winFopen takes r, w or a, optionally with +
 * and extra letters such as s, which lets other opens share the file. winPrintf, winFgets and
 * winFread then read and write through the returned WinFile until winFclose. With no buffer set,
 * each call goes straight to the file; winSetBuffer gives a size, after which output collects
 * until winFflush or close, and reads work from look-ahead that a flush hands back. One case runs
 * a child process, because an over-long winPrintf is expected to end the process with code 1.
 */
#include "core/sys/win/MyStdio.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "core/sys/win/ChildProcess.h"
#include "SysTestSupport.h"

using systest::readFile;
using systest::TempFolder;
using systest::writeFile;

namespace {

// Passing the text through "%s" keeps any % in it from being read as a directive; the result is
// winPrintf's byte count.
int printText(WinFile* f, const std::string& s) { return winPrintf(f, "%s", s.c_str()); }

TEST(MyStdio, OpenModesCreateTruncateAppendAndUpdate) {
    TempFolder dir;
    const std::string p = dir.file("modes.txt");

    // Both read modes fail on a file that does not exist yet.
    EXPECT_EQ(nullptr, winFopen(p.c_str(), "r")) << "read needs an existing file";
    EXPECT_EQ(nullptr, winFopen(p.c_str(), "r+"));

    WinFile* f = winFopen(p.c_str(), "w");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(6, printText(f, "first\n"));
    winFclose(f);
    EXPECT_EQ("first\n", readFile(p));

    f = winFopen(p.c_str(), "a");
    ASSERT_NE(nullptr, f);
    // "add 42\n" is 7 bytes, written after the existing content.
    EXPECT_EQ(7, winPrintf(f, "%s %d\n", "add", 42));
    winFclose(f);
    EXPECT_EQ("first\nadd 42\n", readFile(p));

    // Read and write: overwrite in place from the start.
    f = winFopen(p.c_str(), "r+");
    ASSERT_NE(nullptr, f);
    // r+ starts at offset 0 and replaces 5 bytes without truncating the rest.
    EXPECT_EQ(5, printText(f, "FIRST"));
    winFclose(f);
    EXPECT_EQ("FIRST\nadd 42\n", readFile(p));

    // Plain read only: writing fails.
    f = winFopen(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // Writing a read-only file returns -1 without moving the position, so fgets still gets the
    // first line.
    EXPECT_EQ(-1, printText(f, "no"));
    char buf[64];
    EXPECT_STREQ("FIRST\n", winFgets(buf, sizeof buf, f));
    winFclose(f);

    // 'w' truncates; 'a' creates a missing file.
    f = winFopen(p.c_str(), "w+");
    ASSERT_NE(nullptr, f);
    winFclose(f);
    // w+ empties the file even though nothing is written.
    EXPECT_EQ("", readFile(p));
    const std::string q = dir.file("created-by-append.txt");
    f = winFopen(q.c_str(), "a");
    ASSERT_NE(nullptr, f);
    printText(f, "x");
    winFclose(f);
    EXPECT_EQ("x", readFile(q));
}

TEST(MyStdio, ShareModeDecidesWhetherOthersMayOpen) {
    TempFolder dir;
    const std::string p = dir.file("share.txt");
    WinFile* writer = winFopen(p.c_str(), "w");
    ASSERT_NE(nullptr, writer);
    // The writer lets others read only, so a reader that lets others write is needed...
    // and a plain reader (sharing read only) conflicts with the writer's write access.
    EXPECT_EQ(nullptr, winFopen(p.c_str(), "r"));
    winFclose(writer);

    // With s on both opens, the writer and the reader can hold the file at once.
    writer = winFopen(p.c_str(), "ws");
    ASSERT_NE(nullptr, writer);
    WinFile* reader = winFopen(p.c_str(), "rs");
    EXPECT_NE(nullptr, reader);
    winFclose(reader);
    winFclose(writer);
}

// Writes `content`, opens it with `mode` and reads it through fgets with a buffer of
// `size`: each call gives the next expected piece, then the end.
template <size_t size, size_t pieces>
void expectFgetsPieces(const char* content, const char* mode, const char* const (&expected)[pieces]) {
    TempFolder dir;
    const std::string p = dir.file("lines.txt");
    writeFile(p, content);
    WinFile* f = winFopen(p.c_str(), mode);
    ASSERT_NE(nullptr, f);
    char buf[size];
    for (const char* e : expected) {
        ASSERT_NE(nullptr, winFgets(buf, sizeof buf, f)) << e;
        EXPECT_STREQ(e, buf);
    }
    // After the last piece, fgets returns null at end of file.
    EXPECT_EQ(nullptr, winFgets(buf, sizeof buf, f));
    winFclose(f);
}

TEST(MyStdio, FgetsOnUnbufferedFileReadsLineByLine) {
    // CRLF is kept as is, an empty line gives "\n", and a last line without a newline still comes
    // back.
    const char* const expected[] = {"line1\n", "line two\r\n", "\n", "last"};
    expectFgetsPieces<64>("line1\nline two\r\n\nlast", "rl", expected);
}

TEST(MyStdio, FgetsCutsLongLinesAtSizeMinusOne) {
    // A 4-byte buffer holds 3 characters plus the terminator, so "abcdefg\n" comes back as abc,
    // def and g\n.
    const char* const expected[] = {"abc", "def", "g\n", "xy\n"};
    expectFgetsPieces<4>("abcdefg\nxy\n", "r", expected);
}

TEST(MyStdio, FgetsLeavesFilePointerJustAfterTheLine) {
    TempFolder dir;
    const std::string p = dir.file("mixed.txt");
    writeFile(p, "head\n0123456789");
    WinFile* f = winFopen(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[64];
    ASSERT_NE(nullptr, winFgets(line, sizeof line, f));
    EXPECT_STREQ("head\n", line);
    char rest[16] = {};
    // All 10 remaining bytes come right after "head\n", so fgets consumed nothing past its line.
    EXPECT_EQ(10, winFread(rest, 1, 10, f));
    EXPECT_STREQ("0123456789", rest);
    winFclose(f);
}

TEST(MyStdio, FreadCountsWholeItems) {
    TempFolder dir;
    const std::string p = dir.file("items.bin");
    writeFile(p, "0123456789");
    WinFile* f = winFopen(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char buf[16] = {};
    // Of the 10 bytes, 4+4 make whole items and the trailing 2 are not counted, so the next call
    // meets end of file.
    EXPECT_EQ(2, winFread(buf, 4, 3, f));   // 10 bytes read: two whole items of 4
    EXPECT_EQ(0, winFread(buf, 4, 3, f));   // end of file
    winFclose(f);

    WinFile* w = winFopen(p.c_str(), "w");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(-1, winFread(buf, 1, 4, w)) << "reading a write-only file fails";
    winFclose(w);
}

TEST(MyStdio, PrintfWritesUpToTheLastByteOfTheArea) {
    TempFolder dir;
    const std::string p = dir.file("edge.txt");
    WinFile* f = winFopen(p.c_str(), "w");
    ASSERT_NE(nullptr, f);
    // 4095 characters plus the terminating zero reach the last byte of the formatting area, and
    // the guard word after it must stay intact.
    const std::string longest(4095, 'q');
    EXPECT_EQ(4095, printText(f, longest));
    EXPECT_EQ(WinFile::kGuardWord, f->guard);
    // "%%%c" with 'x' gives the two bytes "%x".
    EXPECT_EQ(2, winPrintf(f, "%%%c", 'x'));
    winFclose(f);
    EXPECT_EQ(longest + "%x", readFile(p));
}

TEST(MyStdio, BufferedFileHoldsOutputUntilFlush) {
    TempFolder dir;
    const std::string p = dir.file("buffered.txt");
    WinFile* f = winFopen(p.c_str(), "ws");
    ASSERT_NE(nullptr, f);
    // 100 lines of 9 bytes make 900 bytes, which fit in the 1024-byte buffer, so the file stays
    // short of that until winFflush returns 0.
    ASSERT_TRUE(winSetBuffer(f, 1024));
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %03d\n", i);
        EXPECT_EQ(9, winPrintf(f, "line %03d\n", i));
        expected += line;
    }
    EXPECT_LT(readFile(p).size(), expected.size());   // part of it still in the buffer
    EXPECT_EQ(0, winFflush(f));
    EXPECT_EQ(expected, readFile(p));
    // A text longer than the buffer goes straight out, after what was pending.
    winPrintf(f, "tail");
    const std::string big(2000, 'b');
    printText(f, big);
    winFclose(f);
    EXPECT_EQ(expected + "tail" + big, readFile(p));
}

TEST(MyStdio, BufferedReadsServeLinesAndFlushGivesBackLookAhead) {
    TempFolder dir;
    const std::string p = dir.file("bufread.txt");
    std::string content;
    for (int i = 0; i < 50; ++i) content += "row " + std::to_string(i) + "\n";
    writeFile(p, content);
    WinFile* f = winFopen(p.c_str(), "r");
    ASSERT_NE(nullptr, f);
    // The 64-byte buffer reads ahead beyond the three rows consumed here.
    ASSERT_TRUE(winSetBuffer(f, 64));
    char line[32];
    ASSERT_NE(nullptr, winFgets(line, sizeof line, f));
    EXPECT_STREQ("row 0\n", line);
    ASSERT_NE(nullptr, winFgets(line, sizeof line, f));
    EXPECT_STREQ("row 1\n", line);
    char items[6] = {};
    // One 6-byte item is exactly "row 2\n"; fread takes from the buffer without stopping at line
    // ends.
    EXPECT_EQ(1, winFread(items, 6, 1, f));
    EXPECT_EQ(0, std::memcmp("row 2\n", items, 6));
    // Flushing a read buffer also returns 0; it moves the file position back over the unread
    // look-ahead.
    EXPECT_EQ(0, winFflush(f));
    // Unbuffered again: continues right after what was consumed.
    ASSERT_TRUE(winSetBuffer(f, 0));
    ASSERT_NE(nullptr, winFgets(line, sizeof line, f));
    EXPECT_STREQ("row 3\n", line);
    winFclose(f);
}

TEST(MyStdio, OverlongPrintfEndsTheProcessWithCodeOneAndNoBoxInService) {
    TempFolder dir;
    const std::string p = dir.file("overflow.txt");
    ChildProcess child;
    // The over-long printf runs in a child started with the "overflow" arguments, since it is
    // expected to end its process. The 30000 ms watchdog catches a child that blocks instead of
    // exiting.
    ASSERT_TRUE(child.start(systest::childCommand("overflow \"" + p + "\" service").c_str()));
    systest::Watchdog dog(child.processId(), 30000);
    EXPECT_EQ(1, child.wait());
    EXPECT_FALSE(dog.fired()) << "the child hung (a message box?)";
    EXPECT_EQ("", readFile(p)) << "nothing of the over-long text is written";
}

}  // namespace
