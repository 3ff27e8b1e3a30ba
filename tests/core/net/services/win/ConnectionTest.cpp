#include "core/net/win/Connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/net/services/win/NetWorld.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/net/win/SocketLayer.h"
#include "support/TestAddress.h"
#include "support/TestWait.h"
#include "support/win/TestSockets.h"

namespace {

constexpr auto addr = testsupport::ipv4;

// A held connection that also counts the close requests it gets.
class ClosingConnection : public HeldConnection {
public:
    using HeldConnection::HeldConnection;
    // The counter is static and shared by every ClosingConnection; SetUp resets it to 0 for each
    // test.
    void close() override {
        closes.fetch_add(1);
        Connection::close();
    }
    static std::atomic<int> closes;
};
std::atomic<int> ClosingConnection::closes{0};

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Connection::setLingerForTests(0);
        service.log().open("counter.log");
        session = findOrCreateSession(addr(10, 0, 0, 5), "", true);
        ClosingConnection::closes = 0;
    }
    void TearDown() override {
        // release must be set before the waits, since the held run() loops never end otherwise and
        // both waits would time out after 10 s.
        release = true;
        EXPECT_TRUE(testsupport::waitUntil([] { return Connection::runningThreads() == 0; }, 10000));
        EXPECT_TRUE(testsupport::waitUntil([&] { return service.liveConnections().load() == 0; }, 10000));
        // The session is released only once no connection can still use it.
        session->release(false);
        setMaxConnectionsPerIp(0);
        Connection::setThreadLimitForTests(Connection::kDefaultThreadLimit);
        Connection::setLingerForTests(2000);
    }
    // A built connection already counts in liveConnections but enters the service's list only at
    // start(); all share the fixture's release and ran.
    ClosingConnection* make() { return new ClosingConnection(&service, session, release, ran); }

    NetWorld world;
    CountingService service;
    Session* session = nullptr;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
};

TEST_F(ConnectionTest, JoinsItsServiceWhenStartedNotWhileBuilt) {
    ClosingConnection* c = make();
    EXPECT_EQ(service.connections().count(), 0);
    EXPECT_EQ(service.liveConnections().load(), 1);
    EXPECT_TRUE(c->start());
    EXPECT_EQ(service.connections().count(), 1);
}

TEST_F(ConnectionTest, ConnectionsBeyondTheLimitWaitAndStartInArrivalOrderAsOthersEnd) {
    setMaxConnectionsPerIp(2);
    std::vector<ClosingConnection*> all;
    for (int i = 0; i < 4; ++i) {
        all.push_back(make());
        EXPECT_TRUE(all.back()->start());
    }
    // With limit 2 only the first two reach run(); the third and fourth are queued and flagged
    // waiting.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 2; }, 5000));
    EXPECT_EQ(session->runningCount(), 2);
    EXPECT_EQ(session->waitingCount(), 2);
    EXPECT_TRUE(all[2]->waiting);
    EXPECT_TRUE(all[3]->waiting);
    // Held connections have no socket, so the log line reports port 0.
    EXPECT_NE(world.log("counter.log").find(
                  " W COUNTER: Limit of 2 connections for IP 10.0.0.5 was reached. New connection from port 0 will be queued"),
              std::string::npos);
    // Each of the two running connections that ends frees a place for a waiting one, so ran climbs
    // to 4.
    release = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 4; }, 5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return session->runningCount() == 0; }, 5000));
    EXPECT_EQ(session->waitingCount(), 0);
}

TEST_F(ConnectionTest, LimitOfOneRunsTheFirstConnectionAtOnce) {
    setMaxConnectionsPerIp(1);
    make()->start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }, 5000));
    EXPECT_EQ(session->waitingCount(), 0);
}

TEST_F(ConnectionTest, CloseOfAWaitingConnectionDestroysItAndKeepsTheQueueForTheOthers) {
    setMaxConnectionsPerIp(1);
    ClosingConnection* first = make();
    ClosingConnection* second = make();
    ClosingConnection* third = make();
    first->start();
    second->start();
    third->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }, 5000));
    EXPECT_EQ(service.liveConnections().load(), 3);
    // Closing a waiting connection destroys it at once: live drops from 3 to 2, and only third
    // stays queued next to the running first.
    second->close();
    EXPECT_EQ(service.liveConnections().load(), 2);
    EXPECT_EQ(session->waitingCount(), 1);
    EXPECT_EQ(session->connectionCount(), 2);
    release = true;
    // Releasing first lets third take its place and run, bringing ran to 2.
    EXPECT_TRUE(testsupport::waitUntil([&] { return ran.load() == 2; }, 5000));
    (void)first;
    (void)third;
}

TEST_F(ConnectionTest, WalkThatClosesEveryConnectionReachesAllOfThemWhileWaitingOnesAreDestroyed) {
    setMaxConnectionsPerIp(1);
    for (int i = 0; i < 4; ++i) make()->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }, 5000));
    // The walk closes all four. The three waiting ones are destroyed during the walk yet still
    // reached, so closes is 4. The running one stays counted while its thread is still in run().
    forEachSessionConnection(nullptr, [](Connection& c) { c.close(); });
    EXPECT_EQ(ClosingConnection::closes.load(), 4);
    EXPECT_EQ(session->waitingCount(), 0);
    EXPECT_EQ(session->connectionCount(), 1);
}

// The shutdown walks a service's connections under its list lock and closes them (a waiting
// one leaves its session's queue under the session's lock); LOGOFF_IP and DEL_CONNECTION
// walk the sessions under their locks and close connections too. Neither walk may wait
// for the other's lock while holding its own.
TEST_F(ConnectionTest, ServiceWalkAndSessionWalkClosingTheSameWaitingConnectionBothEnd) {
    setMaxConnectionsPerIp(1);
    ClosingConnection* running = make();
    ClosingConnection* queued = make();
    running->start();
    queued->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }, 5000));
    ASSERT_TRUE(queued->waiting);
    std::atomic<bool> serviceWalkInside{false};
    std::atomic<int> finished{0};
    std::thread serviceWalk([&] {
        // The service walk stops for 500 ms inside the running connection while the session walk
        // reaches the same waiting connection.
        service.connections().forEach([&](BaseConnection& c) {
            if (&c == running) {
                serviceWalkInside = true;
                ::Sleep(500);   // the session walk meanwhile reaches the waiting connection
                return;
            }
            c.close();
        });
        finished.fetch_add(1);
    });
    std::thread sessionWalk([&] {
        while (!serviceWalkInside.load()) ::Sleep(1);
        forEachSessionConnection(nullptr, [](Connection& c) { c.close(); });
        finished.fetch_add(1);
    });
    // If both walks have not finished after 15 s they are deadlocked; the process is ended because
    // the joins below would never return.
    if (!testsupport::waitUntil([&] { return finished.load() == 2; }, 15000)) {
        ADD_FAILURE() << "the two walks wait for each other";
        std::fflush(stdout);
        ::TerminateProcess(::GetCurrentProcess(), 1);   // their locks are never given back
    }
    serviceWalk.join();
    sessionWalk.join();
    // Whichever walk reached the queued connection first, it was destroyed only once, and only the
    // running one is left.
    EXPECT_EQ(session->waitingCount(), 0);
    EXPECT_EQ(session->connectionCount(), 1);
    EXPECT_EQ(service.liveConnections().load(), 1);
}

TEST_F(ConnectionTest, ThreadBeyondTheProcessLimitIsRefusedAndItsConnectionDestroyed) {
    Connection::setThreadLimitForTests(2);
    EXPECT_TRUE(make()->start());
    EXPECT_TRUE(make()->start());
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 2; }, 5000));
    // Two threads are already in run() under limit 2, so start returns false and the connection is
    // destroyed; live stays 2.
    EXPECT_FALSE(make()->start());
    EXPECT_EQ(service.liveConnections().load(), 2);
    EXPECT_EQ(session->runningCount(), 2);
    EXPECT_NE(world.log("counter.log").find(" E COUNTER: Nova conexão de 10.0.0.5: o número máximo de threads de "
                                            "conexão foi alcançado. A conexão não será criada"),
              std::string::npos);
}

TEST_F(ConnectionTest, QueuedConnectionsAreNotLeftWaitingWhenTheReleasedOneCannotStart) {
    setMaxConnectionsPerIp(1);
    Connection::setThreadLimitForTests(1);   // the ending connection's thread still counts
    for (int i = 0; i < 3; ++i) make()->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load() == 1; }, 5000));
    ASSERT_EQ(session->waitingCount(), 2);
    // The ending connection's thread still counts against limit 1, so each waiting connection
    // offered the freed place fails to start. ran stays 1 and live falls to 0.
    release = true;
    // Each released connection is refused in turn; none stays queued behind nobody.
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.liveConnections().load() == 0; }, 5000));
    EXPECT_EQ(session->waitingCount(), 0);
    EXPECT_EQ(session->runningCount(), 0);
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(ConnectionTest, ConnectionWithoutItsSocketAnswersAndEndsSafely) {
    initSocketLayer(1);
    sockaddr_in where;
    SOCKET listener = testsupport::listenOnLoopback(where, 1);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    auto* accepted = new CV_IPv4Socket(SOCK_STREAM, ::accept(listener, nullptr, nullptr), 0);
    accepted->setUserName("maria");
    // Building the Connection ties the socket to it, and it then answers user name and addresses
    // through that socket.
    Connection* plain = new Connection(&service, accepted, session);
    EXPECT_EQ(accepted->connection(), plain);
    EXPECT_STREQ(plain->userName().c_str(), "maria");
    EXPECT_EQ(plain->remoteAddress().address, addr(127, 0, 0, 1));
    EXPECT_EQ(plain->localAddress().port, ntohs(where.sin_port));
    // detachSocket returns the socket untied from the connection; a second call gives null, and
    // the user name then reads empty.
    CV_IPv4Socket* taken = plain->detachSocket();
    EXPECT_EQ(taken, accepted);
    EXPECT_EQ(taken->connection(), nullptr);
    EXPECT_EQ(plain->detachSocket(), nullptr);
    EXPECT_STREQ(plain->userName().c_str(), "");
    uint32_t last;
    uint64_t in, out;
    // Without a socket there is no traffic to report, so traffic() returns false.
    EXPECT_FALSE(plain->traffic(last, in, out));
    plain->close();
    plain->start();   // runs nothing, ends and destroys itself without a socket
    EXPECT_EQ(taken->send("x", 1, 0), 1);   // the socket outlives the connection
    delete taken;
    ::closesocket(client);
    ::closesocket(listener);
    shutdownSocketLayer();
}

}  // namespace
