/*
 * Tests the session table: how findOrCreateSession reuses, names or creates sessions by address
 * and user, how the table grows, and when idle sessions end during a later lookup once the fake
 * clock NetWorld::now is moved forward. Ending a session renames its accounting file in the
 * sessions folder to a .end name. Separate tests check that a user name leading out of that
 * folder, a folder reported as a junction, and a target that cannot be replaced each leave the
 * file in place, with the refusals and rename errors logged. A second group covers attachments
 * invalidated by user and a connection that must stay out of its session until joinService.
 */
#include "core/net/win/SessionTable.h"

#include <gtest/gtest.h>

#include <string>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "support/TestAddress.h"
#include "support/TestWait.h"
#include "core/net/services/win/NetWorld.h"
#include "support/win/ReportedLink.h"

// Fake clock shared by the tests of these files; tests advance it to push sessions past their
// expiry.
std::atomic<uint32_t> NetWorld::now{0};

namespace {

constexpr auto addr = testsupport::ipv4;

class SessionTableTest : public ::testing::Test {
protected:
    NetWorld world;
};

TEST_F(SessionTableTest, AnonymousSessionIsReusedAndNamedByTheFirstUser) {
    // The last argument lets the lookup create a session; with false it only finds one and returns
    // null when none matches.
    Session* anonymous = findOrCreateSession(addr(10, 0, 0, 5), "", true);
    ASSERT_NE(anonymous, nullptr);
    EXPECT_EQ(anonymous->uses(), 1);
    EXPECT_EQ(anonymous->expiry(), NetWorld::now + 3600);
    anonymous->release(false);
    // A named lookup takes over the anonymous session of the same address instead of creating a
    // second one.
    Session* joe = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    EXPECT_EQ(joe, anonymous);
    EXPECT_STREQ(joe->user().c_str(), "joe");
    EXPECT_EQ(sessionCount(), 1);
    // An empty user takes any session of the address; another name makes a new one.
    EXPECT_EQ(findOrCreateSession(addr(10, 0, 0, 5), "", false), joe);
    Session* ann = findOrCreateSession(addr(10, 0, 0, 5), "ann", true);
    EXPECT_NE(ann, joe);
    EXPECT_EQ(findOrCreateSession(addr(10, 0, 0, 6), "", false), nullptr);
    // Two releases: one for the named lookup and one for the empty-user lookup, which also took a
    // use.
    joe->release(false);
    joe->release(false);
    ann->release(false);
}

TEST_F(SessionTableTest, UserByIpIsEmptyWhenNoneOrSeveralSessionsShareTheAddress) {
    Session* joe = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    EXPECT_STREQ(getUserByIp(addr(10, 0, 0, 5)).c_str(), "joe");
    EXPECT_STREQ(getUserByIp(addr(10, 0, 0, 7)).c_str(), "");
    Session* ann = findOrCreateSession(addr(10, 0, 0, 5), "ann", true);
    EXPECT_STREQ(getUserByIp(addr(10, 0, 0, 5)).c_str(), "");
    joe->release(false);
    ann->release(false);
}

TEST_F(SessionTableTest, EleventhSessionGrowsTheTableAndEarlierOnesKeepTheirSlots) {
    // The table starts with 10 slots; the eleventh session grows it by 5, to 15.
    EXPECT_EQ(sessionTableSize(), 10);
    Session* sessions[11];
    for (int i = 0; i < 11; ++i) sessions[i] = findOrCreateSession(addr(10, 0, 1, i + 1), "", true);
    EXPECT_EQ(sessionTableSize(), 15);
    SessionList list;
    listSessions(list);
    ASSERT_EQ(list.sessions.count(), 11);
    for (int i = 0; i < 11; ++i) {
        // Ids are slot indexes, and growing does not move the earlier sessions.
        EXPECT_EQ(list.sessions[i]->id, i);
        EXPECT_EQ(list.sessions[i]->ip, addr(10, 0, 1, i + 1));
        EXPECT_EQ(list.sessions[i]->refCount, 1);
    }
    for (Session* s : sessions) s->release(false);
}

TEST_F(SessionTableTest, IdleSessionEndsAtTheFirstLookupAfterItsExpiryAndTheSweepInterval) {
    for (int verbosity : {1, 2}) {
        setAuthVerbosity(verbosity);
        Session* s = findOrCreateSession(addr(10, 0, 0, 9), "joe", true);
        s->release(false);
        NetWorld::now += 3600;   // expiry reached, not passed
        EXPECT_EQ(findOrCreateSession(addr(10, 0, 0, 9), "joe", false), s);
        s->release(false);
        // 3601 + 11 more seconds pass both the expiry and the sweep interval, so the lookup first
        // ends the idle session and then finds nothing.
        NetWorld::now += 3601 + 11;
        EXPECT_EQ(findOrCreateSession(addr(10, 0, 0, 9), "joe", false), nullptr);
        EXPECT_EQ(sessionCount(), 0);
        // The expiry line reaches the auth log only at verbosity 2 or more.
        const bool lineWritten = world.authLog().find("LOGIN EXPIRE:, user=joe, xxx") != std::string::npos;
        EXPECT_EQ(lineWritten, verbosity >= 2) << verbosity;
    }
}

TEST_F(SessionTableTest, SessionInUseOrWithConnectionsIsNotEnded) {
    CountingService service;
    Session* held = findOrCreateSession(addr(10, 0, 0, 1), "", true);
    Session* linked = findOrCreateSession(addr(10, 0, 0, 2), "", true);
    std::atomic<bool> release{true};
    std::atomic<int> ran{0};
    auto* c = new HeldConnection(&service, linked, release, ran);
    c->joinService();
    linked->release(false);
    NetWorld::now += 100000;
    // A lookup at another address triggers the sweep; both sessions survive, one kept by its use
    // and the other by its connection.
    findOrCreateSession(addr(10, 0, 0, 3), "", false);
    EXPECT_EQ(sessionCount(), 2);
    c->destroy();
    held->release(false);
    NetWorld::now += 100000;
    // Once the connection is destroyed and the use released, the next sweep ends both sessions.
    findOrCreateSession(addr(10, 0, 0, 3), "", false);
    EXPECT_EQ(sessionCount(), 0);
}

TEST_F(SessionTableTest, DuplicateAnonymousSessionOfAnAddressEndsEvenBeforeItsExpiry) {
    Session* joe = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    Session* ann = findOrCreateSession(addr(10, 0, 0, 5), "ann", true);
    ann->release(false);
    logoffIp(addr(10, 0, 0, 5), "ann");   // ann's session becomes anonymous, after joe's slot
    // Only 11 seconds pass, far short of the 3600-second expiry, yet the anonymous duplicate in
    // the later slot is ended.
    NetWorld::now += 11;
    findOrCreateSession(addr(10, 0, 0, 6), "", false);
    EXPECT_EQ(sessionCount(), 1);
    joe->release(false);
}

TEST_F(SessionTableTest, AccountingFileGetsTheEndSuffixWhenItsSessionEnds) {
    // Accounting files are named user-address inside the sessions subfolder of the data folder.
    const std::string file = world.dataDir.file("sessions\\joe-10.0.0.5");
    ASSERT_TRUE(testsupport::writeFile(file, "acct"));
    Session* s = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    s->release(false);
    NetWorld::now += 5000;
    findOrCreateSession(addr(10, 0, 0, 6), "", false);
    EXPECT_FALSE(testsupport::pathExists(file));
    // The content survives the rename under the .end suffix.
    EXPECT_EQ(testsupport::readFile(file + ".end"), "acct");
}

TEST_F(SessionTableTest, UserNameThatLeavesTheSessionsFolderNeverReachesAFile) {
    ASSERT_TRUE(testsupport::writeFile(world.dataDir.file("victim-10.0.0.5"), "keep"));
    Session* s = findOrCreateSession(addr(10, 0, 0, 5), "..\\victim", true);
    s->release(false);
    NetWorld::now += 5000;
    findOrCreateSession(addr(10, 0, 0, 6), "", false);
    EXPECT_EQ(testsupport::readFile(world.dataDir.file("victim-10.0.0.5")), "keep");
    EXPECT_FALSE(testsupport::pathExists(world.dataDir.file("victim-10.0.0.5.end")));
}

// Wine makes no junctions: the sessions folder is reported as one by the attribute seam.
TEST_F(SessionTableTest, AnAccountingFileBehindAJunctionIsNotRenamedAndTheRefusalIsLogged) {
    const std::string file = world.dataDir.file("sessions\\joe-10.0.0.5");
    ASSERT_TRUE(testsupport::writeFile(file, "acct"));
    {
        // While link is in scope the sessions folder is reported as a junction, so the sweep
        // inside this block sees it.
        testsupport::ReportedLink link(world.dataDir.file("sessions"));
        Session* s = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
        s->release(false);
        NetWorld::now += 5000;
        findOrCreateSession(addr(10, 0, 0, 6), "", false);
    }
    EXPECT_EQ(testsupport::readFile(file), "acct");
    EXPECT_FALSE(testsupport::pathExists(file + ".end"));
    const std::string log = world.log("global.log");
    EXPECT_NE(log.find(" E SESSION MANAGER: renomear arquivo de sessão recusado: "), std::string::npos) << log;
    EXPECT_NE(log.find("joe-10.0.0.5 passa por uma junção ou link simbólico\r\n"), std::string::npos) << log;
}

TEST_F(SessionTableTest, FailedRenameWritesTheAuthErrorLine) {
    const std::string file = world.dataDir.file("sessions\\joe-10.0.0.5");
    ASSERT_TRUE(testsupport::writeFile(file, "acct"));
    // A directory at the .end name makes the rename fail and drives the error path; it is removed
    // at the end so later tests do not meet it.
    ASSERT_TRUE(::CreateDirectoryA((file + ".end").c_str(), nullptr));   // the target cannot be replaced
    Session* s = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    s->release(false);
    NetWorld::now += 5000;
    findOrCreateSession(addr(10, 0, 0, 6), "", false);
    EXPECT_NE(world.authLog().find(" E AUTH SESSION MANAGER["), std::string::npos);
    EXPECT_NE(world.authLog().find("LOGIN ERROR:, user=joe, Erro renomeando arquivo de sessão para Radius acct: "),
              std::string::npos);
    ::RemoveDirectoryA((file + ".end").c_str());
}

}  // namespace

namespace {

// An attached object that records what the session did to it.
class RecordingAttachment : public SessionAttachment {
public:
    // Counts calls instead of acting, so a test sees whether the session invalidated or released
    // the object.
    void invalidate() override { ++invalidations; }
    void release() override { ++releases; }
    int invalidations = 0;
    int releases = 0;
};

TEST_F(SessionTableTest, InvalidatingAUserClearsOnlyTheSessionsWithAnAttachedObject) {
    setAuthVerbosity(2);
    RecordingAttachment http;
    Session* withObject = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    Session* plain = findOrCreateSession(addr(10, 0, 0, 6), "joe", true);
    // Only withObject gets an attachment; plain has the same user but none.
    withObject->attach(&http);
    // Invalidates the attachment and clears the user only on the sessions that carry one; plain
    // stays named.
    invalidateUserSessions("joe");
    EXPECT_EQ(http.invalidations, 1);
    EXPECT_STREQ(withObject->user().c_str(), "");
    EXPECT_STREQ(plain->user().c_str(), "joe");
    EXPECT_NE(world.authLog().find("LOGIN EXPIRE:, user=joe, Invalidando sessão HTTP"), std::string::npos);
    withObject->release(false);
    plain->release(false);
    // The object is released when its session ends.
    NetWorld::now += 5000;
    findOrCreateSession(addr(10, 0, 0, 7), "", false);
    // Ending withObject's session releases the attachment exactly once.
    EXPECT_EQ(http.releases, 1);
}

// A connection whose own constructor walks the session table, as LIST_CONNECTIONS or
// LOGOFF_IP on another thread may at that moment: it must not meet itself half built.
class SelfWalkingConnection : public Connection {
public:
    SelfWalkingConnection(Service* service, Session* session) : Connection(service, nullptr, session) {
        // Walks every session's connections during construction; a count above zero would mean the
        // half-built object was already listed.
        forEachSessionConnection(nullptr, [this](Connection& c) {
            ++seenWhileBuilding;
            c.remoteAddress();
        });
    }
    int seenWhileBuilding = 0;
};

TEST_F(SessionTableTest, AConnectionJoinsItsSessionOnlyOnceBuilt) {
    CountingService service;
    Session* s = findOrCreateSession(addr(10, 0, 0, 9), "", true);
    auto* c = new SelfWalkingConnection(&service, s);
    EXPECT_EQ(c->seenWhileBuilding, 0);
    EXPECT_EQ(s->connectionCount(), 0);
    c->joinService();
    // The second joinService call must not list the connection again, which the count of 1 below
    // confirms.
    c->joinService();
    EXPECT_EQ(s->connectionCount(), 1);
    EXPECT_EQ(service.connections().count(), 1);
    int walked = 0;
    forEachSessionConnection(nullptr, [&](Connection& seen) { walked += &seen == c; });
    EXPECT_EQ(walked, 1);
    c->destroy();
    // destroy takes the connection out of its session's list.
    EXPECT_EQ(s->connectionCount(), 0);
    s->release(false);
}

}  // namespace
