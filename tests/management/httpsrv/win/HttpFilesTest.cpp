// What the server reads of a file it sends (size and time of last change) and of a path on
// a directory page: the same facts either way.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "management/httpsrv/win/HttpFiles.h"
#include "support/TestFiles.h"

namespace {

// 2021-03-04 05:06:07 UTC as seconds since 1970, and as a FILETIME.
constexpr int64_t kWhen = 1614834367;

FILETIME fileTimeOf(int64_t unixSeconds) {
    const uint64_t ticks = uint64_t(unixSeconds + 11644473600ll) * 10000000ull;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ticks);
    t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return t;
}

TEST(HttpFiles, AnOpenFileAndItsPathGiveItsSizeAndTimeOfLastChange) {
    testsupport::TempDir dir("httpfiles");
    const std::string path = dir.file("page.htm");
    ASSERT_TRUE(testsupport::writeFile(path, std::string(70000, 'p')));
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const FILETIME when = fileTimeOf(kWhen);
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &when));
    FileFacts open;
    ASSERT_TRUE(fileFacts(file, open));
    ::CloseHandle(file);
    EXPECT_EQ(open.size, 70000u);
    EXPECT_EQ(open.modified, kWhen);
    EXPECT_FALSE(open.directory);

    FileFacts byPath;
    ASSERT_TRUE(pathFacts(path, byPath));
    EXPECT_EQ(byPath.size, open.size);
    EXPECT_EQ(byPath.modified, open.modified);
    EXPECT_FALSE(byPath.directory);
    ASSERT_TRUE(pathFacts(dir.path(), byPath));
    EXPECT_TRUE(byPath.directory);
    EXPECT_FALSE(pathFacts(dir.file("missing.htm"), byPath));
}

}  // namespace
