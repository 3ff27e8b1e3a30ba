/*
 * Checks the FastCGI record layer: the begin-request, params and stdin records a request sends,
 * name-value length encoding, the end-request status, the reply header that comes before the body,
 * chunked output, and reply records read back from a byte source. The records helper splits a
 * built stream and checks every header, so the building tests compare only types and contents. The
 * reading tests feed hand-made records through PieceSource in pieces of several sizes, which shows
 * that record bounds do not depend on how the bytes arrive.
 */
#include "management/httpsrv/FastCgiRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fastcgi;

namespace {

// One record as split from a stream: its type and exactly contentLength bytes of content, with
// padding excluded.
struct Record {
    int type;
    std::string content;
};

// Splits a stream of records, checking version, request id and padding.
std::vector<Record> records(const std::string& stream) {
    std::vector<Record> out;
    size_t at = 0;
    // Stops when fewer than a header's bytes remain. The check after the loop then fails if such a
    // tail was left, or if a contentLength ran past the stream's end and pushed at beyond its
    // size.
    while (at + kHeaderSize <= stream.size()) {
        RecordHeader h = parseHeader(reinterpret_cast<const unsigned char*>(stream.data() + at));
        EXPECT_EQ(1, h.version);
        EXPECT_EQ(1, h.requestId);
        // Built records carry no padding, so the next header starts right after the content.
        EXPECT_EQ(0, h.paddingLength);
        out.push_back({h.type, stream.substr(at + kHeaderSize, h.contentLength)});
        at += kHeaderSize + h.contentLength;
    }
    EXPECT_EQ(stream.size(), at);
    return out;
}

}  // namespace

TEST(FastCgiRecords, BeginRequestIsAKeptResponder) {
    std::vector<Record> r = records(beginRequest());
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(kBeginRequest, r[0].type);
    // The eight-byte body follows FastCGI's begin-request layout: role 1, the responder, in two
    // bytes, then flags 1, keep the connection open, then five reserved zeros.
    EXPECT_EQ(std::string("\0\1\1\0\0\0\0\0", 8), r[0].content);
}

TEST(FastCgiRecords, NameValueLengthForms) {
    std::string out;
    // A length of 126 fits the one-byte form.
    appendNameValue(out, std::string(126, 'n').c_str(), 126, "v", 1);
    EXPECT_EQ(126, static_cast<unsigned char>(out[0]));
    EXPECT_EQ(1, out[1]);
    out.clear();
    const std::string name127(127, 'n');
    // A length of 127 already takes the four-byte form, big-endian with the top bit set (80 00 00
    // 7f). The one-byte zero length of the empty value follows it.
    appendNameValue(out, name127.c_str(), 127, "", 0);
    EXPECT_EQ(std::string("\x80\x00\x00\x7f\x00", 5), out.substr(0, 5));
    out.clear();
    const std::string value(70000, 'v');
    appendNameValue(out, "A", 1, value.c_str(), value.size());
    // 70000 is 0x11170, so after the name's one-byte length 1 the value's length becomes 80 01 11
    // 70.
    EXPECT_EQ(std::string("\x01\x80\x01\x11\x70", 5), out.substr(0, 5));
}

TEST(FastCgiRecords, ParamsSplitOverRecordsAndEndWithAnEmptyOne) {
    StringList env;
    env.add("A=1");
    // An entry without '=' is left out, so the expected stream holds only A and BIG.
    env.add("NOEQUALS");
    env.add(("BIG=" + std::string(100000, 'x')).c_str());
    std::vector<Record> r = records(paramsRecords(env));
    // The two pairs take 4 + (1 + 4 + 3 + 100000) = 100012 bytes. That gives one full record of
    // 65535, one of 34477, and the empty record that ends the params stream.
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(65535u, r[0].content.size());
    EXPECT_EQ("", r[2].content);
    for (const Record& x : r) EXPECT_EQ(kParams, x.type);
    std::string stream = r[0].content + r[1].content;
    std::string expected;
    appendNameValue(expected, "A", 1, "1", 1);
    const std::string big(100000, 'x');
    appendNameValue(expected, "BIG", 3, big.c_str(), big.size());
    EXPECT_EQ(expected, stream);
}

TEST(FastCgiRecords, StdinPiecesAndItsEnd) {
    const std::string body(70000, 'b');
    std::vector<Record> r = records(stdinRecords(body.data(), body.size()));
    ASSERT_EQ(3u, r.size());
    // 70000 bytes in pieces of at most 32000 give 32000, 32000 and the 6000 left.
    EXPECT_EQ(32000u, r[0].content.size());
    EXPECT_EQ(6000u, r[2].content.size());
    // An empty body yields no records; the stream's empty end record comes only from endOfStdin.
    EXPECT_TRUE(stdinRecords("", 0).empty());
    r = records(endOfStdin());
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(kStdin, r[0].type);
    EXPECT_EQ("", r[0].content);
}

TEST(FastCgiRecords, EndRequestStatus) {
    // The status is read from the fifth byte, where FastCGI puts the protocol status. A body
    // shorter than eight bytes gives -1.
    EXPECT_EQ(0, endRequestStatus(std::string(8, '\0')));
    EXPECT_EQ(3, endRequestStatus(std::string("\0\0\0\0\3\0\0\0", 8)));
    EXPECT_EQ(-1, endRequestStatus("abc"));
}

TEST(FastCgiReplyHeader, CompletesAtTheEmptyLineInAnyPieces) {
    const std::string output = "Content-type: text/plain\r\n\r\nhello";
    // Each piece size cuts the empty line at a different place, including between its CR and LF.
    for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(100)}) {
        ReplyHeader h;
        std::string rest, body;
        bool done = false;
        for (size_t at = 0; at < output.size(); at += piece) {
            const std::string part = output.substr(at, piece);
            if (!done) {
                done = h.add(part, rest);
                // body takes rest even on calls that return false, so the test relies on add
                // leaving rest empty until the header completes.
                body += rest;
            } else {
                body += part;
            }
        }
        ASSERT_TRUE(done) << piece;
        EXPECT_EQ("hello", body) << piece;
        // With keep-alive the reply is chunked and says Keep-alive. Without it the reply says
        // Connection: Close and has no Transfer-Encoding. The status line defaults to 200 Ok.
        EXPECT_EQ("HTTP/1.1 200 Ok\r\nConnection: Keep-alive\r\nTransfer-Encoding: chunked\r\n"
                  "Content-type: text/plain\r\n\r\n",
                  h.format("HTTP/1.1", true));
        EXPECT_EQ("HTTP/1.0 200 Ok\r\nConnection: Close\r\nContent-type: text/plain\r\n\r\n", h.format("HTTP/1.0", false));
    }
}

TEST(FastCgiReplyHeader, StatusLineReplacesTheDefault) {
    ReplyHeader h;
    std::string rest;
    // The Status line is matched without regard to case or leading blanks. It becomes the status
    // line and leaves the header block.
    ASSERT_TRUE(h.add("status:   404 Not Found\r\nX: y\r\n\r\n", rest));
    EXPECT_EQ("HTTP/1.0 404 Not Found\r\nConnection: Close\r\nX: y\r\n\r\n", h.format("HTTP/1.0", false));
    ReplyHeader none;
    EXPECT_FALSE(none.add("X: y\r\n", rest));
    EXPECT_FALSE(none.complete());
}

TEST(FastCgiReplyHeader, Chunks) {
    EXPECT_EQ("5\r\nhello\r\n", chunk("hello"));
    // The chunk size is written in hex: 500 is 1f4.
    EXPECT_EQ("1f4\r\n" + std::string(500, 'a') + "\r\n", chunk(std::string(500, 'a')));
    EXPECT_STREQ("0\r\n\r\n", kLastChunk);
}

namespace {

// Bytes handed out at most `piece` at a time, as a socket may.
class PieceSource : public ByteSource {
public:
    PieceSource(const std::string& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    // Hands out at most piece bytes, fewer if length is smaller, and returns 0 once every byte has
    // been given out.
    int readSome(char* buffer, int length) override {
        size_t n = bytes_.size() - at_;
        if (n > piece_) n = piece_;
        if (n > size_t(length)) n = size_t(length);
        bytes_.copy(buffer, n, at_);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    std::string bytes_;
    size_t piece_;
    size_t at_ = 0;
};

// Builds a record by hand in the FastCGI header layout: version 1, the type, request id 1
// big-endian in bytes 2 and 3, content length big-endian in bytes 4 and 5, padding length in byte
// 6 and byte 7 reserved, then content and padding. content must be under 65536 bytes.
std::string rawRecord(int type, const std::string& content, int padding = 0) {
    std::string r(8, '\0');
    r[0] = 1;
    r[1] = static_cast<char>(type);
    r[3] = 1;
    r[4] = static_cast<char>(content.size() >> 8);
    r[5] = static_cast<char>(content.size() & 0xFF);
    r[6] = static_cast<char>(padding);
    return r + content + std::string(size_t(padding), 'p');
}

}  // namespace

TEST(FastCgiRecords, ReplyRecordsAreReadWholeFromAnyPiecesAndTellTheirKind) {
    const std::string big(65535, 'b');
    // Output records, stdout or stderr, padded or not, set text and leave status; end records set
    // status and leave text. A params record, a cut header, cut content or padding, and no bytes
    // at all are broken and change neither. The markers "keep" and -9 show what was left
    // untouched.
    struct Row {
        std::string bytes;
        ReplyRecord result;
        std::string text;   // for output
        int status;         // for the end
    } rows[] = {
        {rawRecord(kStdout, "hello", 3), kReplyOutput, "hello", -9},
        {rawRecord(kStderr, "oops"), kReplyOutput, "oops", -9},
        {rawRecord(kStdout, ""), kReplyOutput, "", -9},
        {rawRecord(kStdout, big, 255), kReplyOutput, big, -9},
        {rawRecord(kEndRequest, std::string("\0\0\0\0\0\0\0\0", 8)), kReplyEnded, "keep", 0},
        {rawRecord(kEndRequest, std::string("\0\0\0\0\2\0\0\0", 8)), kReplyEnded, "keep", 2},
        {rawRecord(kEndRequest, "\1"), kReplyEnded, "keep", -1},
        {rawRecord(kParams, "x"), kReplyBroken, "keep", -9},
        {rawRecord(kStdout, "cut").substr(0, 10), kReplyBroken, "keep", -9},
        {rawRecord(kStdout, "pad", 4).substr(0, 13), kReplyBroken, "keep", -9},
        {std::string("\1\6\0", 3), kReplyBroken, "keep", -9},
        {"", kReplyBroken, "keep", -9},
    };
    // Piece size 1 splits even the header, 7 ends one byte short of a header, and 100000 hands
    // over a whole row at once.
    for (size_t piece : {size_t(1), size_t(7), size_t(100000)}) {
        for (const Row& row : rows) {
            PieceSource source(row.bytes, piece);
            std::string text = "keep";
            int status = -9;
            EXPECT_EQ(row.result, readReplyRecord(source, text, status)) << row.bytes.size() << " in " << piece;
            EXPECT_EQ(row.text, text) << row.bytes.size() << " in " << piece;
            EXPECT_EQ(row.status, status) << row.bytes.size() << " in " << piece;
        }
    }
}

TEST(FastCgiRecords, AReplyStreamIsReadRecordByRecord) {
    PieceSource source(rawRecord(kStdout, "Content-type: text/plain\r\n\r\nhi") + rawRecord(kStdout, "") +
                           rawRecord(kEndRequest, std::string(8, '\0')),
                       5);
    std::string text;
    int status = -1;
    // Each call consumes exactly one record, and an empty stdout record is still output, not an
    // end.
    EXPECT_EQ(kReplyOutput, readReplyRecord(source, text, status));
    EXPECT_EQ("Content-type: text/plain\r\n\r\nhi", text);
    EXPECT_EQ(kReplyOutput, readReplyRecord(source, text, status));
    EXPECT_EQ("", text);
    EXPECT_EQ(kReplyEnded, readReplyRecord(source, text, status));
    EXPECT_EQ(0, status);
    // With the stream used up, a further read finds no header and reports broken.
    EXPECT_EQ(kReplyBroken, readReplyRecord(source, text, status));
}
