/*
 * Turns an AUTH event into the text of its log line. The kind selects a fixed word, a log level
 * and the verbosity it needs. The line is then built from the service and thread, the address when
 * nonzero, the user when named, and the message cut to kAuthMessageLimit.
 */
#include "core/net/AuthLine.h"

#include <cstring>

#include "core/codec/DottedAddress.h"

AuthKindInfo authKindInfo(int kind) {
    // Levels: 0 information, 2 error, 4 alert (core/log/Log.h).
    switch (kind) {
    case kAuthLoginOk: return {"LOGIN OK", 4, 0};
    case kAuthLoginError: return {"LOGIN ERROR", 2, 0};
    case kAuthRequiringAuth: return {"REQUIRING AUTH", 4, 2};
    case kAuthLogout: return {"LOGOUT", 4, 2};
    case kAuthLoginExpire: return {"LOGIN EXPIRE", 4, 2};
    case kAuthInfo: return {"INFO", 0, 2};
    case kAuthInfoDetail: return {"INFO", 0, 3};
    default: return {"???", 0, 0};
    }
}

RcString formatAuthLine(int kind, uint32_t address, const char* service, uint32_t threadId,
                        const char* user, const char* message) {
    RcString line;
    // A null service prints as empty. threadId goes through int, so values above INT_MAX show as
    // negative numbers.
    line.format("AUTH %s[%d]: %s:", service ? service : "", static_cast<int>(threadId), authKindInfo(kind).word);
    if (address != 0) {
        // Sixteen bytes: the longest dotted form is fifteen characters, plus the NUL.
        char ip[16];
        formatDottedAddress(address, ip);
        line.appendFormat(", ip=%s", ip);
    }
    if (user && *user) line.appendFormat(", user=%s", user);
    if (message && *message) {
        line.append(", ");
        // strnlen stops at kAuthMessageLimit, so a longer message is cut there and is never read
        // beyond it.
        line.append(message, static_cast<int>(strnlen(message, kAuthMessageLimit)));
    }
    return line;
}
