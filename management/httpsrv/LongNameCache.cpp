#include "management/httpsrv/LongNameCache.h"

bool LongNameCache::find(const std::string& path, const LongNameStamp& stamp, std::string& longPath) const {
    const auto it = entries_.find(path);
    if (it == entries_.end() || it->second.stamp != stamp) return false;
    longPath = it->second.longPath;
    return true;
}

void LongNameCache::keep(const std::string& path, const LongNameStamp& stamp, const std::string& longPath,
                         uint64_t now) {
    // A time in the future (a clock set back) is not settled either.
    const uint64_t settled = now > kSettle ? now - kSettle : 0;
    for (const uint64_t t : {stamp.fileCreated, stamp.fileWritten, stamp.folderCreated, stamp.folderWritten})
        if (t > settled) return;
    if (entries_.size() >= kMaxEntries && entries_.find(path) == entries_.end()) entries_.clear();
    entries_[path] = Entry{stamp, longPath};
}
