/*
 * Tests the process-wide values set by initProcessGlobals and cleared by releaseProcessGlobals.
 * The version is read from prod_version.cfg in the current directory. The test therefore runs in a
 * fresh folder named by the process id, and it calls init once before the file exists and once
 * after writing it. The title joins the version with the start of the executable's MD5 digest.
 * Release clears every value except the version.
 */
#include "core/app/win/ProcessGlobals.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/app/win/DataDirectory.h"
#include "core/app/win/HostName.h"
#include "core/app/win/MachineKey.h"
#include "core/app/win/ProgramTitle.h"
#include "core/sys/Md5Hex.h"
#include "support/TestFiles.h"

namespace {

std::string currentDir() {
    char buf[MAX_PATH + 1] = {};
    GetCurrentDirectoryA(MAX_PATH, buf);
    return buf;
}

TEST(ProcessGlobals, VersionAndTitleComeFromTheVersionFileAndTheProgramDigest) {
    const std::string dir = testsupport::windowsPath(std::string(CV_BINARY_DIR) + "/app_globals_" +
                                                     std::to_string(GetCurrentProcessId()));
    // The folder name includes the process id, so test runs that happen at the same time do not
    // share a version file.
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string saved = currentDir();
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));

    initProcessGlobals();
    // When no version file exists, the version falls back to this fixed text.
    EXPECT_STREQ(programVersion().c_str(), "-devel");

    FILE* f = fopen("prod_version.cfg", "wb");
    ASSERT_NE(f, nullptr);
    // The file ends in CRLF, and the next check shows that the line ending is not part of the
    // version.
    fputs("4.2.1\r\n", f);
    fclose(f);
    // A second init call reads the file again, so the globals can be rebuilt after the file
    // changes.
    initProcessGlobals();
    EXPECT_STREQ(programVersion().c_str(), "4.2.1");

    char exe[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // The buffer holds 32 hex digits plus the NUL.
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
    EXPECT_STREQ(errorPagesDir().c_str(), getDataDir("error_pages", false).c_str());
    EXPECT_FALSE(errorPagesDir().isEmpty());

    releaseProcessGlobals();
    EXPECT_TRUE(programTitle().isEmpty());
    EXPECT_TRUE(hostName().isEmpty());
    EXPECT_TRUE(cfgRootPath().isEmpty());
    EXPECT_TRUE(productRootPath().isEmpty());
    EXPECT_TRUE(errorPagesDir().isEmpty());
    // After release, the version keeps the last value read from the file, while the title and the
    // paths become empty.
    EXPECT_STREQ(programVersion().c_str(), "4.2.1");   // kept: only the title goes

    DeleteFileA("prod_version.cfg");
    // The working directory is restored before the folder is removed, so the folder is not in use
    // when it is deleted.
    SetCurrentDirectoryA(saved.c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace
