/*
 * Tests TlsPlainStream. On send it cuts plaintext into records through a record codec and writes
 * them to a wire. On recv it reads the wire, decrypts whole records and hands out their plaintext.
 * FakeRecordCodec and FakeWire log each encrypted piece, write, read and reset. With these logs
 * the tests check how data is cut, batched and buffered, and what close, end, errors and oversized
 * records return.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/tls/TlsPlainStream.h"
#include "FakeRecordCodec.h"

namespace {

using tlstest::FakeRecordCodec;
using tlstest::FakeWire;
using tlstest::record;

// Returns the bytes recv put in the buffer, or an empty string when the result is zero or
// negative; the result itself goes to *result.
std::string readOnce(TlsPlainStream& s, FakeRecordCodec& c, FakeWire& w, int size, int* result) {
    std::string buf(size_t(size), '\0');
    *result = s.recv(c, w, &buf[0], size);
    return *result > 0 ? buf.substr(0, size_t(*result)) : std::string();
}

// At 9900 bytes per record, 20000 bytes split into 9900 + 9900 + 200, and all three records leave
// in a single write; the varying letters would reveal a misplaced cut.
TEST(TlsPlainStream, SendCutsTwentyThousandBytesIntoThreeRecordsInOneWrite) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    std::string data(20000, 'a');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    EXPECT_EQ(20000, stream.send(codec, wire, data.data(), int(data.size())));
    EXPECT_EQ((std::vector<int>{9900, 9900, 200}), codec.pieces);
    ASSERT_EQ(1u, wire.writes.size());
    EXPECT_EQ(record(data.substr(0, 9900)) + record(data.substr(9900, 9900)) +
                  record(data.substr(19800)),
              wire.writes[0]);
}

TEST(TlsPlainStream, LargeSendsGoOutInBatchesOfWholeRecords) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    std::string data(200000, 'z');
    EXPECT_EQ(200000, stream.send(codec, wire, data.data(), int(data.size())));
    std::string all, expected;
    // Expected byte stream: the same records in order, 9900 bytes each, with a shorter last one.
    for (size_t at = 0; at < data.size(); at += 9900) expected += record(data.substr(at, 9900));
    for (const std::string& w : wire.writes) {
        EXPECT_LE(w.size(), size_t(TlsPlainStream::kWriteBatch));
        size_t at = 0;   // every write holds whole records
        // Walks the 3-byte record headers, whose second and third bytes hold the length high byte
        // first (0x26, 0xAC make 9900); landing exactly on w.size() shows no record is split
        // between writes.
        while (at + 3 <= w.size())
            at += 3 + ((size_t((unsigned char)w[at + 1]) << 8) | (unsigned char)w[at + 2]);
        EXPECT_EQ(w.size(), at);
        all += w;
    }
    // More than one write shows the kWriteBatch limit was reached.
    EXPECT_GT(wire.writes.size(), 1u);
    EXPECT_EQ(expected, all);
}

// A failure of either the codec or the wire makes send return -1.
TEST(TlsPlainStream, SendFailsWhenARecordCannotBeMadeOrWritten) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    codec.failEncrypt = true;
    EXPECT_EQ(-1, stream.send(codec, wire, "abc", 3));
    codec.failEncrypt = false;
    wire.refuseWrites = true;
    EXPECT_EQ(-1, stream.send(codec, wire, "abc", 3));
}

// Both records arrive in one wire read; the second stays in the codec's pending input and the next
// recv delivers it without reading again.
TEST(TlsPlainStream, TwoRecordsOfOneReadAreDeliveredWithoutAnotherRead) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    wire.inputs = {record("first") + record("second")};
    int r = 0;
    EXPECT_EQ("first", readOnce(stream, codec, wire, 100, &r));
    EXPECT_EQ(1, wire.reads);
    EXPECT_TRUE(codec.hasPendingInput());
    EXPECT_EQ("second", readOnce(stream, codec, wire, 100, &r));
    EXPECT_EQ(1, wire.reads);
}

// The record arrives as 2 bytes, 5 bytes and the rest; recv keeps reading until it is whole, one
// read per piece.
TEST(TlsPlainStream, ARecordSplitAcrossReadsIsDeliveredWhole) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    std::string rec = record("split-record");
    wire.inputs = {rec.substr(0, 2), rec.substr(2, 5), rec.substr(7)};
    int r = 0;
    EXPECT_EQ("split-record", readOnce(stream, codec, wire, 100, &r));
    EXPECT_EQ(3, wire.reads);
}

// A 7-byte record taken 3 bytes at a time: the stream keeps the undelivered plaintext, and
// hasPending stays true until the last byte is out.
TEST(TlsPlainStream, SmallReadsTakeARecordPieceByPiece) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    wire.inputs = {record("abcdefg")};
    int r = 0;
    EXPECT_EQ("abc", readOnce(stream, codec, wire, 3, &r));
    EXPECT_TRUE(stream.hasPending());
    EXPECT_EQ("def", readOnce(stream, codec, wire, 3, &r));
    EXPECT_EQ("g", readOnce(stream, codec, wire, 3, &r));
    EXPECT_FALSE(stream.hasPending());
    EXPECT_EQ(1, wire.reads);
}

// A record with no plaintext gives the caller nothing, so recv moves on to the next record instead
// of returning 0, and answers nothing on the wire.
TEST(TlsPlainStream, AnEmptyRecordIsSkippedAndNothingIsWritten) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    wire.inputs = {record(""), record("after")};
    int r = 0;
    EXPECT_EQ("after", readOnce(stream, codec, wire, 100, &r));
    EXPECT_TRUE(wire.writes.empty());
}

// The empty record of type 0x15 after "bye" makes the next recv return 0; from then on recv
// returns 0 without reading the wire, so the last record is never read.
TEST(TlsPlainStream, ThePeersCloseGivesZeroAndLaterReadsNeverTouchTheNetwork) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    wire.inputs = {record("bye") + record("", 0x15), record("never read")};
    int r = 0;
    EXPECT_EQ("bye", readOnce(stream, codec, wire, 100, &r));
    readOnce(stream, codec, wire, 100, &r);
    EXPECT_EQ(0, r);
    EXPECT_TRUE(stream.peerClosed());
    const int readsAtClose = wire.reads;
    readOnce(stream, codec, wire, 100, &r);
    EXPECT_EQ(0, r);
    EXPECT_EQ(readsAtClose, wire.reads);
    EXPECT_TRUE(wire.writes.empty());   // nothing is sent into the peer's stream
}

// Wire end 0 and error -1 both become recv's result, and neither resets the connection; r starts
// at 7 so an untouched result would show.
TEST(TlsPlainStream, NetworkEndAndErrorsComeBackAsTheyAre) {
    struct Case {
        int endResult;
        int expected;
    } cases[] = {{0, 0}, {-1, -1}};
    for (const Case& c : cases) {
        FakeRecordCodec codec;
        FakeWire wire;
        TlsPlainStream stream;
        wire.endResult = c.endResult;
        int r = 7;
        readOnce(stream, codec, wire, 100, &r);
        EXPECT_EQ(c.expected, r);
        EXPECT_EQ(0, wire.resets);
    }
}

// A record of type 0x16 cannot be decrypted by the fake codec; recv returns -1 and resets the
// connection exactly once.
TEST(TlsPlainStream, AnUndecryptableRecordResetsTheConnection) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    wire.inputs = {record("x", 0x16)};
    int r = 0;
    readOnce(stream, codec, wire, 100, &r);
    EXPECT_EQ(-1, r);
    EXPECT_EQ(1, wire.resets);
}

// 30000 % 65536 is still 30000, a length the 2-byte header can hold but the receive area cannot;
// recv fails with a reset after at most two reads instead of waiting for bytes that could never
// fit.
TEST(TlsPlainStream, ARecordLargerThanTheReceiveAreaFailsInsteadOfReadingForever) {
    FakeRecordCodec codec;
    FakeWire wire;
    TlsPlainStream stream;
    std::string big = record(std::string(30000 % 65536, 'q'));
    wire.inputs = {big};
    int r = 0;
    readOnce(stream, codec, wire, 100, &r);
    EXPECT_EQ(-1, r);
    EXPECT_EQ(1, wire.resets);
    EXPECT_LE(wire.reads, 2);
}

}  // namespace
