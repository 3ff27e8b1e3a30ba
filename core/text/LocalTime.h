// Local time: the process's one conversion between seconds since 1970 and the local
// calendar, and the ctime-style text that log lines, the timer messages and the track file
// show. Thread-safe: nothing here uses the C library's shared result buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Local broken-down time of t; false when the C library cannot convert it.
bool toLocalTime(int64_t t, std::tm& out);

// Seconds since 1970 of a local broken-down time, as mktime works it out: the fields are
// normalised (a day past the month's end is the next month) and tm_isdst = -1 means "find
// out". -1 when the time cannot be represented.
int64_t fromLocalTime(std::tm& tm);

// Length of the ctime text without its line feed.
constexpr size_t kCtimeTextLength = 24;

// The first 24 characters of the C library's ctime text ("Sat Dec 12 14:16:12 2026", the
// day of month padded as the platform's C library pads it), NUL-terminated.
void formatCtimeText(const std::tm& tm, char out[kCtimeTextLength + 1]);
// Seconds since 1970 of a ctime text as formatCtimeText writes it (either padding of the
// day of month), read as local time; -1 when the text is not one.
int64_t parseCtimeText(const char* text);
