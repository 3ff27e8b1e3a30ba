#include "core/log/LogFormat.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/text/LocalTime.h"

namespace {

// The settable time source. Lives as long as the process: a thread that writes a log
// line late in the process's exit still finds it whole.
struct TimeSource {
    std::mutex lock;
    std::function<time_t()> source;   // guarded by lock; empty = the wall clock
};

TimeSource& timeSource() {
    static TimeSource& s = *new TimeSource;
    return s;
}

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
    TimeSource& s = timeSource();
    std::lock_guard<std::mutex> guard(s.lock);
    s.source = std::move(source);
}

time_t logNow() {
    TimeSource& s = timeSource();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.source) return s.source();
    }
    return time(nullptr);
}

bool buildLogLine(RcString& line, time_t now, int level, const char* fmt, va_list args) {
    struct tm tm{};
    char stamp[kCtimeTextLength + 1];
    if (!toLocalTime(now, tm)) memset(&tm, 0, sizeof tm);
    formatCtimeText(tm, stamp);
    line.clear();
    line.append(stamp, kCtimeTextLength);
    line.append(logLevelTag(level), 3);
    va_list copy;
    va_copy(copy, args);
    int r = line.appendVFormat(fmt ? fmt : "", copy);
    va_end(copy);
    if (r < 0) return false;
    // One message, one line: texts that came from clients (a login, an ADD_TO_LOG
    // message, a network's comment) must not start lines of their own in the file, the
    // LOG queue or a reader that takes the level from each line.
    if (char* text = line.buffer())
        for (int i = kCtimeTextLength + 3; i < line.length(); ++i)
            if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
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
