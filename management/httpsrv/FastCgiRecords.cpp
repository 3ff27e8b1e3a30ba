/*
 * Builds and reads FastCGI records for one request on a connection: the begin-request record,
 * parameter and stdin streams cut to record size, and the reply records read back one at a time.
 * Every outgoing record carries the request id kRequestId and no padding. Reply output passes
 * through ReplyHeader, which gathers the header up to its blank line and rewrites it with an HTTP
 * status line and connection headers; chunk frames the body when the connection is kept alive.
 */
#include "management/httpsrv/FastCgiRecords.h"

#include <cstdio>
#include <cstring>

#include "core/text/AsciiCase.h"

namespace fastcgi {

const char* const kLastChunk = "0\r\n\r\n";

void appendHeader(std::string& out, uint8_t type, size_t contentLength) {
    // Version 1, then the request id and content length big-endian; only the low 16 bits of
    // contentLength fit, so callers keep it within a record's limit. Padding and reserved bytes
    // are zero.
    const unsigned char h[kHeaderSize] = {1,
                                          type,
                                          static_cast<unsigned char>(kRequestId >> 8),
                                          static_cast<unsigned char>(kRequestId & 0xFF),
                                          static_cast<unsigned char>(contentLength >> 8),
                                          static_cast<unsigned char>(contentLength & 0xFF),
                                          0,
                                          0};
    out.append(reinterpret_cast<const char*>(h), kHeaderSize);
}

namespace {

bool readExactly(ByteSource& source, char* buffer, size_t length) {
    while (length > 0) {
        // Each read is capped at INT_MAX because readSome takes an int; a zero or negative result
        // means the stream ended or failed.
        const int n = source.readSome(buffer, length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length));
        if (n <= 0) return false;
        buffer += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

ReplyRecord readReplyRecord(ByteSource& source, std::string& text, int& protocolStatus) {
    unsigned char header[kHeaderSize];
    if (!readExactly(source, reinterpret_cast<char*>(header), sizeof header)) return kReplyBroken;
    const RecordHeader h = parseHeader(header);
    // The padding is read so the next header starts in the right place, then cut off.
    std::string content(size_t(h.contentLength) + h.paddingLength, '\0');
    if (!content.empty() && !readExactly(source, &content[0], content.size())) return kReplyBroken;
    content.resize(h.contentLength);
    // stdout and stderr both come back as output text, so the caller cannot tell them apart.
    if (h.type == kStdout || h.type == kStderr) {
        text = std::move(content);
        return kReplyOutput;
    }
    if (h.type == kEndRequest) {
        // The EndRequest body starts with a four-byte application status; the protocol status byte
        // follows it.
        protocolStatus = endRequestStatus(content);
        return kReplyEnded;
    }
    // Any other record type is treated like a broken stream.
    return kReplyBroken;
}

RecordHeader parseHeader(const unsigned char* b) {
    RecordHeader h;
    h.version = b[0];
    h.type = b[1];
    h.requestId = static_cast<uint16_t>((b[2] << 8) | b[3]);
    h.contentLength = static_cast<uint16_t>((b[4] << 8) | b[5]);
    h.paddingLength = b[6];
    return h;
}

std::string beginRequest() {
    std::string out;
    appendHeader(out, kBeginRequest, 8);
    // Role 1 (responder) as a two-byte big-endian value, flags 1 to keep the connection open after
    // the request, then five reserved bytes.
    const unsigned char body[8] = {0, 1, 1, 0, 0, 0, 0, 0};
    out.append(reinterpret_cast<const char*>(body), sizeof body);
    return out;
}

namespace {
void appendLength(std::string& out, size_t n) {
    // Lengths below 127 take one byte; longer ones take four with the top bit set, so 200 becomes
    // 80 00 00 C8.
    if (n < 127) {
        out += static_cast<char>(n);
        return;
    }
    out += static_cast<char>(((n >> 24) & 0x7F) | 0x80);
    out += static_cast<char>((n >> 16) & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
}

// The content cut into records of one type, at most `most` bytes each.
std::string asRecords(uint8_t type, const char* data, size_t length, size_t most) {
    std::string out;
    // A zero length yields no records, so empty streams are ended only by the callers' empty
    // records.
    for (size_t at = 0; at < length; at += most) {
        const size_t n = length - at < most ? length - at : most;
        appendHeader(out, type, n);
        out.append(data + at, n);
    }
    return out;
}
}  // namespace

void appendNameValue(std::string& out, const char* name, size_t nameLength, const char* value,
                     size_t valueLength) {
    appendLength(out, nameLength);
    appendLength(out, valueLength);
    out.append(name, nameLength);
    out.append(value, valueLength);
}

std::string paramsRecords(const StringList& variables) {
    std::string stream;
    for (int i = 0; i < variables.count(); ++i) {
        const char* text = variables[i].c_str();
        const size_t length = size_t(variables[i].length());
        const char* equals = static_cast<const char*>(std::memchr(text, '=', length));
        // A variable without '=' is skipped; the split is at the first '=', so "A=b=c" gives name
        // A and value b=c.
        if (!equals) continue;
        const size_t nameLength = size_t(equals - text);
        appendNameValue(stream, text, nameLength, equals + 1, length - nameLength - 1);
    }
    // Name-value pairs may straddle records, because the params stream is cut by size alone.
    std::string out = asRecords(kParams, stream.data(), stream.size(), kMaxContent);
    // The empty params record marks the end of the parameters.
    appendHeader(out, kParams, 0);
    return out;
}

std::string stdinRecords(const char* data, size_t length) {
    // No empty record is added, so more input can follow; endOfStdin gives the closing record.
    return asRecords(kStdin, data, length, kMaxStdinContent);
}

std::string endOfStdin() {
    std::string out;
    appendHeader(out, kStdin, 0);
    return out;
}

int endRequestStatus(const std::string& content) {
    // -1 stands for a body too short to hold the protocol status.
    return content.size() < 5 ? -1 : static_cast<unsigned char>(content[4]);
}

bool ReplyHeader::add(const std::string& piece, std::string& rest) {
    rest.clear();
    if (complete_) {
        rest = piece;
        return true;
    }
    // Searching from three bytes back finds a blank line split across pieces, such as "\r\n\r"
    // followed by "\n".
    const size_t searchFrom = text_.size() < 3 ? 0 : text_.size() - 3;
    text_ += piece;
    const size_t end = text_.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos) return false;
    rest = text_.substr(end + 4);
    // The header keeps its blank line; bytes after it go to rest.
    text_.resize(end + 4);
    complete_ = true;
    return true;
}

std::string ReplyHeader::format(const std::string& protocol, bool chunked) const {
    // The carriage return is left on because a Status line's text also keeps its \r, and the "\n"
    // below ends either one.
    std::string status = "200 Ok\r";
    std::string header = text_;
    // Only a Status line at the very start is recognised; the rest of the header is copied as is.
    if (header.size() >= 7) {
        bool isStatus = true;
        for (size_t i = 0; i < 7; ++i)
            if (asciiLower(header[i]) != asciiLower("Status:"[i])) isStatus = false;
        if (isStatus) {
            size_t i = 7;
            while (i < header.size() && header[i] == ' ') ++i;
            const size_t lf = header.find('\n', i);
            status = header.substr(i, lf - i);
            header.erase(0, lf + 1);
        }
    }
    // Example: header "Status: 404 Not Found\r\nX: y\r\n\r\n" with HTTP/1.1 and no chunking gives
    // "HTTP/1.1 404 Not Found\r\nConnection: Close\r\nX: y\r\n\r\n".
    return protocol + " " + status + "\nConnection: " + (chunked ? "Keep-alive\r\nTransfer-Encoding: chunked" : "Close") +
           "\r\n" + header;
}

std::string chunk(const std::string& bytes) {
    char size[24];
    // The chunk size is lowercase hex: 26 bytes becomes "1a\r\n", then the bytes and a closing
    // CRLF; kLastChunk ends the body.
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

}  // namespace fastcgi
