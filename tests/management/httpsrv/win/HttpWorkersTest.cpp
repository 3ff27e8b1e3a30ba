// The worker threads of the HTTP server: bounded as connection threads are (MAX_REQUESTS
// holds new connections back; past the workers' share of the process's connection threads
// they are refused), and a service deleted while a worker is busy: the delete waits for
// the request (within its bounded wait) or is refused, and the worker never touches the
// deleted service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "core/service/win/RunningServices.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "management/httpsrv/win/HttpWorkerPool.h"
#include "support/TestWait.h"
#include "support/win/PoisonedOnDelete.h"

using namespace httptest;

namespace {

const char* const kKeepAliveGet = "GET /a.txt HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool endsWithA(const std::string& got) { return !got.empty() && got.back() == 'A'; }

// The connection threads of earlier tests' servers have ended.
void settleThreads() { testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000); }

class HttpWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        settleThreads();
        world.put("a.txt", "A");
    }
    void start(int maxRequests = 0) {
        HttpsrvConfig* config = world.newConfig(server);
        config->maxRequests = maxRequests;
        ASSERT_TRUE(world.start(server, config));
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpWorkers, BeyondMaxRequestsANewConnectionWaitsUntilALiveOneEnds) {
    start(2);
    HttpClient one(world.port), two(world.port);
    for (HttpClient* c : {&one, &two}) {
        ASSERT_TRUE(c->send(kKeepAliveGet));
        ASSERT_TRUE(endsWithA(c->readUntil(endsWithA)));
    }
    EXPECT_EQ(server.liveConnections().load(), 2);
    HttpClient third(world.port);
    ASSERT_TRUE(third.send("GET /a.txt HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(third.silentFor(1500)) << "served beyond MAX_REQUESTS";
    EXPECT_EQ(server.workerCount(), 2);
    one.close();
    EXPECT_EQ(bodyOf(third.readToClose(5000)), "A");
    EXPECT_EQ(server.workerCount(), 2) << "the worker that became free serves it";
}

TEST_F(HttpWorkers, AConnectionBeyondTheProcesssConnectionThreadsIsRefusedAndAnIdleWorkerServesTheNext) {
    start();
    // One thread for the HTTP workers, two kept for the other services.
    struct Limit {
        Limit() {
            Connection::setThreadLimitForTests(Connection::runningThreads() + 3);
            HttpWorkerPool::setThreadReserveForTests(2);
        }
        ~Limit() {
            Connection::setThreadLimitForTests(Connection::kDefaultThreadLimit);
            HttpWorkerPool::setThreadReserveForTests(0);
        }
    } limit;
    HttpClient one(world.port);
    ASSERT_TRUE(one.send(kKeepAliveGet));
    ASSERT_TRUE(endsWithA(one.readUntil(endsWithA)));
    EXPECT_EQ(statusOf(roundTrip(world.port, "GET /a.txt HTTP/1.0\r\n\r\n")), "HTTP/1.0 503 Service Unavailable");
    EXPECT_TRUE(world.waitForLog(
        "HTTPSRV: Nova conexão de 127.0.0.1 recusada: os últimos 2 threads de conexão ficam para os outros serviços"));
    ASSERT_TRUE(Connection::takeThreadSlot()) << "the workers took the threads kept for the other services";
    Connection::returnThreadSlot();
    EXPECT_EQ(server.workerCount(), 1);
    one.close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.idleWorkerCount() == 1; }, 5000));
    EXPECT_EQ(bodyOf(roundTrip(world.port, "GET /a.txt HTTP/1.0\r\n\r\n")), "A");
    EXPECT_EQ(server.workerCount(), 1);
}

using PoisonedServer = testsupport::PoisonedOnDelete<TestHttpServer>;

// A server of the running-service list, as the DELETE command finds it, whose memory
// stays poisoned after its delete.
class DeletedWhileBusy : public ::testing::Test {
protected:
    void SetUp() override {
        settleThreads();
        world.put("x.isa", "");
        server = new PoisonedServer();
        HttpsrvConfig* config = world.newConfig(*server);
        HttpWorld::addProbes(*config, 1);
        ASSERT_TRUE(world.start(*server, config));
        appendService(server);
    }
    void TearDown() override {
        if (findService("HTTPSRV.test") == server) {
            unlinkService(server);
            delete server;
        }
        settleThreads();
        EXPECT_TRUE(PoisonedServer::intact()) << "a worker wrote into the deleted service";
        PoisonedServer::freeKept();
        setServicePause(nullptr);
    }
    // A request that an ISAPI extension answers after `ms`, under way: nothing the delete
    // does to the connection ends it sooner (a CGI program would be ended once the
    // connection is shut down).
    void busyFor(HttpClient& client, int ms) {
        ASSERT_TRUE(client.send("GET /x.isa?sleep=" + std::to_string(ms) + " HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return server->liveConnections().load() == 1; }, 5000));
        client.readInBackground();
    }

    HttpWorld world;
    PoisonedServer* server = nullptr;
};

TEST_F(DeletedWhileBusy, TheDeleteWaitsForTheRequestAndTheWorkerEndsWithoutTouchingTheService) {
    HttpClient client(world.port);
    busyFor(client, 700);
    const auto start = std::chrono::steady_clock::now();
    RcString text;
    EXPECT_TRUE(server->command("DELETE", nullptr, text)) << text.c_str();
    EXPECT_STREQ(text.c_str(), "serviço foi apagado");
    EXPECT_GE(msSince(start), 400) << "the delete did not wait for the busy worker";
    EXPECT_EQ(PoisonedServer::deletedCount(), 1u);
    // The delete shut the client's side down: the request ended without an answer.
    EXPECT_EQ(client.backgroundReply(), "");
    EXPECT_TRUE(client.closedByServer());
}

void shortPause(int) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

TEST_F(DeletedWhileBusy, ADeleteThatOutlastsItsWaitIsRefusedAndASecondOneAfterTheRequestSucceeds) {
    setServicePause(shortPause);   // the bounded wait: 20 pauses of 10 ms
    HttpClient client(world.port);
    busyFor(client, 1000);
    RcString text;
    EXPECT_FALSE(server->command("DELETE", nullptr, text));
    EXPECT_STREQ(text.c_str(), "O serviço não pôde ser apagado: há conexões ativas");
    EXPECT_EQ(findService("HTTPSRV.test"), server);
    EXPECT_EQ(client.backgroundReply(), "");
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->liveConnections().load() == 0; }, 5000));
    EXPECT_TRUE(server->command("DELETE", nullptr, text)) << text.c_str();
    EXPECT_EQ(PoisonedServer::deletedCount(), 1u);
}

}  // namespace
