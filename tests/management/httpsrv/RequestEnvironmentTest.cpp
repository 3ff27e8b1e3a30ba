#include "management/httpsrv/RequestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(const StringList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.emplace_back(list[i].c_str());
    return out;
}

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

StringList base() {
    BaseEnvironmentInputs in;
    in.processEnvironment = {"PATH=C:\\bin", "CVDIR=C:\\cv"};
    in.port = 8080;
    in.docroot = "C:\\www";
    in.hostName = "pc";
    in.serverText = "Corvane VPN 1.0 (server ABCDEF)";
    in.windowsVersion = 12;
    return buildBaseEnvironment(in);
}

}  // namespace

TEST(BaseEnvironment, ProcessTextsThenTheServerVariablesInOrder) {
    EXPECT_EQ((std::vector<std::string>{"PATH=C:\\bin", "CVDIR=C:\\cv", "SERVER_PROTOCOL=HTTP/1.0",
                                        "SERVER_PORT=8080", "DOCUMENT_ROOT=C:\\www", "SERVER_NAME=pc",
                                        "GATEWAY_INTERFACE=CGI/1.1", "SERVER_ADMIN=", "HTTPS=off",
                                        "SERVER_SOFTWARE=Corvane VPN 1.0 (server ABCDEF)", "SERVER_OS=Windows 7"}),
              texts(base()));
    BaseEnvironmentInputs noHost;
    EXPECT_EQ("localhost", std::string(buildBaseEnvironment(noHost).getValue("SERVER_NAME").c_str()));
}

TEST(BaseEnvironment, ServerOsNames) {
    const struct {
        int code;
        const char* name;
    } cases[] = {{1, "Linux"}, {7, "Windows 2000"}, {8, "Windows XP"}, {9, "Windows 2003"}, {10, "Windows Vista"},
                 {11, "Windows 2008"}, {12, "Windows 7"}, {13, "Windows 8"}, {14, "Windows 2012"},
                 {0, "UNKNOWN"}, {15, "UNKNOWN"}, {16, "UNKNOWN"}, {6, "UNKNOWN"}};
    for (const auto& c : cases) EXPECT_STREQ(c.name, serverOsName(c.code)) << c.code;
}

TEST(RequestEnvironment, RequestAndHeaderVariablesSorted) {
    const std::string headers =
        "Host: example\r\nX-Forwarded-For: a\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
        "Proxy: http://evil\r\nUser-Agent:  spaced\r\n\r\n";
    RequestFacts f;
    f.peerAddress = "10.1.2.3";
    f.requestPath = "app/run.php?x=1";
    f.query = "x=1";
    f.translated = "C:\\www\\app\\run.php";
    f.method = kMethodPost;
    f.headers = &headers;
    RequestEnvironment env = buildRequestEnvironment(base(), f);
    EXPECT_EQ(12, env.bodyLength);
    EXPECT_FALSE(env.badContentLength);
    const std::vector<std::string> v = texts(env.variables);
    const std::vector<std::string> expected = {
        "CONTENT_LENGTH=12", "CONTENT_TYPE=text/plain", "CVDIR=C:\\cv", "DOCUMENT_ROOT=C:\\www",
        "GATEWAY_INTERFACE=CGI/1.1", "HTTPS=off", "HTTP_HOST=example", "HTTP_USER_AGENT=spaced",
        "HTTP_X_FORWARDED_FOR=a", "PATH=C:\\bin", "PATH_INFO=/app/run.php", "PATH_TRANSLATED=C:\\www\\app\\run.php",
        "QUERY_STRING=x=1", "REMOTE_ADDR=10.1.2.3", "REQUEST_METHOD=POST", "REQUEST_URI=/app/run.php?x=1",
        "SCRIPT_FILENAME=C:\\www\\app\\run.php", "SCRIPT_NAME=C:\\www\\app\\run.php", "SERVER_ADMIN=",
        "SERVER_NAME=pc", "SERVER_OS=Windows 7", "SERVER_PORT=8080", "SERVER_PROTOCOL=HTTP/1.0",
        "SERVER_SOFTWARE=Corvane VPN 1.0 (server ABCDEF)"};
    EXPECT_EQ(expected, v);
}

TEST(RequestEnvironment, WithoutContentLengthAZeroIsAddedAndTheLengthStaysUnknown) {
    const std::string headers = "Host: h\r\n\r\n";
    RequestFacts f;
    f.method = kMethodGet;
    f.headers = &headers;
    RequestEnvironment env = buildRequestEnvironment(StringList(), f);
    EXPECT_EQ(-1, env.bodyLength);
    EXPECT_EQ("0", std::string(env.variables.getValue("CONTENT_LENGTH").c_str()));
    EXPECT_EQ("GET", std::string(env.variables.getValue("REQUEST_METHOD").c_str()));
    // A HEAD runs the program as a HEAD (never its POST path); other words keep POST.
    f.method = kMethodHead;
    EXPECT_EQ("HEAD", std::string(buildRequestEnvironment(StringList(), f).variables.getValue("REQUEST_METHOD").c_str()));
    f.method = kMethodOther;
    EXPECT_EQ("POST", std::string(buildRequestEnvironment(StringList(), f).variables.getValue("REQUEST_METHOD").c_str()));
}

TEST(RequestEnvironment, HowTheHeadersSayTheBodyEnds) {
    const struct {
        const char* headers;
        int64_t length;
        bool bad;
        bool transferEncoding;
        bool bodyFollows;
    } cases[] = {
        {"Host: h\r\n\r\n", -1, false, false, false},
        {"Content-Length: 0\r\n\r\n", 0, false, false, false},
        {"Content-Length: 27\r\n\r\n", 27, false, false, true},
        {"Content-Length: 5\r\ncontent-length: 5\r\n\r\n", 5, false, false, true},
        {"Content-Length: 5\r\nContent-Length: 50\r\n\r\n", -1, true, false, true},
        {"Content-Length: 0\r\nContent-Length: 7\r\n\r\n", -1, true, false, true},
        {"Content-Length: x\r\n\r\n", -1, true, false, true},
        {"Transfer-Encoding: chunked\r\n\r\n", -1, false, true, true},
        {"transfer-encoding: gzip\r\nContent-Length: 0\r\n\r\n", 0, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const BodyFraming framing = bodyFraming(c.headers);
        EXPECT_EQ(c.length, framing.length);
        EXPECT_EQ(c.bad, framing.badLength);
        EXPECT_EQ(c.transferEncoding, framing.transferEncoding);
        EXPECT_EQ(c.bodyFollows, framing.bodyFollows());
        // A handler run reads the same length and refuses the same requests.
        const std::string headers = c.headers;
        RequestFacts f;
        f.method = kMethodPost;
        f.headers = &headers;
        const RequestEnvironment env = buildRequestEnvironment(StringList(), f);
        EXPECT_EQ(c.length, env.bodyLength);
        EXPECT_EQ(c.bad, env.badContentLength);
    }
}

TEST(RequestEnvironment, ContentLengthMustBeDigits) {
    for (const char* bad : {"-5", "12abc", "", " ", "0x10", "99999999999999999999"}) {
        const std::string headers = std::string("Content-Length: ") + bad + "\r\n\r\n";
        RequestFacts f;
        f.method = kMethodPost;
        f.headers = &headers;
        RequestEnvironment env = buildRequestEnvironment(StringList(), f);
        EXPECT_TRUE(env.badContentLength) << bad;
        EXPECT_EQ(-1, env.bodyLength) << bad;
    }
}

TEST(RequestEnvironment, LongNamesAndValuesAreCut) {
    const std::string headers = std::string(100, 'n') + ": " + std::string(2000, 'v') + "\r\n\r\n";
    RequestFacts f;
    f.headers = &headers;
    RequestEnvironment env = buildRequestEnvironment(StringList(), f);
    const std::string expected = "HTTP_" + std::string(79, 'N') + "=" + std::string(1022, 'v');
    bool found = false;
    for (int i = 0; i < env.variables.count(); ++i) found |= expected == env.variables[i].c_str();
    EXPECT_TRUE(found);
}

TEST(RequestEnvironment, ANulInANameDropsTheHeaderAndOneInAValueEndsIt) {
    // A variable is a C text: a name holding a NUL names no header, a value ends at its NUL,
    // and a length cut so is no length.
    const struct {
        std::string line;
        const char* present;   // a variable that must be there, or none
        const char* absent;    // no variable may start so
        int64_t bodyLength;
        bool bad;
    } cases[] = {
        {bytes("Hs\0t:o\0\0\0 a\r\n"), nullptr, "HTTP_HS", -1, false},
        {bytes("Content-Type\0x: text/html\r\n"), nullptr, "CONTENT_TYPE", -1, false},
        {bytes("Content-Length\0junk: 5\r\n"), "CONTENT_LENGTH=0", "CONTENT_LENGTH=5", -1, false},
        {bytes("X-A: b\0c\r\n"), "HTTP_X_A=b", nullptr, -1, false},
        {bytes("Content-Length: 12\0x\r\n"), "CONTENT_LENGTH=12", nullptr, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, c.line.find('\0')));
        const std::string headers = c.line + "\r\n";
        RequestFacts f;
        f.headers = &headers;
        RequestEnvironment env = buildRequestEnvironment(StringList(), f);
        const std::vector<std::string> v = texts(env.variables);
        for (const std::string& text : v) {
            EXPECT_NE(std::string::npos, text.find('=')) << text;
            if (c.absent) {
                EXPECT_NE(0u, text.rfind(c.absent, 0)) << text;
            }
        }
        if (c.present) {
            EXPECT_NE(v.end(), std::find(v.begin(), v.end(), c.present)) << c.present;
        }
        EXPECT_EQ(c.bodyLength, env.bodyLength);
        EXPECT_EQ(c.bad, env.badContentLength);
    }
}

TEST(RequestEnvironment, AHeaderNameHoldingAnEqualsSignMakesNoVariable) {
    // "HTTP_PROXY=CONNECTION=..." would reach programs as HTTP_PROXY, and "HTTP_A=B=v" as
    // HTTP_A: a name with '=' cannot name a variable.
    for (const char* line : {"Proxy=Connection: Keep-Alive", "proxy=: http://evil:8080", "A=B: v", "=: v"}) {
        const std::string headers = std::string(line) + "\r\nX-Kept: 1\r\n\r\n";
        RequestFacts f;
        f.headers = &headers;
        const std::vector<std::string> v = texts(buildRequestEnvironment(StringList(), f).variables);
        for (const std::string& text : v) {
            EXPECT_NE(0u, text.rfind("HTTP_PROXY", 0)) << line << " gave " << text;
            EXPECT_NE(0u, text.rfind("HTTP_A", 0)) << line << " gave " << text;
            EXPECT_NE(0u, text.rfind("HTTP_=", 0)) << line << " gave " << text;
        }
        EXPECT_NE(v.end(), std::find(v.begin(), v.end(), "HTTP_X_KEPT=1")) << line;
    }
}

TEST(EnvironmentBlock, TextsThenExtrasThenTheEnd) {
    StringList v;
    v.add("A=1");
    v.add("B=2");
    EXPECT_EQ(std::string("A=1\0B=2\0CVDIR=x\0\0", 17), environmentBlock(v, {{"CVDIR", "x"}}));
    EXPECT_EQ(std::string("\0\0", 2), environmentBlock(StringList(), {}));
    // Sized to what it holds: a large environment is whole.
    StringList big;
    for (int i = 0; i < 500; ++i) big.add(("V" + std::to_string(i) + "=" + std::string(40, 'x')).c_str());
    EXPECT_GT(environmentBlock(big, {}).size(), 8208u);
    EXPECT_EQ(std::string("V499=") + std::string(40, 'x') + std::string("\0\0", 2),
              environmentBlock(big, {}).substr(environmentBlock(big, {}).size() - 47));
}
