// What the HTTP server reads from the programs it runs: a FastCGI responder's reply records
// from a byte source handing out pieces of every size (each record as its header says,
// written again with the server's own record writer and read back the same), the FastCGI
// reply header gathered from output pieces, and a CGI program's reply header scanned as
// its output arrives (the same header whatever the pieces, and as the lines say).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/net/ReadBuffer.h"
#include "core/text/AsciiCase.h"
#include "fuzz/support/FuzzCheck.h"
#include "management/httpsrv/CgiReply.h"
#include "management/httpsrv/FastCgiRecords.h"

namespace {

// The input handed out in pieces drawn from the choices.
class PieceSource : public ByteSource {
public:
    // Keeps references only, so the bytes and the choices must outlive the source. Every draw
    // advances the caller's own series.
    PieceSource(const std::string& bytes, fuzz::Choices& choose) : bytes_(bytes), choose_(choose) {}
    // One piece per call: pieceSize of what remains, capped by the room given. For example, with
    // 40 bytes left, a draw of 16 and length 8, it returns 8. It returns 0 once everything is
    // handed out.
    int readSome(char* buffer, int length) override {
        if (at_ == bytes_.size()) return 0;
        size_t n = choose_.pieceSize(bytes_.size() - at_);
        if (n > size_t(length)) n = size_t(length);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return int(n);
    }
    size_t at() const { return at_; }

private:
    const std::string& bytes_;
    fuzz::Choices& choose_;
    size_t at_ = 0;
};

struct Record {
    fastcgi::ReplyRecord kind;
    std::string text;
    int status;
};

// Stops at the first record that is not output, so the last entry is always the ended or broken
// record that stopped reading. consumed tells how far the reader pulled from the source.
std::vector<Record> readRecords(const std::string& bytes, fuzz::Choices& choose, size_t& consumed) {
    PieceSource source(bytes, choose);
    std::vector<Record> out;
    for (;;) {
        // Prefilled with values a correctly read record must overwrite. "stale" would fail the
        // text comparison, and -7 lies outside the -1..255 status range.
        Record r{fastcgi::kReplyBroken, "stale", -7};
        r.kind = fastcgi::readReplyRecord(source, r.text, r.status);
        out.push_back(r);
        if (r.kind != fastcgi::kReplyOutput) break;
    }
    consumed = source.at();
    return out;
}

void checkRecords(const std::string& input, fuzz::Choices& choose) {
    size_t consumed = 0;
    const std::vector<Record> records = readRecords(input, choose, consumed);
    // Each record as its header says.
    size_t at = 0;
    std::string again;
    for (const Record& r : records) {
        // Fewer bytes left than a header takes: the reader must report a broken record.
        if (at + fastcgi::kHeaderSize > input.size()) {
            FUZZ_CHECK(r.kind == fastcgi::kReplyBroken);
            break;
        }
        const fastcgi::RecordHeader h = fastcgi::parseHeader(reinterpret_cast<const unsigned char*>(input.data() + at));
        const size_t content = at + fastcgi::kHeaderSize;
        // The end includes the padding, so the next header is sought after it; the reader must
        // skip the padding as well.
        const size_t end = content + h.contentLength + h.paddingLength;
        if (end > input.size()) {
            FUZZ_CHECK(r.kind == fastcgi::kReplyBroken);
            break;
        }
        if (h.type == fastcgi::kStdout || h.type == fastcgi::kStderr) {
            FUZZ_CHECK(r.kind == fastcgi::kReplyOutput);
            FUZZ_CHECK(r.text == input.substr(content, h.contentLength));
            // Rewritten from the content alone, without padding, so the rebuilt stream must read
            // back into the same records.
            fastcgi::appendHeader(again, h.type, r.text.size());
            again += r.text;
        } else if (h.type == fastcgi::kEndRequest) {
            FUZZ_CHECK(r.kind == fastcgi::kReplyEnded);
            FUZZ_CHECK(r.status == fastcgi::endRequestStatus(input.substr(content, h.contentLength)));
            FUZZ_CHECK(r.status >= -1 && r.status <= 255);
            fastcgi::appendHeader(again, h.type, h.contentLength);
            again += input.substr(content, h.contentLength);
        } else {
            // Any other type is broken, and reading stopped there, so no later record follows in
            // `records`.
            FUZZ_CHECK(r.kind == fastcgi::kReplyBroken);
        }
        at = end;
    }
    FUZZ_CHECK(consumed <= input.size());

    // Written again by the server's writer, without padding: read back the same.
    size_t consumedAgain = 0;
    const std::vector<Record> back = readRecords(again, choose, consumedAgain);
    // The rewritten stream has no stray bytes, so the reader must consume all of it.
    FUZZ_CHECK(consumedAgain == again.size());
    // A broken last record is left out of `again`. Reading `again` then ends with one more broken
    // record, which is why back may be longer than `whole`.
    const size_t whole = records.back().kind == fastcgi::kReplyEnded ? records.size() : records.size() - 1;
    FUZZ_CHECK(back.size() >= whole);
    for (size_t i = 0; i < whole; ++i) {
        FUZZ_CHECK(back[i].kind == records[i].kind);
        if (records[i].kind == fastcgi::kReplyOutput) FUZZ_CHECK(back[i].text == records[i].text);
        else FUZZ_CHECK(back[i].status == records[i].status);
    }
}

// Feeds the input to ReplyHeader::add in pieces. Once the header is complete, `rest` returns the
// bytes that came after the blank line.
void checkFastCgiHeader(const std::string& input, fuzz::Choices& choose) {
    fastcgi::ReplyHeader header;
    const size_t end = input.find("\r\n\r\n");
    std::string rest;
    bool complete = false;
    size_t at = 0;
    std::string after;
    while (at < input.size()) {
        const size_t n = choose.pieceSize(input.size() - at);
        const bool was = complete;
        complete = header.add(input.substr(at, n), rest);
        // Completion never goes back to incomplete, and each piece after it returns whole in
        // `rest`.
        FUZZ_CHECK(!was || complete);
        if (was) FUZZ_CHECK(rest == input.substr(at, n));
        // Take "A: b\r\n\r\nxyz" as one piece. The blank line is found at 4, so rest must be the
        // bytes from 8 to 11, "xyz".
        if (complete && !was) FUZZ_CHECK(rest == input.substr(end + 4, at + n - end - 4));
        at += n;
    }
    FUZZ_CHECK(complete == (end != std::string::npos));
    FUZZ_CHECK(header.complete() == complete);
    // Formatting works whether or not the header completed, chunked or not, and always begins with
    // the version given.
    for (bool chunked : {false, true}) {
        const std::string text = header.format("HTTP/1.1", chunked);
        FUZZ_CHECK(text.compare(0, 9, "HTTP/1.1 ") == 0);
    }
}

struct CgiRead {
    bool done;
    std::string buffer;
    std::string status;
    size_t headerLength;
    bool valid;
};

// With no choices the input goes in one piece; otherwise in drawn pieces. finish is called only
// when the output ended before the header did.
CgiRead cgiHeader(const std::string& input, fuzz::Choices* choose) {
    CgiReplyHeader header;
    bool done = false;
    for (size_t at = 0; at < input.size();) {
        const size_t n = choose ? choose->pieceSize(input.size() - at) : input.size();
        const bool was = done;
        done = header.feed(input.data() + at, n);
        FUZZ_CHECK(!was || done);
        at += n;
    }
    FUZZ_CHECK(header.done() == done);
    if (!done) header.finish();
    FUZZ_CHECK(header.done());
    return CgiRead{done, header.buffer(), header.statusLine(), header.headerLength(), header.valid()};
}

// A case-insensitive ASCII prefix test; a line shorter than the prefix never matches.
bool lineStartsNoCase(const std::string& line, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (asciiLower(line[i]) != asciiLower(prefix[i])) return false;
    return true;
}

void checkCgiHeader(const std::string& input, fuzz::Choices& choose) {
    const CgiRead whole = cgiHeader(input, nullptr);
    const CgiRead cut = cgiHeader(input, &choose);
    // Feeding the input in pieces must give exactly what feeding it whole gives.
    FUZZ_CHECK(cut.done == whole.done && cut.buffer == whole.buffer && cut.status == whole.status &&
               cut.headerLength == whole.headerLength && cut.valid == whole.valid);
    // The lines: Status lines taken out (the last gives the status line), a Location line
    // makes a redirect, the empty line ends the header.
    std::string kept, status;
    bool redirect = false, ended = false;
    size_t at = 0;
    while (at < input.size()) {
        const size_t lf = input.find('\n', at);
        if (lf == std::string::npos) break;
        const std::string line = input.substr(at, lf + 1 - at);
        at = lf + 1;
        // A line of just LF or CRLF ends the header and stays in the kept text.
        if (line == "\n" || line == "\r\n") {
            kept += line;
            ended = true;
            break;
        }
        if (lineStartsNoCase(line, "Location:")) redirect = true;
        // A Status line is taken out of the kept text. What follows its 7 characters, blank and
        // line end included, becomes the status. For example "Status: 404 No\r\n" gives "HTTP/1.0
        // 404 No\r\n".
        if (lineStartsNoCase(line, "Status:") && !lineStartsNoCase(line, "Location:")) {
            status = line.substr(7);
            continue;
        }
        kept += line;
    }
    FUZZ_CHECK(whole.done == ended);
    size_t headerLength = kept.size();
    if (ended) {
        // Everything after the empty line passes through unchanged and is not counted in the
        // header length.
        kept += input.substr(at);
    } else {
        // The output ended first: its last line gets its line end, then the empty line
        // is added.
        const std::string tail = input.substr(at);
        // An unterminated last line gets "\r\n". For example "Location: /x" becomes "Location:
        // /x\r\n" and marks a redirect.
        if (!tail.empty()) {
            const std::string line = tail + "\r\n";
            if (lineStartsNoCase(line, "Location:")) redirect = true;
            if (lineStartsNoCase(line, "Status:")) status = line.substr(7);
            else kept += line;
        }
        kept += "\r\n";
        headerLength = kept.size();
    }
    FUZZ_CHECK(whole.buffer == kept);
    FUZZ_CHECK(whole.headerLength == headerLength);
    // A Status line wins, then a Location line gives 302, and otherwise 200.
    const std::string expected = !status.empty() ? "HTTP/1.0" + status
                                 : redirect      ? "HTTP/1.0 302 Found\r\n"
                                                 : "HTTP/1.0 200 Ok\r\n";
    FUZZ_CHECK(whole.status == expected);
    // A reply only when the output begins with a "Name:" line (printable name, no blank).
    const size_t firstEnd = input.find('\n');
    const std::string first = firstEnd == std::string::npos ? input : input.substr(0, firstEnd);
    const size_t colon = first.find(':');
    // The name before the colon must be non-empty, with each byte in 33..126, which excludes
    // blanks and control bytes.
    bool header = colon != std::string::npos && colon > 0;
    for (size_t i = 0; header && i < colon; ++i)
        header = static_cast<unsigned char>(first[i]) > 32 && static_cast<unsigned char>(first[i]) < 127;
    FUZZ_CHECK(whole.valid == header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::bytesOf(data, size);
    // One series of choices serves all three checks in turn, so each check's pieces depend on the
    // draws before it. All of them still follow from the input alone.
    fuzz::Choices choose(data, size);
    checkRecords(input, choose);
    checkFastCgiHeader(input, choose);
    checkCgiHeader(input, choose);
    return 0;
}
