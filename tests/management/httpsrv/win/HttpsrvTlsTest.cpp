// HTTPS: a server with SSL_CONFIG answers over TLS, its keep-alive included, and gives a
// client that does not speak TLS nothing. Both ends run over the stand-in security table
// (Wine has no server side of Schannel).
#include <gtest/gtest.h>

#include <string>

#include "HttpsTls.h"
#include "HttpsrvWorld.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class HttpsrvTls : public ::testing::Test {
protected:
    void SetUp() override {
        world.put("hello.txt", "ola por tls");
        world.put("x.fcgi", "");
        HttpsrvConfig* config = world.newConfig(server);
        config->sslConfig = ServiceTcpParams::kSslFromFile;
        config->sslCertificate = TlsOverTable::serverPfx().c_str();
        HttpWorld::addProbes(*config, 1);
        ASSERT_TRUE(world.start(server, config));
        ASSERT_TRUE(server.hasTlsContext());
    }

    TlsOverTable tls;
    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpsrvTls, RequestsOnOneTlsConnectionAreAnsweredOverIt) {
    // Three requests in one write: a kept file, a kept FastCGI reply (chunked), and a last
    // file that closes.
    const std::string requests =
        "GET /hello.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
        "GET /x.fcgi?hello HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
        "GET /hello.txt HTTP/1.0\r\n\r\n";
    std::string reply, error;
    ASSERT_TRUE(tlsExchange(world.port, requests, reply, error)) << error;
    EXPECT_EQ(countOf(reply, "HTTP/1.1 200 Request follows\r\n"), 1u) << reply;
    EXPECT_EQ(countOf(reply, "Connection: Keep-Alive\r\n"), 1u) << reply;
    EXPECT_NE(reply.find("Transfer-Encoding: chunked\r\nContent-type: text/plain\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
                         "HTTP/1.0 200 Request follows\r\n"),
              std::string::npos)
        << reply;
    EXPECT_EQ(countOf(reply, "ola por tls"), 2u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 11), "ola por tls");
}

TEST_F(HttpsrvTls, AClientWithoutTlsGetsNoAnswer) {
    HttpClient plain(world.port);
    ASSERT_TRUE(plain.send("GET /hello.txt HTTP/1.0\r\n\r\n"));
    // Its request is no handshake: the server waits for the rest of that "message".
    EXPECT_TRUE(plain.silentFor(500));
    plain.close();
    EXPECT_TRUE(world.waitForLog(" W HTTPSRV: Erro ao iniciar SSL: "));
    std::string reply, error;
    EXPECT_TRUE(tlsExchange(world.port, "GET /hello.txt HTTP/1.0\r\n\r\n", reply, error)) << error;
    EXPECT_EQ(bodyOf(reply), "ola por tls");
}

TEST_F(HttpsrvTls, AClientThatNeverReadsItsReplyLosesItsWorkerAtTheSendLimit) {
    ConnectionHttpsrv::setSendStallForTests(1000);
    world.put("big.bin", std::string(6 * 1024 * 1024, 't'));   // past what the system queues
    bool freed = false;
    std::string error;
    EXPECT_TRUE(tlsSendThen(
        world.port, "GET /big.bin HTTP/1.0\r\n\r\n",
        [&] { freed = testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, 8000); }, error))
        << error;
    ConnectionHttpsrv::setSendStallForTests(0);
    EXPECT_TRUE(freed) << "the reply nobody reads still holds its worker";
}

TEST_F(HttpsrvTls, AHandshakeThatNeverEndsLosesItsWorkerAtTheRequestsDeadline) {
    ConnectionHttpsrv::setTimeLimitsForTests(600, 0, 0);
    HttpClient plain(world.port);
    ASSERT_TRUE(plain.send("GET /hello.txt HTTP/1.0\r\n\r\n"));   // the start of a "message" that never ends
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 1; }, 5000));
    const bool freed = testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, 6000);
    ConnectionHttpsrv::setTimeLimitsForTests(0, 0, 0);
    EXPECT_TRUE(freed) << "the handshake still holds its worker";
}

}  // namespace
