#include "core/app/DataDirPath.h"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    const char* dataDir;
    const char* name;
    bool absolute;
    const char* expected;
};

TEST(DataDirPath, ComposesNamesBelowTheDataDirectory) {
    const RcString cwd("C:\\work");
    const PathCase cases[] = {
        // An absolute data directory: both separators kept as they are.
        {"D:\\data", "logs/proc_track.log", false, "D:\\data\\logs/proc_track.log"},
        {"D:\\data", "logs/proc_track.log", true, "D:\\data\\logs/proc_track.log"},
        {"\\\\srv\\share", "x", true, "\\\\srv\\share\\x"},
        {"/var/cv", "x", true, "/var/cv\\x"},
        // No name: the directory and a backslash.
        {"D:\\data", nullptr, false, "D:\\data\\"},
        // An empty data directory gives just the name.
        {"", "error_pages", false, "error_pages"},
        {"", "error_pages", true, "C:\\work\\error_pages"},
        // A relative data directory: relative result, or below the current directory.
        {"rel", "a.txt", false, "rel\\a.txt"},
        {"rel", "a.txt", true, "C:\\work\\rel\\a.txt"},
        {"rel\\sub", nullptr, true, "C:\\work\\rel\\sub\\"},
        // A rooted name with an empty data directory stays as it is.
        {"", "E:\\x", true, "E:\\x"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.dataDir) + " / " + (c.name ? c.name : "(none)"));
        EXPECT_STREQ(composeDataPath(RcString(c.dataDir), c.name, c.absolute, cwd).c_str(),
                     c.expected);
    }
}

TEST(DataDirPath, RecognisesRootedPaths) {
    EXPECT_TRUE(isRootedPath("C:\\x"));
    EXPECT_TRUE(isRootedPath("z:"));
    EXPECT_TRUE(isRootedPath("\\x"));
    EXPECT_TRUE(isRootedPath("/x"));
    EXPECT_FALSE(isRootedPath("x\\C:"));
    EXPECT_FALSE(isRootedPath("1:\\x"));
    EXPECT_FALSE(isRootedPath(""));
    EXPECT_FALSE(isRootedPath(nullptr));
}

}  // namespace
