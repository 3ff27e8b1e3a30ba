// The long forms of file paths the HTTP server has looked up, so that a file asked for
// again costs no walk through its folders. Each is kept with the stamps it was looked up
// under (the file's times, size and attributes, and the times and attributes of every
// folder on its path, from the root down) and is given back only while they all read the
// same: a file renamed, replaced or given another name in its folder, and a folder on the
// way renamed, swapped with another or replaced, each changes one of them, and the path is
// looked up afresh. The change time is among them: the system moves it on at every change
// of an entry, its other times set back included. A lookup is not kept while the times of
// the file or of the folder that lists it lie within kSettle of it, since a second change
// within the same clock tick would leave them reading the same; the folders above are
// compared whatever their age, so that a busy folder high up (a temporary folder holding
// the document root) costs one lookup after each change, not every lookup. At most
// kMaxEntries paths are kept; the owner guards an instance shared between threads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct LongNameStamp {
    // Times in 100 ns units, as the system gives them.
    struct Times {
        uint64_t created = 0;
        uint64_t written = 0;
        uint64_t changed = 0;
        uint32_t attributes = 0;
        bool operator==(const Times& o) const {
            return created == o.created && written == o.written && changed == o.changed &&
                   attributes == o.attributes;
        }
    };
    Times file;
    uint64_t fileSize = 0;
    std::vector<Times> folders;   // root first, down to the folder that lists the file

    bool operator==(const LongNameStamp& o) const {
        return file == o.file && fileSize == o.fileSize && folders == o.folders;
    }
    bool operator!=(const LongNameStamp& o) const { return !(*this == o); }
};

// The folders whose stamps the long form of `path` depends on, root first ("C:\\",
// "C:\\www", "C:\\www\\a" for "C:\\www\\a\\f.txt"; a share's root "\\\\host\\share\\" for a
// network path). Empty for a path not rooted at a drive or a share: its long form is not kept.
std::vector<std::string> longNameFoldersOf(const std::string& path);

class LongNameCache {
public:
    static constexpr size_t kMaxEntries = 1024;
    static constexpr uint64_t kSettle = 2ull * 10000000ull;   // 2 s in 100 ns units

    // The long form kept for `path` under the same stamp; false when there is none.
    bool find(const std::string& path, const LongNameStamp& stamp, std::string& longPath) const;
    // Keeps the long form looked up for `path` after `stamp` was read, unless the stamp
    // names no folder or a time of the file or of its folder lies after `now - kSettle`.
    // When full, what was kept is dropped first.
    void keep(const std::string& path, const LongNameStamp& stamp, const std::string& longPath, uint64_t now);
    size_t size() const { return entries_.size(); }

private:
    struct Entry {
        LongNameStamp stamp;
        std::string longPath;
    };
    std::unordered_map<std::string, Entry> entries_;
};
