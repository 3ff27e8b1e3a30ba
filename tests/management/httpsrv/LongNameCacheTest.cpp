#include "management/httpsrv/LongNameCache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint64_t kNow = 133000000000000000ull;   // 100 ns units, as the system counts
constexpr uint64_t kOld = kNow - 10 * LongNameCache::kSettle;

LongNameStamp oldStamp() {
    LongNameStamp s;
    s.fileCreated = kOld;
    s.fileWritten = kOld + 1;
    s.fileSize = 512;
    s.fileAttributes = 0x20;
    s.folderCreated = kOld - 5;
    s.folderWritten = kOld + 2;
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
        {"file made anew", [](LongNameStamp& s) { s.fileCreated += 1; }},
        {"file written", [](LongNameStamp& s) { s.fileWritten += 1; }},
        {"file resized", [](LongNameStamp& s) { s.fileSize += 1; }},
        {"file attributes", [](LongNameStamp& s) { s.fileAttributes |= 0x400; }},
        {"folder made anew", [](LongNameStamp& s) { s.folderCreated += 1; }},
        {"folder's names changed", [](LongNameStamp& s) { s.folderWritten += 1; }},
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
        {"file created", [](LongNameStamp& s) { s.fileCreated = kNow - LongNameCache::kSettle + 1; }},
        {"file written", [](LongNameStamp& s) { s.fileWritten = kNow; }},
        {"folder created", [](LongNameStamp& s) { s.folderCreated = kNow - 1; }},
        {"folder written", [](LongNameStamp& s) { s.folderWritten = kNow + LongNameCache::kSettle; }},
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
    settled.folderWritten = kNow - LongNameCache::kSettle;
    cache.keep("C:\\www\\a.txt", settled, "C:\\www\\a.txt", kNow);
    EXPECT_EQ(1u, cache.size());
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
