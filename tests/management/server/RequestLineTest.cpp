#include "management/server/RequestLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RequestLine, SplitsWordLengthAndProtocol) {
    RequestLine r;
    ASSERT_EQ(parseRequestLine("SERVICES:VPNSSL_CLIENT:CREATE 12 XML_V1\r\n", r), RequestLineStatus::kOk);
    EXPECT_STREQ(r.word, "SERVICES:VPNSSL_CLIENT:CREATE");
    EXPECT_EQ(r.bodyLength, 12);
    EXPECT_EQ(r.target, "SERVICES");
    EXPECT_EQ(r.command, "VPNSSL_CLIENT:CREATE");
    EXPECT_TRUE(r.hasCommand);

    ASSERT_EQ(parseRequestLine("STARTLOG 0 XML_V1\r\n", r), RequestLineStatus::kOk);
    EXPECT_EQ(r.target, "STARTLOG");
    EXPECT_FALSE(r.hasCommand);
    EXPECT_TRUE(r.command.isEmpty());

    ASSERT_EQ(parseRequestLine("@conexao1:GET_CONFIG 0 XML_V1\r\n", r), RequestLineStatus::kOk);
    EXPECT_EQ(r.target, "@conexao1");
    EXPECT_EQ(r.command, "GET_CONFIG");

    ASSERT_EQ(parseRequestLine(":X 0 XML_V1\r\n", r), RequestLineStatus::kOk);
    EXPECT_TRUE(r.target.isEmpty());
    EXPECT_EQ(r.command, "X");
}

TEST(RequestLine, BadLinesAsATable) {
    const std::string word39(39, 'W'), word40(40, 'W');
    struct Case {
        std::string line;
        RequestLineStatus status;
    } cases[] = {
        {word39 + " 0 XML_V1\r\n", RequestLineStatus::kOk},
        {word40 + " 0 XML_V1\r\n", RequestLineStatus::kSyntaxError},
        {"LOGIN 123456789 XML_V1\r\n", RequestLineStatus::kOk},
        {"LOGIN 1234567890 XML_V1\r\n", RequestLineStatus::kSyntaxError},
        {"LOGIN -1 XML_V1\r\n", RequestLineStatus::kSyntaxError},
        {"LOGIN 0 XML_V1\n", RequestLineStatus::kSyntaxError},          // LF alone
        {"LO\x01GIN 0 XML_V1\r\n", RequestLineStatus::kSyntaxError},    // control character
        {"LOGIN 0\tXML_V1\r\n", RequestLineStatus::kSyntaxError},
        {"\r\n", RequestLineStatus::kSyntaxError},
        {"LOGIN 0 XML_V2\r\n", RequestLineStatus::kUnknownProtocol},
        {"LOGIN 0 xml_v1\r\n", RequestLineStatus::kUnknownProtocol},
        {"LOGIN 0 XML_V1 \r\n", RequestLineStatus::kOk},               // a blank also ends the protocol
        {"LOGIN 0 XML_V1234567\r\n", RequestLineStatus::kSyntaxError},  // protocol at its limit
    };
    for (const Case& c : cases) {
        RequestLine r;
        EXPECT_EQ(parseRequestLine(c.line.c_str(), r), c.status) << c.line;
    }
}

TEST(RequestLine, RepliesAreExact) {
    EXPECT_EQ(formatOkReply(RcString()), "+OK 0 XML_V1\r\n");
    EXPECT_EQ(formatOkReply(RcString("<A>\r\n</A>\r\n")), "+OK 11 XML_V1\r\n<A>\r\n</A>\r\n");
    EXPECT_EQ(formatErrorReply(RcString("Usuário tem que se autenticar")), "-ERR Usuário tem que se autenticar\r\n");
    EXPECT_EQ(formatErrorReply(RcString()), "-ERR \r\n");
    EXPECT_STREQ(kReplySyntaxError, "-ERR Erro de sintaxe\r\n");
    EXPECT_STREQ(kReplyUnknownProtocol, "-ERR Protocolo desconhecido\r\n");
}

TEST(RequestLine, LinesThatLookLikeHttpAsATable) {
    const std::string longUrl(5000, 'a');
    struct Case {
        std::string line;
        bool http;
    } cases[] = {
        {"POST / HTTP/1.1\r\n", true},
        {"GET /index.html HTTP/1.0\r\n", true},
        {"OPTIONS * HTTP/1.1\r\n", true},
        {"PUT /x HTTP/2\r\n", true},
        {"HEAD / HTTP/1.1\r\n", true},
        {"DELETE / HTTP/1.1\r\n", true},
        {"PATCH / HTTP/1.1\r\n", true},
        {"CONNECT 127.0.0.1:9025 HTTP/1.1\r\n", true},
        {"TRACE / HTTP/1.1\r\n", true},
        {"POST / HTTP/1.1", true},                 // no line end
        {"POST  /  HTTP/1.1 \r\n", true},         // blanks around the tokens
        {"Host: 127.0.0.1:9025\r\n", true},
        {"host: 127.0.0.1:9025\r\n", true},
        {"HOST: x\r\n", true},
        {"Host:\r\n", true},
        {"aaaa" + longUrl + " HTTP/1.1\r\n", false},  // the rest of an over-long request line
        // Control lines, and other bad lines, keep their answers.
        {"GETAPPDATADIR 0 XML_V1\r\n", false},
        {"GET 0 XML_V1\r\n", false},
        {"POST 0 XML_V1\r\n", false},
        {"HOSTINFO:GET_CV_DIR 0 XML_V1\r\n", false},
        {"Hostname: x\r\n", false},
        {"Host 127.0.0.1\r\n", false},
        {"get / HTTP/1.1\r\n", false},           // a method is upper case
        {"POSTS / HTTP/1.1\r\n", false},
        {"POST\r\n", false},
        {"POST HTTP\r\n", false},
        {"POST / http/1.1\r\n", false},
        {"Content-Type: text/plain;charset=UTF-8\r\n", false},
        {"\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(looksLikeHttp(c.line.c_str()), c.http) << c.line.substr(0, 60);
    EXPECT_FALSE(looksLikeHttp(nullptr));
}

}  // namespace
