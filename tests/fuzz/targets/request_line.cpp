// The control protocol as the management service reads a connection: request lines through
// the socket's read-ahead buffer (a line that looks like HTTP ends the connection), each
// announced body (within the limit of the login state) read whole and its records read by
// their tags. A request line that parses is written again by the client's writer and reads
// back into the same request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "core/net/FakeSources.h"
#include "fuzz/support/FuzzCheck.h"
#include "fuzz/support/RecordTexts.h"
#include "management/server/RequestLine.h"
#include "tray/control/ReplyLine.h"

namespace {

// The client writes the request line for the word and a body; it reads back the same.
void checkWrittenAgain(const RequestLine& request, const std::string& bytes) {
    // The body as a string holds it (a text that begins with a NUL is the empty string).
    const RcString asString(bytes.data(), int(bytes.size()));
    const std::string body = fuzz::bytesOf(asString);
    const RcString written = formatControlRequest(request.word, asString);
    const std::string text(written.c_str(), size_t(written.length()));
    const size_t lineEnd = text.find('\n');
    FUZZ_CHECK(lineEnd != std::string::npos);
    // A control line ends in its protocol token: only a WORD "Host:" makes it look like HTTP.
    const bool hostWord = std::strlen(request.word) == 5 && (request.word[0] | 0x20) == 'h' &&
                          (request.word[1] | 0x20) == 'o' && (request.word[2] | 0x20) == 's' &&
                          (request.word[3] | 0x20) == 't' && request.word[4] == ':';
    FUZZ_CHECK(looksLikeHttp(text.substr(0, lineEnd + 1).c_str()) == hostWord);
    FUZZ_CHECK(text.substr(lineEnd + 1) == body);
    RequestLine again;
    FUZZ_CHECK(parseRequestLine(text.substr(0, lineEnd + 1).c_str(), again) == RequestLineStatus::kOk);
    FUZZ_CHECK(std::strcmp(again.word, request.word) == 0);
    FUZZ_CHECK(again.bodyLength == int64_t(body.size()));
    FUZZ_CHECK(fuzz::bytesOf(again.target) == fuzz::bytesOf(request.target));
    FUZZ_CHECK(fuzz::bytesOf(again.command) == fuzz::bytesOf(request.command));
    FUZZ_CHECK(again.hasCommand == request.hasCommand);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    std::deque<std::string> pieces;
    for (size_t at = 0; at < size;) {
        size_t n = choose.pieceSize(size - at);
        pieces.push_back(fuzz::bytesOf(data + at, n));
        at += n;
    }
    ScriptedSource source(pieces);
    ReadBuffer buffer;
    const int64_t bodyLimit = choose.below(2) ? kBodyLimitBeforeLogin : kBodyLimitAfterLogin;
    char line[kRequestLineMax + 1];
    for (int requests = 0; requests < 32; ++requests) {
        const int n = buffer.readLine(line, kRequestLineMax + 1, source);
        if (n < 1) break;
        FUZZ_CHECK(n <= kRequestLineMax && line[n] == 0);
        if (looksLikeHttp(line)) break;   // a browser's request: the connection ends
        RequestLine request;
        if (parseRequestLine(line, request) != RequestLineStatus::kOk) continue;
        FUZZ_CHECK(request.bodyLength >= 0);
        FUZZ_CHECK(std::strlen(request.word) < sizeof request.word);
        if (request.bodyLength > bodyLimit) break;   // the connection ends

        std::string body;
        bool closed = false;
        for (int64_t remaining = request.bodyLength; remaining > 0;) {
            const int want = remaining > kRequestLineMax ? kRequestLineMax : int(remaining);
            const int got = buffer.readBuffered(line, want, source);
            if (got < 1) {
                closed = true;
                break;
            }
            FUZZ_CHECK(got <= want);
            body.append(line, size_t(got));
            remaining -= got;
        }
        StringSerializer serializer(body.data(), body.size());
        fuzz::readRecords(serializer, body.data(), body.size(), 2);
        checkWrittenAgain(request, body);
        if (closed) break;
    }
    return 0;
}
