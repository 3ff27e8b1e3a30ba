// Portable pieces of logging: the line format, the time source, log-file path rules and
// rotation names. Local time and its text come from core/text/LocalTime.h.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <functional>

#include "core/text/RcString.h"

// The three-character level tag: 0 " I ", 1 " W ", 3 " D ", 4 " A ", anything else " E ".
const char* logLevelTag(int level);

// Current time for log lines and rotation names (settable for tests; null restores).
void setLogTimeSource(std::function<time_t()> source);
time_t logNow();

// time (the ctime text of core/text/LocalTime.h) + tag + formatted message + CR LF, with
// every CR and LF inside the message made a blank. False when the message cannot be
// formatted.
bool buildLogLine(RcString& line, time_t now, int level, const char* fmt, va_list args);

// Full path of a log name: a name that does not begin with a separator (or a drive
// letter and a colon) goes below dataDir ("LOGS\x" and "logs/x" both land in
// dataDir + "logs"); every run of separators becomes one "/".
RcString logFilePath(const char* name, const char* dataDir);
// True when the name begins with "logs" (any case) and a separator.
bool nameIsBelowLogs(const char* name);
// Byte-wise comparison after folding ASCII letters to lower case.
int compareLogPaths(const char* a, const char* b);

// "<path>_DD-MM_HH-MM.LOG", or with counter > 0 "<path>_DD-MM_HH-MM-N.LOG".
RcString rotationName(const char* path, const struct tm& tm, int counter);
// Picks a rotation name that no file holds yet: the plain name when free (counter reset
// to 0), else the counter raised until "-N" is free. Never chooses an existing name.
RcString chooseRotationName(const char* path, const struct tm& tm, int& counter,
                            const std::function<bool(const char*)>& exists);
