// The text of an AUTH log line: "AUTH <service>[<thread>]: <word>:", then ", ip=a.b.c.d"
// for a known address, ", user=<user>" for a named user and ", <message>" when there is
// one. The words and levels of the kinds, and the verbosity each needs, are fixed.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

enum AuthKind {
    kAuthLoginOk = 0,
    kAuthLoginError = 1,
    kAuthRequiringAuth = 2,
    kAuthLogout = 3,
    kAuthLoginExpire = 4,
    kAuthInfo = 5,
    kAuthInfoDetail = 6,
};

struct AuthKindInfo {
    const char* word;
    int level;          // LogLevel of core/log/Log.h
    int minVerbosity;   // written when the AUTH verbosity is at least this
};
AuthKindInfo authKindInfo(int kind);

// The longest message part of a line; a longer message is cut there.
constexpr int kAuthMessageLimit = 1024;

// The line without time and level; `message` is the formatted message (may be empty).
RcString formatAuthLine(int kind, uint32_t address, const char* service, uint32_t threadId,
                        const char* user, const char* message);
