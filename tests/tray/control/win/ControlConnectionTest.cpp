// The client against a scripted fake of the management service.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/service/ServiceRecords.h"
#include "support/win/FakeControlServer.h"
#include "tray/control/win/ControlConnection.h"

using namespace testsupport;

namespace {

// Serializes a record to its text form. The tests use it both to build fake reply bodies and to
// compare what the server received.
std::string textOf(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

// Ends the server's connections if the test is still waiting after `ms`: a client that
// waits for ever then fails its test instead of holding the run.
class Watchdog {
public:
    // done_ is a manual-reset event that starts unsignalled. The thread drops the server's
    // connections only if the event is still unset after ms, which turns a client stuck in a read
    // into a failed read.
    Watchdog(FakeControlServer& server, DWORD ms)
        : done_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), thread_([this, &server, ms] {
              if (::WaitForSingleObject(done_, ms) == WAIT_TIMEOUT) server.dropConnections();
          }) {}
    // Setting the event lets the thread return before its timeout. The join must come before
    // CloseHandle, because the thread may still be waiting on done_.
    ~Watchdog() {
        ::SetEvent(done_);
        thread_.join();
        ::CloseHandle(done_);
    }

private:
    // done_ is declared before thread_ so that it is initialized, in declaration order, before the
    // thread starts and reads it.
    HANDLE done_;
    std::thread thread_;
};

// Every word but LOGIN gets the same scripted reply.
FakeControlServer::Handler always(FakeReply reply) {
    return loginThen([reply](const FakeRequest&) { return reply; });
}

// server is declared first, so it is built before the connection opens to it and is destroyed
// after the connection. A failed open is only an EXPECT, so each test still runs its own checks on
// the unconnected connection.
struct Opened {
    FakeControlServer server;
    ControlConnection connection;
    explicit Opened(FakeControlServer::Handler h) : server(std::move(h)) {
        EXPECT_TRUE(openControlConnection(connection, server.address().c_str(), "administrador", "s3nh@"));
    }
};

TEST(ControlConnection, OpensWithLoginAndKeepsToken) {
    Opened o(always(okReply("")));
    ASSERT_TRUE(o.connection.connected());
    EXPECT_STREQ("tok1", o.connection.token.c_str());
    EXPECT_STREQ("127.0.0.1", o.connection.host.c_str());
    EXPECT_STREQ("administrador", o.connection.user.c_str());
    EXPECT_STREQ("s3nh@", o.connection.password.c_str());
    ASSERT_EQ(1u, o.server.requests().size());
    LoginParams login;
    login.login = "administrador";
    login.password = "s3nh@";
    EXPECT_EQ("LOGIN", o.server.requests()[0].word);
    EXPECT_EQ(textOf(login), o.server.requests()[0].body);
}

TEST(ControlConnection, ConnectFailureNamesTheHost) {
    sockaddr_in addr;
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    // The socket reserves a free loopback port and is closed at once, so connecting there is
    // refused. The expected error text ends with a space.
    SOCKET s = listenOnLoopback(addr, 1);
    ::closesocket(s);   // nothing listens there any more
    ControlConnection c;
    std::string address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    EXPECT_FALSE(openControlConnection(c, address.c_str(), "u", "p"));
    EXPECT_STREQ("Could not open connection to '127.0.0.1' ", c.lastError.c_str());
    EXPECT_FALSE(c.connected());
    ::WSACleanup();
}

TEST(ControlConnection, RefusedLoginClosesWithTheServiceText) {
    // This handler refuses every word, including LOGIN, so the open fails. The service text keeps
    // its CRLF and the user name is still stored.
    FakeControlServer server([](const FakeRequest&) { return errReply("Nome de usu\xe1rio ou senha inv\xe1lido"); });
    ControlConnection c;
    EXPECT_FALSE(openControlConnection(c, server.address().c_str(), "administrador", "x"));
    EXPECT_STREQ("Nome de usu\xe1rio ou senha inv\xe1lido\r\n", c.lastError.c_str());
    EXPECT_FALSE(c.connected());
    EXPECT_STREQ("administrador", c.user.c_str());
}

TEST(ControlConnection, ErrorReplyKeepsTheConnection) {
    Opened o(loginThen([](const FakeRequest& r) {
        if (r.word == "BAD") return errReply("Comando desconhecido");
        return okReply(textOf(*std::make_unique<IntParam>(7)));
    }));
    EXPECT_FALSE(controlRequest(o.connection, "BAD", nullptr, nullptr));
    EXPECT_STREQ("Comando desconhecido\r\n", o.connection.lastError.c_str());
    EXPECT_TRUE(o.connection.connected());
    IntParam reply;
    EXPECT_TRUE(controlRequest(o.connection, "GOOD", nullptr, &reply));
    EXPECT_EQ(7, reply.value);
    // One server connection means the request after the error reply reused the same socket rather
    // than reconnecting.
    EXPECT_EQ(1, o.server.connections());
}

// An error line longer than the client's line buffer: the text is cut, and the rest of
// the line is not read as the next reply.
TEST(ControlConnection, OverlongErrorLineIsDroppedWholeAndTheNextReplyStaysInStep) {
    struct Case {
        size_t textLength;
        std::string kept;   // the last error: what of the line fits in 255 bytes
    };
    // The line buffer holds 255 bytes, and "-ERR " takes 5 of them. With 400 characters, 250 are
    // kept. With 249, 5 + 249 + "\r" fills the buffer and only the LF is left over. With 248, 5 +
    // 248 + CRLF is exactly 255.
    const Case cases[] = {
        {400, std::string(250, 'x')},
        {249, std::string(249, 'x') + "\r"},       // only the LF is left over
        {248, std::string(248, 'x') + "\r\n"},    // fits exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        Opened o(loginThen([&](const FakeRequest& r) {
            if (r.word == "LONG") return errReply(std::string(c.textLength, 'x'));
            return okReply(textOf(*std::make_unique<IntParam>(7)));
        }));
        EXPECT_FALSE(controlRequest(o.connection, "LONG", nullptr, nullptr));
        EXPECT_EQ(c.kept, o.connection.lastError.c_str());
        EXPECT_TRUE(o.connection.connected());
        IntParam reply;
        // GOOD must get its own reply and not the leftover tail of the long line; the streamed
        // lastError shows what was read instead.
        EXPECT_TRUE(controlRequest(o.connection, "GOOD", nullptr, &reply)) << o.connection.lastError.c_str();
        EXPECT_EQ(7, reply.value);
        EXPECT_TRUE(o.connection.connected());
    }
}

TEST(ControlConnection, EmptySuccessLeavesTheReplyDefaults) {
    Opened o(always(okReply("")));
    // A success with an empty body leaves the reply record's preset fields as they were.
    ServiceInfo reply;
    reply.instance = "preset";
    reply.hasGroupConfig = true;
    EXPECT_TRUE(controlRequest(o.connection, "@x:START", nullptr, &reply));
    EXPECT_STREQ("preset", reply.instance.c_str());
    EXPECT_TRUE(reply.hasGroupConfig);
}

TEST(ControlConnection, SendsWordAndArgumentWithItsTagAndReadsTheReply) {
    ServiceList list;
    ServiceInfo* info = list.services.add();
    info->instance = "VPNSSL_CLIENT.1";
    info->service = "VPNSSL_CLIENT";
    // A 600-character field makes the reply body span several reads.
    info->port = std::string(600, 's').c_str();   // a body of several reads
    const std::string listText = textOf(list);
    Opened o(always(okReply(listText)));
    StringParam argument("VPNSSL_CLIENT.1");
    ServiceList reply;
    ASSERT_TRUE(controlRequest(o.connection, "SERVICES:LIST_RUNNING", &argument, &reply));
    EXPECT_EQ(listText, textOf(reply));
    EXPECT_EQ("SERVICES:LIST_RUNNING", o.server.requests().back().word);
    EXPECT_EQ(textOf(argument), o.server.requests().back().body);
}

TEST(ControlConnection, UndecodableBodyFailsAndKeepsTheConnection) {
    // The reply line is valid and the body is fully read, but "x" is not an integer. Decoding
    // fails, yet the stream stays in step, so the connection is kept.
    Opened o(always(okReply("<SVC_INFO>\r\n <integer name=\"PORT\">x</integer>")));
    ServiceInfo reply;
    EXPECT_FALSE(controlRequest(o.connection, "W", nullptr, &reply));
    EXPECT_STREQ("Error decoding the server response", o.connection.lastError.c_str());
    EXPECT_TRUE(o.connection.connected());
}

struct BrokenReply {
    const char* name;
    FakeReply reply;
    const char* error;
};

TEST(ControlConnection, BrokenRepliesCloseTheConnection) {
    // Each of these closes the connection. Cases 2 to 6 break the line's length, sign, character
    // or word limits; the last two cut the reply short. "Unkown" matches the client's text as
    // spelled.
    const BrokenReply cases[] = {
        {"other protocol", {"+OK 0 XML_V2\r\n"}, "Unkown response protocol"},
        {"protocol over 9", {"+OK 0 XML_V1_LONG\r\n"}, "Invalid server response"},
        {"length over 9", {"+OK 1234567890 XML_V1\r\n"}, "Invalid server response"},
        {"negative length", {"+OK -1 XML_V1\r\n"}, "Invalid server response"},
        {"control character", {"+OK\x01 0 XML_V1\r\n"}, "Invalid server response"},
        {"word of 40", {std::string(40, 'X') + " 0 XML_V1\r\n"}, "Invalid server response"},
        {"short body", {"+OK 50 XML_V1\r\n<STRING", true}, "The connection to the server was lost"},
        {"no reply", {"", true}, "The connection to the server was lost"},
    };
    for (const BrokenReply& c : cases) {
        SCOPED_TRACE(c.name);
        Opened o(always(c.reply));
        EXPECT_FALSE(controlRequest(o.connection, "W", nullptr, nullptr));
        EXPECT_STREQ(c.error, o.connection.lastError.c_str());
        EXPECT_FALSE(o.connection.connected());
        // Closed: the next request fails at once and leaves the text alone.
        o.connection.lastError = "kept";
        EXPECT_FALSE(controlRequest(o.connection, "W", nullptr, nullptr));
        EXPECT_STREQ("kept", o.connection.lastError.c_str());
        // Two requests are recorded: the LOGIN and the first W. The second W is never sent because
        // the connection is already closed.
        EXPECT_EQ(2u, o.server.requests().size());
    }
}

// A service that accepts and never answers: the request, or the login of a new
// connection, fails as a lost connection does once its bound has passed.
TEST(ControlConnection, ServiceThatNeverAnswersFailsTheRequestWithinItsBound) {
    // The fake stays silent either to W after a login, or to LOGIN itself. In the LOGIN case the
    // open fails and no request is tried.
    for (const char* silentWord : {"W", "LOGIN"}) {
        SCOPED_TRACE(silentWord);
        const std::string silent = silentWord;
        FakeControlServer server([silent](const FakeRequest& r) {
            if (r.word == silent) return FakeReply{"", false};
            return loginThen([](const FakeRequest&) { return okReply(""); })(r);
        });
        Watchdog watchdog(server, 10000);
        ControlConnection c;
        c.replyTimeoutMs = 500;
        // GetTickCount is coarse, so the elapsed time is checked against a loose window around the
        // 500 ms bound. The 10-second watchdog only ends a run that never times out.
        const DWORD start = ::GetTickCount();
        bool ok = openControlConnection(c, server.address().c_str(), "administrador", "p");
        if (ok) ok = controlRequest(c, "W", nullptr, nullptr);
        const DWORD took = ::GetTickCount() - start;
        EXPECT_FALSE(ok);
        EXPECT_STREQ("The connection to the server was lost", c.lastError.c_str());
        EXPECT_FALSE(c.connected());
        EXPECT_GE(took, 400u);
        EXPECT_LT(took, 5000u);
    }
}

// The log stream may stay quiet longer than a request may wait.
TEST(ControlConnection, TakenSocketKeepsNoTimeout) {
    FakeControlServer stream(loginThen([](const FakeRequest&) {
        // The log line follows the reply after 1500 ms, longer than the 500 ms request bound, so
        // the taken socket must not keep the reply timeout.
        return FakeReply{"+OK 0 XML_V1\r\n", false, "2026-12-12 17:00:00.000  I  tarde\r\n", 1500};
    }));
    Watchdog watchdog(stream, 10000);
    ControlConnection c;
    c.replyTimeoutMs = 500;
    ASSERT_TRUE(openControlConnection(c, stream.address().c_str(), "administrador", "p"));
    ASSERT_TRUE(controlRequest(c, "STARTLOG", nullptr, nullptr));
    // takeSocket moves the socket out of the connection, which then counts as not connected.
    std::unique_ptr<AbSocket> socket = takeSocket(c);
    ASSERT_TRUE(socket);
    char line[256] = {0};
    EXPECT_GT(socket->readLine(line, sizeof line), 0);
    EXPECT_STREQ("2026-12-12 17:00:00.000  I  tarde\r\n", line);
    socket->close(false);
}

TEST(ControlConnection, TakeSocketHandsOverTheBufferedBytes) {
    // The log stream's first line arrives in the same segment as the reply.
    FakeControlServer stream(loginThen([](const FakeRequest&) {
        // Reply and first log line arrive in one write, so the client has buffered the log line by
        // the time the reply is parsed. The taken socket must still yield that line.
        return FakeReply{"+OK 0 XML_V1\r\n2026-12-12 17:00:00.000  I  primeira\r\n", false};
    }));
    ControlConnection c;
    ASSERT_TRUE(openControlConnection(c, stream.address().c_str(), "administrador", "p"));
    ASSERT_TRUE(controlRequest(c, "STARTLOG", nullptr, nullptr));
    std::unique_ptr<AbSocket> socket = takeSocket(c);
    ASSERT_TRUE(socket);
    EXPECT_FALSE(c.connected());
    char line[256];
    ASSERT_GT(socket->readLine(line, sizeof line), 0);
    EXPECT_STREQ("2026-12-12 17:00:00.000  I  primeira\r\n", line);
    // After the hand-over a request fails at once and leaves lastError unchanged.
    c.lastError = "kept";
    EXPECT_FALSE(controlRequest(c, "W", nullptr, nullptr));
    EXPECT_STREQ("kept", c.lastError.c_str());
    socket->close(false);
}

}  // namespace
