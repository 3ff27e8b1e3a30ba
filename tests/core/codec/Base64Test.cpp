/*
 * Tests the Base64 encoder and decoder. The encoder always ends its text with CRLF and writes a
 * NUL after it. The decoder stops at a line break or after padding, refuses malformed groups, and
 * checks the space for the output and the optional NUL before it writes. The tests use fixed
 * vectors, guard bytes placed just past each buffer, and seeded random round trips.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/codec/Base64.h"
#include "core/text/RcString.h"

namespace {

std::string encode(const std::string& in) {
    // base64EncodedSize counts the NUL, and base64Encode returns the length without it, so the two
    // always differ by one.
    std::vector<char> buf(base64EncodedSize(in.size()));
    size_t n = base64Encode(in.data(), in.size(), buf.data(), buf.size());
    EXPECT_EQ(n + 1, buf.size());
    return std::string(buf.data(), n);
}

}  // namespace

TEST(Base64, EncodesKnownValues) {
    struct Case { std::string in; const char* out; } cases[] = {
        {"", "\r\n"},          {"f", "Zg==\r\n"},       {"fo", "Zm8=\r\n"},
        {"foo", "Zm9v\r\n"},   {"foob", "Zm9vYg==\r\n"}, {"fooba", "Zm9vYmE=\r\n"},
        {"foobar", "Zm9vYmFy\r\n"}, {"abc", "YWJj\r\n"}, {std::string("\xFF"), "/w==\r\n"},
        {std::string("\xFB\xEF\xBE"), "++++\r\n"}, {std::string("\xFF\xFF\xFF"), "////\r\n"},
    };
    // The empty input still gives CRLF, and each group of 3 bytes becomes 4 characters; a short
    // final group is padded with '='.
    for (const Case& c : cases) EXPECT_EQ(encode(c.in), c.out);
    EXPECT_STREQ(base64Encode("abc", 3).c_str(), "YWJj\r\n");
}

TEST(Base64, EncoderRefusesTooSmallBuffer) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // "abcd" needs 8 characters, CRLF and a NUL, 11 bytes in all, so a 7-byte buffer is refused.
    // Only a NUL is written at the start, and the rest of the buffer stays as it was.
    EXPECT_EQ(base64Encode("abcd", 4, buf, 7), 0u);   // needs 8 + 3 bytes
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[7], '#');
    // "abc" needs 4 + 2 + 1 = 7 bytes, so the same 7-byte buffer is just big enough.
    EXPECT_EQ(base64Encode("abc", 3, buf, 7), 6u);
    EXPECT_STREQ(buf, "YWJj\r\n");
}

TEST(Base64, DecodesTable) {
    struct Case { const char* in; size_t want; const char* bytes; } cases[] = {
        {"YWJj", 3, "abc"},       {"YQ==", 1, "a"},          {"YWI=", 2, "ab"},
        {"Y===", 0, ""},          {"YW Jj", 0, ""},          {"YWJj\r\nmore", 3, "abc"},
        {"YWJjZA==\r\n", 4, "abcd"}, {"", 0, ""},           {"\r\n", 0, ""},
        {"YWJ", 0, ""},           {"YW", 0, ""},             {"=YWJ", 0, ""},
        {"YW*j", 0, ""},          {"YWJjYQ==YWJj", 4, "abca"}, {"YWJj\nYWJj", 3, "abc"},
    };
    for (const Case& c : cases) {
        char out[32];
        std::memset(out, '#', sizeof out);
        // The decoder stops at CR or a bare LF, and also after a padded group, which is why
        // "YWJjYQ==YWJj" gives only 4 bytes. A group that is incomplete, has a space or a bad
        // character, or starts with padding makes the whole call return 0.
        EXPECT_EQ(base64Decode(c.in, out, sizeof out, true), c.want) << c.in;
        if (c.want) {
            EXPECT_EQ(std::memcmp(out, c.bytes, c.want), 0) << c.in;
            EXPECT_EQ(out[c.want], 0) << c.in;
        }
    }
}

TEST(Base64, DecoderNeverWritesPastItsBuffer) {
    struct Case { const char* in; size_t size; bool terminate; size_t want; } cases[] = {
        {"YWJj", 3, false, 3}, {"YWJj", 2, false, 0}, {"YWJj", 3, true, 0}, {"YWJj", 4, true, 3},
        {"YQ==", 1, false, 1}, {"YQ==", 1, true, 0},  {"YWI=", 1, false, 0}, {"YWJjYWJj", 5, false, 0},
        {"YWJjYWJj", 6, false, 6}, {"YWJjYWJj", 6, true, 0}, {"", 0, true, 0},
    };
    for (const Case& c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(base64Decode(c.in, out, c.size, c.terminate), c.want) << c.in << " into " << c.size;
        // out has 16 bytes and every size is at most 6, so out[size] is always a guard byte inside
        // the array.
        EXPECT_EQ(out[c.size], '#') << c.in << " into " << c.size << ": guard byte overwritten";
    }
}

TEST(Base64, RandomRoundTrips) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        size_t len = rng() % 200;
        std::string data(len, 0);
        for (char& ch : data) ch = static_cast<char>(rng() & 0xFF);
        std::string text = encode(data);
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Length 4, for example: (4+2)/3*4 = 8 characters plus CRLF gives 10, with 3 - 4%3 = 2 '='
        // signs just before the CRLF.
        EXPECT_EQ(text.size(), (len + 2) / 3 * 4 + 2);
        size_t pads = len % 3 == 0 ? 0 : 3 - len % 3;
        EXPECT_EQ(text.find('='), pads ? text.size() - 2 - pads : std::string::npos);

        std::vector<char> out(len + 2, '#');
        // The buffer is one byte longer than the size given to the decoder, so out[len+1] works as
        // a guard.
        size_t n = base64Decode(text.c_str(), out.data(), len + 1, true);
        if (len == 0) {
            // Empty data decodes to 0, which is the same value a refusal returns, so the checks
            // below are skipped for it.
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_EQ(n, len);
        EXPECT_EQ(std::string(out.data(), n), data);
        EXPECT_EQ(out[len], 0);
        EXPECT_EQ(out[len + 1], '#');
        // One byte short: refused, guard intact.
        std::vector<char> small(len + 1, '#');
        EXPECT_EQ(base64Decode(text.c_str(), small.data(), len, true), 0u);
        EXPECT_EQ(small[len], '#');
    }
}
