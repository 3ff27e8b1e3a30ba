#include "core/sys/win/SystemLibraries.h"

#include <atomic>
#include <cstdio>
#include <string>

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
    if (((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) && path[1] == ':' && separator(path[2]))
        return path[3] != '\0';
    if (!separator(path[0]) || !separator(path[1])) return false;
    // "\\server\share\file": a server (not the "." or "?" of device and raw paths), a
    // share and at least one name below it.
    int parts = 0;
    std::string server;
    for (const char* at = path + 2; *at;) {
        const char* end = at;
        while (*end && !separator(*end)) ++end;
        if (end == at) return false;   // an empty name
        if (parts == 0) server.assign(at, end);
        ++parts;
        at = *end ? end + 1 : end;
    }
    return parts >= 3 && server != "." && server != "?";
}

HMODULE loadLibraryByFullPath(const char* path) {
    if (!isFullLibraryPath(path)) {
        ::SetLastError(ERROR_BAD_PATHNAME);
        return nullptr;
    }
    // The loader's search flags want backslashes.
    std::string full(path);
    for (char& c : full)
        if (c == '/') c = '\\';
    const LibraryLoadCalls c = calls();
    if (HMODULE module =
            c.loadLibraryEx(full.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32))
        return module;
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    // A system without the search flags: the library's folder first, then the process's
    // search (which restrictLibrarySearch() took the working folder out of).
    return c.loadLibraryEx(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void setLibraryLoadCallsForTests(const LibraryLoadCalls* calls) { g_testCalls.store(calls); }
