#include "core/app/DataDirPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The components a check walks: those below the base, each up to its own end.
TEST(DataDirPath, ComponentsBelowTheBaseAreWalkedInOrder) {
    struct Case {
        const char* base;
        const char* path;
        std::vector<std::string> walked;
    } cases[] = {
        {"C:\\ProgramData\\Corvane\\CorvaneVPN", "C:\\ProgramData\\Corvane\\CorvaneVPN\\logs/proc_track.log",
         {"C:\\ProgramData\\Corvane\\CorvaneVPN\\logs", "C:\\ProgramData\\Corvane\\CorvaneVPN\\logs/proc_track.log"}},
        // Trailing separators of the base, other letter case and separator runs in the path.
        {"D:\\data\\", "d:/DATA//sessions\\\\joe-10.0.0.5", {"d:/DATA//sessions", "d:/DATA//sessions\\\\joe-10.0.0.5"}},
        // Not below the base: nothing is walked.
        {"D:\\data", "D:\\database\\x", {}},
        {"D:\\data", "D:\\data", {}},
        {"D:\\data", "E:\\data\\x", {}},
        {"", "D:\\data\\x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<std::string> walked;
        EXPECT_FALSE(anyComponentBelow(c.base, c.path, [](const char* prefix, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(prefix);
            return false;
        }, &walked));
        EXPECT_EQ(walked, c.walked);
    }
    // The walk stops at the first component that answers.
    int visits = 0;
    EXPECT_TRUE(anyComponentBelow("D:\\data", "D:\\data\\a\\b\\c", [](const char*, void* context) {
        return ++*static_cast<int*>(context) == 2;
    }, &visits));
    EXPECT_EQ(visits, 2);
    // A path too long to walk counts as one that answered.
    const std::string longPath = "D:\\data\\" + std::string(2000, 'x');
    EXPECT_TRUE(anyComponentBelow("D:\\data", longPath.c_str(), [](const char*, void*) { return false; }, nullptr));
}

}  // namespace
