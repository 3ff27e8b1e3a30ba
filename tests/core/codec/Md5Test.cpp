/*
 * Tests the MD5 code against known digests for short strings and a million-letter input. It checks
 * that init, update and final give the same digest whether the input comes whole or in pieces
 * around the 64-byte block size. It also checks lengths around the padding boundary. The digests
 * are compared as lowercase hex.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/codec/Md5.h"

namespace {

std::string hex(const unsigned char d[16]) {
    char out[33];
    // Each snprintf writes two hex digits and a NUL that the next call overwrites; the last NUL
    // lands at out[32].
    for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

struct Md5Case { const char* input; const char* digest; };

const Md5Case kSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

}  // namespace

TEST(Md5, TestSuiteValues) {
    for (const Md5Case& c : kSuite) {
        Md5Context ctx;
        md5Init(ctx);
        md5Update(ctx, c.input, std::strlen(c.input));
        unsigned char d[16];
        md5Final(ctx, d);
        EXPECT_EQ(hex(d), c.digest) << '"' << c.input << '"';
    }
}

TEST(Md5, PiecewiseUpdatesGiveTheSameDigest) {
    for (const Md5Case& c : kSuite) {
        size_t len = std::strlen(c.input);
        // Piece sizes of 1, 3, 63, 64 and 65 make updates end inside a block, exactly at its end,
        // and just past it.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            Md5Context ctx;
            md5Init(ctx);
            // The last piece is cut to the bytes that remain, so the total length fed in always
            // equals the input length.
            for (size_t at = 0; at < len; at += piece) md5Update(ctx, c.input + at, std::min(piece, len - at));
            unsigned char d[16];
            md5Final(ctx, d);
            EXPECT_EQ(hex(d), c.digest) << '"' << c.input << "\" in pieces of " << piece;
        }
    }
}

TEST(Md5, MillionLettersAndBlockBoundaries) {
    std::string million(1000000, 'a');
    unsigned char d[16];
    md5Digest(million.data(), million.size(), d);
    EXPECT_EQ(hex(d), "7707d6ae4e027c70eea2a935c2296f21");
    // Lengths around the padding boundary (55, 56, 64 bytes) give distinct digests.
    std::string seen;
    // 55 bytes is the most that fits in one block with the padding and length, so 56 and 64 need
    // an extra block.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u}) {
        std::string s(n, 'x');
        md5Digest(s.data(), s.size(), d);
        EXPECT_EQ(seen.find(hex(d)), std::string::npos);
        seen += hex(d);
    }
}
