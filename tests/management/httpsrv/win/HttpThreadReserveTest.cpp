// The workers of all HTTP servers together leave the last of the process's connection
// threads to the other services: several servers flooded at once refuse the clients past
// that share with 503, and the control protocol still logs in and answers at once. The
// thread limit and the reserve are lowered here so that a few connections make the flood.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ControlPort.h"
#include "HttpsrvWorld.h"
#include "core/net/win/Connection.h"
#include "management/httpsrv/win/HttpWorkerPool.h"
#include "support/TestWait.h"

using namespace httptest;

namespace {

constexpr int kServers = 3;
constexpr int kHttpThreads = 6;   // the HTTP share of the threads the test allows
constexpr int kReserve = 4;
constexpr int kPerAddress = 3;    // idle clients of each of two addresses, per server

TEST(HttpThreadReserve, SeveralServersFloodedAtOnceLeaveTheControlPortItsThreads) {
    testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 5000);
    HttpWorld world;
    world.put("a.txt", "A");
    ControlPort control(world);
    ASSERT_TRUE(control.running());
    struct Limits {
        Limits() {
            Connection::setThreadLimitForTests(Connection::runningThreads() + kHttpThreads + kReserve);
            HttpWorkerPool::setThreadReserveForTests(kReserve);
        }
        ~Limits() {
            Connection::setThreadLimitForTests(Connection::kDefaultThreadLimit);
            HttpWorkerPool::setThreadReserveForTests(0);
        }
    } limits;
    std::vector<std::unique_ptr<TestHttpServer>> servers;
    std::vector<int> ports;
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<TestHttpServer>());
        HttpsrvConfig* config = world.newConfig(*servers.back());
        config->allowedNets.add()->value = "$EXTERN$";   // the other loopback addresses too
        ASSERT_TRUE(world.start(*servers.back(), config));
        ports.push_back(world.port);
    }
    // Every server far below its own ceiling, all of them together far past their share.
    std::vector<std::unique_ptr<HttpClient>> flood;
    for (int port : ports)
        for (const char* from : {"127.0.0.1", "127.0.0.2"})
            for (int i = 0; i < kPerAddress; ++i) {
                flood.push_back(std::make_unique<HttpClient>(port, from));
                ASSERT_TRUE(flood.back()->connected());
            }
    int refused = 0;
    for (auto& c : flood) {
        const std::string got = c->readUntil([](const std::string&) { return false; }, 300);
        if (c->closedByServer() && statusOf(got) == "HTTP/1.0 503 Service Unavailable") ++refused;
    }
    EXPECT_EQ(refused, static_cast<int>(flood.size()) - kHttpThreads);
    int workers = 0;
    for (auto& s : servers) workers += s->workerCount();
    EXPECT_EQ(workers, kHttpThreads);
    EXPECT_TRUE(world.waitForLog("recusada: os últimos 4 threads de conexão ficam para os outros serviços"));
    // The control port: a login and a request, at once.
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = control.login("127.0.0.1", "segredo", "CURRTIME", 5000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(reply.rfind("+OK ", 0), 0u) << "the flood took the control port's threads: " << reply;
    EXPECT_LT(took, 2000);
    flood.clear();
}

}  // namespace
