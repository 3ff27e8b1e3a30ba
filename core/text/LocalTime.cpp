#include "core/text/LocalTime.h"

#include <cstdio>
#include <cstring>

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
    std::snprintf(buf, sizeof buf, kFormat, kDays[wday], kMonths[mon], tm.tm_mday % 100,
                  tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100, year);
    std::memcpy(out, buf, kCtimeTextLength);
    out[kCtimeTextLength] = '\0';
}
