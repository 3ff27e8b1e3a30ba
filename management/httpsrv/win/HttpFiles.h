// The file system as the HTTP server asks it: what a path is, and a file's size and time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "management/httpsrv/PathResolver.h"

class WinFileSystem : public FileSystemView {
public:
    Kind kind(const std::string& path) override;
    bool longPath(const std::string& path, std::string& out) override;
};

struct FileFacts {
    uint64_t size = 0;
    int64_t modified = 0;   // seconds since 1970
    bool directory = false;
};

// Of an open file; false when the system cannot tell.
bool fileFacts(HANDLE file, FileFacts& facts);
// Of a path (file or directory); false when it cannot be read.
bool pathFacts(const std::string& path, FileFacts& facts);
