// Folder listings for the Windows tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// Names (not paths) of the plain files in `folder` that match `pattern`, in listing order.
inline std::vector<std::string> filesIn(const std::string& folder, const char* pattern = "*") {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((folder + "\\" + pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return names;
}

}  // namespace testsupport
