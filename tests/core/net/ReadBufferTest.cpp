/*
 * Tests ReadBuffer, a fixed-capacity buffer between a ByteSource and its readers. fill takes one
 * read from the source, readBuffered hands out held bytes before reading the source again, unread
 * pushes bytes back in front, and readLine gathers bytes up to a line feed across refills. The
 * scripted sources count their reads, so a test can prove when the source was touched. Several
 * cases read into the buffer's own storage, where the bytes returned and the bytes kept must both
 * stay intact.
 */
#include "core/net/ReadBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeSources.h"
#include "support/TestText.h"

namespace {

using testsupport::pattern;

// Fills `rb` with exactly `n` bytes through one refill.
void fillWith(ReadBuffer& rb, ScriptedSource& src, const std::string& bytes) {
    src.push(bytes);
    // The scripted source gives the whole chunk in one read when it fits, so one fill must hold
    // every byte.
    ASSERT_EQ(int(bytes.size()), rb.fill(src));
}

// 2950 + 100 is refused while 2900 + 100 fits in the next test, which places kCapacity between
// 3000 and 3049.
TEST(ReadBuffer, UnreadThatDoesNotFitIsRefusedAndChangesNothing) {
    auto rb = std::make_unique<ReadBuffer>();
    ScriptedSource src;
    std::string held = pattern(2950);
    fillWith(*rb, src, held);
    std::string extra(100, 'X');
    EXPECT_EQ(-1, rb->unread(extra.data(), 100));
    ASSERT_EQ(2950, rb->count());
    EXPECT_EQ(held, std::string(rb->data(), 2950));
}

TEST(ReadBuffer, UnreadThatFitsIsReadBackFirstThenTheBufferedBytes) {
    auto rb = std::make_unique<ReadBuffer>();
    ScriptedSource src;
    std::string held = pattern(2900);
    fillWith(*rb, src, held);
    std::string extra = pattern(100, 'A');
    ASSERT_EQ(0, rb->unread(extra.data(), 100));
    EXPECT_EQ(3000, rb->count());
    std::string got(3000, '\0');
    EXPECT_EQ(3000, rb->readBuffered(&got[0], 3000, src));
    EXPECT_EQ(extra + held, got);
    // The pushed-back bytes and the held bytes are both served from the buffer.
    EXPECT_EQ(1, src.reads);   // the source was read only for the first fill
}

TEST(ReadBuffer, ReadsReturnBufferedBytesBeforeTouchingTheSource) {
    ReadBuffer rb;
    ScriptedSource src({"from-source"});
    ASSERT_EQ(0, rb.unread("pushed", 6));
    char out[64];
    EXPECT_EQ(6, rb.readBuffered(out, sizeof out, src));
    EXPECT_EQ("pushed", std::string(out, 6));
    EXPECT_EQ(0, src.reads);
    // Once the pushed bytes are drained, the buffer is empty, so one source read supplies all 11
    // bytes.
    EXPECT_EQ(11, rb.readBuffered(out, sizeof out, src));
    EXPECT_EQ("from-source", std::string(out, 11));
    EXPECT_EQ(1, src.reads);
}

TEST(ReadBuffer, ReadBufferedHandsOutPartsAndKeepsTheRest) {
    ReadBuffer rb;
    ScriptedSource src({"0123456789"});
    char out[4];
    EXPECT_EQ(4, rb.readBuffered(out, 4, src));
    EXPECT_EQ("0123", std::string(out, 4));
    EXPECT_EQ(6, rb.count());
    EXPECT_EQ("456789", std::string(rb.data(), 6));
}

// A source result of 0 or -1 passes through as it is, and nothing is buffered.
TEST(ReadBuffer, RefillResultBelowOneIsReturnedUnchanged) {
    ReadBuffer rb;
    char out[8];
    ScriptedSource eof({}, 0);
    EXPECT_EQ(0, rb.readBuffered(out, 8, eof));
    ScriptedSource broken({}, -1);
    EXPECT_EQ(-1, rb.readBuffered(out, 8, broken));
    EXPECT_EQ(0, rb.count());
}

// Reading into the read buffer itself with a length below the buffered count must hand
// out the bytes that were buffered, and keep the rest for the next read.
TEST(ReadBuffer, InPlaceReadShorterThanBufferedKeepsReturnedBytesIntact) {
    ReadBuffer rb;
    ScriptedSource src({"HEADERbody-follows"});
    char* in = rb.data();
    // The destination is the buffer's own storage. Afterwards data() points at the 12 kept bytes,
    // not at the 6 handed out.
    ASSERT_EQ(6, rb.readBuffered(in, 6, src));
    EXPECT_EQ("HEADER", std::string(in, 6));
    EXPECT_EQ(12, rb.count());
    EXPECT_EQ("body-follows", std::string(rb.data(), 12));
    // The next in-place read continues where the last one stopped.
    char* next = rb.data();
    ASSERT_EQ(4, rb.readBuffered(next, 4, src));
    EXPECT_EQ("body", std::string(next, 4));
    char out[32];
    ASSERT_EQ(8, rb.readBuffered(out, sizeof out, src));
    EXPECT_EQ("-follows", std::string(out, 8));
    EXPECT_EQ(1, src.reads);
}

TEST(ReadBuffer, InPlaceReadOfEverythingEmptiesTheBuffer) {
    ReadBuffer rb;
    ScriptedSource src({"abc"});
    char* in = rb.data();
    // Asking for kCapacity returns only the 3 bytes the source had.
    ASSERT_EQ(3, rb.readBuffered(in, ReadBuffer::kCapacity, src));
    EXPECT_EQ("abc", std::string(in, 3));
    EXPECT_EQ(0, rb.count());
}

TEST(ReadBuffer, UnreadAfterInPlaceReadPutsBytesBackInOrder) {
    ReadBuffer rb;
    ScriptedSource src({"0123456789"});
    ASSERT_EQ(5, rb.readBuffered(rb.data(), 5, src));
    // The pushed bytes go in front of the 5 kept bytes, which sit at an offset after the in-place
    // read.
    ASSERT_EQ(0, rb.unread("AB", 2));
    char out[16];
    ASSERT_EQ(7, rb.readBuffered(out, sizeof out, src));
    EXPECT_EQ("AB56789", std::string(out, 7));
    // Back in front after a read that left bytes at an offset: a large unread moves them.
    ScriptedSource src2({std::string(2000, 'x')});
    ASSERT_EQ(10, rb.readBuffered(rb.data(), 10, src2));
    std::string big(1000, 'y');
    // Only 10 bytes were freed in front, so room for 1000 requires the 1990 kept bytes to move.
    ASSERT_EQ(0, rb.unread(big.data(), 1000));
    EXPECT_EQ(2990, rb.count());
    EXPECT_EQ(big + std::string(1990, 'x'), std::string(rb.data(), 2990));
}

TEST(ReadBuffer, ReadLineWithSizeBelowTwoIsRefused) {
    ReadBuffer rb;
    ScriptedSource src({"line\n"});
    char out[4];
    // Room is needed for at least one byte plus the terminator, so sizes below 2 are refused
    // before the source is read.
    EXPECT_EQ(-1, rb.readLine(out, 1, src));
    EXPECT_EQ(-1, rb.readLine(out, 0, src));
    EXPECT_EQ(0, src.reads);
}

TEST(ReadBuffer, ReadLineStopsAtLineFeedAndKeepsTheRest) {
    ReadBuffer rb;
    ScriptedSource src({"GET / HTTP/1.0\r\nHost: x\r\n"});
    char out[64];
    // The returned count includes the CR and LF; the text is nul-terminated.
    EXPECT_EQ(16, rb.readLine(out, sizeof out, src));
    EXPECT_STREQ("GET / HTTP/1.0\r\n", out);
    EXPECT_EQ(9, rb.readLine(out, sizeof out, src));
    EXPECT_STREQ("Host: x\r\n", out);
    EXPECT_EQ(1, src.reads);
}

TEST(ReadBuffer, LineLongerThanTheBufferGivesSizeMinusOneAndKeepsTheRest) {
    ReadBuffer rb;
    ScriptedSource src({"abcdefghij\n"});
    char out[5];
    // Size 5 leaves room for 4 bytes before the terminator, with no line feed yet. 7 of the 11
    // bytes stay held for the next call.
    EXPECT_EQ(4, rb.readLine(out, 5, src));
    EXPECT_STREQ("abcd", out);
    EXPECT_EQ(7, rb.count());
    EXPECT_EQ(4, rb.readLine(out, 5, src));
    EXPECT_STREQ("efgh", out);
    EXPECT_EQ(3, rb.readLine(out, 5, src));
    EXPECT_STREQ("ij\n", out);
    // Size 2 holds one byte per call.
    ScriptedSource src2({"xy\n"});
    char two[2];
    EXPECT_EQ(1, rb.readLine(two, 2, src2));
    EXPECT_STREQ("x", two);
}

TEST(ReadBuffer, ReadLineGathersAcrossRefills) {
    ReadBuffer rb;
    ScriptedSource src({"par", "tial li", "ne\nnext"});
    char out[64];
    // Three source reads are gathered into one line, and the 4 bytes after the line feed stay
    // held.
    EXPECT_EQ(13, rb.readLine(out, sizeof out, src));
    EXPECT_STREQ("partial line\n", out);
    EXPECT_EQ(4, rb.count());
}

TEST(ReadBuffer, ReadLineReportsFirstRefillFailureAndKeepsPartialLineOnLaterOne) {
    ReadBuffer rb;
    char out[64];
    ScriptedSource eof({}, 0);
    // A failing first refill returns its own result and leaves an empty string.
    EXPECT_EQ(0, rb.readLine(out, sizeof out, eof));
    EXPECT_STREQ("", out);
    ScriptedSource broken({}, -1);
    EXPECT_EQ(-1, rb.readLine(out, sizeof out, broken));
    ScriptedSource partialThenError({"no line end"}, -1);
    // When a later refill fails, the partial line is returned with its length instead of the
    // error.
    EXPECT_EQ(11, rb.readLine(out, sizeof out, partialThenError));
    EXPECT_STREQ("no line end", out);
}

TEST(ReadBuffer, ReadLineRefusesTheReadBufferAsItsTarget) {
    ReadBuffer rb;
    ScriptedSource src({"abc\n"});
    // A line cannot be gathered into the storage that is being scanned.
    EXPECT_EQ(-1, rb.readLine(rb.data(), 100, src));
}

TEST(ReadBuffer, SourceReportingMoreThanAskedIsCappedAtCapacity) {
    class Liar : public ByteSource {
    public:
        int readSome(char* buffer, int length) override {
            std::memset(buffer, 'z', size_t(length));
            // The source claims 500 more bytes than it was offered room for.
            return length + 500;
        }
    } liar;
    ReadBuffer rb;
    EXPECT_EQ(ReadBuffer::kCapacity, rb.fill(liar));
    EXPECT_EQ(ReadBuffer::kCapacity, rb.count());
}

}  // namespace
