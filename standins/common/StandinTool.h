// What the stand-in programs for outside tools share: the folder a test names in the
// environment variable CV_STANDIN_DIR, a log that each run appends one line to, and the
// answer a test left in a file.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace standin {

// The folder of CV_STANDIN_DIR; empty when it is not set.
inline std::string folder() {
    char value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableA("CV_STANDIN_DIR", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Several runs may append at once: each writes its line with one call at the end.
inline void appendLine(const std::string& path, const std::string& line) {
    HANDLE f = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(f, line.data(), DWORD(line.size()), &written, nullptr);
    ::CloseHandle(f);
}

// Writes the file's bytes to standard output (nothing when it is missing).
inline void printFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) std::fwrite(buffer, 1, n, stdout);
    std::fclose(f);
    std::fflush(stdout);
}

// "<name> <arguments joined by blanks>"
inline std::string commandText(const char* name, int argc, char** argv) {
    std::string line = name;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    return line;
}

}  // namespace standin
