#pragma once
// Token readers for the line-based text protocols.
//
// Every reader takes a cursor into a NUL-terminated text (`const char*&`, moved on success),
// an output buffer and its size in bytes (terminator included). On failure the cursor is left
// where it was and the buffer holds an empty text (when size > 0).
#include <cstddef>

class RcString;

// Copies characters up to the delimiter or a blank. A character below 32 before that point
// (CR, LF and NUL included, unless it is the delimiter itself), or a token of size characters
// or more, fails. On success the cursor moves past the character that ended the token. An
// empty token is allowed.
bool readToken(const char*& cursor, char* buffer, size_t size, char delimiter);

// Skips delimiters, CR and LF, then copies up to the delimiter, CR, LF or the end of the
// text. At the end of the text: empty buffer, cursor at the end, false. A control character
// in the token or more than size - 1 characters fails. On success the cursor stays on the
// character that ended the token; the result is true for a non-empty token.
bool getToken(const char*& cursor, char* buffer, size_t size, char delimiter);
// As getToken, but control characters other than CR and LF belong to the token.
bool getTokenRaw(const char*& cursor, char* buffer, size_t size, char delimiter);
// As getToken, with either of two delimiter characters ending the token.
bool getToken2(const char*& cursor, char* buffer, size_t size, char delimiter1, char delimiter2);

// Cuts the text at its first CR or, when it has none, at its first LF.
void cutAtLineEnd(char* text);
void cutAtLineEnd(RcString& text);
