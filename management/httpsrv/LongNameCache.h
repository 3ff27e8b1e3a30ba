// The long forms of file paths the HTTP server has looked up, so that a file asked for
// again costs no walk through its folders. Each is kept with the stamps it was looked up
// under (the file's times and size, and the times of the folder that lists it) and is
// given back only while they all read the same: a file renamed, replaced or given another
// name in its folder changes one of them, and is looked up afresh. A stamp whose times lie
// within kSettle of the lookup is not kept, since a second change within the same clock
// tick would leave it reading the same. At most kMaxEntries paths are kept; the owner
// guards an instance shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

struct LongNameStamp {
    // Times in 100 ns units, as the system gives them.
    uint64_t fileCreated = 0;
    uint64_t fileWritten = 0;
    uint64_t fileSize = 0;
    uint32_t fileAttributes = 0;
    uint64_t folderCreated = 0;
    uint64_t folderWritten = 0;

    bool operator==(const LongNameStamp& o) const {
        return fileCreated == o.fileCreated && fileWritten == o.fileWritten && fileSize == o.fileSize &&
               fileAttributes == o.fileAttributes && folderCreated == o.folderCreated &&
               folderWritten == o.folderWritten;
    }
    bool operator!=(const LongNameStamp& o) const { return !(*this == o); }
};

class LongNameCache {
public:
    static constexpr size_t kMaxEntries = 1024;
    static constexpr uint64_t kSettle = 2ull * 10000000ull;   // 2 s in 100 ns units

    // The long form kept for `path` under the same stamp; false when there is none.
    bool find(const std::string& path, const LongNameStamp& stamp, std::string& longPath) const;
    // Keeps the long form looked up for `path` after `stamp` was read, unless a time of
    // the stamp lies after `now - kSettle`. When full, what was kept is dropped first.
    void keep(const std::string& path, const LongNameStamp& stamp, const std::string& longPath, uint64_t now);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        LongNameStamp stamp;
        std::string longPath;
    };
    std::unordered_map<std::string, Entry> entries_;
};
