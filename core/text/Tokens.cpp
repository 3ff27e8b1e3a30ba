/*
 * Splits NUL-terminated protocol text into tokens and copies them into caller buffers. getToken,
 * getTokenRaw and getToken2 share one scanner: it skips leading delimiters and line ends, then
 * stops at the next one. readToken reads exactly one field and steps past the character that ended
 * it. Every failure empties the buffer through fail and leaves the cursor untouched.
 */
#include "core/text/Tokens.h"

#include <cstring>

#include "core/text/RcString.h"

namespace {

bool fail(char* buffer, size_t size) {
    // The buffer is emptied only when it has room for the terminator.
    if (buffer && size > 0) buffer[0] = 0;
    return false;
}

// Common body of getToken, getTokenRaw and getToken2.
bool scanToken(const char*& cursor, char* buffer, size_t size, char d1, char d2, bool rawControls) {
    if (!cursor || !buffer || size == 0) return fail(buffer, size);
    const char* p = cursor;
    while (*p && (*p == d1 || *p == d2 || *p == '\r' || *p == '\n')) ++p;
    if (*p == 0) {
        buffer[0] = 0;
        cursor = p;
        return false;
    }
    size_t n = 0;
    while (*p && *p != d1 && *p != d2 && *p != '\r' && *p != '\n') {
        if (!rawControls && static_cast<unsigned char>(*p) < 32) return fail(buffer, size);
        // One byte is kept for the terminator: with size 4, at most 3 characters fit and a fourth
        // fails.
        if (n + 1 >= size) return fail(buffer, size);
        buffer[n++] = *p++;
    }
    buffer[n] = 0;
    cursor = p;
    return n > 0;
}

}  // namespace

bool readToken(const char*& cursor, char* buffer, size_t size, char delimiter) {
    if (!cursor || !buffer || size == 0) return fail(buffer, size);
    const char* p = cursor;
    size_t n = 0;
    // A NUL ends this loop only when it is the delimiter. Otherwise it falls to the
    // control-character check below and fails.
    while (*p != delimiter && *p != ' ') {
        if (static_cast<unsigned char>(*p) < 32) return fail(buffer, size);
        if (n + 1 >= size) return fail(buffer, size);
        buffer[n++] = *p++;
    }
    buffer[n] = 0;
    // The ending character is passed over; a NUL delimiter leaves the cursor at the end.
    cursor = *p ? p + 1 : p;
    return true;
}

bool getToken(const char*& cursor, char* buffer, size_t size, char delimiter) {
    return scanToken(cursor, buffer, size, delimiter, delimiter, false);
}

bool getTokenRaw(const char*& cursor, char* buffer, size_t size, char delimiter) {
    return scanToken(cursor, buffer, size, delimiter, delimiter, true);
}

bool getToken2(const char*& cursor, char* buffer, size_t size, char delimiter1, char delimiter2) {
    return scanToken(cursor, buffer, size, delimiter1, delimiter2, false);
}

void cutAtLineEnd(char* text) {
    if (!text) return;
    char* cut = std::strchr(text, '\r');
    if (!cut) cut = std::strchr(text, '\n');
    if (cut) *cut = 0;
}

void cutAtLineEnd(RcString& text) {
    int at = text.find("\r");
    if (at == 0) at = text.find("\n");
    if (at > 0) text.setLength(at - 1);
}
