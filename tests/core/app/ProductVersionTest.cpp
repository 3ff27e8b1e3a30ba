/*
 * Tests reading the product version from a file and building the program title from it. Each read
 * case writes one version file into a temporary folder, reads it back, and removes it so the next
 * case starts from nothing.
 */
#include "core/app/ProductVersion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/TestFiles.h"

namespace {

// Writes a file of the test's own folder; its path.
std::string writeFile(const testsupport::TempDir& dir, const char* leaf, const std::string& bytes) {
    // EXPECT rather than ASSERT: a failed write is recorded, yet the path is still returned so the
    // read can run.
    const std::string path = dir.file(leaf);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

TEST(ProductVersion, ReadsTheFirstLineOfTheVersionFile) {
    struct Case {
        const char* bytes;
        const char* expected;
    } cases[] = {
        {"4.2.1\r\n", "4.2.1"},
        {"4.2.1\n", "4.2.1"},
        {"4.2.1", "4.2.1"},
        {"4.2.1\r\nsecond line\r\n", "4.2.1"},
        {"4.2\r1\n", "4.2"},
        {"\n4.2.1\n", ""},
        // At most 39 characters of a longer line.
        {"0123456789012345678901234567890123456789ABCDEF\n",
         "012345678901234567890123456789012345678"},
    };
    testsupport::TempDir dir("app-version");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Every case reuses the same leaf name, so removing it below keeps one case's bytes from
        // reaching the next.
        const std::string path = writeFile(dir, "prod_version.cfg", c.bytes);
        EXPECT_STREQ(readProductVersion(path.c_str()).c_str(), c.expected);
        std::remove(path.c_str());
    }
}

TEST(ProductVersion, MissingOrEmptyFileGivesDevel) {
    testsupport::TempDir dir("app-version");
    // A missing file and an empty one give the same "-devel" result.
    EXPECT_STREQ(readProductVersion(dir.file("absent.cfg").c_str()).c_str(), "-devel");
    const std::string path = writeFile(dir, "empty.cfg", "");
    EXPECT_STREQ(readProductVersion(path.c_str()).c_str(), "-devel");
    std::remove(path.c_str());
}

TEST(ProductVersion, CutsAtCarriageReturnBeforeLineFeed) {
    // When a carriage return is present the cut falls there, so a line feed before it stays;
    // otherwise the trailing line feed is dropped.
    EXPECT_STREQ(cutVersionLine("1.0\n2\r").c_str(), "1.0\n2");
    EXPECT_STREQ(cutVersionLine("1.0\n").c_str(), "1.0");
    EXPECT_STREQ(cutVersionLine("").c_str(), "");
}

TEST(ProductVersion, TitleShowsVersionAndSixDigestDigits) {
    // Only the first six characters of the digest are shown: "0123456789AB…" gives "012345".
    EXPECT_STREQ(formatProgramTitle("4.2.1", "0123456789ABCDEF0123456789ABCDEF").c_str(),
                 "Corvane VPN 4.2.1 (server 012345)");
    EXPECT_STREQ(formatProgramTitle("-devel", "").c_str(), "Corvane VPN -devel (server )");
    // A version with a percent sign is text, not a format.
    EXPECT_STREQ(formatProgramTitle("%s%n", "ABC").c_str(), "Corvane VPN %s%n (server ABC)");
}

}  // namespace
