// The control protocol's reply line as the client reads it: "+OK <length> XML_V1\r\n"
// before a body, or an error line whose text follows the first word.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

// Texts of the client's failures, exactly as callers show them.
extern const char* const kControlOpenFailed;      // "Could not open connection to '%s' "
extern const char* const kControlEncodeFailed;
extern const char* const kControlDecodeFailed;
extern const char* const kControlLost;
extern const char* const kControlInvalidReply;
extern const char* const kControlUnknownProtocol;

struct ReplyLine {
    enum Kind {
        kOk,            // success; `length` body bytes follow
        kError,         // the service refused; `errorText` is the rest of the line
        kInvalid,       // unreadable line
        kBadProtocol,   // a success line of another body format
    };
    Kind kind = kInvalid;
    int32_t length = 0;
    RcString errorText;
};

// Reads one reply line (NUL-terminated, line end included as received).
ReplyLine parseReplyLine(const char* line);

// "host" or "host:port" (the text after the first colon, converted as a number).
struct ControlAddress {
    RcString host;
    uint16_t port = 9025;
};
ControlAddress parseControlAddress(const char* address);

// The request line and body: "%s %d XML_V1\r\n%s".
RcString formatControlRequest(const char* word, const RcString& body);
