// The bodies a FastCGI request stores until a program takes them: one past the bound of a
// request is refused with 413, one that the process's budget for waiting bodies cannot
// cover with 503, both before any of it is read or stored; a body within both reaches its
// program whole, and a body's share comes back when its request ends. The budget counts
// what goes to temporary files: the first 64 KB of a body stay in memory. The bounds are
// lowered here to a few hundred kilobytes.
#include <gtest/gtest.h>

#include <string>

#include "HttpsrvWorld.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr int64_t kInMemory = 64 * 1024;
constexpr int64_t kPerRequest = 256 * 1024;
// Two bodies of the bound and half of a third's file.
constexpr int64_t kBudget = 2 * (kPerRequest - kInMemory) + (kPerRequest - kInMemory) / 2;
const char* const kTooLarge = "HTTP/1.0 413 Request Entity Too Large\r\nConnection: Close\r\nContent-length: 0\r\n\r\n";
const char* const kNoRoom = "HTTP/1.0 503 Service Unavailable\r\nConnection: Close\r\nContent-length: 0\r\n\r\n";

std::string post(int64_t length) {
    return "POST /x.fcgi HTTP/1.0\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class FastCgiBodyStore : public ::testing::Test {
protected:
    void SetUp() override {
        ConnectionHttpsrv::setStoredBodyLimitsForTests(kPerRequest, kBudget);
        world.put("x.fcgi", "");
        HttpsrvConfig* config = world.newConfig(server);
        HttpWorld::addProbes(*config);
        ASSERT_TRUE(world.start(server, config));
    }
    void TearDown() override { ConnectionHttpsrv::setStoredBodyLimitsForTests(0, 0); }

    int programs() { return server.fastCgiPool().runningCount(probePath("httpsrv_fastcgi_probe.exe").c_str()); }

    HttpWorld world;
    const std::string folder = world.dir.file("tmp");
    TempFolder tmp{folder};
    TestHttpServer server;
};

TEST_F(FastCgiBodyStore, ABodyPastTheBoundOfARequestIsRefusedWith413AndNothingOfItIsStored) {
    struct Case {
        int64_t length;
        size_t sent;   // body bytes sent with the head
    };
    const Case cases[] = {
        {kPerRequest + 1, 200 * 1024},
        {4294967296LL, 200 * 1024},
        {999999999999999999LL, 200 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        HttpClient client(world.port);
        ASSERT_TRUE(client.send(post(c.length) + std::string(c.sent, 'z')));
        // Answered at once, without waiting for the rest of the body.
        EXPECT_EQ(client.readUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
                                   5000),
                  kTooLarge);
        EXPECT_EQ(tmpFilesIn(folder), 0);
        EXPECT_EQ(client.readToClose(), "");
        EXPECT_TRUE(client.closedByServer());
    }
    EXPECT_EQ(programs(), 0) << "a program was started for a refused body";
    // A body of the bound itself reaches its program whole.
    const std::string reply = roundTrip(world.port, post(kPerRequest) + std::string(size_t(kPerRequest), 'b'));
    EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(kPerRequest) + " "), std::string::npos) << reply;
    EXPECT_TRUE(world.waitForLog("recusado: o limite é 262144 bytes"));
}

TEST_F(FastCgiBodyStore, WaitingBodiesTogetherStayWithinTheProcesssBudget) {
    // Two bodies of the bound, each past its first 64 KB, wait for their ends.
    const std::string part(200 * 1024, 'w');
    HttpClient first(world.port), second(world.port);
    ASSERT_TRUE(first.send(post(kPerRequest) + part));
    ASSERT_TRUE(second.send(post(kPerRequest) + part));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 2; }, 5000));
    // A third the budget cannot cover is refused before it is read.
    HttpClient third(world.port);
    ASSERT_TRUE(third.send(post(kPerRequest) + part));
    EXPECT_EQ(third.readUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, 5000),
              kNoRoom);
    EXPECT_EQ(tmpFilesIn(folder), 2);
    EXPECT_LE(tmpBytesIn(folder), uint64_t(kBudget));
    // A body the rest of the budget covers is taken meanwhile.
    const int64_t small = kInMemory + kBudget - 2 * (kPerRequest - kInMemory);
    std::string reply = roundTrip(world.port, post(small) + std::string(size_t(small), 's'));
    EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(small) + " "), std::string::npos) << reply;
    // The waiting bodies end and reach their programs whole; their shares come back.
    const std::string rest(size_t(kPerRequest) - part.size(), 'w');
    for (HttpClient* client : {&first, &second}) {
        ASSERT_TRUE(client->send(rest));
        reply = client->readToClose();
        EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(kPerRequest) + " "), std::string::npos) << reply;
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 0; }, 5000));
    // Their shares came back: two bodies of the bound wait side by side again.
    HttpClient again[2] = {HttpClient(world.port), HttpClient(world.port)};
    for (HttpClient& client : again) ASSERT_TRUE(client.send(post(kPerRequest) + part));
    EXPECT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 2; }, 5000));
    for (HttpClient& client : again) {
        ASSERT_TRUE(client.send(rest));
        reply = client.readToClose();
        EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(kPerRequest) + " "), std::string::npos) << reply;
    }
    EXPECT_TRUE(world.waitForLog("recusado: sem espaço para corpos em espera"));
}

TEST_F(FastCgiBodyStore, ABodyKeptInMemoryIsTakenWhileWaitingUploadsHoldTheWholeBudget) {
    // The budget covers one waiting body of the bound and the in-memory part of a second.
    ConnectionHttpsrv::setStoredBodyLimitsForTests(kPerRequest, kPerRequest);
    const std::string part(200 * 1024, 'w');
    HttpClient waiting(world.port);
    ASSERT_TRUE(waiting.send(post(kPerRequest) + part));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 1; }, 5000));
    // What is left covers no more than 64 KB of a file: a body that needs more is refused,
    // one held in memory whole is not.
    HttpClient refused(world.port);
    ASSERT_TRUE(refused.send(post(2 * kInMemory + 1)));
    EXPECT_EQ(refused.readUntil([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
                                5000),
              kNoRoom);
    std::string reply = roundTrip(world.port, post(kInMemory) + std::string(size_t(kInMemory), 'm'));
    EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(kInMemory) + " "), std::string::npos) << reply;
    ASSERT_TRUE(waiting.send(std::string(size_t(kPerRequest) - part.size(), 'w')));
    reply = waiting.readToClose();
    EXPECT_NE(bodyOf(reply).find("stdin=" + std::to_string(kPerRequest) + " "), std::string::npos) << reply;
}

TEST_F(FastCgiBodyStore, ABodysShareComesBackWhenItsClientLeavesItsProgramFailsOrItsConnectionGoesOn) {
    // The budget covers one body of the bound at a time.
    ConnectionHttpsrv::setStoredBodyLimitsForTests(kPerRequest, kPerRequest - kInMemory);
    const std::string whole(size_t(kPerRequest), 'b');
    const std::string reached = "stdin=" + std::to_string(kPerRequest) + " ";
    // Once the request before it ended, a body of the bound is taken again (a 503 is retried
    // while that worker has not yet seen its client leave).
    auto aBodyOfTheBoundIsTaken = [&] {
        return testsupport::waitUntil(
            [&] { return bodyOf(roundTrip(world.port, post(kPerRequest) + whole)).find(reached) != std::string::npos; },
            10000, 100);
    };
    {
        HttpClient leaving(world.port);
        ASSERT_TRUE(leaving.send(post(kPerRequest) + std::string(200 * 1024, 'l')));
        ASSERT_TRUE(testsupport::waitUntil([&] { return tmpFilesIn(folder) == 1; }, 5000));
        leaving.close();
    }
    EXPECT_TRUE(aBodyOfTheBoundIsTaken()) << "a client that left mid-body kept its share";
    const std::string failed = roundTrip(
        world.port, "POST /x.fcgi?exitearly HTTP/1.0\r\nContent-Length: " + std::to_string(kPerRequest) + "\r\n\r\n" + whole);
    EXPECT_NE(failed.find("não recebeu o corpo do pedido"), std::string::npos) << failed;
    EXPECT_TRUE(aBodyOfTheBoundIsTaken()) << "a request whose program failed kept its share";
    // On a kept connection the next request takes the share the one before gave back.
    HttpClient client(world.port);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(client.send("POST /x.fcgi HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: " +
                                std::to_string(kPerRequest) + "\r\n\r\n" + whole));
        const std::string reply = client.readUntil(
            [](const std::string& got) { return got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0; });
        EXPECT_NE(reply.find(reached), std::string::npos) << reply.substr(0, 300);
        EXPECT_FALSE(client.closedByServer());
    }
}

}  // namespace
