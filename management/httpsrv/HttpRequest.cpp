/*
 * Reads one HTTP request from a RequestSource. readRequest clears the request, reads the method
 * word byte by byte, reads the rest of the line as one checked text line, and splits the words
 * with splitRequestLine. readHeaders then reads the header lines in pieces and filters each new
 * line through keepHeaderLine, which fills host, connection and ifModifiedSince as it goes.
 * MemoryRequestSource feeds the same code from memory: it puts a ReadBuffer over a Bytes source
 * that hands out at most piece bytes per refill.
 */
#include "management/httpsrv/HttpRequest.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/codec/HttpDate.h"
#include "core/net/TextLineReader.h"
#include "core/text/AsciiCase.h"

namespace {

// Bounded by length, so it never looks past the bytes read so far.
bool startsNoCase(const char* text, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    return true;
}

// Blanks and line ends both end a word; tabs do not.
bool isWordEnd(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// The value of a header line after its name's `skip` bytes: leading blanks skipped, the
// line end cut off.
std::string headerValue(const char* line, size_t length, size_t skip) {
    size_t i = skip;
    while (i < length && line[i] == ' ') ++i;
    size_t end = length;
    while (end > i && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return std::string(line + i, end - i);
}

// Splits the request line into its words. False for a bad line.
bool splitRequestLine(const std::string& line, HttpRequest& request) {
    size_t i = 0;
    const size_t n = line.size();
    // Skips line ends as well as blanks, so line-end bytes before the method are passed over.
    auto skipBlanks = [&] {
        while (i < n && isWordEnd(line[i])) ++i;
    };
    skipBlanks();
    size_t start = i;
    while (i < n && !isWordEnd(line[i])) {
        if (static_cast<unsigned char>(line[i]) < 32) return false;
        ++i;
    }
    if (i - start > HttpRequest::kMaxMethod || i == start) return false;
    request.methodWord.assign(line, start, i - start);
    const char* word = request.methodWord.c_str();
    while (i < n && line[i] == ' ') ++i;
    // The CONNECT target is "host:port", and no colon gives port 443: "h:8443" gives host "h" and
    // port 8443. No protocol is read for CONNECT.
    if (equalsAsciiNoCase(word, "CONNECT")) {
        request.method = kMethodConnect;
        start = i;
        while (i < n && !isWordEnd(line[i])) ++i;
        std::string target(line, start, i - start);
        size_t colon = target.find(':');
        request.port = 443;
        if (colon != std::string::npos) {
            request.port = std::atoi(target.c_str() + colon + 1);
            target.resize(colon);
        }
        if (target.size() > HttpRequest::kMaxHost) return false;
        request.host = target;
        return true;
    }
    if (equalsAsciiNoCase(word, "GET")) request.method = kMethodGet;
    else if (equalsAsciiNoCase(word, "POST")) request.method = kMethodPost;
    else if (equalsAsciiNoCase(word, "HEAD")) request.method = kMethodHead;
    else request.method = kMethodOther;

    // "GET /a/b?x=1 HTTP/1.1" gives the path "a/b?x=1" and the protocol "HTTP/1.1"; a bare "/"
    // gives an empty path.
    if (i < n && line[i] == '/') {
        ++i;
        start = i;
        while (i < n && !isWordEnd(line[i])) ++i;
        if (i - start > HttpRequest::kMaxPath) return false;
        request.path.assign(line, start, i - start);
    } else {
        // A target without a leading '/' (an absolute address, "*") names no file here.
        while (i < n && !isWordEnd(line[i])) ++i;
    }
    while (i < n && line[i] == ' ') ++i;
    start = i;
    while (i < n && !isWordEnd(line[i])) ++i;
    // The protocol is empty when the line has only two words, and anything after the third word is
    // ignored.
    if (i - start > HttpRequest::kMaxProtocol) return false;
    request.protocol.assign(line, start, i - start);
    return true;
}

// Applies the header rules to a line that begins at `line` (`length` bytes read so far).
// Returns false when the line is not stored.
bool keepHeaderLine(const char* line, size_t length, HttpRequest& request, bool& bad) {
    // All "proxy-" lines are left out of the stored block. Proxy-connection and Connection both
    // set connection, so the later of the two wins.
    if (startsNoCase(line, length, "proxy-")) {
        if (startsNoCase(line, length, "Proxy-connection:")) request.connection = headerValue(line, length, 17);
        return false;
    }
    if (startsNoCase(line, length, "If-Modified-Since:")) {
        std::string value = headerValue(line, length, 18);
        int64_t t = parseHttpDate(value.c_str());
        // A date that does not parse, or is not positive, counts as no If-Modified-Since.
        request.ifModifiedSince = t > 0 ? t : 0;
        return false;
    }
    if (startsNoCase(line, length, "Connection:")) {
        request.connection = headerValue(line, length, 11);
        return false;
    }
    // Only the first Host line is read, and only if CONNECT did not already set host. The line
    // stays in the block, and a port after ':' is not kept. An oversize host fails the whole
    // request.
    if (request.host.empty() && startsNoCase(line, length, "Host:")) {
        size_t i = 5;
        while (i < length && line[i] == ' ') ++i;
        size_t start = i;
        while (i < length && line[i] != ' ' && line[i] != ':' && line[i] != '\r' && line[i] != '\n') ++i;
        if (i - start > HttpRequest::kMaxHost) {
            bad = true;
            return false;
        }
        request.host.assign(line + start, i - start);
    }
    return true;
}

bool readHeaders(RequestSource& source, HttpRequest& request) {
    // Capacity starts at 2048 and grows by half whenever less than 250 bytes of room remain: 2048,
    // 3072, 4608, and so on. Going past 160000 fails the request. Room is counted against the
    // stored headers only, so dropped lines use none of it.
    size_t capacity = HttpRequest::kFirstHeaderCapacity;
    std::vector<char> piece;
    bool atLineStart = true;      // the previous read ended with a line feed
    bool droppingLine = false;    // the rest of a dropped line is dropped too
    for (;;) {
        if (capacity - request.headers.size() < HttpRequest::kHeaderGrowBelow) {
            capacity += capacity / 2;
            if (capacity > HttpRequest::kMaxHeaderBlock) return false;
        }
        const int room = static_cast<int>(capacity - request.headers.size());
        piece.resize(size_t(room));
        int n = source.readLine(piece.data(), room);
        if (n < 1) return false;
        // Keeps n within the size-1 bytes readLine can fill, so line[n - 1] stays inside the
        // piece.
        if (n > room - 1) n = room - 1;
        const char* line = piece.data();
        // A line longer than room arrives over several reads. Only its first piece goes through
        // keepHeaderLine, and atLineStart and droppingLine carry that verdict to the later pieces.
        const bool endsLine = line[n - 1] == '\n';
        if (atLineStart) {
            // A piece under 3 bytes at the start of a line ("\r\n" or "\n") is the empty line that
            // ends the block. It is stored and reading stops.
            if (n < 3) {
                request.headers.append(line, size_t(n));
                return true;
            }
            bool bad = false;
            droppingLine = !keepHeaderLine(line, size_t(n), request, bad);
            if (bad) return false;
        }
        if (!droppingLine) request.headers.append(line, size_t(n));
        atLineStart = endsLine;
    }
}

}  // namespace

void HttpRequest::clear() {
    method = kMethodGet;
    methodWord.clear();
    path.clear();
    protocol.clear();
    host.clear();
    port = 80;
    headers.clear();
    ifModifiedSince = 0;
    connection.clear();
}

bool HttpRequest::wantsKeepAlive() const {
    // This is a prefix test, so "keep-alive, x" also counts.
    return startsNoCase(connection.c_str(), connection.size(), "keep-alive") && protocol == "HTTP/1.1";
}

bool readRequest(RequestSource& source, HttpRequest& request) {
    request.clear();
    // The method word, byte by byte up to its blank.
    char word[HttpRequest::kMaxMethodRead];
    int length = 0;
    for (;;) {
        // More than 50 bytes without a blank fails. A blank before any other byte is kept in word
        // and skipped later by splitRequestLine.
        if (length == HttpRequest::kMaxMethodRead) return false;
        char c;
        if (source.readBuffered(&c, 1) != 1) return false;
        if (c == ' ' && length > 0) break;
        if (static_cast<unsigned char>(c) < 32) return false;
        word[length++] = c;
    }
    RcString rest;
    // Leaves room in kMaxLine for the method word and its blank.
    const int limit = HttpRequest::kMaxLine - length - 1;
    if (source.readTextLine(rest, limit, 1) < 1) return false;
    std::string line(word, size_t(length));
    line += ' ';
    line.append(rest.c_str(), size_t(rest.length()));
    if (!splitRequestLine(line, request)) return false;
    return readHeaders(source, request);
}

// ---- memory source ----

int MemoryRequestSource::Bytes::readSome(char* buffer, int length) {
    // Hands out at most piece bytes per call, as short socket reads would; a piece of 0 sets no
    // limit.
    size_t n = size_ - at_;
    if (piece_ > 0 && n > size_t(piece_)) n = size_t(piece_);
    if (n > size_t(length)) n = size_t(length);
    if (n) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
}

MemoryRequestSource::MemoryRequestSource(const char* data, size_t size, int piece)
    : bytes_(data, size, piece), buffer_(std::make_unique<ReadBuffer>()) {}

int MemoryRequestSource::readBuffered(char* buffer, int length) {
    return buffer_->readBuffered(buffer, length, bytes_);
}

int MemoryRequestSource::readLine(char* buffer, int size) { return buffer_->readLine(buffer, size, bytes_); }

int MemoryRequestSource::readTextLine(RcString& out, int limit, int mode) {
    // Lets readTextLineFrom read lines through this source's buffer.
    class Lines : public LineSource {
    public:
        explicit Lines(MemoryRequestSource& s) : s_(s) {}
        int readLine(char* buffer, int size) override { return s_.readLine(buffer, size); }

    private:
        MemoryRequestSource& s_;
    } lines(*this);
    return readTextLineFrom(lines, out, limit, mode, false);
}

// Counts the bytes still in memory plus those ReadBuffer holds but has not handed out.
size_t MemoryRequestSource::remaining() const { return bytes_.left() + size_t(buffer_->count()); }

bool parseRequestBytes(const char* data, size_t size, HttpRequest& request) {
    MemoryRequestSource source(data, size);
    return readRequest(source, request);
}
