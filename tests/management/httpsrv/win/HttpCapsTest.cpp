// The HTTP server's bounds on workers: connections served at once stop at a ceiling (a
// default one when MAX_REQUESTS is 0), one address takes at most three quarters of it,
// a client past either is answered 503 at once; HTTP connections take the per-address
// slots every connection takes; idle workers beyond a few end. So a flood from one
// address leaves the process's connection threads to the control protocol and the
// server to other clients.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/HttpWorkerPool.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr int kCeiling = 8;   // one address: 6
const char* const kGet = "GET /a.txt HTTP/1.0\r\n\r\n";

class HttpCaps : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
        HttpsrvService::setDefaultWorkerCeilingForTests(kCeiling);
        HttpWorkerPool::setIdleEndForTests(200);
        world.put("a.txt", "A");
        HttpsrvConfig* config = world.newConfig(server);
        config->allowedNets.add()->value = "$EXTERN$";   // the other loopback addresses too
        ASSERT_TRUE(world.start(server, config));
    }
    void TearDown() override {
        HttpsrvService::setDefaultWorkerCeilingForTests(0);
        HttpWorkerPool::setIdleEndForTests(0);
        setMaxConnectionsPerIp(0);
    }
    // `count` connections from `from` that send nothing.
    void openIdle(std::vector<std::unique_ptr<HttpClient>>& into, const char* from, int count) {
        for (int i = 0; i < count; ++i) {
            into.push_back(std::make_unique<HttpClient>(world.port, from));
            ASSERT_TRUE(into.back()->connected());
        }
    }
    // How many of them the server answered 503 and closed.
    static int refused(std::vector<std::unique_ptr<HttpClient>>& clients) {
        int n = 0;
        for (auto& c : clients) {
            const std::string got = c->readUntil([](const std::string&) { return false; }, 300);
            if (c->closedByServer() && statusOf(got) == "HTTP/1.0 503 Service Unavailable") ++n;
        }
        return n;
    }

    HttpWorld world;
    TestHttpServer server;
};

TEST_F(HttpCaps, AFloodFromOneAddressLeavesThreadsToOtherConnectionsAndRoomToOtherAddresses) {
    // The process can run as many connection threads as the ceiling and two more, kept
    // for the other services.
    struct Limit {
        Limit() {
            Connection::setThreadLimitForTests(Connection::runningThreads() + kCeiling + 2);
            HttpWorkerPool::setThreadReserveForTests(2);
        }
        ~Limit() {
            Connection::setThreadLimitForTests(Connection::kDefaultThreadLimit);
            HttpWorkerPool::setThreadReserveForTests(0);
        }
    } limit;
    std::vector<std::unique_ptr<HttpClient>> flood;
    openIdle(flood, "127.0.0.1", 3 * kCeiling);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() <= 6; }, 5000));
    EXPECT_EQ(refused(flood), 3 * kCeiling - 6) << "past its address's share";
    EXPECT_LE(server.workerCount(), 6);
    // A connection of another service still gets its thread, and another address is served.
    ASSERT_TRUE(Connection::takeThreadSlot()) << "the flood took the process's connection threads";
    Connection::returnThreadSlot();
    EXPECT_EQ(statusOf(roundTrip(world.port, kGet)), "HTTP/1.0 503 Service Unavailable");
    HttpClient other(world.port, "127.0.0.2");
    ASSERT_TRUE(other.send(kGet));
    EXPECT_EQ(bodyOf(other.readToClose()), "A");
    // The ceiling: two more idle connections from other addresses fill it; the next is refused.
    std::vector<std::unique_ptr<HttpClient>> more;
    openIdle(more, "127.0.0.3", 1);
    openIdle(more, "127.0.0.4", 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == kCeiling; }, 5000));
    std::vector<std::unique_ptr<HttpClient>> past;
    openIdle(past, "127.0.0.5", 1);
    EXPECT_EQ(refused(past), 1) << "past the ceiling";
    EXPECT_TRUE(world.waitForLog("HTTPSRV: Nova conexão de 127.0.0.5 recusada: 8 conexões já em atendimento"));
    EXPECT_TRUE(world.waitForLog("HTTPSRV: Nova conexão de 127.0.0.1 recusada: 6 conexões deste endereço já em atendimento"));
    // When the flood ends, the idle workers beyond a few end.
    flood.clear();
    more.clear();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.liveConnections().load() == 0; }, 5000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.workerCount() <= HttpWorkerPool::kIdleKept; }, 5000))
        << server.workerCount() << " workers stay";
}

TEST_F(HttpCaps, HttpConnectionsTakeThePerAddressSlotsAndWaitBeyondThem) {
    setMaxConnectionsPerIp(2);
    std::vector<std::unique_ptr<HttpClient>> held;
    openIdle(held, "127.0.0.1", 2);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.workerCount() == 2; }, 5000));
    HttpClient waiting(world.port);
    ASSERT_TRUE(waiting.send(kGet));
    EXPECT_TRUE(waiting.silentFor(1000)) << "served beyond the per-address limit";
    HttpClient other(world.port, "127.0.0.2");
    ASSERT_TRUE(other.send(kGet));
    EXPECT_EQ(bodyOf(other.readToClose()), "A") << "another address has slots of its own";
    held[0]->close();
    EXPECT_EQ(bodyOf(waiting.readToClose()), "A") << "the freed slot passes to the waiting connection";
}

}  // namespace
