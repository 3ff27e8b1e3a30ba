/*
 * Tests the Windows system helpers: a process-wide service flag, existence and folder checks on
 * paths, changing the current folder, the MD5 hex digest of a file, wide-to-multibyte conversion
 * with a code page, the processor architecture and the Windows version with its override. Each
 * test that touches the file system works in its own TempFolder. Tests that change process-wide
 * state (the service flag, the current folder, the version override) set it back before they end,
 * so later tests in the same process see the original values.
 */
#include "core/sys/win/SystemHelpers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SysTestSupport.h"

using systest::TempFolder;

namespace {

TEST(SystemHelpers, ServiceProcessFlagIsSettable) {
    // Expects the flag clear at the start, so it relies on no earlier test leaving it set; the
    // test clears it again before it ends.
    EXPECT_FALSE(inServiceProcess());
    setInServiceProcess(true);
    EXPECT_TRUE(inServiceProcess());
    setInServiceProcess(false);
    EXPECT_FALSE(inServiceProcess());
}

TEST(SystemHelpers, FileStatusOfFilesFoldersAndMissingPaths) {
    TempFolder dir;
    systest::writeFile(dir.file("f.txt"), "x");
    struct Case {
        std::string path;
        bool exists, directory;
    } cases[] = {
        {dir.file("f.txt"), true, false},
        {dir.path(), true, true},
        {dir.file("missing"), false, false},
        {dir.file("missing\\deeper"), false, false},
    };
    // The last row is a path under a missing folder: it must report false for both checks, just
    // like a missing file.
    for (const Case& c : cases) {
        EXPECT_EQ(c.exists, fileExists(c.path.c_str())) << c.path;
        EXPECT_EQ(c.directory, isDirectory(c.path.c_str())) << c.path;
    }
}

TEST(SystemHelpers, ChangeDirectoryMovesTheCurrentFolder) {
    TempFolder dir;
    // Saved so the last step can go back to it; otherwise the process would keep the temp folder
    // as its current folder, and Windows does not remove a folder that is a process's current
    // folder.
    char before[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof before, before);
    EXPECT_EQ(0, changeDirectory(dir.path().c_str()));
    char now[MAX_PATH];
    ::GetCurrentDirectoryA(sizeof now, now);
    // Case-insensitive, because Windows paths compare without regard to case.
    EXPECT_EQ(0, lstrcmpiA(dir.path().c_str(), now));
    // A failed change returns -1, while success returned 0 above.
    EXPECT_EQ(-1, changeDirectory(dir.file("missing").c_str()));
    EXPECT_EQ(0, changeDirectory(before));
}

TEST(SystemHelpers, FileMd5OfEmptyFileIsTheEmptyDigest) {
    TempFolder dir;
    systest::writeFile(dir.file("empty"), "");
    // 32 hex digits plus the NUL; the digest is expected in upper-case hex.
    char out[33];
    ASSERT_TRUE(fileMd5Hex(dir.file("empty").c_str(), out));
    EXPECT_STREQ("D41D8CD98F00B204E9800998ECF8427E", out);
    EXPECT_FALSE(fileMd5Hex(dir.file("absent").c_str(), out));
}

// The result counts the terminating NUL. UTF-8 (page 0 or 65001) writes "a", two bytes for each
// accented letter and "o", which is 6 bytes, so the result is 7. Page 1252 writes one byte per
// letter, 4 + 1 = 5. Empty text gives just the NUL, 1.
TEST(SystemHelpers, WideToMultiByteConvertsWithCodePage) {
    struct Case {
        const wchar_t* text;
        unsigned codePage;
        const char* expected;
        int result;
    } cases[] = {
        {L"a\u00e7\u00e3o", 0, "a\xc3\xa7\xc3\xa3o", 7},
        {L"a\u00e7\u00e3o", 65001, "a\xc3\xa7\xc3\xa3o", 7},
        {L"a\u00e7\u00e3o", 1252, "a\xe7\xe3o", 5},
        {L"", 0, "", 1},
    };
    for (const Case& c : cases) {
        RcString out = "old";
        EXPECT_EQ(c.result, wideToMultiByte(out, c.text, c.codePage));
        EXPECT_STREQ(c.expected, out.c_str());
    }
    // A null source and an unknown code page both return -1 and leave the output string as it was.
    RcString out = "kept";
    EXPECT_EQ(-1, wideToMultiByte(out, nullptr, 0));
    EXPECT_EQ(-1, wideToMultiByte(out, L"x", 987654));   // no such code page
    EXPECT_EQ(RcString("kept"), out);
}

TEST(SystemHelpers, ProcessorIsX64) { EXPECT_EQ(2, getCpuArchitecture()); }

// Rules::Tray must give the same value as the default on this system, and an override of -1 brings
// back the real version.
TEST(SystemHelpers, WindowsVersionIsKnownAndCanBeOverridden) {
    int real = getWindowsVersion();
    EXPECT_GE(real, 10) << "an NT 6 or later system is expected";
    EXPECT_EQ(real, getWindowsVersion(winver::Rules::Tray));
    overrideWindowsVersion(7);
    EXPECT_EQ(7, getWindowsVersion());
    overrideWindowsVersion(-1);
    EXPECT_EQ(real, getWindowsVersion());
}

}  // namespace
