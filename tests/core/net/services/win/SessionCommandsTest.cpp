/*
 * Tests the session management commands run by handleSessionCommand. Each test creates sessions in
 * the shared table, may attach Recorder connections to them, runs a command word with a serialized
 * request body through nettest::runWith, and parses the reply text back into records. Recorder
 * stands in for a real connection so that closing it by command can be counted without any socket.
 * Command words are accepted in lower case as well, malformed bodies fail with a fixed message,
 * and unknown or empty words fail with an empty one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/net/NetworkTestRecords.h"
#include "core/net/SessionRecords.h"
#include "core/net/services/win/NetWorld.h"
#include "core/net/win/SessionTable.h"
#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "support/TestAddress.h"
#include "support/TestWait.h"

namespace {

constexpr auto addr = testsupport::ipv4;

using nettest::Outcome;

// Wraps runWith so each test gives only the word and the body; Outcome carries the result flag,
// the reply and the error text.
Outcome run(const char* word, const std::string& request) {
    return nettest::runWith(handleSessionCommand, word, request);
}

// Serializes a request record into the text form the commands parse; taking an rvalue lets
// temporaries such as StringParam(...) be passed inline.
std::string textOf(ParamLoader&& record) { return StringSerializer::toText(record).c_str(); }

// A connection that records close requests and never runs; listed once made.
class Recorder : public Connection {
public:
    // Joining in the constructor puts the connection in its session's list, which is what
    // LIST_CONNECTIONS, DEL_CONNECTION and LOGOFF_IP walk.
    Recorder(Service* service, Session* session) : Connection(service, nullptr, session) { joinService(); }
    void close() override { ++closes; }
    int closes = 0;
};

class SessionCommandsTest : public ::testing::Test {
protected:
    NetWorld world;
    CountingService service;
};

TEST_F(SessionCommandsTest, ListSessionsGivesEverySessionWithSlotUserExpiryAndUses) {
    Session* joe = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    Session* other = findOrCreateSession(addr(10, 0, 0, 6), "", true);
    // Releasing other drops its use count to 0 while its slot stays listed, which gives the second
    // entry's refCount of 0.
    other->release(false);
    const Outcome out = run("list_sessions", "");
    ASSERT_TRUE(out.result);
    SessionList list;
    StringSerializer reader{RcString(out.reply.c_str())};
    ASSERT_TRUE(reader.load(list));
    ASSERT_EQ(list.sessions.count(), 2);
    EXPECT_EQ(list.sessions[0]->id, 0);
    EXPECT_EQ(list.sessions[0]->ip, addr(10, 0, 0, 5));
    EXPECT_STREQ(list.sessions[0]->userName.c_str(), "joe");
    // A new session expires 3600 seconds after the fake clock's current value.
    EXPECT_EQ(list.sessions[0]->expiration, static_cast<int32_t>(NetWorld::now + 3600));
    EXPECT_EQ(list.sessions[0]->refCount, 1);
    EXPECT_EQ(list.sessions[1]->refCount, 0);
    joe->release(false);
}

TEST_F(SessionCommandsTest, ListConnectionsGivesEachConnectionOfEverySession) {
    Session* a = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    Session* b = findOrCreateSession(addr(10, 0, 0, 6), "", true);
    auto* first = new Recorder(&service, a);
    auto* second = new Recorder(&service, b);
    first->setName("HTTP");
    // An empty body and a STRING_PARAM of 0 both set no minimum time, so each lists both
    // connections.
    for (const char* request : {"", "<STRING_PARAM><VALUE type=\"string\">0</VALUE></STRING_PARAM>"}) {
        const Outcome out = run("LIST_CONNECTIONS", request);
        ASSERT_TRUE(out.result);
        ConnectionList list;
        StringSerializer reader{RcString(out.reply.c_str())};
        ASSERT_TRUE(reader.load(list)) << out.reply;
        ASSERT_EQ(list.connections.count(), 2);
        EXPECT_EQ(list.connections[0]->id, static_cast<int32_t>(first->id()));
        EXPECT_EQ(list.connections[1]->id, static_cast<int32_t>(second->id()));
        // svcName comes from the service, dpiProtoName from setName on the first connection.
        EXPECT_STREQ(list.connections[0]->svcName.c_str(), "COUNTER");
        EXPECT_STREQ(list.connections[0]->dpiProtoName.c_str(), "HTTP");
        EXPECT_EQ(list.connections[0]->ifFrom, 0u);
        EXPECT_EQ(list.connections[0]->ifTo, 0u);
        EXPECT_EQ(list.connections[0]->startTime, static_cast<int32_t>(first->creationTime()));
    }
    // A minimum time later than every connection's traffic leaves none.
    const Outcome later = run("LIST_CONNECTIONS", textOf(StringParam(RcString("1"))));
    // The reply is searched for the record tag instead of being parsed, so any listed entry would
    // be found.
    EXPECT_EQ(later.reply.find("CONNECTION_INFO"), std::string::npos);
    first->destroy();
    second->destroy();
    a->release(false);
    b->release(false);
}

TEST_F(SessionCommandsTest, DelConnectionClosesTheConnectionOfThatId) {
    Session* s = findOrCreateSession(addr(10, 0, 0, 5), "", true);
    auto* first = new Recorder(&service, s);
    auto* second = new Recorder(&service, s);
    // Only the connection whose id matches has close called; first is left open.
    EXPECT_TRUE(run("DEL_CONNECTION", textOf(IntParam(static_cast<int32_t>(second->id())))).result);
    EXPECT_EQ(first->closes, 0);
    EXPECT_EQ(second->closes, 1);
    EXPECT_TRUE(run("DEL_CONNECTION", textOf(IntParam(999999))).result);   // none matches: success
    first->destroy();
    second->destroy();
    s->release(false);
}

TEST_F(SessionCommandsTest, GetUserByIpAndLogoffIp) {
    Session* joe = findOrCreateSession(addr(10, 0, 0, 5), "joe", true);
    auto* c = new Recorder(&service, joe);
    IpParam ip;
    ip.value = addr(10, 0, 0, 5);
    Outcome out = run("GET_USER_BY_IP", textOf(std::move(ip)));
    ASSERT_TRUE(out.result);
    // The reply is a STRING_PARAM holding the session's user name, compared in serialized form.
    EXPECT_EQ(out.reply, textOf(StringParam(RcString("joe"))));

    // Verbosity 2 is needed for the auth log line checked below.
    setAuthVerbosity(2);
    LogoffParams logoff;
    logoff.ip = addr(10, 0, 0, 5);
    logoff.user = "joe";
    EXPECT_TRUE(run("LOGOFF_IP", textOf(std::move(logoff))).result);
    // LOGOFF_IP closes the session's connections and clears its user, so getUserByIp now returns
    // an empty name.
    EXPECT_EQ(c->closes, 1);
    EXPECT_STREQ(getUserByIp(addr(10, 0, 0, 5)).c_str(), "");
    EXPECT_NE(world.authLog().find("LOGIN EXPIRE:, user=joe, Invalidando sessão HTTP"), std::string::npos);
    EXPECT_EQ(sessionCount(), 1);   // the session stays, anonymous
    c->destroy();
    joe->release(false);
}

struct ErrorCase {
    const char* word;
    const char* request;
    const char* text;
};

TEST_F(SessionCommandsTest, BadBodiesAndUnknownWords) {
    // An unknown word and an empty word both fail with empty text, unlike a malformed or wrongly
    // typed body, which gets the fixed message.
    const ErrorCase cases[] = {
        {"DEL_CONNECTION", "", "Parâmetros inválidos para comando"},
        {"DEL_CONNECTION", "<IP_PARAM><VALUE type=\"ip\">1.2.3.4</VALUE></IP_PARAM>", "Parâmetros inválidos para comando"},
        {"GET_USER_BY_IP", "", "Parâmetros inválidos para comando"},
        {"LOGOFF_IP", "<LOGOFF", "Parâmetros inválidos para comando"},
        {"LIST_NOTHING", "", ""},
        {"", "", ""},
    };
    for (const ErrorCase& c : cases) {
        const Outcome out = run(c.word, c.request);
        EXPECT_FALSE(out.result) << c.word;
        EXPECT_EQ(out.text, c.text) << c.word;
    }
}

}  // namespace
