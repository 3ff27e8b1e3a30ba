/*
 * Tests HTTP date handling: parsing the three date forms into Unix seconds, utcTime, and
 * formatting in GMT or with a numeric zone. The parser accepts only 1970 through the end of 2037
 * and returns -1 for anything out of range or malformed. Formatting returns the length written, or
 * -1 with an empty buffer when the buffer is too small. A time of 0 formats the current time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "core/codec/HttpDate.h"

TEST(HttpDate, ParsesTheThreeForms) {
    struct Case { const char* text; int64_t want; } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", -1},      // year 2094: beyond 32-bit seconds
        {"Sunday, 06-Nov-14 08:49:37 GMT", 1415263777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 31 Dec 2037 23:59:59 GMT", 2145916799},
        {"Fri, 01 Jan 2038 00:00:00 GMT", -1},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Sun, 06 Nov 1994 24:00:00 GMT", -1},
        {"Sun, 00 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 32 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:60:37 GMT", -1},
        {"Sun, 06 Nov 1994 08:49:60 GMT", -1},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 1994", -1},
        {"", -1},
        {"yesterday", -1},
        {"Sun, 99999999999999999999 Nov 1994 08:49:37 GMT", -1},
        {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", -1},
        {"Sun, 06 Nov 4294969290 08:49:37 GMT", -1},
        {"Sun Nov 4294967302 08:49:37 1994", -1},
        {"Sun Nov  6 08:49:37 4294969290", -1},
        {"Sun, 0006 Nov 1994 08:49:37 GMT", 784111777},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.want) << c.text;
    EXPECT_EQ(parseHttpDate(nullptr), -1);
}

TEST(HttpDate, RecognisesEveryMonthName) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        std::string text = std::string("Mon, 01 ") + names[m] + " 2001 00:00:00 GMT";
        struct tm t;
        std::memset(&t, 0, sizeof t);
        t.tm_mday = 1;
        t.tm_mon = m;
        t.tm_year = 101;
        EXPECT_EQ(parseHttpDate(text.c_str()), utcTime(t)) << text;
        // Index 8 is the first letter of the month name in "Mon, 01 Jan", so lower-case month
        // names must also be recognised.
        text[8] = static_cast<char>(text[8] + ('a' - 'A'));   // first letter in lower case
        EXPECT_EQ(parseHttpDate(text.c_str()), utcTime(t)) << text;
    }
}

TEST(HttpDate, UtcTimeTable) {
    struct Case { int year, mon, day, h, m, s; int64_t want; } cases[] = {
        {1970, 0, 1, 0, 0, 0, 0},          {1971, 11, 31, 23, 59, 59, 63071999},
        {1972, 1, 29, 0, 0, 0, 68169600},  {1972, 2, 1, 0, 0, 0, 68256000},
        {1973, 0, 1, 0, 0, 0, 94694400},   {1994, 10, 6, 8, 49, 37, 784111777},
        {2000, 2, 1, 0, 0, 0, 951868800},  {2037, 11, 31, 23, 59, 59, 2145916799},
    };
    for (const Case& c : cases) {
        struct tm t;
        std::memset(&t, 0, sizeof t);
        t.tm_year = c.year - 1900;
        t.tm_mon = c.mon;
        t.tm_mday = c.day;
        t.tm_hour = c.h;
        t.tm_min = c.m;
        t.tm_sec = c.s;
        EXPECT_EQ(utcTime(t), c.want) << c.year << "-" << c.mon + 1 << "-" << c.day;
    }
}

TEST(HttpDate, FormatsGmtAndRoundTrips) {
    char buf[64];
    // The GMT form is always 29 characters, for example "Sun, 06 Nov 1994 08:49:37 GMT".
    EXPECT_EQ(formatHttpDate(buf, sizeof buf, 784111777, true), 29);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Random times start at 1, because 0 is formatted as the current time, which is checked
        // below.
        int64_t t = 1 + static_cast<int64_t>(rng() % 2145916799u);
        ASSERT_GT(formatHttpDate(buf, sizeof buf, t, true), 0);
        EXPECT_EQ(parseHttpDate(buf), t) << buf;
    }
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    ASSERT_GT(formatHttpDate(buf, sizeof buf, 0, true), 0);
    int64_t parsed = parseHttpDate(buf);
    EXPECT_GE(parsed, now - 5);
    EXPECT_LE(parsed, now + 5);
}

TEST(HttpDate, FormatsLocalTimeWithNumericZone) {
    char buf[64];
    // The bias is in minutes and is subtracted: 180 gives 08:49:37 - 3h = 05:49:37 with the zone
    // "-0300", and -330 gives 14:19:37 with "+0530".
    EXPECT_GT(formatHttpDateWithBias(buf, sizeof buf, 784111777, 180), 0);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 05:49:37 -0300");
    EXPECT_GT(formatHttpDateWithBias(buf, sizeof buf, 784111777, -330), 0);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 14:19:37 +0530");
    EXPECT_GT(formatHttpDateWithBias(buf, sizeof buf, 784111777, 0), 0);
    EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 +0000");

    // The machine's own zone: the printed time minus the zone gives the time back.
    int64_t t = 1700000000;
    int bias = localZoneBiasMinutes(t);
    ASSERT_GT(formatHttpDate(buf, sizeof buf, t, false), 0);
    std::string text(buf);
    std::string zone = text.substr(text.size() - 5);
    EXPECT_TRUE(zone[0] == '+' || zone[0] == '-') << text;
    // The parser ignores the numeric zone, so adding the bias back turns the printed local time
    // into t again.
    EXPECT_EQ(parseHttpDate(buf) + int64_t(bias) * 60, t) << text;
}

TEST(HttpDate, FormatRefusesTooSmallBuffer) {
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    // 29 bytes hold the text but not its NUL, so the call fails and writes only a NUL at buf[0].
    EXPECT_EQ(formatHttpDate(buf, 29, 784111777, true), -1);   // needs 30 with the NUL
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[29], '#');
    EXPECT_EQ(formatHttpDate(buf, 30, 784111777, true), 29);
}
