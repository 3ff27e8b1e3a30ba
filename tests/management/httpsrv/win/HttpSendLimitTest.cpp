// Clients that stop reading their replies lose their workers: each piece of a reply the
// server hands to the system must be taken within the send limit, else the connection
// ends (with it a CGI program, and a FastCGI program is not reused), so such clients fill
// the server only until the limit. A slow reader that keeps reading gets its reply whole,
// however long the whole takes. The limit is shortened here to 2 s; the clients' small
// receive buffers keep what they hold of a reply small.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr uint32_t kStallMs = 2000;
constexpr int kSmallBuffer = 4096;
// Past what the system queues for a client that reads nothing (about 2 MB on loopback).
constexpr size_t kLarge = 6 * 1024 * 1024;

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class HttpSendLimit : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
        ConnectionHttpsrv::setSendStallForTests(kStallMs);
        world.put("big.bin", std::string(kLarge, 'f'));
        world.put("mid.bin", std::string(200 * 1024, 'm'));
        world.put("a.txt", "A");
        world.put("x.cgi", "");
        world.put("x.fcgi", "");
        world.put("x.isa", "");
        HttpsrvConfig* config = world.newConfig(server);
        config->allowedNets.add()->value = "$EXTERN$";   // the other loopback addresses too
        HttpWorld::addProbes(*config, 1);
        ASSERT_TRUE(world.start(server, config));
    }
    void TearDown() override {
        ConnectionHttpsrv::setSendStallForTests(0);
        HttpsrvService::setDefaultWorkerCeilingForTests(0);
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpSendLimit, ClientsThatNeverReadHoldTheCeilingOnlyUntilTheLimitAndTheirProgramsEnd) {
    const std::string tag = "send-limit-cgi";
    forgetProbeProgram(tag);
    const std::string keptGet = "GET /mid.bin HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    std::string pipelined;
    for (int i = 0; i < ConnectionHttpsrv::kMaxRequests; ++i) pipelined += keptGet;
    // The CGI program's output begins once all of them are there.
    const std::string requests[] = {
        "GET /x.cgi?misbehave=flood," + tag + " HTTP/1.0\r\n\r\n",
        "GET /big.bin HTTP/1.0\r\n\r\n",
        "GET /x.fcgi?big=" + std::to_string(kLarge) + " HTTP/1.0\r\n\r\n",
        pipelined,   // small replies, none of them read
    };
    const int ceiling = static_cast<int>(sizeof requests / sizeof requests[0]);
    HttpsrvService::setDefaultWorkerCeilingForTests(ceiling);
    std::vector<std::unique_ptr<HttpClient>> readers;
    HANDLE program = nullptr;
    for (const std::string& request : requests) {
        // From two addresses: one holds at most three quarters of the ceiling.
        const char* from = readers.size() % 2 ? "127.0.0.3" : "127.0.0.1";
        readers.push_back(std::make_unique<HttpClient>(world.port, from, kSmallBuffer));
        ASSERT_TRUE(readers.back()->connected());
        ASSERT_TRUE(readers.back()->send(request));
        if (!program) {
            program = openProbeProgram(tag);
            ASSERT_NE(program, nullptr);
        }
    }
    // The replies stall about now: the limit runs from here, not from after the check below.
    const auto start = std::chrono::steady_clock::now();
    // The ceiling is full: another address is refused at once.
    HttpClient other(world.port, "127.0.0.2");
    ASSERT_TRUE(other.send("GET /a.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(statusOf(other.readToClose(1000)), "HTTP/1.0 503 Service Unavailable");
    // Each of them loses its worker at the limit, not one limit per request.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, 4 * kStallMs + 4000))
        << server.liveConnections().load() << " clients that read nothing still hold their workers";
    EXPECT_GE(msSince(start), static_cast<long long>(kStallMs) / 2) << "freed before the limit";
    HttpClient later(world.port, "127.0.0.2");
    ASSERT_TRUE(later.send("GET /a.txt HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(bodyOf(later.readToClose()), "A");
    // The CGI program is ended, the FastCGI program is not kept.
    EXPECT_EQ(::WaitForSingleObject(program, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(program, &code));
    EXPECT_EQ(code, 130u);
    ::CloseHandle(program);
    forgetProbeProgram(tag);
    const RcString fastCgi(probePath("httpsrv_fastcgi_probe.exe").c_str());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.fastCgiPool().runningCount(fastCgi.c_str()) == 0; }, 5000));
}

TEST_F(HttpSendLimit, AReplyCutAtTheLimitIsResetAndWhatTheSystemQueuedOfItIsDropped) {
    // A reply without a length (an ISAPI extension's) ends where the connection ends. Were
    // the connection closed as after a whole reply, the system would go on delivering what
    // it queued (about 2 MB), ended as a whole reply is; reset, the client keeps only what
    // its own small buffer held.
    HttpClient client(world.port, "127.0.0.1", kSmallBuffer);
    ASSERT_TRUE(client.send("GET /x.isa?big=" + std::to_string(kLarge) + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 1; }, 5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, kStallMs + 8000))
        << "the reply nobody reads still holds its worker";
    const std::string reply = client.readToClose(20000);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(statusOf(reply), "HTTP/1.0 200 OK");
    EXPECT_LT(reply.size(), size_t(256 * 1024)) << "the cut reply went on and ended as a whole one does";
}

TEST_F(HttpSendLimit, ASlowReaderThatKeepsReadingGetsALargeFileAndALargeIsapiReplyWholePastTheLimit) {
    // About 4 KB every 5 ms: a piece of 64 KB in a fraction of the limit, the whole reply
    // in several limits. The ISAPI extension hands its whole reply over in one WriteClient.
    const size_t size = 3 * 1024 * 1024;
    world.put("slow.bin", std::string(size, 's'));
    const struct {
        std::string path;
        char fill;
    } cases[] = {{"/slow.bin", 's'}, {"/x.isa?big=" + std::to_string(size), 'i'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpClient client(world.port, "127.0.0.1", kSmallBuffer);
        ASSERT_TRUE(client.send("GET " + c.path + " HTTP/1.0\r\n\r\n"));
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = client.readSlowlyToClose(kSmallBuffer, 5, 60000);
        const long long took = msSince(start);
        const std::string body = bodyOf(reply);
        EXPECT_EQ(body.size(), size) << statusOf(reply);
        EXPECT_EQ(body.find_first_not_of(c.fill), std::string::npos);
        EXPECT_GT(took, static_cast<long long>(kStallMs)) << "read faster than the limit: the test proves nothing";
    }
}

}  // namespace
