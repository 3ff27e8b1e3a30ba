/*
 * Checks readRequest, which reads one request from a MemoryRequestSource into an HttpRequest. It
 * fills in the method code, the path without its leading slash, the protocol and the host without
 * its port. It also fills in the Connection value, the If-Modified-Since time and a header block
 * from which some lines are dropped. Bytes after the empty line stay in the source for the next
 * call, so one source can yield several requests in turn. The BadRequestsFail rows hold the length
 * limits whose breach makes a request fail.
 */
#include "management/httpsrv/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Parsed {
    bool ok;
    HttpRequest request;
};

// piece is handed to the source to set how it splits the text; the first test uses 0, 1 and 7.
Parsed parse(const std::string& text, int piece = 0) {
    MemoryRequestSource source(text.data(), text.size(), piece);
    Parsed p;
    p.ok = readRequest(source, p.request);
    return p;
}

}  // namespace

TEST(HttpRequest, ReadsRequestLineHeadersAndTheirRules) {
    for (int piece : {0, 1, 7}) {
        Parsed p = parse(
            "GET /a/b.txt?x=1 HTTP/1.1\r\n"
            "Host: example.org:8080\r\n"
            "Proxy-Authorization: secret\r\n"
            "Connection: keep-alive\r\n"
            "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "keep-alive: 300\r\n"
            "X-Other: v\r\n"
            "\r\n"
            "NEXT",
            piece);
        ASSERT_TRUE(p.ok) << piece;
        EXPECT_EQ(kMethodGet, p.request.method);
        // The leading slash is dropped and the query is kept.
        EXPECT_EQ("a/b.txt?x=1", p.request.path);
        EXPECT_EQ("HTTP/1.1", p.request.protocol);
        EXPECT_EQ("example.org", p.request.host);
        EXPECT_EQ("keep-alive", p.request.connection);
        // 784111777 is that date as a Unix time.
        EXPECT_EQ(784111777, p.request.ifModifiedSince);
        // Proxy-, Connection and If-Modified-Since lines are dropped, the rest kept.
        EXPECT_EQ("Host: example.org:8080\r\nkeep-alive: 300\r\nX-Other: v\r\n\r\n", p.request.headers);
        // HTTP/1.1 together with a keep-alive Connection value asks to keep the connection.
        EXPECT_TRUE(p.request.wantsKeepAlive());
    }
}

TEST(HttpRequest, ProxyConnectionSetsTheConnectionValue) {
    Parsed p = parse("GET / HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n\r\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("Keep-Alive", p.request.connection);
    EXPECT_EQ("\r\n", p.request.headers);
    EXPECT_FALSE(p.request.wantsKeepAlive());   // HTTP/1.0
}

TEST(HttpRequest, MethodCodes) {
    const struct {
        const char* word;
        int code;
    } cases[] = {{"GET", kMethodGet}, {"get", kMethodGet}, {"POST", kMethodPost}, {"Head", kMethodHead},
                 {"PUT", kMethodOther}, {"OPTIONS", kMethodOther}};
    for (const auto& c : cases) {
        Parsed p = parse(std::string(c.word) + " /x HTTP/1.0\r\n\r\n");
        ASSERT_TRUE(p.ok) << c.word;
        EXPECT_EQ(c.code, p.request.method) << c.word;
        // logMethod names only POST and GET, so HEAD and other methods log as GET.
        EXPECT_STREQ(c.code == kMethodPost ? "POST" : "GET", p.request.logMethod());
    }
}

TEST(HttpRequest, ConnectTakesHostAndPort) {
    Parsed p = parse("CONNECT example.org:8443 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(kMethodConnect, p.request.method);
    EXPECT_EQ("example.org", p.request.host);
    EXPECT_EQ(8443, p.request.port);
    p = parse("CONNECT example.org HTTP/1.1\r\n\r\n");
    // Without a port, CONNECT takes 443.
    EXPECT_EQ(443, p.request.port);
}

TEST(HttpRequest, TargetsWithoutSlashAndMissingProtocol) {
    Parsed p = parse("GET http://h/x HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(p.ok);
    // A target that does not start with / leaves the path empty.
    EXPECT_EQ("", p.request.path);
    EXPECT_EQ("HTTP/1.0", p.request.protocol);
    p = parse("GET /only\r\n\r\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("only", p.request.path);
    // A request line without a protocol is accepted, with an empty protocol.
    EXPECT_EQ("", p.request.protocol);
}

TEST(HttpRequest, OnlyTheFirstHostCounts) {
    Parsed p = parse("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("a", p.request.host);
    // Both Host lines stay in the block.
    EXPECT_EQ("Host: a\r\nHost: b\r\n\r\n", p.request.headers);
}

TEST(HttpRequest, AWrappedDroppedLineIsDroppedWhole) {
    // A Connection value longer than one read of the line: none of it reaches the block.
    std::string longValue(5000, 'k');
    Parsed p = parse("GET / HTTP/1.1\r\nConnection: " + longValue + "\r\nX: y\r\n\r\n");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ("X: y\r\n\r\n", p.request.headers);
}

TEST(HttpRequest, BadRequestsFail) {
    const std::string longHeader = "X-Big: " + std::string(170000, 'a') + "\r\n";
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"no blank in 50 bytes", std::string(60, 'G') + " / HTTP/1.0\r\n\r\n"},
        {"method over 15", std::string(16, 'M') + " / HTTP/1.0\r\n\r\n"},
        {"control byte in method", std::string("GE\x01T / HTTP/1.0\r\n\r\n")},
        {"line over 4096", "GET /" + std::string(4100, 'a') + " HTTP/1.0\r\n\r\n"},
        {"path over 2399", "GET /" + std::string(2400, 'a') + " HTTP/1.0\r\n\r\n"},
        {"protocol over 19", "GET / HTTP/1.1-" + std::string(11, 'x') + "\r\n\r\n"},
        {"host over 255", "GET / HTTP/1.1\r\nHost: " + std::string(256, 'h') + "\r\n\r\n"},
        {"header block over 160000", "GET / HTTP/1.1\r\n" + longHeader + "\r\n"},
        {"headers never end", "GET / HTTP/1.1\r\nX: y\r\n"},
        {"line never ends", "GET / HTTP/1.1"},
    };
    // Each case breaks one limit by one: a 16-character method, a 2400-character path, a
    // 20-character protocol or a 256-character host.
    for (const auto& c : cases) EXPECT_FALSE(parse(c.text).ok) << c.why;
    // The limits themselves pass.
    EXPECT_TRUE(parse(std::string(15, 'M') + " /" + std::string(2399, 'a') + " HTTP/1.0\r\n\r\n").ok);
    EXPECT_TRUE(parse("GET / HTTP/1.1\r\nHost: " + std::string(255, 'h') + "\r\n\r\n").ok);
}

TEST(HttpRequest, AShortLineAfterALineEndEndsTheHeaders) {
    // The pieces of a header line longer than one read are not taken for ends.
    std::string value(3000, 'v');
    Parsed p = parse("GET / HTTP/1.1\r\nX: " + value + "\r\n\n");
    ASSERT_TRUE(p.ok);
    // A bare LF right after a CRLF ends the headers and is kept in the block.
    EXPECT_EQ("X: " + value + "\r\n\n", p.request.headers);
}

TEST(HttpRequest, KeepsTheBytesAfterTheRequest) {
    const std::string text = "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
    MemoryRequestSource source(text.data(), text.size());
    HttpRequest request;
    ASSERT_TRUE(readRequest(source, request));
    EXPECT_EQ("a", request.path);
    ASSERT_TRUE(readRequest(source, request));
    EXPECT_EQ("b", request.path);
    // Both requests are read from the one source in turn, and the third read finds nothing left
    // and fails.
    EXPECT_FALSE(readRequest(source, request));
}
