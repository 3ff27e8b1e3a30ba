// What the commands and the shutdown do to the live connections of the instances.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "FakeServices.h"
#include "core/codec/DottedAddress.h"
#include "core/records/SmallRecords.h"
#include "core/sys/win/SehGuard.h"
#include "support/TestText.h"
#include "support/TestWait.h"
#include "support/win/PoisonedOnDelete.h"

namespace {

// An address as records hold it (network byte order), from its dotted text.
uint32_t ip(const char* text) {
    // A text that fails strict parsing is recorded as a test failure and yields 0.
    uint32_t v = 0;
    EXPECT_TRUE(parseDottedAddress(text, std::strlen(text), &v, DottedSyntax::Strict)) << text;
    return v;
}

class ServiceConnectionsTest : public testing::Test {
protected:
    // The world is a plain member, so it is built before SetUp and torn down after the test,
    // deleting the instances still listed.
    void SetUp() override {
        createStartupServices();
        // This is VPNSSL_CLIENT.0, the target name the tests use, and it is started.
        client = world.add("VPNSSL_CLIENT", "a");
        ASSERT_NE(client, nullptr);
        client->start();
    }

    // A connection from 10.0.0.<n>:4000+n to 192.168.1.1:443.
    FakeConnection* connect(Service* s, int n, uint32_t lastTime, bool endsOnClose, uint32_t thread = 0) {
        const std::string from = "10.0.0." + std::to_string(n);
        auto* c = new FakeConnection(s, SocketEndpoint{ip(from.c_str()), static_cast<uint16_t>(4000 + n)},
                                     SocketEndpoint{ip("192.168.1.1"), 443}, lastTime, endsOnClose, thread);
        // Constructing a connection doesn't list it; only joinService puts it in the service's
        // list.
        c->joinService();
        return c;
    }

    ServiceWorld world;
    FakeService* client = nullptr;
};

TEST_F(ServiceConnectionsTest, ListConnectionsDescribesTheConnectionsActiveSinceTheMinimum) {
    // lastTime 1000 falls below the minimum 2000 and 5000 does not, so only the second connection
    // is described. Bytes are the fixed 100 and 200 from traffic.
    FakeConnection* old = connect(client, 1, 1000, true);
    FakeConnection* recent = connect(client, 2, 5000, true);
    recent->setName("HTTP");
    const CommandOutcome out = runCommand("VPNSSL_CLIENT.0", "LIST_CONNECTIONS", textOf(StringParam(RcString("2000"))));
    ASSERT_TRUE(out.result);
    ConnectionList expected;
    ConnectionInfo* i = expected.connections.add();
    i->id = static_cast<int32_t>(recent->id());
    i->ipFrom = ip("10.0.0.2");
    i->portFrom = 4002;
    i->ipTo = ip("192.168.1.1");
    i->portTo = 443;
    i->startTime = static_cast<int32_t>(recent->creationTime());
    i->lastTime = 5000;
    i->svcName = "VPNSSL_CLIENT";
    i->userName = "maria";
    i->dpiProtoName = "HTTP";
    i->bytesIn = 100;
    i->bytesOut = 200;
    EXPECT_EQ(out.reply, textOf(expected));

    // An unreadable request counts as minimum 0: both.
    const CommandOutcome all = runCommand("VPNSSL_CLIENT.0", "LIST_CONNECTIONS", "");
    EXPECT_EQ(testsupport::countOf(all.reply, "<CONNECTION_INFO>"), 2u);
    // Neither connection was closed by the commands, so the test ends them itself.
    old->destroy();
    recent->destroy();
}

TEST_F(ServiceConnectionsTest, DelConnectionClosesOnlyTheConnectionItsIdNames) {
    // These don't end on close, so after DEL_CONNECTION both still exist and only the close count
    // shows which one was hit.
    FakeConnection* a = connect(client, 1, 0, false);
    FakeConnection* b = connect(client, 2, 0, false);
    EXPECT_TRUE(runCommand("VPNSSL_CLIENT.0", "DEL_CONNECTION", textOf(IntParam(static_cast<int32_t>(b->id())))).result);
    EXPECT_EQ(a->closes, 0);
    EXPECT_EQ(b->closes, 1);
    // No connection has id 999999, so the command fails with the invalid-parameters text.
    const CommandOutcome none = runCommand("VPNSSL_CLIENT.0", "DEL_CONNECTION", textOf(IntParam(999999)));
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.text, "Parâmetros inválidos para comando");
    a->destroy();
    b->destroy();
}

TEST_F(ServiceConnectionsTest, DeleteClosesAndWaitsForTheConnectionsBeforeFreeingTheInstance) {
    // The first connection ends at the close DELETE makes. The second stays until the third wait,
    // so the delete waits exactly three times and then frees the instance once.
    connect(client, 1, 0, true);                         // ends when closed
    FakeConnection* slow = connect(client, 2, 0, false);  // ends during the third wait
    world.onPause = [&] {
        // pauses is raised before the hook runs, so this fires within the third wait.
        if (world.pauses == 3) slow->destroy();
    };
    const int destroyedBefore = FakeService::destroyed;
    const CommandOutcome out = runCommand("VPNSSL_CLIENT.0", "DELETE", "");
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.text, "serviço foi apagado");
    EXPECT_EQ(world.pauses, 3);
    EXPECT_EQ(FakeService::destroyed, destroyedBefore + 1);
    EXPECT_EQ(findService("VPNSSL_CLIENT.0"), nullptr);
}

TEST_F(ServiceConnectionsTest, DeleteOfAnInstanceWhoseConnectionsDoNotEndIsRefusedAfterABoundedWait) {
    // A connection that never ends makes DELETE give up after 20 waits. The instance stays listed
    // and stopped, and its registry key stays.
    FakeConnection* stuck = connect(client, 1, 0, false);
    const CommandOutcome out = runCommand("VPNSSL_CLIENT.0", "DELETE", "");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.text, "O serviço não pôde ser apagado: há conexões ativas");
    EXPECT_EQ(world.pauses, 20);
    EXPECT_EQ(stuck->closes, 1);
    EXPECT_EQ(findService("VPNSSL_CLIENT.0"), client);
    EXPECT_EQ(client->state(), kServiceStopped);
    EXPECT_TRUE(world.registry.exists(world.cfg("VPNSSL_CLIENT.0")));
    stuck->destroy();
}

TEST_F(ServiceConnectionsTest, DeleteOfASingleInstanceServiceWithTheCallersConnectionIsRefused) {
    Service* manager = findService("MANAGER");
    ASSERT_NE(manager, nullptr);
    // Giving the connection the test thread's id marks it as the caller's own. MANAGER allows one
    // instance, so the delete is refused without closing it.
    FakeConnection* caller = connect(manager, 1, 0, false, GetCurrentThreadId());
    const CommandOutcome out = runCommand("MANAGER", "DELETE", "");
    EXPECT_FALSE(out.result);
    EXPECT_EQ(out.text, "Este serviço não pode ser apagado");
    EXPECT_EQ(caller->closes, 0);
    EXPECT_EQ(findService("MANAGER"), manager);
    caller->destroy();
}

TEST_F(ServiceConnectionsTest, ShutdownLeavesTheCallersOwnConnectionAloneAndDeletesTheInstances) {
    Service* manager = findService("MANAGER");
    manager->start();
    FakeConnection* caller = connect(manager, 1, 0, false, GetCurrentThreadId());
    FakeConnection* other = connect(client, 2, 0, false);
    // The other connection ends in the first wait, so shutdown waits once. The caller's connection
    // is neither closed nor has its thread ended.
    world.onPause = [&] {   // ends during the first wait
        if (other) other->destroy();
        other = nullptr;
    };
    EXPECT_TRUE(shutdownAllServices());
    EXPECT_EQ(world.pauses, 1);
    EXPECT_EQ(caller->closes, 0);
    EXPECT_EQ(caller->terminations, 0);
    EXPECT_TRUE(runningServices().empty());
    // The caller's connection outlives its service here; the process ends after a shutdown.
}

TEST_F(ServiceConnectionsTest, ShutdownEndsTheThreadsOfConnectionsThatDoNotEndAndKeepsTheInstances) {
    // The connection never ends: after 21 waits, shutdown ends its thread once and reports false.
    // The instance is kept, stopped.
    FakeConnection* stuck = connect(client, 1, 0, false, 12345);
    EXPECT_FALSE(shutdownAllServices());
    EXPECT_EQ(stuck->closes, 1);
    EXPECT_EQ(stuck->terminations, 1);
    EXPECT_EQ(world.pauses, 21);
    EXPECT_EQ(client->state(), kServiceStopped);
    EXPECT_EQ(findService("VPNSSL_CLIENT.0"), client);
    stuck->destroy();
}

TEST_F(ServiceConnectionsTest, AddToLogWritesOneLineToTheInstancesLog) {
    FakeParams p;
    p.server = "a";
    // Setting a log file by SET_CONFIG makes the instance write to that file in the world's log
    // folder.
    p.logFile = "client.log";
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "SET_CONFIG", textOf(p)).result);
    AddToLogParams line;
    line.ip = ip("10.1.2.3");
    line.user = "maria";
    line.type = kLogWarning;
    line.message = "olá";
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "ADD_TO_LOG", textOf(line)).result);
    // The line holds the letter W, the type name with the calling thread's id in brackets, the
    // address, the user and the message.
    const std::string expected = " W VPNSSL_CLIENT[" + std::to_string(GetCurrentThreadId()) + "]: 10.1.2.3 maria olá\r\n";
    EXPECT_EQ(testsupport::countOf(world.logText("client.log"), expected), 1u) << world.logText("client.log");

    // Line breaks in the client's texts cannot make lines of their own.
    line.user = "jo\nao";
    // Each \n or \r becomes a space ("jo\nao" gives "jo ao", "x\r\n" gives "x" and two spaces).
    // The file then holds exactly two line ends, one per ADD_TO_LOG.
    line.message = "x\r\nMon Jan  1 00:00:00 2024 A forjada";
    ASSERT_TRUE(runCommand("VPNSSL_CLIENT.0", "ADD_TO_LOG", textOf(line)).result);
    const std::string log = world.logText("client.log");
    EXPECT_EQ(testsupport::countOf(log, "]: 10.1.2.3 jo ao x  Mon Jan  1 00:00:00 2024 A forjada\r\n"), 1u) << log;
    EXPECT_EQ(testsupport::countOf(log, "\n"), 2u) << log;
}

// A connection whose own constructor walks its service's list, as the shutdown or a
// command on another thread may at that moment: it must not meet itself half built.
class SelfWalkingConnection : public FakeConnection {
public:
    // The walk runs before joinService, so the list cannot hold this connection and the walk sees
    // nothing.
    explicit SelfWalkingConnection(Service* s) : FakeConnection(s, SocketEndpoint{}, SocketEndpoint{}, 0, true) {
        s->connections().forEach([this](BaseConnection& c) {
            ++seenWhileBuilding;
            c.remoteAddress();
        });
    }
    int seenWhileBuilding = 0;
};

TEST_F(ServiceConnectionsTest, AConnectionJoinsItsServiceOnlyOnceBuilt) {
    auto* c = new SelfWalkingConnection(client);
    EXPECT_EQ(c->seenWhileBuilding, 0);
    EXPECT_EQ(client->connections().count(), 0);
    // A built but unjoined connection already counts as live, though it isn't listed yet.
    EXPECT_EQ(client->liveConnections().load(), 1);
    c->joinService();
    // A second joinService leaves the count at 1: a connection is listed at most once.
    c->joinService();
    EXPECT_EQ(client->connections().count(), 1);
    c->destroy();
    EXPECT_EQ(client->connections().count(), 0);
    EXPECT_EQ(client->liveConnections().load(), 0);
}

// A connection whose own part of its destruction waits until it is told to go on: the
// moment between leaving its service (the live count at zero) and the end of the delete,
// as a connection's socket or session clean-up takes it.
class SlowlyEndingConnection : public FakeConnection {
public:
    SlowlyEndingConnection(Service* s, std::atomic<bool>& ending, std::atomic<bool>& goOn)
        : FakeConnection(s, SocketEndpoint{}, SocketEndpoint{}, 0, false), ending_(ending), goOn_(goOn) {}
    // Signals that destruction has begun, then holds for up to 10000 ms until told to go on,
    // keeping the destructor running after the connection has left its service.
    ~SlowlyEndingConnection() override {
        ending_ = true;
        testsupport::waitUntil([this] { return goOn_.load(); }, 10000);
    }

private:
    std::atomic<bool>& ending_;
    std::atomic<bool>& goOn_;
};

using PoisonedService = testsupport::PoisonedOnDelete<FakeService>;

TEST_F(ServiceConnectionsTest, AConnectionStillEndingWhenItsServiceIsDeletedTouchesTheServiceNoMore) {
    // The instance is made by hand and appended so that its deletion can be watched through
    // PoisonedOnDelete.
    auto* service = new PoisonedService("VPNSSL_CLIENT", true, false, false);
    service->setInstanceName("VPNSSL_CLIENT.9");
    appendService(service);
    std::atomic<bool> ending{false}, goOn{false}, ended{false}, faulted{false};
    auto* c = new SlowlyEndingConnection(service, ending, goOn);
    c->joinService();
    std::thread thread([&] {
        // runGuarded turns a fault inside destroy into false, recorded as faulted.
        faulted = !runGuarded([c] { c->destroy(); });
        ended = true;
    });
    // Once ending is set, the connection is out of the list and the live count, so DELETE should
    // find nothing to wait for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ending.load(); }, 5000));
    // The connection has left the list and the count: the delete finds nothing alive.
    const CommandOutcome out = runCommand("VPNSSL_CLIENT.9", "DELETE", "");
    EXPECT_TRUE(out.result) << out.text;
    EXPECT_EQ(PoisonedService::deletedCount(), 1u);
    // Lets the destructor finish only after the service has been freed.
    goOn = true;
    const bool joined = testsupport::waitUntil([&] { return ended.load(); }, 5000);
    EXPECT_TRUE(joined) << "the connection's end hangs in the deleted service";
    // A thread still stuck is detached so the test doesn't block on join.
    if (joined) thread.join();
    else thread.detach();
    EXPECT_FALSE(faulted) << "the connection's end read the deleted service";
    EXPECT_TRUE(PoisonedService::intact()) << "the connection's end wrote into the deleted service";
    // The kept memory is released only after a join, since a detached thread may still be inside
    // the connection's destructor.
    if (joined) PoisonedService::freeKept();
}

}  // namespace
