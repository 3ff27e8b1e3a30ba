// The control protocol's lines: the request line "WORD LEN XML_V1\r\n" that precedes LEN
// bytes of body, and the two reply forms "+OK %d XML_V1\r\n%s" and "-ERR %s\r\n".
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// Longest request line read, its terminator not counted.
constexpr int kRequestLineMax = 4095;
// Body bounds: a longer announced body is a syntax error and ends the connection (its
// bytes could not be skipped to find the next line).
constexpr int64_t kBodyLimitBeforeLogin = 64 * 1024;
constexpr int64_t kBodyLimitAfterLogin = 16 * 1024 * 1024;

extern const char* const kReplySyntaxError;      // "-ERR Erro de sintaxe\r\n"
extern const char* const kReplyUnknownProtocol;  // "-ERR Protocolo desconhecido\r\n"

enum class RequestLineStatus { kOk, kSyntaxError, kUnknownProtocol };

struct RequestLine {
    char word[40] = {};      // at most 39 characters
    char length[10] = {};    // at most 9 characters
    char protocol[10] = {};  // at most 9 characters
    int64_t bodyLength = 0;
    // WORD split at its first colon.
    RcString target;         // "@name" for a running instance
    RcString command;        // empty when WORD has no colon
    bool hasCommand = false;
};

// Reads one line as read from the socket (its CR LF included). A token at its limit, a
// control character inside a token (a line ended by LF alone included) or a negative
// LEN is a syntax error; a protocol other than "XML_V1" is unknown.
RequestLineStatus parseRequestLine(const char* line, RequestLine& out);

// True for a line a web browser sends and no control client does: its first token is an
// HTTP method (GET, POST, PUT, HEAD, OPTIONS, DELETE, PATCH, CONNECT, TRACE) and its last
// token begins with "HTTP/", or its first token is "Host:" (in any case; that also finds a
// request whose first line was longer than one read). Tokens are separated by blanks; the
// line's CR LF is not part of its last token. The connection ends at such a line, unread
// further: a page could otherwise have the browser carry control lines in a request body.
bool looksLikeHttp(const char* line);

// "+OK <length> XML_V1\r\n" followed by the body.
RcString formatOkReply(const RcString& body);
// "-ERR <text>\r\n" (the text as it stands).
RcString formatErrorReply(const RcString& text);
