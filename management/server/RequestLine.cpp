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
