/*
 * Tests the reply-line reader, the request formatter and the address reader, each fed through a
 * table of inputs. Each row names what one input must give: a kind, length and error text for a
 * reply line, or a host and port for an address. The streamed input text labels any failing row.
 */
#include <gtest/gtest.h>

#include <string>

#include "tray/control/ReplyLine.h"

namespace {

// One reply line and what parsing it must give. The length is expected only for kOk and the error
// text only for kError; every other row expects 0 and "".
struct LineCase {
    const char* line;
    ReplyLine::Kind kind;
    int32_t length;
    const char* errorText;
};

TEST(ReplyLine, ReadsEachKindOfLine) {
    // The length is read only as far as its digits go ("12x" gives 12). A first word other than
    // "+OK" reads as an error whose text is the rest after the first space, with its CRLF. So "+ok
    // 0 XML_V1" gives "0 XML_V1\r\n". The protocol is compared case-sensitively, so "xml_v1" is
    // kBadProtocol rather than kOk.
    const LineCase cases[] = {
        {"+OK 0 XML_V1\r\n", ReplyLine::kOk, 0, ""},
        {"+OK 1234 XML_V1\r\n", ReplyLine::kOk, 1234, ""},
        {"+OK 999999999 XML_V1\r\n", ReplyLine::kOk, 999999999, ""},
        {"+OK 12x XML_V1\r\n", ReplyLine::kOk, 12, ""},
        {"-ERR Comando desconhecido\r\n", ReplyLine::kError, 0, "Comando desconhecido\r\n"},
        {"-ERR \r\n", ReplyLine::kError, 0, "\r\n"},
        {"+ok 0 XML_V1\r\n", ReplyLine::kError, 0, "0 XML_V1\r\n"},
        {"+OK 0 XML_V2\r\n", ReplyLine::kBadProtocol, 0, ""},
        {"+OK 0 xml_v1\r\n", ReplyLine::kBadProtocol, 0, ""},
        {"+OK 0 XML_V1XXXX\r\n", ReplyLine::kInvalid, 0, ""},   // protocol over 9 characters
        {"+OK 1234567890 XML_V1\r\n", ReplyLine::kInvalid, 0, ""},   // length over 9
        {"+OK -5 XML_V1\r\n", ReplyLine::kInvalid, 0, ""},
        {"+OK -5 OTHER\r\n", ReplyLine::kInvalid, 0, ""},   // the length is judged first
        {"+OK 0 XML_V1\n", ReplyLine::kInvalid, 0, ""},     // no CR before the line end
        {"+OK 0 XML_V1", ReplyLine::kInvalid, 0, ""},       // cut short
        {"+OK\t0 XML_V1\r\n", ReplyLine::kInvalid, 0, ""},  // control character in the word
        {"+OK 0\tXML_V1\r\n", ReplyLine::kInvalid, 0, ""},
        {"", ReplyLine::kInvalid, 0, ""},
        {"\r\n", ReplyLine::kInvalid, 0, ""},
    };
    for (const LineCase& c : cases) {
        ReplyLine r = parseReplyLine(c.line);
        EXPECT_EQ(c.kind, r.kind) << c.line;
        EXPECT_EQ(c.length, r.length) << c.line;
        EXPECT_STREQ(c.errorText, r.errorText.c_str()) << c.line;
    }
}

// A first word of 39 characters is the longest that still parses: 39 'E's read as an error line,
// while 40 make the whole line invalid.
TEST(ReplyLine, FirstWordOf39CharactersIsReadAnd40IsNot) {
    std::string word39(39, 'E'), word40(40, 'E');
    EXPECT_EQ(ReplyLine::kError, parseReplyLine((word39 + " x\r\n").c_str()).kind);
    EXPECT_EQ(ReplyLine::kInvalid, parseReplyLine((word40 + " x\r\n").c_str()).kind);
}

// A request is the word, the body's byte count, the protocol and CRLF, followed by the body with
// no terminator. "abcde" gives 5, and an empty body gives 0 and nothing after the line end.
TEST(ReplyLine, RequestCarriesWordLengthAndBody) {
    EXPECT_STREQ("LOGIN 5 XML_V1\r\nabcde", formatControlRequest("LOGIN", RcString("abcde")).c_str());
    EXPECT_STREQ("SERVICES:LIST_RUNNING 0 XML_V1\r\n",
                 formatControlRequest("SERVICES:LIST_RUNNING", RcString()).c_str());
}

// Without a colon the whole text is the host and the port is 9025. Empty text after a colon gives
// port 0, not 9025, and an empty host before the colon is kept as empty.
TEST(ReplyLine, AddressWithoutPortUses9025) {
    struct { const char* text; const char* host; uint16_t port; } cases[] = {
        {"localhost", "localhost", 9025},
        {"localhost:9025", "localhost", 9025},
        {"127.0.0.1:9100", "127.0.0.1", 9100},
        {"host:", "host", 0},
        {":77", "", 77},
    };
    for (const auto& c : cases) {
        ControlAddress a = parseControlAddress(c.text);
        EXPECT_STREQ(c.host, a.host.c_str()) << c.text;
        EXPECT_EQ(c.port, a.port) << c.text;
    }
}

// Worked values: 2147483647 is 0x7FFFFFFF, whose low 16 bits give 65535. 65536 is 0x10000, whose
// low 16 bits give 0. Negatives past the range clamp to 0x80000000, which also gives 0. Leading
// zeros of any count leave 9100 as 9100.
TEST(ReplyLine, PortTextOfAnyLengthReadsAsTheClampedNumber) {
    // The port is the number after the colon, read as far as its digits go; a value past the
    // 32-bit range reads as the range's end, of which the port keeps the low 16 bits.
    struct { std::string text; uint16_t port; } cases[] = {
        {"host:99999999999", 65535},
        {"host:2147483648", 65535},
        {"host:2147483647", 65535},
        {"host:-99999999999", 0},
        {"host:-2147483649", 0},
        {"host:" + std::string(400, '9'), 65535},
        {"host:" + std::string(400, '0') + "9100", 9100},
        {"host:65536", 0},
        {"host:9025abc", 9025},
    };
    for (const auto& c : cases) {
        ControlAddress a = parseControlAddress(c.text.c_str());
        EXPECT_STREQ("host", a.host.c_str()) << c.text;
        EXPECT_EQ(c.port, a.port) << c.text;
    }
}

}  // namespace
