#include "core/text/LocalTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/TestThreads.h"

namespace {

const time_t kTimes[] = {0, 86400 * 3 + 5, 1000000000, 1700000000, 1796000000, 2000000000};

std::string ctimeText(time_t t) {
    const char* text = std::ctime(&t);
    return text ? std::string(text, kCtimeTextLength) : std::string();
}

std::string ourText(int64_t t) {
    std::tm tm{};
    if (!toLocalTime(t, tm)) return "(not converted)";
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

TEST(LocalTime, ThreadsConvertingDifferentTimesEachGetTheirOwnText) {
    std::string expected[4];
    for (int i = 0; i < 4; ++i) expected[i] = ctimeText(kTimes[i + 2]);
    int wrong[4] = {0, 0, 0, 0};
    testsupport::runTogether(4, [&](int t) {
        for (int i = 0; i < 5000; ++i)
            if (ourText(kTimes[t + 2]) != expected[t]) ++wrong[t];
    });
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << expected[t];
}

}  // namespace
