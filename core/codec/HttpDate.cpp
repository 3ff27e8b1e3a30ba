/*
 * Formats and parses HTTP dates with its own calendar arithmetic. brokenDownUtc turns seconds into
 * UTC fields for formatting, and utcTime turns fields back into seconds for parsing. The
 * local-zone bias is found by reading the local broken-down time as if it were UTC and taking the
 * difference. A time of zero or less stands for now.
 */
#include "core/codec/HttpDate.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/text/LocalTime.h"

namespace {

const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int64_t nowOr(int64_t t) { return t > 0 ? t : static_cast<int64_t>(std::time(nullptr)); }

// Rounds toward negative infinity, while C++ division rounds toward zero: floorDiv(-1, 86400) is
// -1, so one second before 1970 becomes 23:59:59 of the day before.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Broken-down UTC time of seconds since 1970 (proleptic Gregorian calendar).
struct tm brokenDownUtc(int64_t t) {
    int64_t days = floorDiv(t, 86400);
    int64_t secs = t - days * 86400;
    struct tm r;
    std::memset(&r, 0, sizeof r);
    r.tm_hour = static_cast<int>(secs / 3600);
    r.tm_min = static_cast<int>(secs % 3600 / 60);
    r.tm_sec = static_cast<int>(secs % 60);
    int64_t wday = (days + 4) % 7;   // 1970-01-01 was a Thursday
    r.tm_wday = static_cast<int>(wday < 0 ? wday + 7 : wday);
    // Days to civil date.
    int64_t z = days + 719468;
    // Counting days from a 1 March makes a 400-year era exactly 146097 days and puts each leap day
    // at the end of a counted year. Months run from March, so January and February belong to the
    // next calendar year, hence the ++y.
    int64_t era = floorDiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    r.tm_mday = static_cast<int>(d);
    r.tm_mon = static_cast<int>(m - 1);
    r.tm_year = static_cast<int>(y - 1900);
    return r;
}

int finish(char* output, size_t size, int n) {
    // snprintf returns the length it would have written, so a value of size or more means the text
    // was cut; the caller then gets -1 and an empty text.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        output[0] = 0;
        return -1;
    }
    return n;
}

// Month from its name: first letter in either case, further letters in lower case.
int monthFromName(const char* m) {
    // Only the letters needed to tell months apart are read, and c1 and c2 stop at the NUL:
    // "Jun"/"Jul" and "Mar"/"May" part on the third letter, and no other letters are checked.
    char c1 = m[0] ? m[1] : 0;
    char c2 = c1 ? m[2] : 0;
    switch (std::tolower(static_cast<unsigned char>(m[0]))) {
        case 'a': return c2 == 'r' ? 3 : 7;
        case 'd': return 11;
        case 'f': return 1;
        case 'j': return c1 == 'a' ? 0 : (c2 == 'n' ? 5 : 6);
        case 'm': return c2 == 'r' ? 2 : 4;
        case 'n': return 10;
        case 'o': return 9;
        case 's': return 8;
        default: return -1;
    }
}

}  // namespace

int64_t utcTime(const struct tm& t) {
    int year = t.tm_year + 1900;
    int64_t secs;
    if (year < 1972) {
        secs = int64_t(year - 1970) * 31536000;
    } else {
        int since = year - 1972;
        int cycles = since / 4;
        int rest = since % 4;
        secs = 63072000 + int64_t(cycles) * 126230400 + int64_t(rest) * 31536000;
        // Cycles start at 1972, a leap year. For March 1975, since is 3, so secs = 63072000 + 3 *
        // 31536000 + 86400 because the leap day of 1972 has passed. For January 1972, rest and
        // tm_mon are both 0, so the leap day is not added.
        if (rest > 0 || t.tm_mon > 1) secs += 86400;   // the cycle's leap day lies before
    }
    int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    secs += int64_t(kDaysBefore[mon]) * 86400;
    secs += int64_t(t.tm_mday - 1) * 86400 + int64_t(t.tm_hour) * 3600 + t.tm_min * 60 + t.tm_sec;
    return secs;
}

int localZoneBiasMinutes(int64_t time) {
    struct tm local;
    if (!toLocalTime(nowOr(time), local)) return 0;
    int64_t asUtc = utcTime(local);
    // West of UTC the local clock is behind: at UTC-3 the local fields read as UTC give t - 10800,
    // and 10800 / 60 yields a bias of 180.
    return static_cast<int>((nowOr(time) - asUtc) / 60);
}

int formatHttpDate(char* output, size_t size, int64_t time, bool gmt) {
    if (!output || size == 0) return -1;
    int64_t t = nowOr(time);
    if (gmt) {
        struct tm u = brokenDownUtc(t);
        int n = std::snprintf(output, size, "%s, %02d %s %d %02d:%02d:%02d GMT", kDays[u.tm_wday], u.tm_mday,
                              kMonths[u.tm_mon], u.tm_year + 1900, u.tm_hour, u.tm_min, u.tm_sec);
        return finish(output, size, n);
    }
    return formatHttpDateWithBias(output, size, t, localZoneBiasMinutes(t));
}

int formatHttpDateWithBias(char* output, size_t size, int64_t time, int biasMinutes) {
    if (!output || size == 0) return -1;
    int64_t t = nowOr(time);
    // Shifting by the bias before breaking down gives local fields; a bias of 180 prints "-0300",
    // and zone / 60 % 100 keeps the hour to two digits.
    struct tm l = brokenDownUtc(t - int64_t(biasMinutes) * 60);
    int zone = biasMinutes < 0 ? -biasMinutes : biasMinutes;
    int n = std::snprintf(output, size, "%s, %02d %s %d %02d:%02d:%02d %c%02d%02d", kDays[l.tm_wday], l.tm_mday,
                          kMonths[l.tm_mon], l.tm_year + 1900, l.tm_hour, l.tm_min, l.tm_sec,
                          biasMinutes > 0 ? '-' : '+', zone / 60 % 100, zone % 60);
    return finish(output, size, n);
}

int64_t parseHttpDate(const char* text) {
    if (!text) return -1;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {0};
    char zone[10] = {0};
    // Every number has a width: a longer run of digits cannot overflow the conversion (the
    // extra digits then fail the pattern, and such a date is out of range anyway).
    if (std::sscanf(text, "%*s %9d %3s %9d %2d:%2d:%2d %9s", &day, month, &year, &hour, &minute, &second, zone) != 7 &&
        std::sscanf(text, "%*s %9d-%3s-%9d %2d:%2d:%2d %9s", &day, month, &year, &hour, &minute, &second, zone) != 7 &&
        std::sscanf(text, "%*s %3s %9d %2d:%2d:%2d %9d", month, &day, &hour, &minute, &second, &year) != 6)
        return -1;
    int mon = monthFromName(month);
    if (mon < 0) return -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || day < 1 || day > 31 ||
        year < 0)
        return -1;
    // Two-digit years land in 2000-2099, so "37" becomes 2037, the last year the range check
    // allows.
    if (year < 100) year += 2000;
    // Seconds since 1970 travel in 32 bits: dates outside them are not dates we can hold.
    if (year < 1970 || year > 2037) return -1;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    t.tm_sec = second;
    t.tm_min = minute;
    t.tm_hour = hour;
    t.tm_mday = day;
    t.tm_mon = mon;
    t.tm_year = year - 1900;
    return utcTime(t);
}
