// The local test server's page and the requests it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/net/ReadBuffer.h"
#include "core/net/TextLineReader.h"
#include "vpn/tunnel/TestPage.h"

namespace {

// What a client sends, arriving in pieces of `piece` bytes, read through a socket's
// read-ahead buffer.
class Arrival : public ByteSource, public LineSource {
public:
    Arrival(std::string bytes, size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    int readSome(char* buffer, int length) override {
        const size_t n = std::min({piece_, size_t(length), bytes_.size() - at_});
        bytes_.copy(buffer, n, at_);
        at_ += n;
        return int(n);
    }
    int readLine(char* buffer, int size) override { return read_.readLine(buffer, size, *this); }

private:
    std::string bytes_;
    size_t piece_;
    size_t at_ = 0;
    ReadBuffer read_;
};

}  // namespace

TEST(TestPage, TheAnswerByteForByte) {
    const std::string body =
        "<html><body><h1>Corvane VPN</h1><p>Your VPN client is correctly installed and working.</p></body></html>\r\n";
    EXPECT_EQ(tunnel::testPageAnswer(),
              "HTTP/1.1 200 Ok\r\n"
              "Server: CorvaneVpn client test server\r\n"
              "Cache-Control: no-cache, no-store, must-revalidate\r\n"
              "Connection: close\r\n"
              "Content-length: 106\r\n"
              "\r\n" +
                  body);
    EXPECT_EQ(body.size(), 106u) << "the length counts the body's final CR LF";
}

TEST(TestPage, AnEmptyLineEndsTheRequestAndNothingElseDoes) {
    const std::string longest(tunnel::kTestRequestLineLimit - 1, 'a');
    struct Case {
        std::string sent;
        bool answered;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: 10.99.0.10\r\n\r\n", true},
        {"GET / HTTP/1.0\n\n", true},
        {"\r\n", true},
        {"anything %s%n at all\r\n\r\nmore after it", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},       // the client closes before the empty line
        {"GET / HTTP/1.1\r\n\r", false},
        {"", false},
        {"X-A: \r\r\n", false},
        {longest + "\n\r\n", true},                   // a line of 4096 bytes with its line feed
        {longest + "a\n\r\n", false},                 // one byte more ends the request
        {std::string(20000, 'b') + "\r\n\r\n", false},
    };
    for (const Case& c : cases)
        for (size_t piece : {size_t(1), size_t(7), size_t(3000)}) {
            Arrival arrival(c.sent, piece);
            EXPECT_EQ(tunnel::readTestRequest(arrival), c.answered) << c.sent.substr(0, 40) << " in pieces of " << piece;
        }
}
