// CGI programs that misbehave: no output, a body without a header, a header without its
// empty line, a program that hangs (with or without its client), one that writes a header
// without end, one that goes silent after its header, and one that keeps writing slowly;
// and FastCGI programs whose header has no end, that fall silent, stop reading their input
// or end in the middle of their reply.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "HttpsrvWorld.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

const char* const kErrorPage = "Ocorreu um erro ao chamar o aplicativo associado ao seu pedido";

class CgiPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        world.put("x.cgi", "");
        HttpsrvConfig* config = world.newConfig(server);
        HttpWorld::addProbes(*config);
        ASSERT_TRUE(world.start(server, config));
    }
    void TearDown() override { ConnectionHttpsrv::setCgiSilenceLimitForTests(0); }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(CgiPrograms, OutputThatDoesNotBeginWithAHeaderLineGivesTheErrorPage) {
    for (const char* query : {"nothing", "bodyonly"}) {
        SCOPED_TRACE(query);
        const std::string reply = roundTrip(world.port, std::string("GET /x.cgi?") + query + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 Request follows") << reply;
        EXPECT_NE(reply.find(kErrorPage), std::string::npos) << reply;
        EXPECT_NE(reply.find("não enviou um cabeçalho de resposta"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("just a body"), std::string::npos) << reply;
    }
    // Header lines without the empty line still make a whole header.
    EXPECT_EQ(roundTrip(world.port, "GET /x.cgi?locationonly HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n");
}

TEST_F(CgiPrograms, AProgramWhoseClientLeftOrThatWentSilentIsEndedWith130) {
    const struct {
        const char* mode;
        DWORD silenceMs;           // 0: the service's own limit
        bool clientLeaves;
        const char* errorText;     // on the error page, or none
        const char* reply;         // the reply's end when there is no error page
        DWORD exitCode;
        size_t bodyBytes;          // a POST body of this size, which the program never reads
    } cases[] = {
        {"hang", 1000, false, "ficou 1 segundos sem responder", nullptr, 130, 0},
        {"hang", 0, true, nullptr, nullptr, 130, 0},
        {"bighead", 0, false, "enviou um cabeçalho de resposta maior que 65536 bytes", nullptr, 130, 0},
        {"cut", 1000, false, nullptr, "\r\n\r\npartial", 130, 0},
        {"trickle", 1000, false, nullptr, "\r\n\r\ntttttttttt", 0, 0},
        // Its input fills up: the body's writing stops at the same limit.
        {"hang", 1000, false, "ficou 1 segundos sem responder", nullptr, 130, 65536},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string tag = std::string("cgi-") + c.mode + std::to_string(++run);
        forgetProbeProgram(tag);
        ConnectionHttpsrv::setCgiSilenceLimitForTests(c.silenceMs);
        HttpClient client(world.port);
        const std::string target = "/x.cgi?misbehave=" + std::string(c.mode) + "," + tag + " HTTP/1.0\r\n";
        ASSERT_TRUE(client.send(c.bodyBytes == 0 ? "GET " + target + "\r\n"
                                                 : "POST " + target + "Content-Length: " +
                                                       std::to_string(c.bodyBytes) + "\r\n\r\n" +
                                                       std::string(c.bodyBytes, 'b')));
        HANDLE process = openProbeProgram(tag);
        ASSERT_NE(process, nullptr) << ::GetLastError();
        std::string reply;
        if (c.clientLeaves) client.close();
        else reply = client.readToClose(20000);
        EXPECT_EQ(::WaitForSingleObject(process, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 0;
        EXPECT_TRUE(::GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, c.exitCode);
        ::CloseHandle(process);
        if (c.errorText) {
            EXPECT_NE(reply.find(kErrorPage), std::string::npos) << reply;
            EXPECT_NE(reply.find(c.errorText), std::string::npos) << reply;
            EXPECT_EQ(reply.find("X-Pad"), std::string::npos) << reply.substr(0, 200);
        }
        if (c.reply) {
            EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 Ok") << reply;
            EXPECT_EQ(reply.substr(reply.size() - std::string(c.reply).size()), c.reply) << reply;
            EXPECT_EQ(reply.find(kErrorPage), std::string::npos) << reply;
        }
        forgetProbeProgram(tag);
    }
}

TEST_F(CgiPrograms, AFastCgiHeaderPast64KilobytesAbortsTheRequestAndEndsTheProgram) {
    world.put("x.fcgi", "");
    const std::string reply = roundTrip(world.port, "GET /x.fcgi?bighead HTTP/1.0\r\n\r\n", 20000);
    EXPECT_NE(reply.find(kErrorPage), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(reply.find("enviou um cabeçalho de resposta maior que 65536 bytes"), std::string::npos)
        << reply.substr(0, 300);
    EXPECT_EQ(reply.find("X-Pad"), std::string::npos) << reply.substr(0, 300);
    const RcString program(probePath("httpsrv_fastcgi_probe.exe").c_str());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.fastCgiPool().runningCount(program.c_str()) == 0; }, 10000));
}

TEST_F(CgiPrograms, AFastCgiProgramThatFallsSilentStopsReadingOrEndsMidReplyIsEndedAndItsReplyCut) {
    world.put("x.fcgi", "");
    const RcString program(probePath("httpsrv_fastcgi_probe.exe").c_str());
    const struct {
        const char* query;
        size_t bodyBytes;        // a POST body of this size (none: a GET)
        const char* errorText;   // on the error page; none: the chunked reply cut after "partial"
    } cases[] = {
        {"hang", 0, "ficou 1 segundos sem responder"},
        {"cut", 0, nullptr},
        {"cutexit", 0, nullptr},
        // Its input fills up before the body's end.
        {"noread", 300000, "ficou 1 segundos sem responder"},
        {"exitearly", 300000, "não recebeu o corpo do pedido"},
    };
    const std::string keepAlive = " HTTP/1.1\r\nConnection: keep-alive\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The case's request takes an instance already started and idle, so the short limit
        // times the program's answer, not its start.
        ConnectionHttpsrv::setCgiSilenceLimitForTests(0);
        const unsigned long pid = pidIn(roundTrip(world.port, "GET /x.fcgi HTTP/1.0\r\n\r\n"));
        ASSERT_NE(pid, 0u);
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(process, nullptr) << ::GetLastError();
        ConnectionHttpsrv::setCgiSilenceLimitForTests(1000);
        HttpClient client(world.port);
        std::string request = std::string(c.bodyBytes ? "POST" : "GET") + " /x.fcgi?" + c.query + keepAlive;
        if (c.bodyBytes) request += "Content-Length: " + std::to_string(c.bodyBytes) + "\r\n";
        ASSERT_TRUE(client.send(request + "\r\n" + std::string(c.bodyBytes, 'b')));
        const std::string reply = client.readToClose(20000);
        EXPECT_TRUE(client.closedByServer());
        if (c.errorText) {
            EXPECT_NE(reply.find(kErrorPage), std::string::npos) << reply;
            EXPECT_NE(reply.find(c.errorText), std::string::npos) << reply;
        } else {
            EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << reply;
            EXPECT_EQ(bodyOf(reply), "7\r\npartial\r\n") << "no closing chunk: " << reply;
        }
        // That instance was ended, its program with it, not kept; the next request gets a
        // working one.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.fastCgiPool().runningCount(program.c_str()) == 0; }, 10000));
        EXPECT_EQ(::WaitForSingleObject(process, 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << "the program still runs";
        ::CloseHandle(process);
        ConnectionHttpsrv::setCgiSilenceLimitForTests(0);
        HttpClient next(world.port);
        ASSERT_TRUE(next.send("GET /x.fcgi?hello" + keepAlive + "\r\n"));
        const std::string good = next.readUntil(
            [](const std::string& got) { return got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0; });
        EXPECT_EQ(bodyOf(good), "5\r\nhello\r\n0\r\n\r\n") << good;
        EXPECT_FALSE(next.closedByServer());
    }
}

}  // namespace
