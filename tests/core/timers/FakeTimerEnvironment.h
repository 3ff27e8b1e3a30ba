// A timer environment whose clock and time zone the test sets: a zone one hour ahead of
// UTC that moves to two hours ahead at a chosen instant (a spring-forward change at 02:00
// local time).
#pragma once

#include "core/timers/TimerList.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

inline int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

inline void civilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Seconds since 1970 of a UTC calendar time.
inline int64_t utcTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

struct FakeTimerState {
    std::atomic<int64_t> now{0};
    int64_t dstStart = INT64_MAX;   // UTC instant from which the zone is two hours ahead
    std::mutex lock;
    std::vector<uint32_t> invalid;
    std::vector<std::string> printed;

    int64_t offsetAt(int64_t t) const { return t >= dstStart ? 7200 : 3600; }
};

inline TimerEnvironment fakeTimerEnvironment(std::shared_ptr<FakeTimerState> st) {
    TimerEnvironment env = TimerEnvironment::standard();
    env.now = [st] { return st->now.load(); };
    env.toLocal = [st](int64_t t, std::tm& out) {
        int64_t local = t + st->offsetAt(t);
        int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
        int64_t secs = local - days * 86400;
        int y, m, d;
        civilFromDays(days, y, m, d);
        out = std::tm{};
        out.tm_year = y - 1900;
        out.tm_mon = m - 1;
        out.tm_mday = d;
        out.tm_hour = static_cast<int>(secs / 3600);
        out.tm_min = static_cast<int>(secs / 60 % 60);
        out.tm_sec = static_cast<int>(secs % 60);
        out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);   // 1970-01-01 was a Thursday
        out.tm_isdst = st->offsetAt(t) == 7200;
        return true;
    };
    env.fromLocal = [st](std::tm& tm) {
        int64_t y = tm.tm_year + 1900 + tm.tm_mon / 12;
        int64_t mon = tm.tm_mon % 12;
        if (mon < 0) {
            mon += 12;
            y -= 1;
        }
        int64_t local = (daysFromCivil(y, mon + 1, 1) + tm.tm_mday - 1) * 86400 +
                        tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
        int64_t standard = local - 3600;
        int64_t summer = local - 7200;
        if (standard < st->dstStart) return standard;
        if (summer >= st->dstStart) return summer;
        return standard;   // a local time skipped by the change: as the C library does
    };
    env.reportInvalidTimer = [st](uint32_t id) {
        std::lock_guard<std::mutex> g(st->lock);
        st->invalid.push_back(id);
    };
    env.print = [st](const char* text) {
        std::lock_guard<std::mutex> g(st->lock);
        st->printed.emplace_back(text);
    };
    return env;
}
