#include "core/app/win/ProcessGlobals.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>

#include "core/sys/Md5Hex.h"
#include "support/TestFiles.h"

namespace {

std::string currentDir() {
    char buf[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(MAX_PATH, buf);
    return buf;
}

std::string envValue(const char* name) {
    char buf[1024] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n ? std::string(buf) : std::string("<unset>");
}

using testsupport::pathExists;

class DataDir : public testing::Test {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("CVDATADIR", nullptr);
        forgetDataDirForTests();
    }
    void useEnv(const char* value) {
        SetEnvironmentVariableA("CVDATADIR", value);
        forgetDataDirForTests();
    }
};

TEST_F(DataDir, AbsoluteVariableIsUsedUnchangedAndNothingIsCreated) {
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
        EXPECT_STREQ(getDataDir(c.name, c.absolute).c_str(), c.expected.c_str());
    }
    EXPECT_FALSE(pathExists(dir));
}

TEST_F(DataDir, RelativeVariableWithAbsoluteFlagGoesBelowTheCurrentDirectory) {
    useEnv("reldata");
    EXPECT_STREQ(getDataDir("a.txt", true).c_str(), (currentDir() + "\\reldata\\a.txt").c_str());
    EXPECT_STREQ(getDataDir("a.txt", false).c_str(), "reldata\\a.txt");
}

TEST_F(DataDir, WithoutVariableUsesCommonAppDataAndTellsChildren) {
    useEnv(nullptr);
    char folder[MAX_PATH + 1] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder)));
    const std::string dir = std::string(folder) + "\\Corvane\\CorvaneVPN";
    EXPECT_STREQ(getDataDir("x.log", false).c_str(), (dir + "\\x.log").c_str());
    EXPECT_TRUE(pathExists(dir));
    EXPECT_EQ(envValue("CVDATADIR"), dir);
    // Kept for the life of the process: a later change of the variable is not seen.
    SetEnvironmentVariableA("CVDATADIR", "C:\\elsewhere");
    EXPECT_STREQ(getDataDir("x.log", false).c_str(), (dir + "\\x.log").c_str());
}

TEST(ProcessGlobals, VersionAndTitleComeFromTheVersionFileAndTheProgramDigest) {
    const std::string dir = testsupport::windowsPath(std::string(CV_BINARY_DIR) + "/app_globals_" +
                                                     std::to_string(GetCurrentProcessId()));
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string saved = currentDir();
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));

    initProcessGlobals();
    EXPECT_STREQ(programVersion().c_str(), "-devel");

    FILE* f = fopen("prod_version.cfg", "wb");
    ASSERT_NE(f, nullptr);
    fputs("4.2.1\r\n", f);
    fclose(f);
    initProcessGlobals();
    EXPECT_STREQ(programVersion().c_str(), "4.2.1");

    char exe[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    char digest[33];
    ASSERT_TRUE(fileMd5Hex(exe, digest));
    EXPECT_STREQ(programTitle().c_str(),
                 ("Corvane VPN 4.2.1 (server " + std::string(digest, 6) + ")").c_str());
    EXPECT_STREQ(programPath().c_str(), exe);
    const std::string exeDir = std::string(exe).substr(0, std::string(exe).find_last_of('\\'));
    EXPECT_STREQ(programDirectory().c_str(), exeDir.c_str());
    EXPECT_FALSE(hostName().isEmpty());
    EXPECT_STREQ(cfgRootPath().c_str(), "\\Software\\Corvane\\Corvane VPN\\cfg4");
    EXPECT_STREQ(productRootPath().c_str(), "\\Software\\Corvane\\Corvane VPN");

    releaseProcessGlobals();
    EXPECT_TRUE(programTitle().isEmpty());
    EXPECT_TRUE(hostName().isEmpty());
    EXPECT_TRUE(cfgRootPath().isEmpty());

    DeleteFileA("prod_version.cfg");
    SetCurrentDirectoryA(saved.c_str());
    RemoveDirectoryA(dir.c_str());
}

TEST(ProcessGlobals, CommandLockIsRecursiveAndExcludesOtherThreads) {
    CriticalSection& lock = commandLock();
    EXPECT_EQ(&lock, &commandLock());
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    bool otherGot = true;
    std::thread other([&]() {
        otherGot = commandLock().try_lock();
        if (otherGot) commandLock().unlock();
    });
    other.join();
    EXPECT_FALSE(otherGot);
    lock.unlock();
    lock.unlock();
}

TEST(ProcessGlobals, StartTimeIsTheProcessStart) {
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_LE(processStartTime(), now);
    EXPECT_GT(processStartTime(), now - 600);
    EXPECT_EQ(processStartTime(), processStartTime());
}

TEST(ProcessGlobals, ServerModeAndPortAreKept) {
    EXPECT_EQ(serverMode(), kServerModeNone);
    EXPECT_EQ(commandLinePort(), 0);
    setServerMode(kServerModeProxy);
    setCommandLinePort(9000);
    EXPECT_EQ(serverMode(), kServerModeProxy);
    EXPECT_EQ(commandLinePort(), 9000);
}

}  // namespace
