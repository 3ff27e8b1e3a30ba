/*
 * Checks that md5Hex digests memory into 32 upper-case hex characters plus a terminator.
 * fileMd5Hex must give the same digest for a file read in blocks, and empty text when the file is
 * missing.
 */
#include "core/sys/Md5Hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/TestFiles.h"

namespace {

TEST(Md5Hex, DigestsMemoryAsUpperCaseHex) {
    struct Case {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"The quick brown fox jumps over the lazy dog", "9E107D9D372BB6826BD81D3542A419D6"},
    };
    for (const Case& c : cases) {
        char out[33];
        // Filling with '#' makes a short write or a missing terminator show up as a mismatch.
        std::memset(out, '#', sizeof out);
        EXPECT_TRUE(md5Hex(c.text, std::strlen(c.text), out));
        EXPECT_STREQ(c.hex, out) << c.text;
    }
}

TEST(Md5Hex, DigestsFilesOfSeveralBlocks) {
    testsupport::TempDir dir("cv-md5");
    std::string path = dir.file("md5");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
    char out[33];
    ASSERT_TRUE(fileMd5Hex(path.c_str(), out));
    EXPECT_STREQ("D41D8CD98F00B204E9800998ECF8427E", out);

    // 10000 bytes: two whole blocks and a partial one, digest as of the memory form.
    std::string data;
    // i * 7 wraps when cast to char, so the data holds every byte value, zero included.
    for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
    f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    char expected[33];
    md5Hex(data.data(), data.size(), expected);
    ASSERT_TRUE(fileMd5Hex(path.c_str(), out));
    EXPECT_STREQ(expected, out);
    std::remove(path.c_str());
}

TEST(Md5Hex, MissingFileFailsWithEmptyText) {
    // Starting from "x" shows that a failed file digest clears the output.
    char out[33] = "x";
    testsupport::TempDir dir("cv-md5");
    EXPECT_FALSE(fileMd5Hex(dir.file("missing-md5").c_str(), out));
    EXPECT_STREQ("", out);
}

}  // namespace
