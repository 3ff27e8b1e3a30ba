// The tray's side of the control protocol: the service's replies as the tray reads them
// (a reply line of at most 255 bytes through the socket's buffer, then the announced body,
// read as the reply record under the tray's rules), and the control address it is given.
// Success and error lines written by the service read back as written.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "core/net/FakeSources.h"
#include "core/text/Tokens.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"
#include "management/server/RequestLine.h"
#include "tray/control/ReplyLine.h"

namespace {

void checkReplyWrittenAgain(const ReplyLine& reply) {
    if (reply.kind == ReplyLine::kOk) {
        // The service's writer, over a body of that length when it is not too large.
        RcString line;
        if (reply.length <= 65536) {
            line = formatOkReply(RcString(std::string(size_t(reply.length), 'x').c_str()));   // line and body
        } else {
            line.format("+OK %d XML_V1\r\n", int(reply.length));
        }
        ReplyLine again = parseReplyLine(line.c_str());
        FUZZ_CHECK(again.kind == ReplyLine::kOk);
        FUZZ_CHECK(again.length == reply.length);
    } else if (reply.kind == ReplyLine::kError) {
        RcString text = reply.errorText;
        cutAtLineEnd(text);
        ReplyLine again = parseReplyLine(formatErrorReply(text).c_str());
        FUZZ_CHECK(again.kind == ReplyLine::kError);
        FUZZ_CHECK(fuzz::bytesOf(again.errorText) == fuzz::bytesOf(text) + "\r\n");
    }
}

void checkAddress(const char* text) {
    const ControlAddress address = parseControlAddress(text);
    if (!std::strchr(text, ':')) {
        FUZZ_CHECK(fuzz::bytesOf(address.host) == std::string(text));
        FUZZ_CHECK(address.port == 9025);
        return;
    }
    RcString again = address.host;
    again.appendFormat(":%u", unsigned(address.port));
    const ControlAddress back = parseControlAddress(again.c_str());
    FUZZ_CHECK(fuzz::bytesOf(back.host) == fuzz::bytesOf(address.host));
    FUZZ_CHECK(back.port == address.port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::bytesOf(data, size);
    checkAddress(text.c_str());

    fuzz::Choices choose(data, size);
    std::deque<std::string> pieces;
    for (size_t at = 0; at < size;) {
        size_t n = choose.pieceSize(size - at);
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    ScriptedSource source(pieces);
    ReadBuffer buffer;
    char line[256];
    for (int replies = 0; replies < 32; ++replies) {
        if (buffer.readLine(line, sizeof line, source) <= 0) break;
        const ReplyLine reply = parseReplyLine(line);
        FUZZ_CHECK(reply.length >= 0);
        checkReplyWrittenAgain(reply);
        if (reply.kind != ReplyLine::kOk) continue;
        RcString body;
        bool lost = false;
        for (int32_t remaining = reply.length; remaining > 0;) {
            char piece[255];
            int n = buffer.readBuffered(piece, remaining < int32_t(sizeof piece) ? remaining : int32_t(sizeof piece),
                                        source);
            if (n <= 0) {
                lost = true;
                break;
            }
            body.append(piece, n);
            remaining -= n;
        }
        if (lost) break;
        if (body.isEmpty()) continue;
        StringSerializer reader(body, StringSerializer::ReadRules::kTray);
        fuzz::readRecords(reader, body.c_str(), size_t(body.length()), 1);
    }
    return 0;
}
