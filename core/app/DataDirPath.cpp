#include "core/app/DataDirPath.h"

#include <cctype>
#include <cstring>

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

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/'; }
}  // namespace

bool anyComponentBelow(const char* base, const char* path, bool (*visit)(const char* prefix, void* context),
                       void* context) {
    if (!base || !path || !visit) return false;
    // The base's own length without its trailing separators.
    size_t baseLength = std::strlen(base);
    while (baseLength > 0 && isSeparator(base[baseLength - 1])) --baseLength;
    if (baseLength == 0) return false;
    // The path must begin with the base (separators alike, case folded) followed by a separator.
    for (size_t i = 0; i < baseLength; ++i) {
        const char a = base[i], b = path[i];
        if (b == '\0') return false;
        if (isSeparator(a) && isSeparator(b)) continue;
        if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
    }
    if (!isSeparator(path[baseLength])) return false;
    char buffer[1024];
    const size_t length = std::strlen(path);
    if (length >= sizeof buffer) return true;
    std::memcpy(buffer, path, length + 1);
    size_t i = baseLength;
    while (i < length) {
        while (i < length && isSeparator(buffer[i])) ++i;   // a run of separators
        if (i == length) break;
        while (i < length && !isSeparator(buffer[i])) ++i;  // one component
        const char kept = buffer[i];
        buffer[i] = '\0';
        const bool hit = visit(buffer, context);
        buffer[i] = kept;
        if (hit) return true;
    }
    return false;
}
