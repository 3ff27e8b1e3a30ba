#include "core/app/DataDirPath.h"

#include <cctype>

bool isRootedPath(const char* path) {
    if (!path || !*path) return false;
    if (path[0] == '/' || path[0] == '\\') return true;
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

RcString composeDataPath(const RcString& dataDir, const char* name, bool absolute,
                         const RcString& currentDir) {
    const char* leaf = name ? name : "";
    RcString result;
    if (dataDir.isEmpty()) {
        result = leaf;
    } else {
        result = dataDir;
        result += "\\";
        result += leaf;
    }
    if (absolute && !isRootedPath(result.c_str())) {
        RcString full = currentDir;
        full += "\\";
        if (!dataDir.isEmpty()) {
            full += dataDir;
            full += "\\";
        }
        full += leaf;
        result = full;
    }
    return result;
}
