/*
 * Tests the pure formatting helpers of the log: the level tag, the line layout built by
 * buildLogLine, how log file names resolve against a data directory and compare without regard to
 * case, and how rotated files are named. Each test passes its time, directory or struct tm
 * explicitly and checks exact strings. The rotation-name test replaces the disk with a set of
 * names reached through the exists callback. chooseRotationName takes the counter by reference and
 * leaves it at the suffix it picked, so calls within one minute keep counting upward.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>
#include <string>

#include "core/log/LogFormat.h"

namespace {

// Packs the variadic arguments into a va_list for buildLogLine and fails the current test if
// building reports false, so each caller gets back only the line.
RcString lineFor(time_t t, int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    RcString line;
    bool ok = buildLogLine(line, t, level, fmt, args);
    va_end(args);
    EXPECT_TRUE(ok);
    return line;
}

}  // namespace

// Levels 0 to 4 map to I, W, E, D and A. Each tag is three characters with the letter between
// blanks. The values 5, -1 and 100 show that anything outside 0 to 4 falls back to the error tag.
TEST(LogLineFormat, LevelTagsAreTheFiveTagsAndEverythingElseIsAnError) {
    struct Case { int level; const char* tag; } cases[] = {
        {0, " I "}, {1, " W "}, {2, " E "}, {3, " D "}, {4, " A "},
        {5, " E "}, {-1, " E "}, {100, " E "},
    };
    for (const Case& c : cases) EXPECT_STREQ(logLevelTag(c.level), c.tag) << c.level;
}

// The layout is 24 characters of time, the blank, letter and blank tag at 24 to 26, the formatted
// text from 27, then CR LF. For "SVC: valor 42 de teste" (22 characters) the line is 24 + 3 + 22 +
// 2 = 51 characters long. Level 9 shows the error fallback inside a whole line.
TEST(LogLineFormat, LineIsTimeThenLevelBetweenBlanksThenTextThenCrLf) {
    const time_t t = 1796000000;
    struct Case { int level; char letter; } cases[] = {{0, 'I'}, {1, 'W'}, {2, 'E'}, {3, 'D'}, {4, 'A'}, {9, 'E'}};
    for (const Case& c : cases) {
        RcString line = lineFor(t, c.level, "SVC: valor %d de %s", 42, "teste");
        std::string s(line.c_str(), line.length());
        ASSERT_EQ(s.size(), 24u + 3u + strlen("SVC: valor 42 de teste") + 2u);
        EXPECT_EQ(s[24], ' ');
        EXPECT_EQ(s[25], c.letter);
        EXPECT_EQ(s[26], ' ');
        EXPECT_EQ(s.substr(27), "SVC: valor 42 de teste\r\n");
        // The time of day at characters 11 to 18 (0-based).
        EXPECT_EQ(s[13], ':');
        EXPECT_EQ(s[16], ':');
    }
}

// The argument is copied as text and never reread as a format, so its %s, %n and %d appear
// literally from offset 27.
TEST(LogLineFormat, PercentSignsInArgumentsAreNotFormats) {
    RcString line = lineFor(1796000000, 0, "%s", "cliente disse %s %n %d");
    EXPECT_STREQ(line.c_str() + 27, "cliente disse %s %n %d\r\n");
}

// A client's text cannot forge a line of its own with a time and a level of its choosing.
TEST(LogLineFormat, LineBreaksInsideTheMessageBecomeBlanks) {
    // Each CR and each LF inside the arguments becomes one blank, so "maria\r\n" leaves "maria"
    // followed by two blanks, and the final "\n" of "fim\n" becomes a blank before the real CR LF.
    RcString line = lineFor(1796000000, 1, "SVC[1]: %s %s", "maria\r\nMon Jan 01 00:00:00 2024 A forjada",
                            "fim\n");
    const std::string s(line.c_str(), line.length());
    EXPECT_EQ(s.substr(27), "SVC[1]: maria  Mon Jan 01 00:00:00 2024 A forjada fim \r\n");
    // The only LF left is the terminating one, so the message stays on one line however it was
    // built.
    EXPECT_EQ(s.find('\n'), s.size() - 1);
}

// A name starting with "logs" and a separator, in any case, is rewritten as lower-case "logs"
// under the data directory. Other relative names also go under it with their case kept. Names
// starting with a separator or a drive keep their own root. Backslashes become slashes and runs of
// separators collapse to one. An empty directory leaves the relative name unchanged.
TEST(LogFilePaths, RelativeNamesGoBelowTheDataDirectoryAndSeparatorsCollapse) {
    struct Case { const char* name; const char* dir; const char* path; } cases[] = {
        {"logs/GLOBAL.LOG", "C:\\data\\", "C:/data/logs/GLOBAL.LOG"},
        {"LOGS\\GLOBAL.LOG", "C:\\data\\", "C:/data/logs/GLOBAL.LOG"},
        {"Logs//x\\\\y.log", "C:\\data\\", "C:/data/logs/x/y.log"},
        {"other.log", "C:\\data\\", "C:/data/other.log"},
        {"LOGSX\\a.log", "C:\\data\\", "C:/data/LOGSX/a.log"},
        {"\\abs\\\\dir\\a.log", "C:\\data\\", "/abs/dir/a.log"},
        {"/abs/a.log", "C:\\data\\", "/abs/a.log"},
        {"D:\\elsewhere\\a.log", "C:\\data\\", "D:/elsewhere/a.log"},
        {"logs/a.log", "", "logs/a.log"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(logFilePath(c.name, c.dir).c_str(), c.path) << c.name;
}

// "logs" alone, "logsx" and a leading slash are refused, and a null name gives false.
TEST(LogFilePaths, LogsPrefixNeedsASeparatorAndIgnoresCase) {
    EXPECT_TRUE(nameIsBelowLogs("logs/a"));
    EXPECT_TRUE(nameIsBelowLogs("LoGs\\a"));
    EXPECT_FALSE(nameIsBelowLogs("logs"));
    EXPECT_FALSE(nameIsBelowLogs("logsx/a"));
    EXPECT_FALSE(nameIsBelowLogs("/logs/a"));
    EXPECT_FALSE(nameIsBelowLogs(nullptr));
}

// Letter case is ignored: "a" sorts before "B" and "b" after "A". Otherwise the order is that of a
// plain string compare, where a shorter prefix such as "abc" comes before "abcd".
TEST(LogFilePaths, PathsCompareWithoutRegardToLetterCase) {
    EXPECT_EQ(compareLogPaths("C:/Data/logs/GLOBAL.LOG", "c:/data/LOGS/global.log"), 0);
    EXPECT_LT(compareLogPaths("a", "B"), 0);
    EXPECT_GT(compareLogPaths("b", "A"), 0);
    EXPECT_LT(compareLogPaths("abc", "abcd"), 0);
}

// The suffix is "_DD-MM_HH-MM" with two-digit fields, tm_mon shown one-based (tm_mon 2 prints 03),
// then ".LOG". A counter above zero adds "-N" before ".LOG", and 0 adds nothing.
TEST(RotationNames, NameCarriesDayMonthHourMinuteAndCounter) {
    struct tm tm{};
    tm.tm_mday = 5;
    tm.tm_mon = 2;   // March
    tm.tm_hour = 7;
    tm.tm_min = 9;
    EXPECT_STREQ(rotationName("C:/d/logs/GLOBAL.LOG", tm, 0).c_str(), "C:/d/logs/GLOBAL.LOG_05-03_07-09.LOG");
    EXPECT_STREQ(rotationName("C:/d/logs/GLOBAL.LOG", tm, 3).c_str(), "C:/d/logs/GLOBAL.LOG_05-03_07-09-3.LOG");
}

// The counter passed in does not force a suffix: with 7 given and no name taken, the plain name is
// chosen and the counter is reset to 0. Later calls raise the counter until exists reports a free
// name. With -1, -2 and -3 taken, the third call ends at 4.
TEST(RotationNames, ChosenNameIsNeverOneThatExists) {
    struct tm tm{};
    tm.tm_mday = 12;
    tm.tm_mon = 11;
    tm.tm_hour = 14;
    tm.tm_min = 30;
    std::set<std::string> existing;
    // Stands in for a disk lookup: a name exists once it is in the set.
    auto exists = [&](const char* n) { return existing.count(n) > 0; };

    int counter = 7;
    RcString first = chooseRotationName("L.LOG", tm, counter, exists);
    EXPECT_STREQ(first.c_str(), "L.LOG_12-12_14-30.LOG");
    EXPECT_EQ(counter, 0);
    existing.insert(first.c_str());

    RcString second = chooseRotationName("L.LOG", tm, counter, exists);
    EXPECT_STREQ(second.c_str(), "L.LOG_12-12_14-30-1.LOG");
    existing.insert(second.c_str());

    // "-2" and "-3" are already there (an earlier run): the counter moves past them.
    existing.insert("L.LOG_12-12_14-30-2.LOG");
    existing.insert("L.LOG_12-12_14-30-3.LOG");
    RcString third = chooseRotationName("L.LOG", tm, counter, exists);
    EXPECT_STREQ(third.c_str(), "L.LOG_12-12_14-30-4.LOG");
    EXPECT_EQ(counter, 4);
}
