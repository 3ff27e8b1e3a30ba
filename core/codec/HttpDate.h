#pragma once
// HTTP dates: formatting (GMT or local time with a numeric zone) and parsing of the three
// HTTP/1.1 forms (RFC 1123, RFC 850, asctime).
#include <cstddef>
#include <cstdint>
#include <ctime>

// "Sun, 06 Nov 1994 08:49:37 GMT" or, local, "Sun, 06 Nov 1994 05:49:37 -0300".
// time 0 or negative means now. Returns the length written, or -1 when output[size] is too
// small (it then holds an empty text).
int formatHttpDate(char* output, size_t size, int64_t time, bool gmt);
// Local form with an explicit zone: biasMinutes is minutes west of UTC (local = UTC - bias).
int formatHttpDateWithBias(char* output, size_t size, int64_t time, int biasMinutes);

// Minutes west of UTC of the local time zone at the given time (daylight time included).
int localZoneBiasMinutes(int64_t time);

// Seconds since 1970 of an HTTP date, or -1 when it is not one of the three forms, a field
// is out of range, or the year lies outside 1970-2037. Two-digit years are 20xx. The zone
// text is read and ignored: the time is taken as GMT.
int64_t parseHttpDate(const char* text);

// Seconds since 1970-01-01 00:00:00 UTC of a broken-down UTC time (tm_sec, tm_min, tm_hour,
// tm_mday 1-31, tm_mon 0-11, tm_year since 1900), computed without the time-zone library.
// Every fourth year is a leap year (right for 1901-2099); the day is not checked against
// the month's length. Meant for years from 1970 on.
int64_t utcTime(const struct tm& t);
