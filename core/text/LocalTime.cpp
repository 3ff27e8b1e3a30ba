/*
 * Converts between seconds since 1970 and local calendar time through the reentrant C library
 * calls, and writes and reads the 24-character ctime text. formatCtimeText keeps its output
 * exactly that long by clamping or wrapping each field. parseCtimeText reverses it: it checks the
 * month name and the field ranges, then hands the fields to fromLocalTime, so a stamp reads back
 * as the local time it was written in.
 */
#include "core/text/LocalTime.h"

#include <cstdio>
#include <cstring>
#include <string>

bool toLocalTime(int64_t t, std::tm& out) {
    const std::time_t tt = static_cast<std::time_t>(t);
#ifdef _WIN32
    return localtime_s(&out, &tt) == 0;
#else
    return localtime_r(&tt, &out) != nullptr;
#endif
}

int64_t fromLocalTime(std::tm& tm) { return static_cast<int64_t>(std::mktime(&tm)); }

void formatCtimeText(const std::tm& tm, char out[kCtimeTextLength + 1]) {
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // An out-of-range weekday or month falls back to index 0 ("Sun", "Jan") instead of reading
    // past the name tables.
    int wday = (tm.tm_wday >= 0 && tm.tm_wday < 7) ? tm.tm_wday : 0;
    int mon = (tm.tm_mon >= 0 && tm.tm_mon < 12) ? tm.tm_mon : 0;
    int year = tm.tm_year + 1900;
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;
    // The day of month as the platform's C library writes it: Windows pads it with a
    // zero ("Jan 01"), other C libraries with a blank ("Jan  1").
#ifdef _WIN32
    static const char kFormat[] = "%s %s %02d %02d:%02d:%02d %04d";
#else
    static const char kFormat[] = "%s %s%3d %02d:%02d:%02d %04d";
#endif
    char buf[64];
    // Each field is wrapped to two digits (% 100) and the year clamped to 0..9999, so in-range
    // fields give exactly 24 characters, e.g. "Sat Dec 12 14:16:12 2026".
    std::snprintf(buf, sizeof buf, kFormat, kDays[wday], kMonths[mon], tm.tm_mday % 100,
                  tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100, year);
    std::memcpy(out, buf, kCtimeTextLength);
    out[kCtimeTextLength] = '\0';
}

int64_t parseCtimeText(const char* text) {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (!text || std::strlen(text) < kCtimeTextLength) return -1;
    char day[4] = {}, month[4] = {};
    int mday = 0, hour = 0, minute = 0, second = 0, year = 0;
    char end = 0;
    const std::string stamp(text, kCtimeTextLength);
    // Seven fields must be read and nothing may follow the year inside the 24 characters; a
    // trailing character fills `end`, the count becomes 8 and the text is refused.
    if (std::sscanf(stamp.c_str(), "%3s %3s %d %d:%d:%d %d%c", day, month, &mday, &hour, &minute, &second, &year,
                    &end) != 7)
        return -1;
    const char* found = std::strstr(kMonths, month);
    // The offset must be a multiple of 3, so "anF" is refused while "Mar" (offset 6) gives month
    // 2.
    if (std::strlen(month) != 3 || !found || (found - kMonths) % 3 != 0) return -1;
    if (mday < 1 || mday > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
        year < 1970)
        return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>((found - kMonths) / 3);
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide daylight saving for the date instead of this code guessing it.
    tm.tm_isdst = -1;
    return fromLocalTime(tm);
}
