// Slow clients lose their worker: the request head has a deadline in all, a request body
// a limit of silence between its pieces (a slow body that keeps coming is still read),
// and the reading after the last reply a deadline of its own. A FastCGI request reads its
// body before it takes a program, so a slow upload never holds one of the few instances.
// The limits are shortened here to fractions of a second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr uint32_t kLimitMs = 600;
// Far below the five minutes of silence that a socket read otherwise allows, and the
// minute per read of a plain graceful close.
constexpr int kFreedWithinMs = 6000;

const char* const kAdminSetpass = "/x.7d2e4b91-c35a-4f08-9b6e-1a84f2c07d3e/setpass";

// A client that sends one byte every 100 ms on a thread of its own until the server
// closes or the test ends: each byte alone would reset a per-read time-out.
class Trickle {
public:
    Trickle(HttpClient& client, char byte) {
        thread_ = std::thread([this, &client, byte] {
            while (!stop_ && client.send(std::string(1, byte)))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    }
    ~Trickle() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class HttpDeadlines : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
        ConnectionHttpsrv::setTimeLimitsForTests(kLimitMs, kLimitMs, kLimitMs);
        world.put("a.txt", "A");
        world.put("x.cgi", "");
        world.put("x.fcgi", "");
        world.put("x.isa", "");
        HttpsrvConfig* config = world.newConfig(server);
        HttpWorld::addProbes(*config, 1);
        ASSERT_TRUE(world.start(server, config));
    }
    void TearDown() override { ConnectionHttpsrv::setTimeLimitsForTests(0, 0, 0); }

    bool freed() {
        return testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, kFreedWithinMs);
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpDeadlines, ASlowClientLosesItsWorkerAtTheLimitOfWhatItIsDoing) {
    struct Case {
        const char* what;
        std::string sent;   // at once, then `trickled` byte after byte (none: silence)
        char trickled;
    };
    const Case cases[] = {
        {"a header that never ends", "GET /a.txt HTTP/1.0\r\nX-Slow: ", 'a'},
        {"a request line that never ends", "GET /a.txt", 'a'},
        {"a CGI body that stops", "POST /x.cgi?echo HTTP/1.0\r\nContent-Length: 100\r\n\r\n0123456789", 0},
        {"a body to the administration handler that stops",
         std::string("POST ") + kAdminSetpass + " HTTP/1.0\r\nContent-Length: 100\r\n\r\nusername=", 0},
        {"a FastCGI body that stops", "POST /x.fcgi HTTP/1.0\r\nContent-Length: 100\r\n\r\n0", 0},
        {"an ISAPI body read by ReadClient that stops", "POST /x.isa?read HTTP/1.0\r\nContent-Length: 100\r\n\r\n0", 0},
        {"a reply read, then bytes that never end", "GET /a.txt HTTP/1.0\r\n\r\n", 'x'},
        {"a kept connection's reply read, then a request that never ends",
         "GET /a.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /", 'a'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(freed()) << "the case before still holds its worker";
        HttpClient client(world.port);
        ASSERT_TRUE(client.send(c.sent));
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 1; }, 5000));
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<Trickle> trickle;
            if (c.trickled) trickle = std::make_unique<Trickle>(client, c.trickled);
            EXPECT_TRUE(freed()) << "the worker is still held";
        }
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(held.count(), static_cast<long long>(kLimitMs) / 2) << "freed before its limit";
    }
}

TEST_F(HttpDeadlines, ABodyThatKeepsComingIsReadPastTheSilenceLimit) {
    // 40 bytes, one every 100 ms: four seconds in all, well past the silence limit, which
    // leaves room for a loaded machine to stall a byte now and then.
    ConnectionHttpsrv::setTimeLimitsForTests(kLimitMs, 1500, kLimitMs);
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {{"/x.cgi?echo", "got 40:"}, {"/x.fcgi", "stdin=40 "}, {"/x.isa?read", "read=40:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpClient client(world.port);
        ASSERT_TRUE(client.send(std::string("POST ") + c.path + " HTTP/1.0\r\nContent-Length: 40\r\n\r\n"));
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(client.send("b"));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string reply = client.readToClose();
        EXPECT_NE(bodyOf(reply).find(c.expected), std::string::npos) << reply;
    }
}

TEST_F(HttpDeadlines, ASlowFastCgiUploadHoldsNoProgramAndALargeBodyReachesItWhole) {
    ConnectionHttpsrv::setTimeLimitsForTests(0, 0, 0);
    // The only instance stays free while the upload is under way.
    HttpClient slow(world.port);
    ASSERT_TRUE(slow.send("POST /x.fcgi HTTP/1.0\r\nContent-Length: 100\r\n\r\n0"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 1; }, 5000));
    // Well within the 30 s a request waits for an instance.
    EXPECT_EQ(bodyOf(roundTrip(world.port, "GET /x.fcgi?hello HTTP/1.0\r\n\r\n", 10000)), "hello");
    // A body this large is kept in a file until the program has it.
    const std::string big(1536 * 1024, 'z');
    const std::string reply =
        roundTrip(world.port, "POST /x.fcgi HTTP/1.0\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(big.size()) + " "), std::string::npos) << reply;
    slow.close();
}

TEST_F(HttpDeadlines, AFastCgiBodyWaitingForItsEndKeepsNoMoreThanSixtyFourKilobytesInMemory) {
    ConnectionHttpsrv::setTimeLimitsForTests(0, 0, 0);
    // The temporary files go to a folder of the test's own.
    const std::string folder = world.dir.file("tmp");
    TempFolder tmp(folder);
    // Many slow uploads at once must not each hold their whole body in the service's memory.
    const std::string half(100000, 'z');
    HttpClient client(world.port);
    ASSERT_TRUE(client.send("POST /x.fcgi HTTP/1.0\r\nContent-Length: 200000\r\n\r\n" + half));
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 1; }, 5000))
        << "100,000 bytes of a body still coming are all kept in memory";
    ASSERT_TRUE(client.send(half));
    const std::string reply = client.readToClose();
    EXPECT_NE(bodyOf(reply).find("stdin=200000 "), std::string::npos) << reply;
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 0; }, 5000)) << "the file stays";
}

}  // namespace
