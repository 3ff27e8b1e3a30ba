// Directory listing over FindFirstFileA/FindNextFileA.
#pragma once

#include <windows.h>

#include "core/sys/win/Handles.h"

struct DirEntry {
    static constexpr int kDirectory = 4;
    static constexpr int kFile = 8;
    static constexpr int kOther = 0;

    char name[MAX_PATH + 1];
    int type;   // kFile when ARCHIVE or NORMAL is set, else kDirectory when DIRECTORY is
};

struct DirListing {
    WIN32_FIND_DATAA findData;
    UniqueFindHandle find;
    bool firstPending = false;
    DirEntry entry;   // what dirRead last returned for this listing
};

// Opens a listing of every entry of the directory (path followed by "\*"). Null on failure.
DirListing* dirOpen(const char* path);
// The next entry, or null at the end. The entry belongs to the listing and stays valid
// until the next dirRead or dirClose of that listing; listings are independent.
const DirEntry* dirRead(DirListing* listing);
// Ends the listing and frees it.
void dirClose(DirListing* listing);
