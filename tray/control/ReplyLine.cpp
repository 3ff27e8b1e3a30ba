#include "tray/control/ReplyLine.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/text/Tokens.h"

const char* const kControlOpenFailed = "Could not open connection to '%s' ";
const char* const kControlEncodeFailed = "Error encoding parameters";
const char* const kControlDecodeFailed = "Error decoding the server response";
const char* const kControlLost = "The connection to the server was lost";
const char* const kControlInvalidReply = "Invalid server response";
const char* const kControlUnknownProtocol = "Unkown response protocol";

namespace {

// Decimal conversion of a token: an optional sign, then digits up to the first other
// character (none: 0). A reply's tokens are at most 9 characters, but the port of an
// address is as long as the address: past the 32-bit range the value stays at its end,
// as the C library's conversion does.
int32_t decimal(const char* text) {
    bool negative = false;
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    const int64_t limit = negative ? -int64_t(INT32_MIN) : INT32_MAX;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (value < limit) value = std::min<int64_t>(value * 10 + (*text - '0'), limit);
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

ReplyLine parseReplyLine(const char* line) {
    ReplyLine reply;
    const char* cursor = line;
    char word[40];
    if (!readToken(cursor, word, sizeof word, ' ')) return reply;
    if (std::strcmp(word, "+OK") != 0) {
        reply.kind = ReplyLine::kError;
        reply.errorText = RcString(cursor);
        return reply;
    }
    char length[10];
    char protocol[10];
    if (!readToken(cursor, length, sizeof length, ' ') ||
        !readToken(cursor, protocol, sizeof protocol, '\r'))
        return reply;
    reply.length = decimal(length);
    if (reply.length < 0) {
        reply.length = 0;
        return reply;
    }
    reply.kind = std::strcmp(protocol, "XML_V1") == 0 ? ReplyLine::kOk : ReplyLine::kBadProtocol;
    return reply;
}

ControlAddress parseControlAddress(const char* address) {
    ControlAddress out;
    const char* colon = std::strchr(address, ':');
    if (!colon) {
        out.host = RcString(address);
        return out;
    }
    if (colon > address) out.host = RcString(address, static_cast<int>(colon - address));
    out.port = static_cast<uint16_t>(decimal(colon + 1));
    return out;
}

RcString formatControlRequest(const char* word, const RcString& body) {
    RcString request;
    request.format("%s %d XML_V1\r\n", word, body.length());
    request += body;
    return request;
}
