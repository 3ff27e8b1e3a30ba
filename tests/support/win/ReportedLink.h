// Wine makes no junctions: for its lifetime this reports one folder as a reparse point
// through the data directory's attribute query (separators alike, any letter case), and
// every other path as it is.
#pragma once

#include <windows.h>

#include <cctype>
#include <string>

#include "core/app/win/DataDirectory.h"

namespace testsupport {

class ReportedLink {
public:
    explicit ReportedLink(const std::string& folder) {
        linked() = normalised(folder);
        setPathAttributesForTests(attributes);
    }
    ~ReportedLink() { setPathAttributesForTests(nullptr); }
    ReportedLink(const ReportedLink&) = delete;
    ReportedLink& operator=(const ReportedLink&) = delete;

private:
    static std::string& linked() {
        static std::string path;
        return path;
    }
    static std::string normalised(std::string path) {
        for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return path;
    }
    static DWORD attributes(const char* path) {
        if (normalised(path) == linked()) return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        return ::GetFileAttributesA(path);
    }
};

}  // namespace testsupport
