/*
 * Tests the library-loading helpers by sending their system calls through a LibraryLoadCalls table
 * of recording functions. The fixture installs this table before each test and removes it
 * afterwards. The recorders save every requested name and flag value in one global, so each test
 * can check which paths and search flags were asked for. Setting loadError makes only the first
 * load fail with that error, which drives the helpers into their fallback paths. The last test
 * runs against the real system calls.
 */
#include "core/sys/win/SystemLibraries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// What the loader asked of the system.
struct Recorded {
    // In call order: the string passed to the load call and the flags it was given.
    std::vector<std::pair<std::string, DWORD>> loads;   // name or path, flags
    std::vector<DWORD> defaultDirectories;
    std::vector<std::string> dllDirectories;
    // Returned through SetLastError by the first load only; any later load succeeds.
    DWORD loadError = 0;   // 0: loads succeed
};
// A global, because the table holds plain function pointers with no context argument; SetUp and
// the path loop reset it.
Recorded g_recorded;
// Any non-null value works here; the tests only compare handles for identity.
const HMODULE kModule = reinterpret_cast<HMODULE>(0x10000);

// A nonzero loadError makes only the first recorded call fail, so a helper that retries sees its
// second call succeed.
HMODULE WINAPI recordLoad(LPCSTR name, HANDLE, DWORD flags) {
    g_recorded.loads.emplace_back(name, flags);
    // Only the first try fails: a full path in the system folder loads.
    if (g_recorded.loadError && g_recorded.loads.size() == 1) {
        ::SetLastError(g_recorded.loadError);
        return nullptr;
    }
    return kModule;
}
// Follows the GetSystemDirectory convention. The text is 19 characters, so sizeof dir is 20. A
// buffer of fewer than 20 bytes gets 20 back, the size it needs including the NUL; otherwise the
// text is copied and 19 is returned.
UINT WINAPI fakeSystemDirectory(LPSTR buffer, UINT size) {
    const char dir[] = "C:\\windows\\system32";
    if (size < sizeof dir) return sizeof dir;
    std::memcpy(buffer, dir, sizeof dir);
    return sizeof dir - 1;
}
BOOL WINAPI recordDefaultDirectories(DWORD flags) {
    g_recorded.defaultDirectories.push_back(flags);
    return TRUE;
}
BOOL WINAPI recordDllDirectory(LPCSTR path) {
    g_recorded.dllDirectories.emplace_back(path);
    return TRUE;
}

class SystemLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        g_recorded = Recorded();
        // `calls` is a member, so the installed table lives until TearDown removes it; a test may
        // change its entries while it is installed.
        setLibraryLoadCallsForTests(&calls);
    }
    void TearDown() override { setLibraryLoadCallsForTests(nullptr); }
    // Initialized by position, so the order must follow the member order of LibraryLoadCalls.
    LibraryLoadCalls calls{recordLoad, fakeSystemDirectory, recordDefaultDirectories, recordDllDirectory};
};

TEST_F(SystemLibraries, ASystemLibraryIsLoadedFromTheSystemFolderOnly) {
    EXPECT_EQ(loadSystemLibrary("Secur32.dll"), kModule);
    ASSERT_EQ(g_recorded.loads.size(), 1u);
    EXPECT_EQ(g_recorded.loads[0].first, "Secur32.dll");
    // One load, by bare name, with the system-folder search flag, and no second attempt.
    EXPECT_EQ(g_recorded.loads[0].second, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
}

TEST_F(SystemLibraries, WithoutTheSearchFlagsTheFullPathInTheSystemFolderIsLoaded) {
    // On ERROR_INVALID_PARAMETER the helper retries with the system folder, a backslash and the
    // name, as the second load checks.
    g_recorded.loadError = ERROR_INVALID_PARAMETER;   // a system that does not know the flag
    EXPECT_EQ(loadSystemLibrary("Advapi32.dll"), kModule);
    ASSERT_EQ(g_recorded.loads.size(), 2u);
    EXPECT_EQ(g_recorded.loads[1].first, "C:\\windows\\system32\\Advapi32.dll");
}

// ERROR_MOD_NOT_FOUND is not retried. An empty name is refused before any load call, so the count
// stays at 1.
TEST_F(SystemLibraries, AMissingLibraryIsNotLookedForElsewhere) {
    g_recorded.loadError = ERROR_MOD_NOT_FOUND;
    EXPECT_EQ(loadSystemLibrary("Nada.dll"), nullptr);
    EXPECT_EQ(g_recorded.loads.size(), 1u);
    EXPECT_EQ(loadSystemLibrary(""), nullptr);
    EXPECT_EQ(g_recorded.loads.size(), 1u);
}

TEST_F(SystemLibraries, TheSearchIsRestrictedToTheSystemFolderOrAtLeastLosesTheWorkingFolder) {
    EXPECT_TRUE(restrictLibrarySearch());
    EXPECT_EQ(g_recorded.defaultDirectories, std::vector<DWORD>{LOAD_LIBRARY_SEARCH_SYSTEM32});
    EXPECT_TRUE(g_recorded.dllDirectories.empty());

    // Without setDefaultDllDirectories the helper falls back to setting the DLL directory to the
    // empty string, which takes the current folder out of the Win32 search order.
    calls.setDefaultDllDirectories = nullptr;   // an older system
    EXPECT_TRUE(restrictLibrarySearch());
    EXPECT_EQ(g_recorded.dllDirectories, std::vector<std::string>{""});
}

TEST_F(SystemLibraries, AConfiguredLibraryIsLoadedByItsFullPathWithItsFolderSearchedAndARelativeOneIsNot) {
    // Beside it and the system folder: not the program's folder, not the working folder.
    const DWORD kBesideIt = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    struct Row {
        const char* path;
        const char* loadedAs;   // null: refused
    } rows[] = {
        {"C:\\isapi\\ext.dll", "C:\\isapi\\ext.dll"},
        {"z:/work/isapi/ext.dll", "z:\\work\\isapi\\ext.dll"},
        {"\\\\server\\share\\ext.dll", "\\\\server\\share\\ext.dll"},
        {"ext.dll", nullptr},
        {"isapi\\ext.dll", nullptr},
        {"..\\isapi\\ext.dll", nullptr},
        {"\\isapi\\ext.dll", nullptr},   // the working drive's root
        {"C:ext.dll", nullptr},          // the drive's working folder
        {"C:\\", nullptr},
        {"\\\\server\\ext.dll", nullptr},      // no share
        {"\\\\server\\\\ext.dll", nullptr},  // an empty share
        {"\\\\.\\pipe\\ext.dll", nullptr},    // a device path
        {"\\\\?\\C:\\ext.dll", nullptr},
        {"", nullptr},
    };
    // Accepted rows are drive-absolute or UNC paths with both a server and a share; forward
    // slashes are turned into backslashes. Refused rows never reach the load call. The last error
    // is cleared first, so ERROR_BAD_PATHNAME must come from the helper itself.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        g_recorded = Recorded();
        ::SetLastError(0);
        const HMODULE module = loadLibraryByFullPath(row.path);
        if (row.loadedAs) {
            EXPECT_EQ(module, kModule);
            ASSERT_EQ(g_recorded.loads.size(), 1u);
            EXPECT_EQ(g_recorded.loads[0].first, row.loadedAs);
            EXPECT_EQ(g_recorded.loads[0].second, kBesideIt);
        } else {
            EXPECT_EQ(module, nullptr);
            EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
            EXPECT_TRUE(g_recorded.loads.empty());
        }
    }
    // A null path returns null; the last error is not checked here.
    EXPECT_EQ(loadLibraryByFullPath(nullptr), nullptr);
}

// When the search flags are rejected, the retry uses LOAD_WITH_ALTERED_SEARCH_PATH, which makes
// Windows search the library's own folder first for its dependencies.
TEST_F(SystemLibraries, AConfiguredLibraryOnASystemWithoutTheSearchFlagsIsLoadedWithItsFolderFirst) {
    g_recorded.loadError = ERROR_INVALID_PARAMETER;
    EXPECT_EQ(loadLibraryByFullPath("C:\\isapi\\ext.dll"), kModule);
    ASSERT_EQ(g_recorded.loads.size(), 2u);
    EXPECT_EQ(g_recorded.loads[1].first, "C:\\isapi\\ext.dll");
    EXPECT_EQ(g_recorded.loads[1].second, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));

    g_recorded = Recorded();
    // A missing library makes one attempt only, with no retry under other flags.
    g_recorded.loadError = ERROR_MOD_NOT_FOUND;   // missing: not looked for elsewhere
    EXPECT_EQ(loadLibraryByFullPath("C:\\isapi\\ext.dll"), nullptr);
    EXPECT_EQ(g_recorded.loads.size(), 1u);
}

// restrictLibrarySearch changes the real process search path for the rest of the run, so the
// second load checks that system libraries still load after it.
TEST(SystemLibrariesHere, TheRealCallsLoadASystemLibraryAndRestrictTheSearch) {
    HMODULE secur = loadSystemLibrary("Secur32.dll");
    ASSERT_NE(secur, nullptr);
    EXPECT_NE(::GetProcAddress(secur, "InitSecurityInterfaceA"), nullptr);
    EXPECT_TRUE(restrictLibrarySearch());
    EXPECT_NE(loadSystemLibrary("Advapi32.dll"), nullptr);
}

}  // namespace
