// Loading of the system's own libraries (Secur32, Advapi32 ...) from the system folder
// only, and the narrowing of the library search that both programs make first thing: a
// library of the same name in the program's working folder or on PATH is never loaded.
#pragma once

#include <windows.h>

// Restricts later library loads of the process to the system folder
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32). Where the system lacks that
// call, the working folder is at least taken out of the search (SetDllDirectory ""). False
// when neither took effect.
[[nodiscard]] bool restrictLibrarySearch();

// A system library by its name, from the system folder: LoadLibraryEx with
// LOAD_LIBRARY_SEARCH_SYSTEM32, or, where the system does not know that flag, the full path
// in the system folder. Null (GetLastError set) when it cannot be loaded.
HMODULE loadSystemLibrary(const char* name);

// A library of the program's configuration (an ISAPI extension) by its full path: its own
// dependencies are found beside it and in the system folder, never in the working folder
// or the program's (LoadLibraryEx with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32, forward slashes turned to backslashes; where the system does
// not know those flags, the path with LOAD_WITH_ALTERED_SEARCH_PATH). A path that is not full
// ("ext.dll", "dir\ext.dll", "\dir\ext.dll", "C:ext.dll", "\\.\ext.dll") is not loaded:
// null with ERROR_BAD_PATHNAME.
HMODULE loadLibraryByFullPath(const char* path);
// A drive path ("C:\..." or "C:/...") or a UNC path ("\\server\share\..."), not a device path.
bool isFullLibraryPath(const char* path);

// The system calls all three go through. Tests put recorders in their place; null restores.
struct LibraryLoadCalls {
    HMODULE(WINAPI* loadLibraryEx)(LPCSTR name, HANDLE file, DWORD flags);
    UINT(WINAPI* systemDirectory)(LPSTR buffer, UINT size);
    BOOL(WINAPI* setDefaultDllDirectories)(DWORD flags);   // null: the system lacks it
    BOOL(WINAPI* setDllDirectory)(LPCSTR path);
};
void setLibraryLoadCallsForTests(const LibraryLoadCalls* calls);
