#include "core/log/LogFormat.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_timeMutex;
std::function<time_t()> g_timeSource;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

const char* logLevelTag(int level) {
    switch (level) {
    case 0: return " I ";
    case 1: return " W ";
    case 3: return " D ";
    case 4: return " A ";
    default: return " E ";
    }
}

void setLogTimeSource(std::function<time_t()> source) {
    std::lock_guard<std::mutex> guard(g_timeMutex);
    g_timeSource = std::move(source);
}

time_t logNow() {
    {
        std::lock_guard<std::mutex> guard(g_timeMutex);
        if (g_timeSource) return g_timeSource();
    }
    return time(nullptr);
}

bool logLocalTime(time_t t, struct tm& out) {
#ifdef _WIN32
    return localtime_s(&out, &t) == 0;
#else
    return localtime_r(&t, &out) != nullptr;
#endif
}

void formatLogTime(const struct tm& tm, char out[25]) {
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
    snprintf(buf, sizeof buf, kFormat, kDays[wday], kMonths[mon],
             tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100, year);
    memcpy(out, buf, 24);
    out[24] = '\0';
}

bool buildLogLine(RcString& line, time_t now, int level, const char* fmt, va_list args) {
    struct tm tm{};
    char stamp[25];
    if (!logLocalTime(now, tm)) memset(&tm, 0, sizeof tm);
    formatLogTime(tm, stamp);
    line.clear();
    line.append(stamp, 24);
    line.append(logLevelTag(level), 3);
    va_list copy;
    va_copy(copy, args);
    int r = line.appendVFormat(fmt ? fmt : "", copy);
    va_end(copy);
    if (r < 0) return false;
    line.append("\r\n", 2);
    return true;
}

bool nameIsBelowLogs(const char* name) {
    if (!name) return false;
    static const char kLogs[] = "logs";
    for (int i = 0; i < 4; ++i)
        if (lowerAscii(name[i]) != kLogs[i]) return false;
    return isSeparator(name[4]);
}

RcString logFilePath(const char* name, const char* dataDir) {
    if (!name) name = "";
    RcString joined;
    bool absolute = isSeparator(name[0]) ||
                    (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':');
    if (absolute) {
        joined = name;
    } else {
        joined = dataDir ? dataDir : "";
        if (nameIsBelowLogs(name)) {
            joined.append("logs");
            joined.append(name + 4);
        } else {
            joined.append(name);
        }
    }
    // Collapse every run of separators into one "/".
    RcString out;
    const char* p = joined.c_str();
    int n = joined.length();
    out.reserve(n + 1, 0);
    bool lastSep = false;
    for (int i = 0; i < n; ++i) {
        if (isSeparator(p[i])) {
            if (!lastSep) out.append("/", 1);
            lastSep = true;
        } else {
            out.append(p + i, 1);
            lastSep = false;
        }
    }
    return out;
}

int compareLogPaths(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(lowerAscii(*a));
        unsigned char cb = static_cast<unsigned char>(lowerAscii(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

RcString rotationName(const char* path, const struct tm& tm, int counter) {
    RcString name;
    if (counter > 0)
        name.format("%s_%02d-%02d_%02d-%02d-%d.LOG", path ? path : "", tm.tm_mday,
                    tm.tm_mon + 1, tm.tm_hour, tm.tm_min, counter);
    else
        name.format("%s_%02d-%02d_%02d-%02d.LOG", path ? path : "", tm.tm_mday, tm.tm_mon + 1,
                    tm.tm_hour, tm.tm_min);
    return name;
}

RcString chooseRotationName(const char* path, const struct tm& tm, int& counter,
                            const std::function<bool(const char*)>& exists) {
    RcString name = rotationName(path, tm, 0);
    if (!exists(name.c_str())) {
        counter = 0;
        return name;
    }
    // Bounded so that a broken file system cannot spin us for ever.
    for (int tries = 0; tries < 100000; ++tries) {
        ++counter;
        if (counter <= 0) counter = 1;
        name = rotationName(path, tm, counter);
        if (!exists(name.c_str())) return name;
    }
    return RcString();
}
