/*
 * Checks the local-time helpers against the C library. toLocalTime with formatCtimeText must match
 * the first characters of ctime, fromLocalTime must undo toLocalTime, parseCtimeText must read the
 * text back, and threads converting at once must not disturb each other. Every expected value
 * comes from the machine's own local conversion, so the tests hold in any time zone.
 */
#include "core/text/LocalTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/TestThreads.h"

namespace {

const time_t kTimes[] = {0, 86400 * 3 + 5, 1000000000, 1700000000, 1796000000, 2000000000};

std::string ctimeText(time_t t) {
    const char* text = std::ctime(&t);
    // ctime ends its text with a newline, which taking kCtimeTextLength characters leaves out. A
    // null result gives an empty string.
    return text ? std::string(text, kCtimeTextLength) : std::string();
}

std::string ourText(int64_t t) {
    std::tm tm{};
    if (!toLocalTime(t, tm)) return "(not converted)";
    // One extra byte for the NUL that formatCtimeText writes.
    char out[kCtimeTextLength + 1];
    formatCtimeText(tm, out);
    return out;
}

TEST(LocalTime, TimeTextEqualsTheFirst24CharactersOfCtime) {
    for (time_t t : kTimes) EXPECT_EQ(ourText(t), ctimeText(t)) << t;
}

TEST(LocalTime, FromLocalTimeUndoesToLocalTime) {
    for (time_t t : kTimes) {
        std::tm tm{};
        ASSERT_TRUE(toLocalTime(t, tm)) << t;
        EXPECT_EQ(fromLocalTime(tm), static_cast<int64_t>(t)) << t;
    }
}

TEST(LocalTime, CtimeTextReadsBackToItsTime) {
    for (time_t t : kTimes) EXPECT_EQ(parseCtimeText(ourText(t).c_str()), static_cast<int64_t>(t)) << t;
    // Both paddings of the day of month, and what follows the 24 characters is no part of it.
    std::tm tm{};
    // Years count from 1900, so 126 is 2026. Month 0 is January, and tm_isdst -1 lets the library
    // decide whether daylight saving applies.
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 10;
    tm.tm_isdst = -1;
    const int64_t jan5 = fromLocalTime(tm);
    EXPECT_EQ(parseCtimeText("Mon Jan  5 10:00:00 2026"), jan5);
    EXPECT_EQ(parseCtimeText("Mon Jan 05 10:00:00 2026 TRACK PROC START"), jan5);
    // Each of these must give -1: empty text, a missing year, an unknown month, day 32, hour 25,
    // all blanks, and a year that is not all digits.
    for (const char* bad : {"", "Mon Jan  5 10:00:00", "Mon Foo  5 10:00:00 2026", "Mon Jan 32 10:00:00 2026",
                            "Mon Jan  5 25:00:00 2026", "                        ", "Mon Jan  5 10:00:00 20x6"})
        EXPECT_EQ(parseCtimeText(bad), -1) << bad;
}

TEST(LocalTime, ThreadsConvertingDifferentTimesEachGetTheirOwnText) {
    std::string expected[4];
    // Expected texts are built on this thread before the workers start, because ctime returns
    // static storage that threads could overwrite.
    for (int i = 0; i < 4; ++i) expected[i] = ctimeText(kTimes[i + 2]);
    int wrong[4] = {0, 0, 0, 0};
    // Thread t converts only kTimes[t + 2] and counts only into wrong[t], so the threads share no
    // counter.
    testsupport::runTogether(4, [&](int t) {
        for (int i = 0; i < 5000; ++i)
            if (ourText(kTimes[t + 2]) != expected[t]) ++wrong[t];
    });
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << expected[t];
}

}  // namespace
