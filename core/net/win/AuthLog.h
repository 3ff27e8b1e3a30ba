// The AUTH log: the login lines of every service (win/AuthLog.cpp writes them through
// writeLog to the AUTH channel, the file "logs/AUTH.LOG" that the user base opens), and
// the process-wide AUTH verbosity.
#pragma once

#include <cstdint>

#include "core/log/Log.h"
#include "core/net/AuthLine.h"

// One line of the kind (AuthKind), when the verbosity admits it. The message is
// formatted from `fmt` (may be null or empty: no message part); client text belongs in
// the arguments, never in `fmt`.
void authLog(int kind, uint32_t address, const char* service, const char* user, const char* fmt, ...)
    CV_PRINTF_FORMAT(5, 6);

// 1 at start; set by the user base configuration.
int authVerbosity();
void setAuthVerbosity(int verbosity);

LogChannel* authLogChannel();
// Opens "logs/AUTH.LOG" (size limit 10,000,000 bytes) on the AUTH channel; closeAuthLog
// drops it.
void openAuthLog();
void closeAuthLog();
