#include "core/sys/win/SystemLibraries.h"

#include <atomic>
#include <cstdio>

namespace {

// Looked up, not imported: a system without it must still start the programs.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

LibraryLoadCalls systemCalls() {
    LibraryLoadCalls calls{};
    calls.loadLibraryEx = ::LoadLibraryExA;
    calls.systemDirectory = ::GetSystemDirectoryA;
    calls.setDllDirectory = ::SetDllDirectoryA;
    // kernel32 is in every process already: finding it searches nothing.
    if (HMODULE kernel = ::GetModuleHandleA("kernel32.dll"))
        calls.setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
    return calls;
}

std::atomic<const LibraryLoadCalls*> g_testCalls{nullptr};

LibraryLoadCalls calls() {
    if (const LibraryLoadCalls* test = g_testCalls.load()) return *test;
    static const LibraryLoadCalls real = systemCalls();
    return real;
}

}  // namespace

bool restrictLibrarySearch() {
    const LibraryLoadCalls c = calls();
    if (c.setDefaultDllDirectories && c.setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) return true;
    return c.setDllDirectory && c.setDllDirectory("");
}

HMODULE loadSystemLibrary(const char* name) {
    if (!name || !*name) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const LibraryLoadCalls c = calls();
    if (HMODULE module = c.loadLibraryEx(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    // A system without the search flags: the full path in the system folder.
    char path[MAX_PATH * 2];
    const UINT n = c.systemDirectory(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    if (std::snprintf(path + n, sizeof path - n, "\\%s", name) >= static_cast<int>(sizeof path - n)) {
        ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    return c.loadLibraryEx(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool isFullLibraryPath(const char* path) {
    if (!path) return false;
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const char first = path[0];
    const bool drive = ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && path[1] == ':' &&
                       separator(path[2]);
    const bool unc = separator(path[0]) && separator(path[1]);
    return drive || unc;
}

HMODULE loadLibraryByFullPath(const char* path) {
    if (!isFullLibraryPath(path)) {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    const LibraryLoadCalls c = calls();
    if (HMODULE module =
            c.loadLibraryEx(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
        return module;
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    // A system without the search flags: the library's folder first, then the process's
    // search (which restrictLibrarySearch() took the working folder out of).
    return c.loadLibraryEx(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void setLibraryLoadCallsForTests(const LibraryLoadCalls* calls) { g_testCalls.store(calls); }
