// One HTTP request as the server reads it: request line, the header rules (dropped
// "proxy-" lines, Connection, If-Modified-Since, the first Host) and the stored header
// block. The reading is over a RequestSource, so the same code parses a socket and bytes
// in memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/net/ReadBuffer.h"
#include "core/text/RcString.h"

enum HttpMethod : int {
    kMethodGet = 0,
    kMethodPost = 1,
    kMethodHead = 2,
    kMethodConnect = 3,
    kMethodOther = 5,
};

struct HttpRequest {
    static constexpr int kMaxMethodRead = 50;      // bytes read looking for the blank
    static constexpr int kMaxLine = 4096;           // the whole request line
    static constexpr size_t kMaxMethod = 15;
    static constexpr size_t kMaxPath = 2399;
    static constexpr size_t kMaxProtocol = 19;
    static constexpr size_t kMaxHost = 255;
    static constexpr size_t kFirstHeaderCapacity = 2048;
    static constexpr size_t kHeaderGrowBelow = 250;
    static constexpr size_t kMaxHeaderBlock = 160000;

    int method = kMethodGet;
    std::string methodWord;
    std::string path;        // the target without its leading '/', query included
    std::string protocol;    // as sent, "HTTP/1.1"; may be empty
    std::string host;
    int port = 80;
    std::string headers;     // the stored header lines, the ending empty line included
    int64_t ifModifiedSince = 0;   // 0: none
    std::string connection;        // value of the Connection (or Proxy-connection) header

    void clear();
    // The Connection value begins with "keep-alive" (any case) and the protocol is exactly
    // "HTTP/1.1".
    bool wantsKeepAlive() const;
    // "POST" for method 1, "GET" for every other (the access lines).
    const char* logMethod() const { return method == kMethodPost ? "POST" : "GET"; }
};

// Where a request is read from: the socket's three reads.
class RequestSource {
public:
    virtual ~RequestSource() = default;
    // Buffered bytes first, one refill when none wait; the count, 0 at end, <0 on error.
    virtual int readBuffered(char* buffer, int length) = 0;
    // One checked text line (see CV_IPv4Socket::readTextLine).
    virtual int readTextLine(RcString& out, int limit, int mode) = 0;
    // One line through its line feed or size-1 bytes (see AbSocket::readLine).
    virtual int readLine(char* buffer, int size) = 0;
};

// Reads one request. False when the request is bad or the source ended: the caller closes
// the connection without a reply.
bool readRequest(RequestSource& source, HttpRequest& request);

// Bytes in memory as a request source, handed out in pieces of at most `piece` bytes per
// refill (0: all at once), as a socket may.
class MemoryRequestSource : public RequestSource {
public:
    MemoryRequestSource(const char* data, size_t size, int piece = 0);
    int readBuffered(char* buffer, int length) override;
    int readTextLine(RcString& out, int limit, int mode) override;
    int readLine(char* buffer, int size) override;
    // Bytes not yet handed out (buffered or still in memory).
    size_t remaining() const;

private:
    class Bytes : public ByteSource {
    public:
        Bytes(const char* data, size_t size, int piece) : data_(data), size_(size), piece_(piece) {}
        int readSome(char* buffer, int length) override;
        size_t left() const { return size_ - at_; }

    private:
        const char* data_;
        size_t size_;
        size_t at_ = 0;
        int piece_;
    };
    Bytes bytes_;
    std::unique_ptr<ReadBuffer> buffer_;
};

// Parses bytes as one request (for tests and fuzzing).
bool parseRequestBytes(const char* data, size_t size, HttpRequest& request);
