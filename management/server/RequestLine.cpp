#include "management/server/RequestLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/text/Tokens.h"

const char* const kReplySyntaxError = "-ERR Erro de sintaxe\r\n";
const char* const kReplyUnknownProtocol = "-ERR Protocolo desconhecido\r\n";

RequestLineStatus parseRequestLine(const char* line, RequestLine& out) {
    out = RequestLine();
    const char* cursor = line ? line : "";
    if (!readToken(cursor, out.word, sizeof out.word, ' ') ||
        !readToken(cursor, out.length, sizeof out.length, ' ') ||
        !readToken(cursor, out.protocol, sizeof out.protocol, '\r'))
        return RequestLineStatus::kSyntaxError;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(out.length, &end, 10);
    if (n < 0) return RequestLineStatus::kSyntaxError;
    out.bodyLength = n;
    if (std::strcmp(out.protocol, "XML_V1") != 0) return RequestLineStatus::kUnknownProtocol;
    const char* colon = std::strchr(out.word, ':');
    if (colon) {
        if (colon != out.word) out.target = RcString(out.word, static_cast<int>(colon - out.word));
        out.command = RcString(colon + 1);
        out.hasCommand = true;
    } else {
        out.target = RcString(out.word);
    }
    return RequestLineStatus::kOk;
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool sameNoCase(const char* a, size_t n, const char* b) {
    if (std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool looksLikeHttp(const char* line) {
    if (!line) return false;
    const char* p = line;
    while (isBlank(*p)) ++p;
    const char* first = p;
    while (*p && !isBlank(*p) && !isLineEnd(*p)) ++p;
    const size_t firstLength = static_cast<size_t>(p - first);
    if (sameNoCase(first, firstLength, "Host:")) return true;

    static const char* const kMethods[] = {"GET",    "POST",  "PUT",     "HEAD", "OPTIONS",
                                           "DELETE", "PATCH", "CONNECT", "TRACE"};
    bool method = false;
    for (const char* m : kMethods)
        if (std::strlen(m) == firstLength && std::strncmp(first, m, firstLength) == 0) method = true;
    if (!method) return false;

    // The last token: what follows the last blank before the line's end.
    const char* end = p;
    while (*end && !isLineEnd(*end)) ++end;
    while (end > p && isBlank(end[-1])) --end;
    const char* last = end;
    while (last > p && !isBlank(last[-1])) --last;
    if (last == p) return false;   // the method is the only token
    return end - last >= 5 && std::strncmp(last, "HTTP/", 5) == 0;
}

RcString formatOkReply(const RcString& body) {
    RcString reply;
    reply.format("+OK %d XML_V1\r\n", body.length());
    reply += body;
    return reply;
}

RcString formatErrorReply(const RcString& text) {
    RcString reply("-ERR ");
    reply += text;
    reply += "\r\n";
    return reply;
}
