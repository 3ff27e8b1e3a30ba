#include "management/httpsrv/LongNameCache.h"

std::vector<std::string> longNameFoldersOf(const std::string& path) {
    std::vector<std::string> folders;
    size_t next = 0;   // where the first name below the root begins
    if (path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        next = 3;
    } else if (path.size() > 2 && path[0] == '\\' && path[1] == '\\' && path[2] != '?' && path[2] != '.') {
        const size_t host = path.find('\\', 2);
        const size_t share = host == std::string::npos ? host : path.find('\\', host + 1);
        if (host == 2 || share == std::string::npos || share == host + 1) return folders;
        next = share + 1;
    } else {
        return folders;
    }
    folders.push_back(path.substr(0, next));
    for (size_t slash = path.find('\\', next); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
        if (slash > next) folders.push_back(path.substr(0, slash));   // runs of separators name no folder
        next = slash + 1;
    }
    if (next == path.size()) folders.clear();   // names a folder, not a file
    return folders;
}

bool LongNameCache::find(const std::string& path, const LongNameStamp& stamp, std::string& longPath) const {
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.stamp != stamp) return false;
    longPath = it->second.longPath;
    return true;
}

void LongNameCache::keep(const std::string& path, const LongNameStamp& stamp, const std::string& longPath,
                         uint64_t now) {
    if (stamp.folders.empty()) return;
    // A time in the future (a clock set back) is not settled either.
    const uint64_t settled = now > kSettle ? now - kSettle : 0;
    auto settledBy = [settled](const LongNameStamp::Times& t) {
        return t.created <= settled && t.written <= settled && t.changed <= settled;
    };
    // The file and the folder that lists it decide its long name. A folder above is only
    // compared: its change alone brings no other name here while that folder reads the same.
    if (!settledBy(stamp.file) || !settledBy(stamp.folders.back())) return;
    if (entries_.size() >= kMaxEntries && entries_.find(path) == entries_.end()) entries_.clear();
    entries_[path] = Entry{stamp, longPath};
}
