/*
 * Tests how getDataDir builds paths from the CVDATADIR environment variable, or from the common
 * application data folder when the variable is unset. Each test sets the variable through useEnv,
 * which also drops the cached directory, so the next getDataDir call reads the variable again.
 * TearDown unsets the variable and drops the cache, so no test sees a directory left by an earlier
 * one.
 */
#include "core/app/win/DataDirectory.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support/TestFiles.h"

namespace {

std::string currentDir() {
    char buf[MAX_PATH + 1] = {};
    // The buffer is zeroed and has one spare byte, so the result is NUL-terminated even if the
    // call fails.
    GetCurrentDirectoryA(MAX_PATH, buf);
    return buf;
}

std::string envValue(const char* name) {
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    // A zero return gives a marker text, so an unset variable never compares equal to a real path.
    return n ? std::string(buf) : std::string("<unset>");
}

using testsupport::pathExists;

class DataDir : public testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("CVDATADIR", nullptr);
        // The variable is cleared before the cache is dropped, so the next test starts with
        // neither the variable nor a cached path.
        forgetDataDirForTests();
    }
    void useEnv(const char* value) {
        SetEnvironmentVariableA("CVDATADIR", value);
        // Setting the variable alone is not enough: without dropping the cache, getDataDir would
        // keep returning the directory it resolved earlier.
        forgetDataDirForTests();
    }
};

TEST_F(DataDir, AbsoluteVariableIsUsedUnchangedAndNothingIsCreated) {
    // The directory name includes the process id, and the directory is never created, so the last
    // check can show that getDataDir made no folder.
    const std::string dir = "C:\\cv_datadir_" + std::to_string(GetCurrentProcessId());
    useEnv(dir.c_str());
    struct Case {
        const char* name;
        bool absolute;
        std::string expected;
    } cases[] = {
        {"logs/proc_track.log", false, dir + "\\logs/proc_track.log"},
        {"logs/proc_track.log", true, dir + "\\logs/proc_track.log"},
        {"updtemp\\filelist.xml", false, dir + "\\updtemp\\filelist.xml"},
        {nullptr, false, dir + "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        // The name is appended after one backslash with its slashes unchanged, and the absolute
        // flag makes no difference when the variable is already absolute.
        EXPECT_STREQ(getDataDir(c.name, c.absolute).c_str(), c.expected.c_str());
    }
    // An absolute directory from the variable is used as given and is not created on disk.
    EXPECT_FALSE(pathExists(dir));
}

TEST_F(DataDir, RelativeVariableWithAbsoluteFlagGoesBelowTheCurrentDirectory) {
    useEnv("reldata");
    // The flag puts the current directory in front only when the variable is relative, for example
    // "C:\work" + "\reldata\a.txt".
    EXPECT_STREQ(getDataDir("a.txt", true).c_str(), (currentDir() + "\\reldata\\a.txt").c_str());
    EXPECT_STREQ(getDataDir("a.txt", false).c_str(), "reldata\\a.txt");
}

TEST_F(DataDir, WithoutVariableUsesCommonAppDataAndTellsChildren) {
    useEnv(nullptr);
    char folder[MAX_PATH + 1] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)));
    const std::string dir = std::string(folder) + "\\Corvane\\CorvaneVPN";
    EXPECT_STREQ(getDataDir("x.log", false).c_str(), (dir + "\\x.log").c_str());
    // When the fallback folder is used, it is created and then written back into CVDATADIR, which
    // lets processes started later find it.
    EXPECT_TRUE(pathExists(dir));
    EXPECT_EQ(envValue("CVDATADIR"), dir);
    // Kept for the life of the process: a later change of the variable is not seen.
    SetEnvironmentVariableA("CVDATADIR", "C:\\elsewhere");
    EXPECT_STREQ(getDataDir("x.log", false).c_str(), (dir + "\\x.log").c_str());
}

}  // namespace
