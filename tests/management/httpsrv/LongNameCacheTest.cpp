#include "management/httpsrv/LongNameCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint64_t kNow = 133000000000000000ull;   // 100 ns units, as the system counts
constexpr uint64_t kOld = kNow - 10 * LongNameCache::kSettle;

LongNameStamp oldStamp() {
    LongNameStamp s;
    s.file.created = kOld;
    s.file.written = kOld + 1;
    s.file.changed = kOld + 4;
    s.file.attributes = 0x20;
    s.fileSize = 512;
    s.folders = {{kOld - 30, kOld - 20, kOld - 20, 0x10}, {kOld - 10, kOld + 3, kOld + 3, 0x10},
                 {kOld - 5, kOld + 2, kOld + 6, 0x10}};
    return s;
}

}  // namespace

TEST(LongNameCache, GivesTheKeptLongFormBackOnlyWhileEveryStampReadsTheSame) {
    LongNameCache cache;
    const std::string path = "C:\\www\\SOURCE~1.TXT";
    cache.keep(path, oldStamp(), "C:\\www\\source-file.txt", kNow);
    std::string got;
    ASSERT_TRUE(cache.find(path, oldStamp(), got));
    EXPECT_EQ("C:\\www\\source-file.txt", got);
    EXPECT_FALSE(cache.find("C:\\www\\source~1.txt", oldStamp(), got)) << "another spelling is another path";

    const struct {
        const char* change;
        void (*apply)(LongNameStamp&);
    } changes[] = {
        {"file made anew", [](LongNameStamp& s) { s.file.created += 1; }},
        {"file written", [](LongNameStamp& s) { s.file.written += 1; }},
        {"file resized", [](LongNameStamp& s) { s.fileSize += 1; }},
        {"file attributes", [](LongNameStamp& s) { s.file.attributes |= 0x400; }},
        {"file's times set back", [](LongNameStamp& s) { s.file.changed += 1; }},
        {"folder's times set back", [](LongNameStamp& s) { s.folders[2].changed += 1; }},
        {"folder made anew", [](LongNameStamp& s) { s.folders[2].created += 1; }},
        {"folder's names changed", [](LongNameStamp& s) { s.folders[2].written += 1; }},
        {"a folder above renamed in its parent", [](LongNameStamp& s) { s.folders[0].written += 1; }},
        {"a folder above replaced", [](LongNameStamp& s) { s.folders[1].created += 1; }},
        {"a folder above made a junction", [](LongNameStamp& s) { s.folders[1].attributes |= 0x400; }},
        {"a folder fewer on the way", [](LongNameStamp& s) { s.folders.pop_back(); }},
    };
    for (const auto& c : changes) {
        LongNameStamp changed = oldStamp();
        c.apply(changed);
        got.clear();
        EXPECT_FALSE(cache.find(path, changed, got)) << c.change;
        EXPECT_TRUE(got.empty()) << c.change;
    }
}

TEST(LongNameCache, KeepsNothingWhoseTimesAreTooRecentToTellASecondChange) {
    const struct {
        const char* which;
        void (*apply)(LongNameStamp&);
    } recent[] = {
        {"file created", [](LongNameStamp& s) { s.file.created = kNow - LongNameCache::kSettle + 1; }},
        {"file written", [](LongNameStamp& s) { s.file.written = kNow; }},
        {"folder created", [](LongNameStamp& s) { s.folders[2].created = kNow - 1; }},
        {"folder written", [](LongNameStamp& s) { s.folders[2].written = kNow + LongNameCache::kSettle; }},
        {"file changed", [](LongNameStamp& s) { s.file.changed = kNow - 1; }},
        {"folder changed", [](LongNameStamp& s) { s.folders[2].changed = kNow; }},
        {"no folder", [](LongNameStamp& s) { s.folders.clear(); }},
    };
    for (const auto& r : recent) {
        LongNameCache cache;
        LongNameStamp stamp = oldStamp();
        r.apply(stamp);
        cache.keep("C:\\www\\a.txt", stamp, "C:\\www\\a.txt", kNow);
        std::string got;
        EXPECT_FALSE(cache.find("C:\\www\\a.txt", stamp, got)) << r.which;
        EXPECT_EQ(0u, cache.size()) << r.which;
    }
    LongNameCache cache;
    LongNameStamp settled = oldStamp();
    settled.folders[2].written = kNow - LongNameCache::kSettle;
    cache.keep("C:\\www\\a.txt", settled, "C:\\www\\a.txt", kNow);
    EXPECT_EQ(1u, cache.size());
}

TEST(LongNameCache, KeepsALookupWhileOnlyAFolderAboveChangedJustNow) {
    // A busy folder high up (a temporary folder) must not stop every lookup from being
    // kept; it is still compared, so its next change makes the path looked up again.
    const struct {
        const char* which;
        void (*apply)(LongNameStamp&);
    } recent[] = {
        {"root written", [](LongNameStamp& s) { s.folders[0].written = s.folders[0].changed = kNow - 1; }},
        {"folder above made anew", [](LongNameStamp& s) { s.folders[1].created = s.folders[1].changed = kNow; }},
    };
    for (const auto& r : recent) {
        LongNameCache cache;
        LongNameStamp stamp = oldStamp();
        r.apply(stamp);
        cache.keep("C:\\www\\a\\f.txt", stamp, "C:\\www\\a\\file.txt", kNow);
        std::string got;
        EXPECT_TRUE(cache.find("C:\\www\\a\\f.txt", stamp, got)) << r.which;
        EXPECT_EQ("C:\\www\\a\\file.txt", got) << r.which;
        LongNameStamp later = stamp;
        later.folders[0].changed += 1;
        EXPECT_FALSE(cache.find("C:\\www\\a\\f.txt", later, got)) << r.which;
    }
}

TEST(LongNameCache, HoldsAtMostItsBoundAndStillKeepsANewPath) {
    LongNameCache cache;
    for (size_t i = 0; i < 3 * LongNameCache::kMaxEntries; ++i) {
        const std::string path = "C:\\www\\f" + std::to_string(i) + ".txt";
        cache.keep(path, oldStamp(), path, kNow);
        ASSERT_LE(cache.size(), LongNameCache::kMaxEntries);
        std::string got;
        ASSERT_TRUE(cache.find(path, oldStamp(), got)) << path;
    }
    // A path kept again when full replaces its own entry and drops nothing else.
    const size_t before = cache.size();
    const std::string last = "C:\\www\\f" + std::to_string(3 * LongNameCache::kMaxEntries - 1) + ".txt";
    cache.keep(last, oldStamp(), last, kNow);
    EXPECT_EQ(before, cache.size());
}

TEST(LongNameCache, StampsEveryFolderFromTheRootDown) {
    const struct {
        const char* path;
        std::vector<std::string> folders;
    } cases[] = {
        {"C:\\www\\a\\f.txt", {"C:\\", "C:\\www", "C:\\www\\a"}},
        {"d:\\f.txt", {"d:\\"}},
        {"C:\\www\\\\f.txt", {"C:\\", "C:\\www"}},
        {"\\\\host\\share\\www\\f.txt", {"\\\\host\\share\\", "\\\\host\\share\\www"}},
        // No root to start from, or no file: nothing is kept.
        {"www\\f.txt", {}},
        {"\\www\\f.txt", {}},
        {"C:f.txt", {}},
        {"C:\\www\\", {}},
        {"\\\\host\\f.txt", {}},
        {"\\\\?\\C:\\f.txt", {}},
        {"\\\\.\\C:\\f.txt", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.folders, longNameFoldersOf(c.path)) << c.path;
}
