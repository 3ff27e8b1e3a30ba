// File helpers shared by the test programs of both builds: Linux paths in their Windows
// form, whole-file reads and writes, names no other test process uses, and temporary
// folders removed with their contents.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
const char kPathSeparator = '\\';
#else
const char kPathSeparator = '/';
#endif

// A Linux path as the Windows build sees it under Wine: "/a/b" becomes "Z:\a\b".
// Other paths only have their slashes turned into backslashes.
inline std::string windowsPath(const std::string& linuxPath) {
    std::string p = linuxPath;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    return p;
}

// A Linux path (as the build passes it) in the form this build opens it.
inline std::string nativePath(const std::string& linuxPath) {
#ifdef _WIN32
    return windowsPath(linuxPath);
#else
    return linuxPath;
#endif
}

// Whole file content, byte for byte; `missing` when the file cannot be opened.
inline std::string readFile(const std::string& path, const std::string& missing = std::string()) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return missing;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's content (or appends to it); false when it cannot be written.
inline bool writeFile(const std::string& path, const std::string& data, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return false;
    out << data;
    return static_cast<bool>(out.flush());
}

// Whether a file or folder of that name is there.
inline bool pathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

inline unsigned long processId() {
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// "<prefix>-<process id>-<clock>-<serial>": differs between test processes run side by
// side and between calls in one process.
inline std::string uniqueName(const std::string& prefix) {
    static std::atomic<unsigned> serial{0};
    const auto clock = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007;
    return prefix + "-" + std::to_string(processId()) + "-" + std::to_string(clock) + "-" +
           std::to_string(serial.fetch_add(1));
}

// The folder "test-tmp" below the build tree (Linux path), created when missing.
inline std::string buildTempFolder(const std::string& linuxBinaryDir) {
    const std::string dir = nativePath(linuxBinaryDir) + kPathSeparator + "test-tmp";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

// A new empty folder, removed with everything in it when the object goes (unless kept).
// By default it lies in the system's temporary folder; `base` names another parent.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "cvtest", const std::string& base = std::string()) {
        std::error_code ec;
        const std::string parent =
            base.empty() ? std::filesystem::temp_directory_path(ec).string() : base;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = parent;
            if (!candidate.empty() && candidate.back() != '/' && candidate.back() != '\\')
                candidate += kPathSeparator;
            candidate += uniqueName(prefix);
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = candidate;
                break;
            }
        }
    }
    ~TempDir() {
        if (!path_.empty() && !kept_) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Without a trailing separator; empty when no folder could be made.
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + kPathSeparator + name; }
    // Leaves the folder in place (for a look after a failure).
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace testsupport
